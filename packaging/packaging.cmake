# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package (CPack). Included from the top-level
# CMakeLists.txt so that CPack sees every install rule of the project.

include(GNUInstallDirs)

set(POLYBAND_APP_ID org.polyband.client)

install(TARGETS polyband-client polyband-server
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${POLYBAND_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The metainfo names its developer in a <developer> block, as AppStream 1.0
# and later want it. Where the machine's AppStream is older (Debian 12 has
# 0.16), which knows only the <developer_name> element that 1.0 deprecates,
# the installed copy uses that element instead, so that the package carries
# what its own release's AppStream reads.
set(polyband_metainfo ${CMAKE_CURRENT_LIST_DIR}/${POLYBAND_APP_ID}.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${polyband_metainfo})
file(READ ${polyband_metainfo} polyband_metainfo_text)
find_program(POLYBAND_APPSTREAMCLI appstreamcli)
set(polyband_appstream_version "")
if(POLYBAND_APPSTREAMCLI)
    execute_process(COMMAND ${POLYBAND_APPSTREAMCLI} --version
        OUTPUT_VARIABLE polyband_appstream_version ERROR_QUIET)
    string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" polyband_appstream_version
        "${polyband_appstream_version}")
endif()
if(polyband_appstream_version AND polyband_appstream_version VERSION_LESS 1.0)
    string(REGEX REPLACE
        "<developer id=\"[^\"]*\">[ \n]*<name>([^<]*)</name>[ \n]*</developer>"
        "<developer_name>\\1</developer_name>"
        polyband_metainfo_text "${polyband_metainfo_text}")
    if(NOT polyband_metainfo_text MATCHES "<developer_name>")
        message(FATAL_ERROR "${polyband_metainfo}: no <developer> block with a <name> to rewrite")
    endif()
    message(STATUS "AppStream ${polyband_appstream_version}: the metainfo names its developer with <developer_name>")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/${POLYBAND_APP_ID}.metainfo.xml
    CONTENT "${polyband_metainfo_text}" @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${POLYBAND_APP_ID}.metainfo.xml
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
# And the same gear as a scalable picture, for every other size.
install(FILES ${PROJECT_SOURCE_DIR}/resources/svg/gear.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${POLYBAND_APP_ID}.svg)

install(FILES ${PROJECT_SOURCE_DIR}/samples/demo.rds
    DESTINATION ${CMAKE_INSTALL_DATADIR}/polyband-client/samples)

# Manual pages and the Debian changelog are installed gzipped, with the
# maximum compression and no name or time stamp in the header, as Debian
# wants them; the copyright file (machine-readable, DEP-5) as it is.
set(polyband_gzipped)
foreach(source IN ITEMS man/polyband-client.1 man/polyband-server.1 debian/changelog)
    get_filename_component(name ${source} NAME)
    set(plain ${PROJECT_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${plain}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${source} ${plain}
        COMMAND gzip -9nf ${plain}
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${source}
        COMMENT "Compressing ${source}"
        VERBATIM)
    list(APPEND polyband_gzipped ${plain}.gz)
endforeach()
add_custom_target(polyband_packaging_docs ALL DEPENDS ${polyband_gzipped})
install(FILES ${PROJECT_BINARY_DIR}/packaging/polyband-client.1.gz
              ${PROJECT_BINARY_DIR}/packaging/polyband-server.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
              ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME polyband-client)
set(CPACK_PACKAGE_VENDOR "Polyband")
# The maintainer is the one in the trailer of debian/changelog.
set(CPACK_PACKAGE_CONTACT "Polyband Client developers <developers@polyband.velmora.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://polyband.velmora.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description as it goes into the control file: lines of at
# most 79 characters (CPack indents each by one), an empty line between
# paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Polyband Client connects to a Polyband FM/RDS signal server over TCP, shows"
    "every line the server sends, sends commands with a history to recall them,"
    "keeps the list of events the client is registered for, and plays RDS log"
    "files to the server's data port, held back while the server's queue is full."
    ""
    "The package also holds polyband-server, a small server that speaks the same"
    "line protocol and behaves like an RDS encoder, and a sample RDS log, so that"
    "the console can be tried without other equipment.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack takes the package's architecture from dpkg, that of the machine it
# runs on; a cross build (cmake/aarch64-linux-gnu.cmake) is for another one,
# which dpkg-architecture names from the target's multiarch triplet.
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
        message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for "
                            "${CMAKE_LIBRARY_ARCHITECTURE}: set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
    endif()
    message(STATUS "Debian package for ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps adds the Qt 6 libraries the programs link (and the C and
# C++ runtimes); the platform plugins are loaded at run time, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# On a Wayland session Qt needs its Wayland platform to run natively; without
# it the console falls back to XWayland with a warning at every start (and
# with QT_QPA_PLATFORM=wayland does not start). X11 needs nothing more, so it
# is recommended, not depended on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# The events pane's own layout is compiled against Qt's private headers and
# holds only with the very Qt version it was compiled against;
# packaging/qt-private-abi.cmake adds the dependency that pins it when cpack
# makes the package.
if(POLYBAND_EVENTS_LAYOUT)
    set(CPACK_POLYBAND_QT_PRIVATE_ABI ON)
    set(CPACK_POLYBAND_QT_VERSION ${Qt6Core_VERSION})
    get_target_property(CPACK_POLYBAND_QT_CORE_LIBRARY Qt6::Core LOCATION)
    # The programs as built, for a look at what dpkg-shlibdeps adds itself.
    set(CPACK_POLYBAND_PROGRAMS ${PROJECT_BINARY_DIR}/packaging/programs.txt)
    file(GENERATE OUTPUT ${CPACK_POLYBAND_PROGRAMS}
        CONTENT "$<TARGET_FILE:polyband-client>\n$<TARGET_FILE:polyband-server>\n")
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/qt-private-abi.cmake)
endif()
include(CPack)
