# shellcheck shell=bash
# What `vireskan probe` must print against the uhid frame; sourced by run.sh.
# compareProbe VARIANT STATUS JSON appends one line to the array fails for each difference.

# Requests as the probe's trace writes them (lower-case hex, spaces between bytes).
readonly reqIdentity1="10 00 e0 00 00 00 00 00"
readonly reqIdentity2="10 c0 e0 00 00 00 00 00"
readonly reqConfiguration="10 fa fb fc f5 f5 f5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
readonly reqStreaming="10 0a c0 f5 f5 f5 f5 00"
readonly reqLedCounts="10 9f 00 00 00 00 00 00"
readonly reqMode6="10 06 c0 f5 f5 f5 f5 00"
readonly reqMode4="10 f0 f5 f5 f5 f5 f5 00"

expectEqual() {  # expectEqual WHAT ACTUAL EXPECTED
    if [ "$2" != "$3" ]; then
        fails+=("$1: got '$2', expected '$3'")
    fi
}

compareProbe() {
    local variant=$1 status=$2 json=$3
    expectEqual "probe exit status" "$status" 0
    if ! jq -e . >/dev/null 2>&1 <<<"$json"; then
        fails+=("the probe printed no JSON object")
        return
    fi
    q() { jq -r "$1" <<<"$json"; }

    expectEqual "result" "$(q .result)" 1
    expectEqual "mode" "$(q .mode)" 6
    expectEqual "path" "$(q .path)" "$variant"
    local field value
    for pair in nModelCode=75 nSerialNumber=12345 nHardwareVersion=50 nFirmwareVersion=3 nBottomLeds=40 \
        nRightLeds=30 nChannel1=2 nChannel2=5 nMaxSignal=2896; do
        field=${pair%%=*}
        value=${pair#*=}
        expectEqual "deviceInfo.$field" "$(q ".deviceInfo.$field")" "$value"
    done

    # Every exchange succeeded, and the requests came in this order: the start (mode 6), then the close
    # (mode 4, which for a frame whose LED counts are known goes through configuration and LED counts).
    expectEqual "exchanges that failed" "$(q '[.trace[] | select(.ok != true)] | length')" 0
    local sets expected
    sets=$(q '[.trace[] | select(.op == "set") | .bytes] | join(" / ")')
    if [ "$variant" = streaming ]; then
        expected="$reqIdentity1 / $reqIdentity2 / $reqConfiguration / $reqStreaming"
    else
        expected="$reqIdentity1 / $reqConfiguration / $reqLedCounts / $reqMode6"
    fi
    expected="$expected / $reqConfiguration / $reqLedCounts / $reqMode4 / $reqMode4 / $reqMode4"
    expectEqual "requests sent" "$sets" "$expected"

    # The answers read, by the request before them (mode 4 has none).
    local answers
    # shellcheck disable=SC2016  # $t is jq's
    answers=$(q '[.trace as $t | range(1; $t | length) | select($t[.].op == "get")
                  | ($t[. - 1].bytes[0:5]) + " -> " + ($t[.].bytes | .[0:23])] | join(" / ")')
    if [ "$variant" = streaming ]; then
        expected="10 00 -> 10 00 e0 00 00 00 00 00 / 10 c0 -> 10 ff ff 4b 32 03 39 30"
        expected="$expected / 10 fa -> 10 ff ff ff 00 02 05 00 / 10 0a -> 10 0a 00 00 00 00 00 00"
    else
        expected="10 00 -> 10 ff ff 4b 32 03 39 30 / 10 fa -> 10 ff ff ff 00 02 05 00"
        expected="$expected / 10 9f -> 10 f9 28 00 1e 00 00 00 / 10 06 -> 10 06 00 00 00 00 00 00"
    fi
    expected="$expected / 10 fa -> 10 ff ff ff 00 02 05 00 / 10 9f -> 10 f9 28 00 1e 00 00 00"
    expectEqual "answers read" "$answers" "$expected"
    # The configuration answer whole: its tail holds the model code and the maximum signal level.
    expectEqual "configuration answer" "$(q '[.trace[] | select(.op == "get" and (.bytes | startswith("10 ff ff ff")))][0].bytes')" \
        "10 ff ff ff 00 02 05 00 28 00 1e 00 00 00 00 00 00 00 00 00 00 4b 00 0c"
}

# compareSimulated NAME GUEST_JSON SIMULATED_JSON: the probe against the uhid frame must print what the probe
# of the same configuration prints in-process, field by field and exchange by exchange; one line in fails
# for each field that differs.
compareSimulated() {
    local name=$1 guest=$2 simulated=$3 flat diff
    if ! jq -e . >/dev/null 2>&1 <<<"$simulated"; then
        fails+=("$name: the in-process probe printed no JSON object")
        return
    fi
    if ! jq -e . >/dev/null 2>&1 <<<"$guest"; then
        fails+=("$name: the probe in the guest printed no JSON object")
        return
    fi
    # One line per leaf: its path, then its value.
    flat='paths(scalars) as $p | "\($p | map(tostring) | join(".")) = \(getpath($p) | tojson)"'
    diff=$(diff <(jq -r "$flat" <<<"$simulated") <(jq -r "$flat" <<<"$guest") | sed -n 's/^\([<>]\) /\1 /p' || true)
    if [ -n "$diff" ]; then
        while IFS= read -r line; do
            case "$line" in
                "<"*) fails+=("$name: in-process ${line#< }") ;;
                ">"*) fails+=("$name: in the guest ${line#> }") ;;
            esac
        done <<<"$diff"
    fi
}

