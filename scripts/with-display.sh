#!/usr/bin/env bash
# with-display.sh [-s "SERVER ARGS"] COMMAND [ARGS...]
# Runs COMMAND under a virtual X display of its own: Xvfb picks a free
# display number itself and tells it on a descriptor (-displayfd), so runs
# beside other X servers never race for one (as xvfb-run -a does). The
# server is stopped when COMMAND ends; COMMAND's exit status is returned.
set -uo pipefail
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then server_args=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: with-display.sh [-s \"SERVER ARGS\"] COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "with-display: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }

dir=$(mktemp -d)
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3> "$dir/display" 2> "$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
# The number arrives once the server listens.
for _ in $(seq 1 200); do
  grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
number=$(head -n1 "$dir/display" 2>/dev/null)
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "with-display: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1
fi
DISPLAY=":$number" "$@"
