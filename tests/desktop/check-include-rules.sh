#!/usr/bin/env bash
# The desktop library's folders depend one way, top to bottom:
#
#   app
#   ipc
#   vault_flows settings sync menu media self_test   (the features)
#   controller
#   editor dialogs commands
#   shell
#   runtime pages
#
# A folder includes its own headers, those of its level and those of the
# levels below it; never one above it. Every folder of src/desktop must be
# named in this order. Only the shell (and start-up, which wires the Linux
# services) may include GTK, GLib or WebKit. Fails naming each include that
# breaks a rule.
set -uo pipefail
desktop="${1:?usage: check-include-rules.sh SRC_DESKTOP_DIR}"
cd "$desktop" || exit 2

levels=(
  "app"
  "ipc"
  "vault_flows settings sync menu media self_test"
  "controller"
  "editor dialogs commands"
  "shell"
  "runtime pages"
)

declare -A level_of
for i in "${!levels[@]}"; do
  for folder in ${levels[$i]}; do level_of[$folder]=$i; done
done

status=0

for folder in */; do
  folder=${folder%/}
  if [ -z "${level_of[$folder]+set}" ]; then
    echo "src/desktop/$folder/ is not named in the folder order of $(basename "$0")"
    status=1
  fi
done

upward=()
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#./}
  from=${file%%/*}
  to=$(sed -E 's|.*#include "desktop/([a-z_]+)/.*|\1|' <<<"$hit")
  [ "$from" = "$to" ] && continue
  [ -z "${level_of[$from]+set}" ] || [ -z "${level_of[$to]+set}" ] && continue  # reported above
  [ "${level_of[$to]}" -ge "${level_of[$from]}" ] && continue
  upward+=("$hit")
done < <(grep -rnE '#include "desktop/[a-z_]+/' --include='*.cpp' --include='*.hpp' .)
if [ ${#upward[@]} -gt 0 ]; then
  echo "Includes of a folder above the including one:"
  printf '%s\n' "${upward[@]}"
  status=1
fi

toolkit=$(grep -rnE '#include [<"](gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|JavaScriptCore|libsoup)[/.-]' \
          --include='*.cpp' --include='*.hpp' . | grep -vE '^\./(shell|app)/')
if [ -n "$toolkit" ]; then
  echo "GTK, GLib or WebKit outside shell/ and app/:"
  echo "$toolkit"
  status=1
fi
exit $status
