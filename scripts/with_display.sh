#!/usr/bin/env bash
# Runs a command on an X display of its own. Xvfb picks a free display number itself
# (-displayfd), so runs started at the same time on one machine never take each other's
# display, as guessing a number the way `xvfb-run -a` does can.
#   scripts/with_display.sh COMMAND [ARG...]
set -euo pipefail
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number"' EXIT
# Xvfb writes the number once it accepts clients.
for _ in $(seq 1 300); do
  [ -s "$number" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb could not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$number" ] || { echo "Xvfb did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$(head -1 "$number")"
unset XAUTHORITY
"$@"
