#!/usr/bin/env bash
# network-check.sh PROBE
# Runs the web-view helper with a page of hostile scripts (PROBE, beside the
# helper) under strace, following every process WebKit starts, and fails on
# any internet socket that opened (AF_INET or AF_INET6), any connection or
# packet to an internet address, any DNS query, or a page that did not run.
# Attempts the kernel refused are counted and shown: they reached nothing.
set -uo pipefail
probe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" \
       XDG_DATA_HOME="$tmp/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$tmp/data"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

timeout 90 bash "$here/../../scripts/with-display.sh" -s "-screen 0 1280x800x24" \
  strace -f -qq -e trace=network -o "$tmp/trace.txt" \
  "$probe" "$(dirname "$probe")/qv-webview-helper" --data="$tmp/data" > "$tmp/report.txt" 2> "$tmp/stderr.txt"
rc=$?
failures=0
fail() { echo "FAIL  $1"; failures=$((failures + 1)); }

report=$(cat "$tmp/report.txt")
if [ "$rc" -ne 0 ] || [ -z "$report" ]; then
  fail "the probe page did not report (exit $rc)"; tail -20 "$tmp/stderr.txt"
else
  for try in fetch xhr websocket eventsource beacon image worker window.open file 'link target=_blank' \
             'link target=_blank by name' 'form target=_blank' 'detached link' 'mouse on a link' navigation; do
    [[ "$report" == *"\"$try"* ]] || fail "the page did not try: $try"
  done
  [[ "$report" == *'"at":"juce://juce.backend/"'* ]] && echo "ok    the page tried every way out and stayed on juce://juce.backend/" \
    || fail "the page left our origin: $report"
fi

# A call that another thread interrupted is printed in two lines
# ("<unfinished ...>", then "<... socket resumed>) = N"): join them by
# process id first.
awk '
  / +<unfinished \.\.\.>$/ { sub(/ +<unfinished \.\.\.>$/, ""); held[$1] = $0; next }
  /<\.\.\. [a-z_0-9]+ resumed>/ { pid = $1; sub(/^[0-9]+ +<\.\.\. [a-z_0-9]+ resumed>/, ""); print held[pid] $0; delete held[pid]; next }
  { print }
  END { for (pid in held) print held[pid] " = ?" }' "$tmp/trace.txt" > "$tmp/calls.txt"
opened=$(grep -E 'socket\(AF_INET6?, ' "$tmp/calls.txt" | grep -vE '\) *= -1 ')
refused=$(grep -E 'socket\(AF_INET6?, ' "$tmp/calls.txt" | grep -cE '\) *= -1 ')
reached=$(grep -E '(connect|sendto|sendmsg|sendmmsg|bind)\(.*sa_family=AF_INET6?[,}]' "$tmp/calls.txt")
dns=$(grep -E 'htons\(53\)|resolve/io\.systemd\.Resolve' "$tmp/calls.txt")
[ -z "$opened" ] || fail "internet sockets opened: $(echo "$opened" | head -5)"
[ -z "$reached" ] || fail "internet addresses reached: $(echo "$reached" | head -5)"
[ -z "$dns" ] || fail "DNS queries: $(echo "$dns" | head -5)"
if [ -z "$opened$reached$dns" ]; then
  echo "ok    no internet socket, connection or DNS query in $(grep -c . "$tmp/trace.txt") traced calls ($refused refused socket attempts)"
fi

# Where the sandbox cannot start the helper says so, once.
sandboxed=$(sed -n 's/^sandboxed: //p' "$tmp/report.txt")
notices=$(grep -c "WebKit's sandbox is not in use" "$tmp/stderr.txt")
case "$sandboxed" in
  yes) echo "ok    WebKit's web process ran in its sandbox (a mount namespace of its own)" ;;
  no) if [ "$notices" -eq 1 ]; then echo "note  $(grep -m1 "WebKit's sandbox is not in use" "$tmp/stderr.txt")"
      else fail "the web process ran outside the sandbox and the helper said so $notices times, not once"; fi ;;
  *) fail "no web process of the helper's was found to look at" ;;
esac
exit "$failures"
