#!/usr/bin/env bash
# The Windows window under wine on a virtual display, as a user sees it, against the Linux window:
#  - the same report log played once (--replay LOG --once) gives the same picture: every pixel of the
#    chart's figures (lines, boxes, bars, the buttons' faces) equal; text (the button's, the information
#    line, the scales, the overlay) compared after a 2-pixel blur within a tolerance, because Windows
#    rasterises the same font (GDI) otherwise than Linux (FreeType): same places, other edge pixels;
#  - a second copy ends at once, with status 0, while the first runs;
#  - closed by its close box shortcut (Alt+F4), the window runs the close sequence: the simulated frame's
#    trace starts as Linux's does and ends with the three mode-4 requests.
# Windows has Times New Roman; wine has not, so it is given Liberation Serif, the metric-compatible family
# fontconfig gives Linux for it.
#   window_test.sh LINUX_PROGRAM WINDOWS_PROGRAM SOURCE_DIR
set -uo pipefail
linux=$1 windows=$2 source=$3
log=$source/tests/data/cli/two_by_two.log
work=$(mktemp -d)
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all LANG=C LC_ALL=C
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    # WINDOW_TEST_KEEP=1 keeps the pictures and traces for a look.
    if [ -n "${WINDOW_TEST_KEEP:-}" ]; then echo "kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A display of our own: Xvfb picks a free number and tells it.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
$wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Times New Roman" /t REG_SZ /d "Liberation Serif" /f \
    >/dev/null 2>&1

window_of() {  # window_of TITLE-PATTERN: the id of the visible window, waiting up to 60 s
    for _ in $(seq 120); do
        local id
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.5
    done
    return 1
}
# A window's picture once it has stopped changing (the replay over, the overlay drawn).
settled_picture() {  # settled_picture ID FILE
    import -window "$1" "$2.a.png" 2>/dev/null
    for _ in $(seq 30); do
        sleep 1
        import -window "$1" "$2.b.png" 2>/dev/null
        if [ "$(compare -metric AE "$2.a.png" "$2.b.png" null: 2>&1)" = 0 ]; then
            mv "$2.b.png" "$2"
            return 0
        fi
        mv "$2.b.png" "$2.a.png"
    done
    mv "$2.a.png" "$2"
}
wait_for() {  # wait_for PID SECONDS: its status; 124 when it had to be killed
    for _ in $(seq $(($2 * 5))); do
        kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
        sleep 0.2
    done
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 124
}
close_window() {  # close_window ID: Alt+F4, as a user closes it
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key --clearmodifiers alt+F4
}

cd "$work" || exit 1
cp "$log" "$work/replay.log"
title='Korvelle Maintenance Tool'

# The Linux window, then the Windows one, on the same log.
QT_QPA_PLATFORM=xcb "$linux" --replay replay.log --once > linux.out 2>&1 &
lpid=$!
pids+=($lpid)
id=$(window_of "$title") || fail "no Linux window"
[ -n "${id:-}" ] && settled_picture "$id" linux.png
kill -TERM "$lpid"
wait_for "$lpid" 60
for _ in $(seq 50); do xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 || break; sleep 0.2; done

$wine "$windows" --replay replay.log --once > windows.out 2>&1 &
wpid=$!
pids+=($wpid)
id=$(window_of "$title") || fail "no Windows window: $(cat windows.out)"
if [ -n "${id:-}" ] && [ -f linux.png ]; then
    settled_picture "$id" windows.png
    if [ "$(identify -format %wx%h linux.png)" != "$(identify -format %wx%h windows.png)" ]; then
        fail "window sizes differ: Linux $(identify -format %wx%h linux.png), Windows $(identify -format %wx%h windows.png)"
    else
        # Text: the pixels in neither picture of the figures' own colours (white, blue, green, red, the
        # buttons' cyan) are text's edges; 3 pixels around them are text.
        for os in linux windows; do
            convert $os.png -fill black -opaque white -opaque '#0000FF' -opaque '#008000' -opaque '#FF0000' \
                -opaque '#8CF1F1' -fill white +opaque black $os.edges.png
        done
        convert linux.edges.png windows.edges.png -compose lighten -composite -morphology Dilate Square:3 text.png
        for os in linux windows; do
            convert $os.png text.png -compose lighten -composite $os.figures.png
            convert $os.png text.png -compose darken -composite -blur 0x2 $os.text.png
        done
        figures=$(compare -metric AE linux.figures.png windows.figures.png figures.diff.png 2>&1)
        [ "$figures" = 0 ] || fail "the chart's figures differ in $figures pixels"
        text=$(compare -metric RMSE linux.text.png windows.text.png null: 2>&1 | sed -E 's/.*\((.*)\)/\1/')
        # Measured: about 0.010 for the same texts in the two rasterisers; a line of text missing: 0.09 and more.
        awk -v t="$text" 'BEGIN { exit !(t <= 0.03) }' || fail "the texts differ (blurred RMSE $text, at most 0.03)"
        echo "window picture: figures $figures pixels apart, text blurred RMSE $text"
    fi
fi

# A second copy while the first runs: ends at once, quietly, without a window of its own.
if [ -n "${id:-}" ]; then
    timeout 60 $wine "$windows" --simulate > second.out 2>&1
    status=$?
    [ "$status" = 0 ] || fail "the second copy ended with $status: $(cat second.out)"
    [ "$(xdotool search --onlyvisible --name "$title" | wc -l)" = 1 ] || fail "the second copy opened a window"
    close_window "$id"
    wait_for "$wpid" 60
    status=$?
    [ "$status" = 0 ] || fail "the replay window closed with status $status"
fi

# The close sequence: the simulated frame's trace, Linux's (ended by SIGTERM) and Windows' (Alt+F4).
VIRESKAN_SIMULATOR_TRACE=linux.trace QT_QPA_PLATFORM=xcb "$linux" --simulate > /dev/null 2>&1 &
lpid=$!
pids+=($lpid)
if id=$(window_of "$title"); then
    sleep 2
    kill -TERM "$lpid"
fi
wait_for "$lpid" 60
VIRESKAN_SIMULATOR_TRACE=windows.trace $wine "$windows" --simulate > close.out 2>&1 &
wpid=$!
pids+=($wpid)
if id=$(window_of "$title"); then
    sleep 2
    close_window "$id"
    wait_for "$wpid" 60
    status=$?
    [ "$status" = 0 ] || fail "the window closed by Alt+F4 ended with $status: $(cat close.out)"
    mode4="set 10 f0 f5 f5 f5 f5 f5 00"
    [ "$(tail -3 windows.trace | sort -u)" = "$mode4" ] || fail "the trace does not end with the close sequence: $(tail -3 windows.trace)"
    first=$(grep -n -m1 -F "$mode4" linux.trace | cut -d: -f1)
    [ -n "$first" ] && [ "$(head -$((first - 1)) linux.trace)" = "$(head -$((first - 1)) windows.trace)" ] ||
        fail "the start-up requests differ from Linux's"
else
    fail "no window on the simulated frame: $(cat close.out)"
fi
echo "window: $failures failures"
[ "$failures" -eq 0 ]
