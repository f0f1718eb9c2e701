#!/usr/bin/env bash
# The folders of a library depend one way, top to bottom. src/desktop:
#
#   app
#   ipc
#   vault_flows settings menu self_test   (the features that use the two below)
#   sync media
#   controller
#   commands
#   editor dialogs
#   shell
#   runtime pages
#
# src/core ("." is the files directly in src/core: the notebook model, the
# vault and the shared helpers):
#
#   evernote pairing s3
#   sync media
#   .
#
# A folder includes its own headers and those of the levels below it; never
# one above it, nor another folder of its own level (two folders that need
# each other are one concern, or a shared piece belongs further down). Every
# folder of the library must be named in its order. Only the desktop's shell
# (and start-up, which wires the Linux services) may include GTK, GLib or
# WebKit. Fails naming each include that breaks a rule.
set -uo pipefail
dir="${1:?usage: check-include-rules.sh SRC_DESKTOP_OR_SRC_CORE_DIR}"
cd "$dir" || exit 2
library=$(basename "$(pwd)")

# Includes that cross the order today and are still to be undone, as
# "file:included header". Nothing may be added here: the notebook state
# stores the sync cursor, and the vault reads its notes with the sync
# engine's reader and finds shared attachments with its finder.
known_crossings=()
toolkit_allowed='^\./(shell|app)/'
case "$library" in
  desktop)
    levels=(
      "app"
      "ipc"
      "vault_flows settings menu self_test"
      "sync media"
      "controller"
      "commands"
      "editor dialogs"
      "shell"
      "runtime pages"
    )
    ;;
  core)
    levels=(
      "evernote pairing s3"
      "sync media"
      "."
    )
    known_crossings=(
      "state.hpp:core/sync/sync_records.hpp"
      "vault_file.cpp:core/sync/note_sync.hpp"
      "vault_writer.cpp:core/sync/note_sync.hpp"
      "shared_attachments.cpp:core/sync/attachment_blobs.hpp"
      "shared_attachments.cpp:core/sync/note_sync.hpp"
    )
    toolkit_allowed='^$'
    ;;
  *)
    echo "no folder order for src/$library in $(basename "$0")"
    exit 2
    ;;
esac

declare -A level_of
for i in "${!levels[@]}"; do
  for folder in ${levels[$i]}; do level_of[$folder]=$i; done
done
declare -A known
for crossing in "${known_crossings[@]}"; do known[$crossing]=1; done

status=0

for folder in */; do
  [ -d "$folder" ] || continue
  folder=${folder%/}
  if [ -z "${level_of[$folder]+set}" ]; then
    echo "src/$library/$folder/ is not named in the folder order of $(basename "$0")"
    status=1
  fi
done

# The folder of a path inside the library: its first component, or "." for a
# file that lies directly in it. Set in `folder`, without a subshell: the loop
# below runs once per include of the library, thousands of times.
folder_of() {
  case "$1" in
    */*) folder=${1%%/*} ;;
    *) folder=. ;;
  esac
}

include_pattern="#include \"$library/([^\"]+)\""
upward=()
sideways=()
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#./}
  [[ $hit =~ $include_pattern ]] || continue
  header=${BASH_REMATCH[1]}
  folder_of "$file"
  from=$folder
  folder_of "$header"
  to=$folder
  [ "$from" = "$to" ] && continue
  [ -z "${level_of[$from]+set}" ] || [ -z "${level_of[$to]+set}" ] && continue  # reported above
  [ "${level_of[$to]}" -gt "${level_of[$from]}" ] && continue
  [ -n "${known[$file:$library/$header]+set}" ] && continue
  if [ "${level_of[$to]}" -eq "${level_of[$from]}" ]; then
    sideways+=("$hit")
  else
    upward+=("$hit")
  fi
done < <(grep -rnE "#include \"$library/[a-z_/]+\\.hpp\"" --include='*.cpp' --include='*.hpp' .)
if [ ${#upward[@]} -gt 0 ]; then
  echo "Includes of a folder above the including one:"
  printf '%s\n' "${upward[@]}"
  status=1
fi
if [ ${#sideways[@]} -gt 0 ]; then
  echo "Includes of another folder of the same level:"
  printf '%s\n' "${sideways[@]}"
  status=1
fi

toolkit=$(grep -rnE '#include [<"](gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|JavaScriptCore|libsoup)[/.-]' \
          --include='*.cpp' --include='*.hpp' . | grep -vE "$toolkit_allowed")
if [ -n "$toolkit" ]; then
  echo "GTK, GLib or WebKit outside shell/ and app/:"
  echo "$toolkit"
  status=1
fi
exit $status
