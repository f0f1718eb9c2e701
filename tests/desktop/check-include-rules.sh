#!/usr/bin/env bash
# The desktop library's folders depend one way: only the shell (and start-up,
# which wires the Linux services) may include GTK, GLib or WebKit, and the
# shell includes nothing of app/, controller/ or ipc/. Fails naming each
# include that breaks the rule.
set -uo pipefail
desktop="${1:?usage: check-include-rules.sh SRC_DESKTOP_DIR}"
cd "$desktop" || exit 2

status=0
toolkit=$(grep -rnE '#include [<"](gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|JavaScriptCore|libsoup)[/.-]' \
          --include='*.cpp' --include='*.hpp' . | grep -vE '^\./(shell|app)/')
if [ -n "$toolkit" ]; then
  echo "GTK, GLib or WebKit outside shell/ and app/:"
  echo "$toolkit"
  status=1
fi
upward=$(grep -rnE '#include "desktop/(app|controller|ipc)/' --include='*.cpp' --include='*.hpp' shell)
if [ -n "$upward" ]; then
  echo "shell/ includes what depends on it:"
  echo "$upward"
  status=1
fi
exit $status