# checkScenarios: each scenario of scenarios.txt as guest_scenarios.sh printed it (in $log), against the same
# frame configuration run in-process on the host; uses run.sh's section, $here, $binary and $cache.
checkScenarios() {
    local name config kind
    while IFS='|' read -r name config kind; do
        [ -n "$name" ] || continue
        echo "--- scenario $name ($kind, frames/$config)"
        case "$kind" in
            probe) checkProbeScenario "$name" "$here/frames/$config" ;;
            record) checkRecordScenario "$name" "$cache/${config%-once.json}.log" strict ;;
            recordmeasured) checkRecordScenario "$name" "$cache/${config%-once.json}.log" measured ;;
            rawrecord) checkRecordInProcess "$name" "$here/frames/$config" ;;
            replug)
                checkReplugRecord "$name" "$here/frames/$config"
                checkProbeScenario "$name" "$here/frames/$config"
                ;;
        esac
        echo "frame:"
        section "$name-FRAME" | grep -v ' -> \| SET \| open$\| close$' | sed 's/^/  /'
    done <"$here/scenarios.txt"
}

scenarioMarker() {  # scenarioMarker NAME WHAT: the value of the guest's line @@VMCHECK-NAME-WHAT value@@
    sed -n "s/^@@VMCHECK-$1-$2 \(.*\)@@\$/\1/p" "$log" | tail -n 1
}

# The probe in the guest and in-process: exit status, stderr and every field and exchange of the JSON.
checkProbeScenario() {
    local name=$1 config=$2 json status simulated hostStatus=0 hostErr
    json=$(section "$name-OUT")
    status=$(scenarioMarker "$name" STATUS)
    hostErr=$(mktemp)
    simulated=$(QT_QPA_PLATFORM=offscreen "$binary" probe --simulate "$config" 2>"$hostErr") || hostStatus=$?
    echo "probe: exit status $status in the guest, $hostStatus in-process; result $(jq -r .result <<<"$json" 2>/dev/null)," \
        "$(jq -r '.trace | length' <<<"$json" 2>/dev/null) exchanges"
    expectEqual "$name: probe exit status" "$status" "$hostStatus"
    expectEqual "$name: probe stderr" "$(section "$name-STDERR")" "$(cat "$hostErr")"
    rm -f "$hostErr"
    compareSimulated "$name" "$json" "$simulated"
}

