#!/usr/bin/env bash
# The commands of the Windows program (under wine, from its installed tree) against the Linux program's:
# the same arguments in folders holding the same files give the same standard output, standard error and
# exit status, byte for byte; the history's stored times are the only thing masked.
#   commands_test.sh LINUX_PROGRAM WINDOWS_PROGRAM SOURCE_DIR
set -uo pipefail
linux=$1 windows=$2 source=$3
data=$source/tests/data/cli
[ -x "$linux" ] || { echo "no Linux program at $linux" >&2; exit 1; }
[ -f "$windows" ] || { echo "no Windows program at $windows" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all LANG=C LC_ALL=C

# Each case: a name, then the arguments (NAME-relative files are copied from tests/data/cli beforehand).
cases=(
    "help|--help"
    "version|--version"
    "probe|probe --simulate"
    "probe mode 4|probe --simulate --mode 4"
    "probe unsupported|probe --simulate unsupported_frame.json"
    "probe bad config|probe --simulate bad_key.json"
    "probe unknown option|probe --frobnicate"
    "replay|replay two_by_two.log"
    "replay window|replay two_by_two.log --window 800x600 --max-signal 3000"
    "replay malformed|replay malformed.log"
    "replay mixed paths|replay mixed_paths.log"
    "replay missing|replay no_such.log"
    "check log|check --log check_two_of_64.log --no-store"
    "check log json|check --log check_dead_board.log --json --no-store"
    "check lost report|check --log check_lost_report.log --json --no-store --strict"
    "check no levels|check --log check_no_levels.log --no-store"
    "check simulated|check --simulate --scans 4 --json --no-store"
    "check stored|check --simulate --scans 4 --store results.sqlite --station bench"
    "history|history 12345 --store results.sqlite --json"
    "history unknown|history 99 --store results.sqlite"
)

run() {  # run OS FOLDER ARGS… (stdout, stderr and status into FOLDER)
    local os=$1 folder=$2
    shift 2
    (
        cd "$folder" || exit 1
        if [ "$os" = linux ]; then
            QT_QPA_PLATFORM=offscreen "$linux" "$@" > out 2> err
        else
            /usr/lib/wine/wine64 "$windows" "$@" > out 2> err
        fi
        echo $? > status
    )
}

failures=0
for os in linux windows; do
    mkdir -p "$work/$os"
    cp "$data"/* "$work/$os/"
done
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a args <<< "${entry#*|}"
    for os in linux windows; do
        run "$os" "$work/$os" "${args[@]}"
        # The stored checks' times are the moment they were made, their ids random; the folder is the
        # system's own (wine shows it as Z:/…).
        sed -i -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9:]+)?/TIME/g' \
            -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/ID/g' \
            -e "s#(Z:)?$work/$os#FOLDER#g" "$work/$os/out" "$work/$os/err"
    done
    for f in status out err; do
        if ! cmp -s "$work/linux/$f" "$work/windows/$f"; then
            echo "FAIL $name: $f differs (Linux, then Windows):"
            diff <(head -c 2000 "$work/linux/$f") <(head -c 2000 "$work/windows/$f") | head -20
            failures=$((failures + 1))
        fi
    done
    [ -s "$work/linux/out" ] || [ -s "$work/linux/err" ] || { echo "FAIL $name: no output at all"; failures=$((failures + 1)); }
done
# A record on each system, each log then played by both: a log is the same file on either (its content
# depends on the moment the reports came, so the two records are not compared with each other).
for os in linux windows; do
    run "$os" "$work/$os" record rec.log --seconds 1 --simulate
    [ "$(cat "$work/$os/status")" = 0 ] || { echo "FAIL record on $os: status $(cat "$work/$os/status")"; failures=$((failures + 1)); }
done
for log in linux windows; do
    for os in linux windows; do
        cp "$work/$log/rec.log" "$work/$os/played.log"
        run "$os" "$work/$os" replay played.log
        cp "$work/$os/out" "$work/$os/played.out"
    done
    if ! cmp -s "$work/linux/played.out" "$work/windows/played.out" || [ ! -s "$work/linux/played.out" ]; then
        echo "FAIL the $log record played: the two systems differ"
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} commands and a record compared: $failures differences"
[ "$failures" -eq 0 ]
