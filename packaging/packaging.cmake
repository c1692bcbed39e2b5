# Installation and the Debian package (CPack). Included from the top-level
# CMakeLists.txt so that CPack sees every install rule of the project.

include(GNUInstallDirs)

set(POLYBAND_APP_ID org.polyband.client)

install(TARGETS polyband-client polyband-server
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${POLYBAND_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${POLYBAND_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The gear in every size that resources/appicon holds (gear-<size>.png).
file(GLOB polyband_gear_icons CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/resources/appicon/gear-*.png)
foreach(icon IN LISTS polyband_gear_icons)
    get_filename_component(icon_name ${icon} NAME_WE)
    string(REGEX REPLACE "^gear-([0-9]+)$" "\\1" icon_size ${icon_name})
    if(icon_size MATCHES "^[0-9]+$")
        install(FILES ${icon}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}x${icon_size}/apps
            RENAME ${POLYBAND_APP_ID}.png)
    endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/samples/demo.rds
    DESTINATION ${CMAKE_INSTALL_DATADIR}/polyband-client/samples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME polyband-client)
set(CPACK_PACKAGE_VENDOR "Polyband")
set(CPACK_PACKAGE_CONTACT "Polyband developers <developers@polyband.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "A desktop console for the Polyband FM/RDS signal server, \
with polyband-server, a small server of the same line protocol for \
demonstrations and tests, and a sample RDS log.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps adds the Qt 6 libraries the programs link (and the C and
# C++ runtimes); the platform plugins are loaded at run time, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
