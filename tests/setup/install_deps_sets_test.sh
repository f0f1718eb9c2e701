#!/usr/bin/env bash
# `make run` installs what building and running the program needs and no
# test tool, so it works where only the Debian archive is reachable; `make
# test` installs every test tool. Checks the two sets scripts/install-deps
# lists and that each make target asks for its own set (a dry run of make,
# which runs nothing).
#
# Usage: install_deps_sets_test.sh <source folder>
set -euo pipefail
root=$1
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Tools only the tests, benchmarks, fuzzers and the formatter use.
test_tools=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev clang-format-16
  python3-mnemonic qrencode zbar-tools python3-pil python3-cryptography gnome-keyring
  libpam-wrapper xvfb xauth xdotool imagemagick xclip openbox at-spi2-core libatspi2.0-dev
  chromium-headless-shell nodejs npm python3-pip 'pip:moto[server]'
)

run_set=$("$root/scripts/install-deps" --list run)
test_set=$("$root/scripts/install-deps" --list test)
named() { grep -qxF -- "$2" <<<"$1"; }

[ -n "$run_set" ] || fail "the run set is empty"
for tool in "${test_tools[@]}"; do
  named "$run_set" "$tool" && fail "make run's set names the test tool $tool"
  named "$test_set" "$tool" || fail "make test's set does not name $tool"
done
while read -r package; do
  named "$test_set" "$package" || fail "make test's set lacks $package, which the program needs"
done <<<"$run_set"
grep -q '^pip:' <<<"$run_set" && fail "make run's set installs from Python's package index"

# Each target asks for its own set; `make run` builds the program alone.
run_steps=$(make -s -n -C "$root" run)
grep -qxF 'scripts/install-deps run' <<<"$run_steps" || fail "make run does not install the run set"
grep -q 'install-deps\( test\)\?$' <<<"$run_steps" && fail "make run installs the test set"
grep -q -- '-DQUORIN_TESTS=OFF' <<<"$run_steps" || fail "make run configures the tests"
grep -q -- '--build .*--target quorinnote' <<<"$run_steps" || fail "make run builds more than the program"
for target in test build unit bench; do
  grep -qxF 'scripts/install-deps test' <<<"$(make -s -n -C "$root" "$target")" ||
    fail "make $target does not install the test set"
done

[ $failed -eq 0 ] && echo "install-deps sets: run names no test tool, test names them all"
exit $failed
