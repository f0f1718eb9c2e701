#!/usr/bin/env bash
# Runs the Secret Service tests of the platform test program against a keyring
# of their own, never the user's:
#   running: a fresh gnome-keyring-daemon, unlocked from standard input (so no
#            prompter is needed), in a private D-Bus session;
#   absent:  a D-Bus address where nothing listens.
# HOME and the XDG folders point into a scratch folder that is removed at the
# end. Fails unless at least one test ran and none was skipped.
# Usage: run-with-keyring.sh running|absent TEST_PROGRAM
set -euo pipefail

mode=$1
program=$2
case $mode in
  running) filter='SecretServiceKeyring*' ;;
  absent) filter='SecretServiceAbsent*' ;;
  *) echo "usage: $0 running|absent TEST_PROGRAM" >&2; exit 2 ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export QUORIN_TEST_SECRET_SERVICE=$mode
log=$scratch/test-output

if [ "$mode" = running ]; then
  # The daemon leaves with the session bus when the tests end.
  dbus-run-session -- bash -c '
    set -euo pipefail
    printf "%s" keyring-test-password |
      gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    exec "$@"' keyring "$program" --gtest_filter="$filter" | tee "$log"
else
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" "$program" --gtest_filter="$filter" | tee "$log"
fi

if ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
  echo "run-with-keyring.sh: no test ran" >&2
  exit 1
fi
if grep -q '^\[  SKIPPED \]' "$log"; then
  echo "run-with-keyring.sh: tests were skipped" >&2
  exit 1
fi
