# Two entry points: `make run` and `make test`. Both install what is missing
# first (Debian packages and the web interface's npm packages).
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
TSAN_BUILD_DIR ?= build-tsan
JOBS ?= $(shell n=$$(nproc); m=$$(( $$(awk '/MemTotal/ {print int($$2/1048576)}' /proc/meminfo) / 3 )); [ $$m -lt 1 ] && m=1; [ $$n -lt $$m ] && echo $$n || echo $$m)
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)

.PHONY: deps build run test test-tsan clean

deps:
	bash scripts/install-deps.sh

# The program as users run it: no test hooks.
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/lumivare

# Every test headless, against a test build (its origins can be pointed at
# the fake service on loopback); the concurrency tests again under
# ThreadSanitizer.
test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TEST_BUILD=ON $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-tsan

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target base_tests runtime_tests core_tests capture_store_tests capture_audio_tests capture_live_audio_tests capture_commands_tests service_tests service_commands_tests
	ctest --test-dir $(TSAN_BUILD_DIR) --output-on-failure -j $(JOBS) -L concurrency

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR)
