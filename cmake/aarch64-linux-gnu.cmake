# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for Linux on 64-bit ARM (Debian's arm64) on a Debian amd64
# system that has the arm64 architecture added (dpkg --add-architecture
# arm64): Debian's cross compilers (crossbuild-essential-arm64) and the arm64
# Qt and libraries, installed beside the amd64 ones in their multiarch
# directories, so no sysroot is needed. tools/arm64.sh makes such a system
# in a root of its own.
#
# Debian's arm64 Qt was built natively: its CMake files name the host tools
# (moc, uic, rcc) as /usr/lib/qt6/libexec/..., which the amd64
# qt6-base-dev-tools package provides, so QT_HOST_PATH is not needed.
# Tests and programs built here run on the build machine only through an
# emulator registered with binfmt_misc (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(polyband_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${polyband_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${polyband_triplet}-g++)
# Libraries in /usr/lib/aarch64-linux-gnu, the arm64 packages' CMake and
# pkg-config files there.
set(CMAKE_LIBRARY_ARCHITECTURE ${polyband_triplet})
# pkg-config with the arm64 search path: the plain one finds the amd64 .pc
# files (fontconfig's among them) and would link those libraries.
set(PKG_CONFIG_EXECUTABLE ${polyband_triplet}-pkg-config CACHE FILEPATH "")