# A stream played once by the frame: every report it sent is recorded, in order and unchanged. Measured:
# reports that the kernel's 64-report queue dropped (the reader not scheduled in time, which in a guest
# without hardware virtualisation depends on the emulation's speed) are told, not failed on; those
# recorded must still be the frame's, in order and unchanged.
checkRecordScenario() {
    local name=$1 source=$2 mode=$3 expected digest sent gaps
    expected=$(logReports "$source" | wc -l)
    digest=$(logReports "$source" | md5sum | cut -d' ' -f1)
    # shellcheck disable=SC2016  # awk's
    sent=$(section "$name-FRAME" | awk '/^frame: [0-9]+ signal reports sent$/ {n += $2} END {print n + 0}')
    echo "record: exit status $(scenarioMarker "$name" RECORD-STATUS); the frame played $expected reports" \
        "($(awk '!/^#/ {n++; if (n == 1) a = $1; b = $1} END {printf "%.0f", n * 1000 / (b - a)}' "$source") a" \
        "second), sent $sent; $(scenarioMarker "$name" REPORTS) recorded: $(scenarioMarker "$name" GAPS)"
    expectEqual "$name: record exit status" "$(scenarioMarker "$name" RECORD-STATUS)" 0
    expectEqual "$name: reports the frame sent" "$sent" "$expected"
    if [ "$mode" = measured ]; then
        gaps=$(scenarioMarker "$name" GAPS)
        expectEqual "$name: reports recorded that the frame did not send in that order" \
            "$(sed -n 's/.*, \([0-9]*\) unmatched$/\1/p' <<<"$gaps")" 0
        [ "$(scenarioMarker "$name" REPORTS)" = "$expected" ] ||
            echo "NOTE: $name: $((expected - $(scenarioMarker "$name" REPORTS))) of $expected reports dropped" \
                "before the reader read them; not a failure at this rate in an emulated guest"
        return
    fi
    expectEqual "$name: reports recorded" "$(scenarioMarker "$name" REPORTS)" "$expected"
    expectEqual "$name: path and bytes of the reports recorded, in order (md5)" \
        "$(scenarioMarker "$name" DIGEST)" "$digest"
}

# The reports of a log as guest_scenarios.sh counts and digests them: path and bytes, without the time and
# without "R 00" lines (reads that timed out, which older builds recorded).
logReports() { awk '!/^#/ && !($2 == "R" && NF == 3 && $3 == "00") {sub(/^[^ ]* /, ""); print}' "$1"; }

# A record in the guest holds the reports that the same configuration records in-process, in order and
# unchanged.
checkRecordInProcess() {
    local name=$1 config=$2 file hostStatus=0 expected
    file=$(mktemp -u)
    QT_QPA_PLATFORM=offscreen "$binary" record "$file" --seconds 2 --simulate "$config" >/dev/null 2>&1 ||
        hostStatus=$?
    expected=$(logReports "$file" | wc -l)
    echo "record: exit status $(scenarioMarker "$name" RECORD-STATUS) in the guest, $hostStatus in-process;" \
        "$(scenarioMarker "$name" REPORTS) reports recorded in the guest, $expected in-process" \
        "(first: $(logReports "$file" | head -n 1 | cut -c1-20) …)"
    expectEqual "$name: record exit status" "$(scenarioMarker "$name" RECORD-STATUS)" "$hostStatus"
    [ "$expected" -gt 0 ] || fails+=("$name: no report recorded in-process")
    expectEqual "$name: reports recorded" "$(scenarioMarker "$name" REPORTS)" "$expected"
    expectEqual "$name: path and bytes of the reports recorded, in order (md5)" \
        "$(scenarioMarker "$name" DIGEST)" "$(logReports "$file" | md5sum | cut -d' ' -f1)"
    rm -f "$file"
}

# A record that the frame's unplug ends, in the guest as in-process.
checkReplugRecord() {
    local name=$1 config=$2 file hostStatus=0
    file=$(mktemp -u)
    QT_QPA_PLATFORM=offscreen "$binary" record "$file" --seconds 5 --simulate "$config" >/dev/null 2>&1 ||
        hostStatus=$?
    echo "record: exit status $(scenarioMarker "$name" RECORD-STATUS) in the guest, $hostStatus in-process;" \
        "$(scenarioMarker "$name" REPORTS) reports recorded, ended by '$(scenarioMarker "$name" END)'"
    expectEqual "$name: record exit status" "$(scenarioMarker "$name" RECORD-STATUS)" "$hostStatus"
    expectEqual "$name: how the record ended" "$(scenarioMarker "$name" END)" "$(grep '^# end:' "$file")"
    rm -f "$file"
}
