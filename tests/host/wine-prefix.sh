# Sourced by the Wine checks: a private, temporary Wine prefix and home
# (removed on exit, with the prefix's own wineserver), no display (Wine's
# null graphics driver), no Wine debug output. Sets QV_WINE_TMP and
# QV_WINE_START_SECONDS. wine_run PROGRAM ARGS... runs a Windows program with
# its output's line ends made Unix ones.
QV_WINE_TMP=$(mktemp -d)
export HOME="$QV_WINE_TMP/home" WINEPREFIX="$QV_WINE_TMP/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
qv_wine_cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$QV_WINE_TMP"; }
trap qv_wine_cleanup EXIT
_qv_wine_t0=$(date +%s)
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# Until the prefix's first session has ended, programs still get the X11
# driver, and a JUCE program waits for a display that never comes.
wineserver -w
QV_WINE_START_SECONDS=$(( $(date +%s) - _qv_wine_t0 ))
wine_run() { wine "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
