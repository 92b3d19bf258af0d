#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: installs what is missing, builds, then runs the tool or the tests.
#   setup.sh run [ARGS…]  build and start the tool on the simulated frame (ARGS replace --simulate)
#   setup.sh test         build and run every test
#   setup.sh sanitize     build and run every test under AddressSanitizer and UndefinedBehaviorSanitizer,
#                         then the thread tests under ThreadSanitizer
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libhidapi-dev libgtest-dev libgmock-dev
          libbenchmark-dev fonts-liberation2 fonts-wqy-microhei qt6-translations-l10n)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local lock=(-o DPkg::Lock::Timeout=300)
    $sudo apt-get "${lock[@]}" update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

build() {  # build DIR [cmake args…]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
run)
    install_missing
    build "$root/build"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "No display: the tool is a desktop window and needs a graphical session (DISPLAY or WAYLAND_DISPLAY)." >&2
        echo "Built at $root/build/vireskan; 'vireskan probe --simulate' works without a display." >&2
        exit 3
    fi
    if [ $# -eq 0 ]; then set -- --simulate; fi
    exec "$root/build/vireskan" "$@"
    ;;
test)
    install_missing
    build "$root/build"
    cd "$root/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs"
    ;;
sanitize)
    install_missing
    build "$root/build-asan" -DVIRESKAN_SANITIZE=address,undefined -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-asan" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")
    build "$root/build-tsan" -DVIRESKAN_SANITIZE=thread -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-tsan" && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1 \
        ctest --output-on-failure -L threads -j"$jobs")
    ;;
*)
    echo "usage: $0 run [ARGS…] | test | sanitize" >&2
    exit 2
    ;;
esac
