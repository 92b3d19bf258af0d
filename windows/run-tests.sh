#!/usr/bin/env bash
# Runs the Windows build's ctest under wine64 on the display it is given (setup.sh windows: xvfb-run).
#   run-tests.sh BUILD_DIR JOBS
# - one wine prefix of the build's own, made once (wineboot) and then reused: making one takes 10 to 30 s;
# - one persistent wineserver for every test, started here with its output detached: a wineserver that a
#   test's wine starts inherits that test's output, and ctest waits for the pipe until the server ends,
#   so each test would last as long as any other wine program runs;
# - wine's crash dialog off: a program that aborts ends at once instead of waiting for a click;
# - a timeout per test, so nothing hangs the step.
set -uo pipefail
win=$1 jobs=$2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all
"$wineserver" -p </dev/null >/dev/null 2>&1
stop() { "$wineserver" -k </dev/null >/dev/null 2>&1 || true; }
trap stop EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
# Windows has Times New Roman, the tool's font; wine has not: it is given Liberation Serif, the
# metric-compatible family fontconfig gives Linux for it.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Times New Roman" /t REG_SZ /d "Liberation Serif" /f \
    </dev/null >/dev/null 2>&1
cd "$win" && ctest --output-on-failure -j"$jobs" --timeout 300
