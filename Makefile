# The project's commands. Each installs what is missing first, so any of them works alone
# on a fresh Debian 12 machine. CMake does the real build work incrementally under build/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps vendor build run test bench package clean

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

test: build
	@scripts/test.sh

bench: build
	@scripts/bench.sh

# The Debian packages of the desktop program and of the service, in build/packages.
package: build
	@scripts/package.sh

clean:
	rm -rf $(BUILD_DIR)
