# Two entry points: `make run` and `make test`. Both install what is missing
# first (Debian packages and the web interface's npm packages).
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
# `make fuzz FUZZ_SECONDS=N` runs each fuzz target for N seconds; `make
# test` runs each for FUZZ_TEST_SECONDS.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 5
JOBS ?= $(shell n=$$(nproc); m=$$(( $$(awk '/MemTotal/ {print int($$2/1048576)}' /proc/meminfo) / 3 )); [ $$m -lt 1 ] && m=1; [ $$n -lt $$m ] && echo $$n || echo $$m)
# A failing test fails the run. Extra ctest options for repeating tests can
# be given here, e.g. CTEST_REPEAT="--repeat until-fail:30" to hunt one that
# fails now and then.
CTEST_REPEAT ?=
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)
# The test build is the AddressSanitizer + UBSan build, so every test runs
# under both and nothing is compiled a third time; `make test SANITIZE=OFF`
# builds it without them.
SANITIZE ?= ON

# Where `make install` puts the program; DESTDIR, when given, stages it
# there (a package build) under the same layout.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps build run install test test-tsan fuzz-build fuzz test-fuzz tidy screenshots clean

deps:
	bash scripts/install-deps.sh

# The program as users run it: no test hooks.
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/lumivare

# The release build installed: $(PREFIX)/bin/lumivare, its licence notices in
# $(PREFIX)/share/lumivare, the desktop entry and the icons.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Every test headless, against a test build (its origins can be pointed at
# the fake service on loopback; unless SANITIZE=OFF also the AddressSanitizer
# + UBSan build); then the concurrency tests again under ThreadSanitizer.
test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TEST_BUILD=ON -DLUMIVARE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD_DIR) --output-on-failure -j $(JOBS) $(CTEST_REPEAT)
	LUMIVARE_TIDY_JOBS=$(JOBS) bash scripts/clang-tidy-changed.sh $(TEST_BUILD_DIR)
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory test-tsan

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target concurrency_tests
	ctest --test-dir $(TSAN_BUILD_DIR) --output-on-failure -j $(JOBS) -L concurrency $(CTEST_REPEAT)

# The fuzz targets of the readers (fuzz/), built with clang 16 and
# libFuzzer in a build folder of their own. `make test` replays each
# target's kept crashes and fuzzes it briefly; `make fuzz` fuzzes each for
# FUZZ_SECONDS, growing its corpus in $(FUZZ_BUILD_DIR)/corpus/.
fuzz-build: deps
	cmake -S fuzz -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DLUMIVARE_WERROR=$(WERROR) \
	  -DLUMIVARE_FUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	ctest --test-dir $(FUZZ_BUILD_DIR) --output-on-failure -j $(JOBS)

# clang-tidy over every source of src/ and tests/, as many at once as there
# are cores (make test checks only what changed since the previous commit).
# It reads the generated sources of the test build, so that is built first.
tidy: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TEST_BUILD=ON -DLUMIVARE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	LUMIVARE_TIDY_JOBS=$(JOBS) bash scripts/clang-tidy-changed.sh $(TEST_BUILD_DIR) --all

# Screenshots to look at (not a test): the real program driven through
# WebKitWebDriver against the fake service and pictured from the X server,
# and the interface alone in Chromium with a scripted core for the states
# the real program rarely shows. The same build as `make test`, so neither
# rebuilds the other; a sanitized one waits as long as its tests do.
SCREENSHOT_DIR ?= $(TEST_BUILD_DIR)/screenshots
screenshots:
	bash scripts/install-deps.sh
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVARE_WERROR=$(WERROR) -DLUMIVARE_TEST_BUILD=ON -DLUMIVARE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target lumivare e2e_scenario_service
	LUMIVARE_TRANSLATION_BUNDLE=$(abspath $(TEST_BUILD_DIR))/generated/translations.json NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost \
	  LUMIVARE_TEST_TIME_FACTOR=$(if $(filter ON,$(SANITIZE)),3,1) LSAN_OPTIONS=suppressions=$(abspath tests/support/lsan-system.supp):print_suppressions=0 \
	  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- /usr/bin/python3 tests/app/web_screenshots.py \
	  $(TEST_BUILD_DIR)/lumivare $(TEST_BUILD_DIR)/tests/e2e_scenario_service $(SCREENSHOT_DIR)
	cd web && SCREENSHOT_LOCALES=en-US,es-ES,fr-FR,de-DE,hi-IN,ar-SA node scripts/screenshots.mjs \
	  $(abspath $(TEST_BUILD_DIR))/web-export $(abspath $(SCREENSHOT_DIR))/export

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
