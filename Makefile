# The two commands a new machine needs: `make run` and `make test`.
# Both install what is missing (Debian packages), configure and build first.

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps configure build run server package test bench icons clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	@$(MAKE) --no-print-directory deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The console against the bundled server (tools/run.sh says how without a display).
run: build
	@sh tools/run.sh $(BUILD)

# Only the bundled server, in the foreground: make server SERVER_ARGS="--help"
server: build
	$(BUILD)/polyband-server $(SERVER_ARGS)

# A Debian package of both programs, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every benchmark; figures go to the terminal and to bench/results.md.
# One of them: make bench BENCH=ingest (or startup, pacing)
# The 30-minute soak only on request: make bench BENCH=soak [SOAK_ARGS="300 60"]
bench: build
	@sh bench/run.sh $(BUILD) $(BENCH)

# Redraws every picture under resources/ with tools/drawicons; commit the result.
icons: build
	$(BUILD)/tools/drawicons/drawicons resources

clean:
	rm -rf $(BUILD)
