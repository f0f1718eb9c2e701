#!/usr/bin/env bash
# Runs check-include-rules.sh on small folder trees: one that keeps the order
# passes; an include of a folder above, of another folder of the same level,
# a folder the order does not name, and a toolkit header outside shell/ each
# fail, naming what broke the rule. A core tree is held to core's order.
set -uo pipefail
rules="$(dirname "$0")/check-include-rules.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# make_tree NAME: a desktop tree with one header per folder, each including only downward.
make_tree() {
  local root="$scratch/$1/desktop"
  for folder in app ipc sync controller editor dialogs commands shell runtime pages; do
    mkdir -p "$root/$folder"
    echo '#pragma once' >"$root/$folder/$folder.hpp"
  done
  echo '#include "desktop/controller/controller.hpp"' >>"$root/sync/sync.hpp"
  echo '#include "desktop/editor/editor.hpp"' >>"$root/commands/commands.hpp"
  echo '#include "desktop/runtime/runtime.hpp"' >>"$root/shell/shell.hpp"
  echo '#include <gtk/gtk.h>' >>"$root/shell/shell.hpp"
  echo "$root"
}

# expect NAME WANTED_STATUS TEXT_IN_OUTPUT
expect() {
  local output status
  output=$(bash "$rules" "$scratch/$1"/* 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$output"; then
    echo "case $1: status $status (wanted $2), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

make_tree clean >/dev/null
expect clean 0 ""

root=$(make_tree upward)
echo '#include "desktop/ipc/ipc.hpp"' >>"$root/controller/controller.hpp"
expect upward 1 './controller/controller.hpp:2:#include "desktop/ipc/ipc.hpp"'

root=$(make_tree sideways)
echo '#include "desktop/dialogs/dialogs.hpp"' >>"$root/editor/editor.hpp"
expect sideways 1 './editor/editor.hpp:2:#include "desktop/dialogs/dialogs.hpp"'

root=$(make_tree unnamed)
mkdir -p "$root/extras"
expect unnamed 1 "src/desktop/extras/ is not named"

root=$(make_tree toolkit)
echo '#include <webkit2/webkit2.h>' >>"$root/editor/editor.hpp"
expect toolkit 1 "./editor/editor.hpp:2:#include <webkit2/webkit2.h>"

# make_core_tree NAME: a core tree whose folders include core's own files only.
make_core_tree() {
  local root="$scratch/$1/core"
  for folder in sync s3; do
    mkdir -p "$root/$folder"
    echo '#include "core/error.hpp"' >"$root/$folder/$folder.hpp"
  done
  echo '#pragma once' >"$root/error.hpp"
  echo "$root"
}

make_core_tree core-clean >/dev/null
expect core-clean 0 ""

root=$(make_core_tree core-upward)
echo '#include "core/sync/sync.hpp"' >>"$root/error.hpp"
expect core-upward 1 './error.hpp:2:#include "core/sync/sync.hpp"'

exit $((failures > 0))
