# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack when it makes the package (CPACK_PROJECT_CONFIG_FILE).
#
# The events pane's own layout is compiled against Qt's private headers:
# member offsets of Qt's internals are built into the program, and they hold
# only for the Qt version they were compiled against. Debian marks it with a
# virtual package that its Qt core library package provides:
# qt6-base-abi (= 6.4.2) on Debian 12, qt6-base-private-abi (= X) from Qt 6.6
# on. dpkg-shlibdeps never adds it here (the programs reference no symbol of
# Qt's private API version), so the package depends on it here: exactly the
# one that the package of the linked Qt core library provides, which must be
# the version the build compiled against.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_POLYBAND_QT_PRIVATE_ABI)
    file(REAL_PATH "${CPACK_POLYBAND_QT_CORE_LIBRARY}" polyband_qt_core)
    execute_process(COMMAND dpkg-query --search "${polyband_qt_core}"
        OUTPUT_VARIABLE polyband_owner RESULT_VARIABLE polyband_status ERROR_QUIET)
    # "libqt6core6t64:amd64: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.8.2"
    if(NOT polyband_status EQUAL 0
       OR NOT polyband_owner MATCHES "(^|\n)([^:, \n]+)(:[a-z0-9-]+)?: [^\n]*${polyband_qt_core}")
        message(FATAL_ERROR "No Debian package holds ${polyband_qt_core}: "
                            "cannot pin the private Qt ABI in the package's dependencies")
    endif()
    set(polyband_owner ${CMAKE_MATCH_2})
    execute_process(COMMAND dpkg-query --show "--showformat=\${Provides}" ${polyband_owner}
        OUTPUT_VARIABLE polyband_provides ERROR_QUIET)
    if(NOT polyband_provides MATCHES "(qt6-base(-private)?-abi) \\(= ([^)]+)\\)")
        message(FATAL_ERROR "${polyband_owner} provides no qt6-base-abi or qt6-base-private-abi "
                            "(Provides: ${polyband_provides})")
    endif()
    set(polyband_abi "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_3})")
    if(NOT CMAKE_MATCH_3 STREQUAL CPACK_POLYBAND_QT_VERSION)
        message(FATAL_ERROR "The installed Qt is ${CMAKE_MATCH_3} (${polyband_owner}), the build "
                            "was compiled against Qt ${CPACK_POLYBAND_QT_VERSION}: build again")
    endif()
    # Where a program calls a function of Qt's private API (a sanitizer build
    # does, with less inlined), dpkg-shlibdeps adds this very dependency
    # itself when cpack runs it; it is not named twice then.
    file(STRINGS "${CPACK_POLYBAND_PROGRAMS}" polyband_programs)
    set(polyband_scratch "${CPACK_POLYBAND_PROGRAMS}.shlibdeps")
    file(REMOVE_RECURSE "${polyband_scratch}")
    file(WRITE "${polyband_scratch}/debian/control" "")
    execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${polyband_programs}
        WORKING_DIRECTORY "${polyband_scratch}"
        OUTPUT_VARIABLE polyband_shlibdeps ERROR_QUIET)
    file(REMOVE_RECURSE "${polyband_scratch}")
    string(FIND "${polyband_shlibdeps}" "${polyband_abi}" polyband_found)
    if(polyband_found EQUAL -1)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${polyband_abi}")
    endif()
endif()
