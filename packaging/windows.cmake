# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Windows packages (CPack): an installer made with NSIS
# and a portable .zip, each with the two programs, the sample log and the
# licence texts of everything the programs carry. Included from the
# top-level CMakeLists.txt in the Windows build.
#
# The programs are linked statically (Qt, the C++ runtime, libgcc and the
# threads library), so nothing else needs to go beside them: they use only
# Windows' own DLLs, msvcrt.dll among them.

install(TARGETS polyband-client polyband-server RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/samples/demo.rds DESTINATION samples)

# The licence texts, each under the part it is for.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION licenses/polyband-client RENAME LICENSE.txt)
# Qt as tools/build-qt-windows.sh left them beside that Qt: Debian's
# copyright file of the source it was built from (every part and its
# licence, the code Qt bundles included) and the licence texts.
get_filename_component(polyband_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(POLYBAND_QT_LICENSES ${polyband_qt_prefix}/licenses/qt CACHE PATH
    "The licence texts of the Qt the programs are linked with")
if(NOT EXISTS ${POLYBAND_QT_LICENSES}/copyright)
    message(FATAL_ERROR "No licence texts of Qt in ${POLYBAND_QT_LICENSES}: "
        "build Qt with tools/build-qt-windows.sh or give POLYBAND_QT_LICENSES")
endif()
install(DIRECTORY ${POLYBAND_QT_LICENSES}/ DESTINATION licenses/qt)
# The compiler's runtime linked into the programs: libstdc++ and libgcc
# (GCC's runtime library exception), the mingw-w64 start-up code and
# winpthreads, as Debian describes them.
foreach(package IN ITEMS gcc-mingw-w64-base mingw-w64-common)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} not found (Debian package ${package})")
    endif()
    install(FILES ${copyright} DESTINATION licenses/${package})
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/licenses.txt
    ${PROJECT_BINARY_DIR}/packaging/licenses.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/licenses.txt DESTINATION licenses
    RENAME README.txt)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME polyband-client)
set(CPACK_PACKAGE_VENDOR "Polyband")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME polyband-client-${PROJECT_VERSION}-win64)
# The packages' path without .exe or .zip, for the tests.
set(POLYBAND_WINDOWS_PACKAGE ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Polyband Client")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Polyband Client")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Start-menu entries: the console (with the gear, from its own icon
# resource) and the demo server in a console window of its own.
set(CPACK_PACKAGE_EXECUTABLES
    polyband-client "Polyband Client"
    polyband-server "Polyband Server (Demo)")

# The installer: 64 bits, like the programs (Debian's makensis makes 32-bit
# installers unless told otherwise), into the 64-bit program folder.
# The Start-menu folder without the version, as the install folder; the
# uninstaller removes the vendor's registry key too, which CPack's script
# leaves behind empty.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_NSIS_DEFINES "Target amd64-unicode
!define MUI_STARTMENUPAGE_DEFAULTFOLDER \"Polyband Client\"
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX \"Software\\Polyband\"
FunctionEnd")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_PACKAGE_NAME "Polyband Client ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Polyband Client")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/polyband.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/polyband.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME polyband-client.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_URL_INFO_ABOUT "https://polyband.velmora.example/")
set(CPACK_NSIS_CONTACT "developers@polyband.velmora.example")
include(CPack)
