# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands a new machine needs: `make run` and `make test`.
# Both install what is missing (Debian packages), configure and build first.

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Compiler warnings as errors: on in CI (CI=true), off otherwise.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
# The sanitizer build (make test-asan) and the fuzzer's clang build.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# A build without Qt's private headers: the events pane's stock layout.
STOCK_BUILD ?= build-stock
# How long `make fuzz` runs the fuzzer, and the short run inside `make test`.
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 30
# The Debian releases `make test-releases` runs the tests on.
RELEASES ?= trixie sid
# The line count of `make bench BENCH=pane` and `BENCH=ingest`, the log lengths
# of `BENCH=servermemory`; empty: each benchmark's own (1 000 000 lines for the
# pane; 100 000 and 1 000 000 for ingest; 100 000, 1 000 000 and 3 000 000 for
# the server's memory).
LINES ?=
# The Windows build (cross-compiled with mingw-w64, tested under Wine).
WINDOWS_BUILD ?= build-windows
# Where `make arm64` puts the arm64 .deb (built in a root of its own).
ARM64_BUILD ?= build-arm64

# CMake's Makefiles are sub-makes of this one: without this, each of them
# says which directory it enters and leaves, some 280 lines of a build.
MAKEFLAGS += --no-print-directory

# What `make run` and `make server` need; `make build` also builds the
# tests and benchmarks.
PROGRAMS = polyband-client polyband-server

.PHONY: all deps configure build programs run server package test lint format test-asan test-stock-layout test-releases windows test-windows arm64 test-arm64 fuzz fuzz-merge bench icons clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	@$(MAKE) deps
	cmake -S . -B $(BUILD) -DPOLYBAND_WERROR=$(WERROR) $(CMAKE_ARGS)

# A build directory configured before CI=true is configured again with
# warnings as errors.
configure: $(BUILD)/CMakeCache.txt
	@grep -q '^POLYBAND_WERROR:BOOL=$(WERROR)$$' $(BUILD)/CMakeCache.txt || \
	    cmake -S . -B $(BUILD) -DPOLYBAND_WERROR=$(WERROR) >/dev/null

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

programs: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The console against the bundled server (tools/run.sh says how without a display).
run: programs
	@sh tools/run.sh $(BUILD)

# Only the bundled server, in the foreground: make server SERVER_ARGS="--help"
server: programs
	$(BUILD)/polyband-server $(SERVER_ARGS)

# A Debian package of both programs, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# The CTest suite, then a short fuzz run where clang can build the fuzzer.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@JOBS=$(JOBS) sh tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS) --if-available

# clang-tidy over every C++ file the build compiles, and whether every C++
# file is laid out as .clang-format says (tools/lint.sh); any finding fails.
# After the build: the sources include the form headers it generates.
lint: build
	@sh tools/install-deps.sh clang-tidy clang-format
	@JOBS=$(JOBS) sh tools/lint.sh $(BUILD)

# Lays out every C++ file of the tree as .clang-format says.
format:
	@sh tools/install-deps.sh clang-format
	@sh tools/lint.sh --fix-format

# Everything built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# the whole CTest suite run on it; any report fails, leaks included.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DPOLYBAND_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The events pane as a build without Qt's private headers has it (the stock
# plain-text layout): the pane's and the window's tests on such a build.
test-stock-layout: deps
	cmake -S . -B $(STOCK_BUILD) -DPOLYBAND_QT_PRIVATE=OFF -DPOLYBAND_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(STOCK_BUILD) -j $(JOBS) --target tst_eventspane tst_mainwindow
	ctest --test-dir $(STOCK_BUILD) --output-on-failure -R '^(console/pane/tst_eventspane|app/tst_mainwindow)$$'

# `make test` on other Debian releases, each in a minimal root of its own
# with a fresh clone of HEAD (tools/test-releases.sh; needs root). Roots are
# kept in /var/cache/polyband-releases and refreshed on every run.
# One of them: make test-releases RELEASES=sid
test-releases:
	@sh tools/test-releases.sh $(RELEASES)

# Both programs for Windows x86-64, the installer and the portable .zip, in
# $(WINDOWS_BUILD); Qt for Windows is built once per machine first
# (tools/build-qt-windows.sh, about 40 minutes of processor time) and kept.
windows:
	@sh tools/windows.sh build $(WINDOWS_BUILD)

# The test suite built for Windows and run under Wine on a virtual display,
# the programs' resources, the installer and the .zip in clean Wine prefixes,
# the installed console against the Windows and the Linux server.
test-windows: build
	@JOBS=$(JOBS) sh tools/windows.sh test $(WINDOWS_BUILD) $(BUILD)/polyband-server

# Both programs and the .deb for Debian 12 arm64 (Raspberry Pi OS 64-bit),
# cross-compiled in a kept Debian 12 root with the arm64 architecture added
# (tools/arm64.sh; needs root): the .deb, which lintian must pass, lands in
# $(ARM64_BUILD). The first run makes the root (a few minutes more).
arm64:
	@JOBS=$(JOBS) WERROR=$(WERROR) sh tools/arm64.sh build $(ARM64_BUILD)

# The same build with the tests, and the whole CTest suite on it in that
# root, each arm64 program run through qemu-user (binfmt_misc).
test-arm64:
	@JOBS=$(JOBS) WERROR=$(WERROR) sh tools/arm64.sh test $(ARM64_BUILD)

# Runs each fuzzer (the receive path, the WAV reader and demodulator) for
# FUZZ_SECONDS; new inputs collect in $(FUZZ_BUILD)/fuzz-corpus and
# fuzz-corpus-mpx, a crash lands in $(FUZZ_BUILD)/fuzz-artifacts.
fuzz: deps
	@sh tools/install-deps.sh clang libclang-rt-dev
	@JOBS=$(JOBS) sh tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Adds to the committed corpus only those collected inputs that reach
# something the corpus does not yet reach.
fuzz-merge:
	$(FUZZ_BUILD)/tests/fuzz/fuzz_receive -set_cover_merge=1 -max_len=8192 tests/fuzz/corpus $(FUZZ_BUILD)/fuzz-corpus
	$(FUZZ_BUILD)/tests/fuzz/fuzz_mpx -set_cover_merge=1 -max_len=262144 tests/fuzz/corpus-mpx $(FUZZ_BUILD)/fuzz-corpus-mpx

# Every benchmark; figures go to the terminal and to bench/results.md.
# One of them: make bench BENCH=ingest (or startup, pacing, steady, pane, fairness)
# Named only: BENCH=soak, BENCH=mpx, BENCH=registered, BENCH=flood, BENCH=servermemory
# The events pane and ingest at another line count: make bench BENCH=pane LINES=6000000
# The 30-minute soak only on request: make bench BENCH=soak [SOAK_ARGS="300 60"]
bench: build
	@LINES=$(LINES) sh bench/run.sh $(BUILD) $(BENCH)

# Renders every picture under resources/ from its SVG source in
# resources/svg/ (tools/render-icons.sh); commit the result.
icons:
	@sh tools/install-deps.sh librsvg2-bin imagemagick icoutils
	sh tools/render-icons.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(STOCK_BUILD) $(WINDOWS_BUILD) $(ARM64_BUILD)
