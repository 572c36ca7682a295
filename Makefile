# SPDX-License-Identifier: MIT
# Newcomer commands: `make run` and `make test`. Everything else is for developers.
BUILD ?= build
JOBS  ?= $(shell nproc)
# Tests at twice the cores: many of them wait on sockets, daemons and child programs
# with the processor idle (the mDNS tests use 2 s of it in 70).
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
CMAKE_FLAGS ?=
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
SANITIZE_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# New build trees use Ninja, which compiles a target's files while the libraries it
# links are still being made; a tree configured before keeps its generator.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

.PHONY: deps test-deps configure build run run-usb-emulated test package bench fuzz test-sanitize test-tsan format clean

# What building and running need; test-deps adds the tools the tests drive.
deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --tests

configure: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program is built (the tests are built by `make test`).
run: configure
	@cmake --build $(BUILD) --target klyxfs_gui -j $(JOBS)
	cd $(BUILD)/bin && ./klyxfs --simulate

# The unmodified GUI through libftdi1 on an emulated FT232R, the simulated instrument
# on its pins: the libusb stand-in is preloaded (see README, "The USB path without hardware").
# Each transfer takes KLYXFS_USBEMU_LATENCY_US of real time (1000 unless set), as on a real link.
run-usb-emulated: configure
	@cmake --build $(BUILD) --target klyxfs_gui klyxfs_usbemu -j $(JOBS)
	cd $(BUILD)/bin && LD_PRELOAD=$(abspath $(BUILD))/lib/libklyxfs_usbemu.so ./klyxfs

test: test-deps build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS)

# The Debian packages $(BUILD)/<package>_<version>-<revision>_<arch>.deb (libklyxfs1,
# libklyxfs-dev, python3-klyxfs, klyxfs-cli, klyxfs), installing under the configured
# prefix (/usr unless CMAKE_FLAGS=-DCMAKE_INSTALL_PREFIX=... says otherwise).
package: test-deps build
	cd $(BUILD) && cpack

# Call counts and CPU time per operation; not part of `make test`. The GUI and
# klyxfs-cli are built as well: the responsiveness rows run them as hosts.
bench: test-deps
	@cmake -S . -B $(BENCH_BUILD) $(call generator,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKLYX_GUI=ON >/dev/null
	@cmake --build $(BENCH_BUILD) --target klyxfs-bench klyxfs_gui klyxfs-cli klyxfs_usbemu -j $(JOBS)
	cd $(BENCH_BUILD)/bin && ./klyxfs-bench

# Each libFuzzer target for FUZZ_SECONDS (clang, with AddressSanitizer and UBSan).
fuzz: test-deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DKLYX_FUZZ=ON -DKLYX_SANITIZE=ON -DKLYX_GUI=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
# built unoptimised, which halves its build time (the checks work at any level).
test-sanitize: test-deps
	@cmake -S . -B $(SANITIZE_BUILD) $(call generator,$(SANITIZE_BUILD)) -DKLYX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(abspath tests/lsan.supp) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)

# The tests that start threads (CTest label "threads") built with ThreadSanitizer,
# unoptimised like test-sanitize. Qt's own hand-offs, which the sanitizer cannot see
# in Debian's uninstrumented Qt, are suppressed in tests/tsan.supp. A report ends the
# process that made it and is kept in $(TSAN_BUILD)/tsan-reports (the programs the
# Python tests start among them), and any report there fails the target.
test-tsan: test-deps
	@cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DKLYX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) --target threaded_tests -j $(JOBS)
	@rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	cd $(TSAN_BUILD) && QT_QPA_PLATFORM=offscreen \
	  TSAN_OPTIONS="suppressions=$(abspath tests/tsan.supp):halt_on_error=1:log_path=$(abspath $(TSAN_BUILD))/tsan-reports/report" \
	  ctest -L threads --output-on-failure -j $(TEST_JOBS); status=$$?; \
	  if [ -n "$$(ls tsan-reports)" ]; then cat tsan-reports/*; echo "ThreadSanitizer reports above"; exit 1; fi; \
	  exit $$status

# The C/C++ style of .clang-format applied to every source (the test style.clang_format checks it).
format: test-deps
	scripts/format

clean:
	rm -rf $(BUILD)
