# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later

# polyband_qt_private_dirs_present(<out-var> <target>...)
#
# Sets <out-var> to ON when every include directory that the given imported
# targets name exists, OFF otherwise; targets that are not defined are left
# out. Debian ships Qt's private CMake targets with qt6-base-dev and their
# headers in qt6-base-private-dev: without the latter the targets name
# directories that are not there, and any build that links them, a
# try_compile included, stops with an error.
#
# Qt 6.4 names the directories plainly. Qt 6.8 and 6.11 wrap each in a
# generator expression, $<$<BOOL:$<TARGET_PROPERTY:...>>:/usr/include/...>,
# some with no path at all; the path is what follows the last colon.
function(polyband_qt_private_dirs_present out)
    set(present ON)
    foreach(target IN LISTS ARGN)
        if(NOT TARGET ${target})
            continue()
        endif()
        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(NOT dirs)
            continue()
        endif()
        foreach(dir IN LISTS dirs)
            string(REGEX REPLACE "^\\$<.*:([^:<>]*)>$" "\\1" dir "${dir}")
            if(NOT dir STREQUAL "" AND NOT EXISTS "${dir}")
                set(present OFF)
            endif()
        endforeach()
    endforeach()
    set(${out} ${present} PARENT_SCOPE)
endfunction()
