# The project's entry points. `make test` is what CI runs.
.PHONY: deps deps-run build run test unit asan fuzz bench format format-check clean

# Tests and fuzz targets run side by side, one per core this process may use
# (nproc honours taskset and CPU limits). `make test JOBS=1` runs one at a time.
JOBS ?= $(shell nproc)

# g++ allocates its gigabytes with glibc's malloc, which asks the kernel for
# transparent huge pages for its heap when this tunable is set (glibc 2.35 and
# later; where huge pages are off, nothing changes). Measured on a quiet
# machine, a sanitized unity batch compiled in 12 to 22 % less time with it and
# a source's syntax check in 7 to 27 % less. Not for the fuzz build: clang ran
# a sixth slower with it.
GXX_ENV = GLIBC_TUNABLES=$${GLIBC_TUNABLES:+$$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1

# Every package the tests, benchmarks, fuzzers and the formatter need besides
# the program's own (scripts/install-deps says which is which).
deps:
	scripts/install-deps test

# Only what building and running the program needs, from the Debian archive:
# no test tool, nothing from Python's or npm's package index.
deps-run:
	scripts/install-deps run

# The plain optimised build of everything: the program, its tests and benchmarks.
build: deps
	cmake --preset default -DQUORIN_TESTS=ON
	$(GXX_ENV) cmake --build --preset default

# Builds the program alone (no test or benchmark program, so none of their
# packages) and starts it.
run: deps-run
	cmake --preset default -DQUORIN_TESTS=OFF
	$(GXX_ENV) cmake --build --preset default --target quorinnote
	build/quorinnote

unit: build
	ctest --preset default -j $(JOBS)

# Every test: the formatting, every suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target. The suites
# run once, in the sanitized build, so CI compiles the tree twice (sanitized
# g++, clang for the fuzzers) instead of three times; `make unit` runs them in
# the plain build.
test: format-check asan fuzz

# Under `make test`, the fuzz targets' clang build also runs beside the suites,
# after the check and at its priority, on the cores the suites leave idle once
# the check is done (its log: build-asan/fuzz-build.log). It is stopped when
# the suites end, so that it never waits behind other work at that priority;
# the fuzz stage's build then does what is left.
test: FUZZ_BUILD_BESIDE = 1

# Formats every C++ source with clang-format-16 and the committed .clang-format.
format: deps
	scripts/format

# Fails, naming the files, when a C++ source is not formatted or ESLint (its
# npm packages installed from tools/eslint's lock file) finds a fault in the
# JavaScript of the pages and page tests.
format-check: deps
	scripts/format --check

# Beside the suites, at the lowest priority (on the cores their waiting for
# windows and servers leaves idle), every source of a unity batch is compiled
# alone, so that none relies on a header an earlier source of its batch
# included; its output follows the suites' and both must pass. Once the suites
# end (build-asan/suites-running is removed), what is left of the check runs
# at make's own priority: on a busy machine the lowest one starved it.
asan: deps
	cmake --preset asan
	$(GXX_ENV) cmake --build --preset asan
	$(if $(FUZZ_BUILD_BESIDE),cmake --preset fuzz > build-asan/fuzz-build.log 2>&1 || { cat build-asan/fuzz-build.log; exit 1; })
	touch build-asan/suites-running; \
	$(GXX_ENV) scripts/check-standalone-sources --lowest-priority-while build-asan/suites-running build-asan \
	  > build-asan/standalone-sources.log 2>&1 & check=$$!; \
	beside=; if [ -n "$(FUZZ_BUILD_BESIDE)" ]; then \
	  { while kill -0 $$check 2>/dev/null; do sleep 5; done; \
	    exec nice -n 19 ninja -C build-fuzz >> build-asan/fuzz-build.log 2>&1 < /dev/null; } & beside=$$!; \
	fi; \
	ctest --preset asan -j $(JOBS); tests=$$?; rm -f build-asan/suites-running; \
	if [ -n "$$beside" ]; then kill $$beside 2>/dev/null; wait $$beside; fi; \
	wait $$check; alone=$$?; cat build-asan/standalone-sources.log; \
	[ $$tests -eq 0 ] && [ $$alone -eq 0 ]

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	FUZZ_JOBS=$(JOBS) scripts/run-fuzzers build-fuzz

bench: build
	for b in build/bench/*_bench; do $$b; done

clean:
	rm -rf build build-asan build-fuzz
