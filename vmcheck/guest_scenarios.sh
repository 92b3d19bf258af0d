#!/bin/busybox sh
# Runs in the guest (run.sh --scenarios): for each line "NAME|CONFIG|KIND" of /vmcheck/scenarios.txt, plugs in
# the uhid frame of /vmcheck/frames/CONFIG, runs the tool against it and prints what run.sh compares on the
# host, between @@VMCHECK-NAME-…@@ marker lines; then unplugs the frame before the next.
#   probe   the probe's JSON (OUT) and exit status (STATUS)
#   record  `vireskan record` for 5 s: its exit status, the count and a digest of the reports recorded
#           (path and bytes, in order) and the end line of the log; then how they match the frame's log
#   recordmeasured  the same (run.sh tells the reports missing without failing on them)
#   rawrecord  the same without the match (the tool's raw input gives the reports' id bytes as it reads them)
#   replug  `vireskan record` while the frame unplugs itself (RECORD-STATUS, the end line), then, once it
#           is plugged in again, the probe (OUT, STATUS)

hidrawCount() { ls /dev/hidraw* 2>/dev/null | wc -l; }
waitNodes() {  # waitNodes N: until N hidraw nodes exist, at most 5 s
    i=0
    while [ "$(hidrawCount)" -ne "$1" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}
probe() {  # probe NAME
    echo "@@VMCHECK-$1-OUT-BEGIN@@"
    QT_QPA_PLATFORM=offscreen timeout 30 /vmcheck/vireskan probe 2>"/tmp/$1.err"
    status=$?
    echo "@@VMCHECK-$1-OUT-END@@"
    echo "@@VMCHECK-$1-STATUS $status@@"
}
# The reports of a log, path and bytes without the time; an "R 00" line (a read that timed out, which older
# builds recorded) is no report.
reports() { awk '!/^#/ && !($2 == "R" && NF == 3 && $3 == "00") {sub(/^[^ ]* /, ""); print}' "$1"; }
record() {  # record NAME: the count and a digest of the reports recorded, and how the record ended
    QT_QPA_PLATFORM=offscreen timeout 60 /vmcheck/vireskan record "/tmp/$1.log" --seconds 5 2>"/tmp/$1.err"
    echo "@@VMCHECK-$1-RECORD-STATUS $?@@"
    echo "@@VMCHECK-$1-REPORTS $(reports "/tmp/$1.log" | wc -l)@@"
    echo "@@VMCHECK-$1-DIGEST $(reports "/tmp/$1.log" | md5sum | cut -d' ' -f1)@@"
    echo "@@VMCHECK-$1-END $(grep '^# end:' "/tmp/$1.log")@@"
}
# gaps NAME SOURCE: the reports recorded matched in order against those the frame played: how many are
# missing, in how many runs and the longest, and how many recorded match none that follows.
gaps() {
    reports "$2" >/tmp/source.txt
    reports "/tmp/$1.log" | awk 'BEGIN {i = 0; n = 0} NR == FNR {src[n++] = $0; next}
        {
            for (k = i; k < n && src[k] != $0; k++) {}
            if (k == n) { unmatched++; next }
            if (k > i) { runs++; missing += k - i; if (k - i > longest) longest = k - i }
            i = k + 1
        }
        END {
            if (i < n) { runs++; missing += n - i; if (n - i > longest) longest = n - i }
            printf "%d missing in %d runs (longest %d), %d unmatched", missing, runs, longest, unmatched
        }' /tmp/source.txt - >/tmp/gaps.txt
    echo "@@VMCHECK-$1-GAPS $(cat /tmp/gaps.txt)@@"
}

while IFS='|' read -r name config kind; do
    [ -n "$name" ] || continue
    echo "@@VMCHECK-TIME $name $(cut -d' ' -f1 /proc/uptime)@@"
    /vmcheck/uhid_frame "/vmcheck/frames/$config" 2>"/tmp/$name.frame" &
    framePid=$!
    waitNodes 1
    case "$kind" in
        probe) probe "$name" ;;
        record | recordmeasured)
            record "$name"
            gaps "$name" "/vmcheck/frames/$(sed -n 's/.*"reportLog": *"\([^"]*\)".*/\1/p' "/vmcheck/frames/$config")"
            ;;
        rawrecord) record "$name" ;;
        replug)
            record "$name"
            waitNodes 0
            waitNodes 1
            probe "$name"
            ;;
    esac
    kill "$framePid"
    wait "$framePid"
    waitNodes 0
    echo "@@VMCHECK-$name-STDERR-BEGIN@@"
    cat "/tmp/$name.err"
    echo "@@VMCHECK-$name-STDERR-END@@"
    echo "@@VMCHECK-$name-FRAME-BEGIN@@"
    cat "/tmp/$name.frame"
    echo "@@VMCHECK-$name-FRAME-END@@"
done </vmcheck/scenarios.txt
