# The project's entry points. `make test` is what CI runs.
.PHONY: deps build run test unit asan asan-build fuzz bench format format-check clean

# Tests and fuzz targets run side by side, one per core this process may use
# (nproc honours taskset and CPU limits). `make test JOBS=1` runs one at a time.
JOBS ?= $(shell nproc)

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

# Builds and starts the program.
run: build
	build/quorinnote

unit: build
	ctest --preset default -j $(JOBS)

# Every test: the formatting, every suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target. The suites
# run once, in the sanitized build, so CI compiles the tree twice (sanitized
# g++, clang for the fuzzers) instead of three times; `make unit` runs them in
# the plain build.
#
# The suites spend about a third of their time waiting for windows, servers
# and players, so beside them, at the lowest priority, two jobs fill the idle
# cores: every source of a unity batch compiled alone (so that none relies on
# a header an earlier source of its batch included), and the fuzz build with
# its short runs. Their output follows the suites' and all three must pass.
test: format-check asan-build
	nice -n 19 scripts/check-standalone-sources build-asan > build-asan/standalone-sources.log 2>&1 & check=$$!; \
	nice -n 19 sh -c '$(FUZZ_STEPS)' > build-asan/fuzz.log 2>&1 & fuzz=$$!; \
	ctest --preset asan -j $(JOBS); tests=$$?; \
	wait $$check; alone=$$?; cat build-asan/standalone-sources.log; \
	wait $$fuzz; fuzzed=$$?; cat build-asan/fuzz.log; \
	[ $$tests -eq 0 ] && [ $$alone -eq 0 ] && [ $$fuzzed -eq 0 ]

# Formats every C++ source with clang-format-16 and the committed .clang-format.
format: deps
	scripts/format

# Fails, naming the files, when a C++ source is not formatted or ESLint (its
# npm packages installed from tools/eslint's lock file) finds a fault in the
# JavaScript of the pages and page tests.
format-check: deps
	scripts/format --check

asan-build: deps
	cmake --preset asan
	cmake --build --preset asan

# The sanitized suites, and beside them at the lowest priority every source of
# a unity batch compiled alone (see `test`).
asan: asan-build
	nice -n 19 scripts/check-standalone-sources build-asan > build-asan/standalone-sources.log 2>&1 & check=$$!; \
	ctest --preset asan -j $(JOBS); tests=$$?; \
	wait $$check; alone=$$?; cat build-asan/standalone-sources.log; \
	[ $$tests -eq 0 ] && [ $$alone -eq 0 ]

FUZZ_STEPS = cmake --preset fuzz && cmake --build --preset fuzz && FUZZ_JOBS=$(JOBS) scripts/run-fuzzers build-fuzz

fuzz: deps
	$(FUZZ_STEPS)

bench: build
	for b in build/bench/*_bench; do $$b; done

clean:
	rm -rf build build-asan build-fuzz
