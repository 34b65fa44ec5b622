# `make run` and `make test` each install what is missing first. `run`
# builds the program alone, so its window comes up without waiting for the
# tests and benchmarks; `test` and `build` build every target.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup build run test bench clean

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quillmere
	./$(BUILD)/quillmere

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@echo "bench: see bench/README.md"

clean:
	rm -rf $(BUILD)
