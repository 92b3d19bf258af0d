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
