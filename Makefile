# The project's entry points. `make test` is what CI runs.
.PHONY: deps build run test unit asan fuzz bench format format-check clean

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

# Builds and starts the program.
run: build
	build/quorinnote

unit: build
	ctest --preset default

# Every test: the formatting, the main build's suites, the core and desktop
# suites under ASan/UBSan, and a short run of each fuzz target.
test: format-check unit asan fuzz

# Formats every C++ source with clang-format-16 and the committed .clang-format.
format: deps
	scripts/format

# Fails, naming the files, when a C++ source is not formatted.
format-check: deps
	scripts/format --check

asan: deps
	cmake --preset asan
	cmake --build --preset asan --target quorin_core_tests quorin_desktop_tests quorin_webkit_shell_tests quorin_app_startup_tests
	ctest --preset asan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build-fuzz

bench: build
	for b in build/bench/*_bench; do $$b; done

clean:
	rm -rf build build-asan build-fuzz
