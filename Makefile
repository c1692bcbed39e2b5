# The two commands a new machine needs: `make run` and `make test`.
# Both install what is missing (Debian packages), configure and build first.

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test icons clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	@$(MAKE) --no-print-directory deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/polyband-client

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Redraws every picture under resources/ with tools/drawicons; commit the result.
icons: build
	$(BUILD)/tools/drawicons/drawicons resources

clean:
	rm -rf $(BUILD)
