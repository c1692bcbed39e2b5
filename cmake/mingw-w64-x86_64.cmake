# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix
# thread model, which Qt's threads need). Used to build Qt for Windows
# (tools/build-qt-windows.sh) and then the programs against it: give that Qt's
# prefix as POLYBAND_QT_WINDOWS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw-w64 tree (and the Qt for
# Windows); programs, the host's Qt tools among them, from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
if(POLYBAND_QT_WINDOWS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${POLYBAND_QT_WINDOWS})
    list(APPEND CMAKE_PREFIX_PATH ${POLYBAND_QT_WINDOWS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POLYBAND_QT_WINDOWS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
