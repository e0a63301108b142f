# The project's commands. Each installs what is missing first, so any of them works alone
# on a fresh Debian 12 machine. CMake does the real build work incrementally under build/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps vendor build run test fuzz bench package format clean

deps:
	@scripts/deps.sh

# The page's third-party scripts come from npm, never from git.
vendor: deps
	@scripts/vendor.sh

build: vendor
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh

# The build is the suite's first step, so its time is printed beside the others'.
test: vendor
	@BUILD_DIR=$(BUILD_DIR) BUILD_TYPE=$(BUILD_TYPE) JOBS=$(JOBS) scripts/test.sh

# Every parser's fuzz harness under libFuzzer, FUZZ_SECONDS each (default 60); FUZZ_ONLY=NAME
# runs one. Built with clang in build-fuzz, beside the normal build.
fuzz: deps
	@scripts/fuzz.sh

# The benchmarks' programs are left out of the normal build, which the tests wait for.
bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benches
	@scripts/bench.sh

# The Debian packages of the desktop program and of the service, in build/packages.
package: build
	@scripts/package.sh

# Lays out the C++ files as .clang-format says.
format: deps
	@scripts/format.sh

clean:
	rm -rf $(BUILD_DIR)
