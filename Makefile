# The commands of the README. The build trees (every one compiles with -Werror: a warning in
# our code fails the build):
#   build/release  the static tarmun (and the checks of the binary itself)
#   build/asan     unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build/tsan     the tests labelled "tsan" under ThreadSanitizer
#   build/bench    the benchmarks, optimised
#   build/fuzz     the fuzzers, built with clang-14; the same tree compiles every package and
#                  every test with -Wthread-safety -Werror, so a lock used against its
#                  GUARDED_BY/REQUIRES annotations (or any clang warning) fails `make test`
#                  (outside headers stay system includes). Its tests are built, not run.
#
# `make lint` checks the sources before anything builds: each include against its package's
# DEPS, the README's package table against CMake and every package against the README's
# layers (scripts/check_packages.py, with the fixture of scripts/check_packages_test.py), and
# the format of every C++ file (scripts/check_format.sh).
# `make tidy` runs the checks of .clang-tidy over every source of the clang tree (not part
# of `make test`: it takes about as long as building that tree again); `make tidy-changed`
# only over the sources changed since the commit in .ci/tidy-base, as `make test` does.

JOBS ?= $(shell nproc)
GEN := -G Ninja -Wno-dev
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The four trees hold about 14 GB of objects; a smaller cache would evict one tree's objects
# while building the next.
export CCACHE_MAXSIZE ?= 20G

.PHONY: all deps lint release asan tsan fuzz run qemu test bench tidy tidy-changed clean

all: release

deps:
	@./deps/install.sh

build/release/build.ninja: | deps
	@cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_STATIC=ON -DZELKO_TESTS=OFF -DZELKO_WERROR=ON >/dev/null

build/asan/build.ninja: | deps
	@cmake -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZELKO_SANITIZE="address;undefined" -DZELKO_WERROR=ON >/dev/null

build/tsan/build.ninja: | deps
	@cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_SANITIZE=thread -DZELKO_TEST_LABEL=tsan -DZELKO_WERROR=ON >/dev/null

build/bench/build.ninja: | deps
	@cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DZELKO_TESTS=OFF -DZELKO_BENCH=ON -DZELKO_WERROR=ON >/dev/null

build/fuzz/build.ninja: | deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_TESTS=ON -DZELKO_WERROR=ON -DZELKO_FUZZ=ON -DZELKO_SANITIZE="address;undefined" >/dev/null

release: build/release/build.ninja
	@cmake --build build/release -j $(JOBS)

asan: build/asan/build.ninja
	@cmake --build build/asan -j $(JOBS)

tsan: build/tsan/build.ninja
	@cmake --build build/tsan -j $(JOBS)

fuzz: build/fuzz/build.ninja
	@cmake --build build/fuzz -j $(JOBS)

run: release
	@./scripts/run.sh build/release/src/main/tarmun

qemu: release
	@ZELKO_QEMU_DISPLAY=auto ZELKO_QEMU_UUID_FILE=build/qemu-machine-uuid ./scripts/qemu.sh build/release/src/main/tarmun

lint: deps
	@/usr/bin/python3 scripts/check_packages.py
	@/usr/bin/python3 scripts/check_packages_test.py
	@JOBS=$(JOBS) ./scripts/check_format.sh

test: lint release asan tsan fuzz
	@/usr/bin/python3 scripts/tidy_changed.py build/fuzz $(JOBS)
	@cd build/asan && ctest -j $(JOBS) --output-on-failure
	@cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j $(JOBS) --output-on-failure
	@cd build/release && ctest -j $(JOBS) --output-on-failure
	@./scripts/e2e.sh build/release/src/main/tarmun tests/e2e/qemu_boot.py tests/e2e/qemu_wifi.py \
		tests/e2e/qemu_install.py tests/e2e/qemu_ssh.py tests/e2e/qemu_ota.py tests/e2e/qemu_container.py \
		tests/e2e/qemu_display.py tests/e2e/qemu_wm.py tests/e2e/qemu_appiso.py \
		tests/e2e/qemu_desktop.py tests/e2e/qemu_desk_rights.py tests/e2e/qemu_media.py tests/e2e/qemu_browser.py \
		tests/e2e/qemu_wifi_window.py tests/e2e/qemu_pagebudget.py
	@./scripts/fuzz.sh build/fuzz

bench: release build/bench/build.ninja
	@cmake --build build/bench -j $(JOBS)
	@./scripts/bench.sh build/bench

tidy: build/fuzz/build.ninja
	@run-clang-tidy-14 -quiet -j $(JOBS) -p build/fuzz '^$(CURDIR)/(src|fuzz)/'

tidy-changed: fuzz
	@/usr/bin/python3 scripts/tidy_changed.py build/fuzz $(JOBS)

clean:
	rm -rf build
