# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build: a mingw-w64 cross build against the static Qt that
# tools/build-qt-windows.sh makes (`make windows`). Each program is one .exe
# that needs nothing but Windows' own DLLs beside it, and carries the gear,
# a manifest and its version information. Included from the top-level
# CMakeLists.txt before any target is made.

if(NOT MINGW)
    message(FATAL_ERROR "The Windows build is made with mingw-w64: make windows")
endif()

# The C++ runtime, libgcc and the threads library go into every program;
# Qt is static already.
add_link_options(-static)

# What the resource scripts and the manifests take from the project.
set(polyband_version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
        list(APPEND polyband_version_parts 0)
    else()
        list(APPEND polyband_version_parts ${PROJECT_VERSION_${part}})
    endif()
endforeach()
list(JOIN polyband_version_parts "," POLYBAND_VERSION_NUMBERS)
list(JOIN polyband_version_parts "." POLYBAND_VERSION_QUAD)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/resources/polyband-version.h CONTENT
"#define POLYBAND_VERSION_NUMBERS ${POLYBAND_VERSION_NUMBERS}
#define POLYBAND_VERSION_TEXT \"${PROJECT_VERSION}\"
")

# polyband_windows_resources(<target> <script> <manifest name> <description>):
# the program's resource script, with its manifest made from the shared one.
function(polyband_windows_resources target script manifest description)
    set(POLYBAND_MANIFEST_DESCRIPTION "${description}")
    string(REPLACE "-" "." POLYBAND_MANIFEST_NAME ${manifest})
    # Without the comments of the source: what goes into the program is
    # only what Windows reads.
    set(source ${PROJECT_SOURCE_DIR}/resources/polyband.manifest)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REGEX REPLACE "<!--([^-]|-[^-])*-->[ \n]*" "" text "${text}")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/resources/${manifest}.manifest
        CONTENT "${text}" @ONLY)
    target_sources(${target} PRIVATE ${script})
    # windres looks for the files a script names (the icon, the manifest) and
    # for those it includes in these directories.
    target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/resources)
    set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS
        ${PROJECT_SOURCE_DIR}/resources/polyband.ico
        ${PROJECT_SOURCE_DIR}/resources/versioninfo.rc
        ${PROJECT_BINARY_DIR}/resources/${manifest}.manifest)
endfunction()

# The tests run under Wine on the machine that builds them: CTest starts
# every test program through tools/wine-run.sh, in a Wine prefix of the
# build's own, which the fixture "wine" makes and keeps a wine server
# running for (tests/windows/).
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${PROJECT_SOURCE_DIR}/tools/wine-run.sh)
set(POLYBAND_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(POLYBAND_WINE_ENVIRONMENT
    WINEPREFIX=${POLYBAND_WINEPREFIX}
    WINEDEBUG=-all)
# Wine shows the machine's file system as drive Z:. The paths the tests are
# given (the source tree, the programs they start) name it, so that they
# hold whatever a test makes its current directory.
set(POLYBAND_TEST_DRIVE "Z:")
