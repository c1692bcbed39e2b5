#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Rebuilds samples/demo.rds with the server's encoder mode.
# Usage: tools/make-demo-rds.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
"$build/polyband-server" --encode --pi D3C2 --ps POLYBAND \
    --rt "Willkommen bei Polyband! Sie hören RDS vom eigenen Demo-Server." \
    --rt "Welcome to Polyband! This is RDS from the bundled demo server." \
    --groups 720 > samples/demo.rds
echo "samples/demo.rds: $(wc -l < samples/demo.rds) groups"
