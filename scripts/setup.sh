#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: installs what is missing, builds, then runs the tool or the tests.
#   setup.sh run [ARGS…]  build and start the tool on the simulated frame (ARGS replace --simulate)
#   setup.sh test         build and run every test
#   setup.sh sanitize     build and run every test under AddressSanitizer and UndefinedBehaviorSanitizer,
#                         then the thread tests under ThreadSanitizer
#   setup.sh soak [S]     the window on a heavy simulated frame at 8,000 reports/s for S seconds (60)
#   setup.sh vmcheck      the hidapi path against the kernel's HID stack in a qemu guest (both paths, then the guest scenarios)
#   setup.sh fuzz [S]     the fuzzers (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) for S
#                         seconds each (45), from their seed corpora in fuzz/corpus
#   setup.sh bench        every benchmark program, each printing its figures beside a baseline of the same run
#   setup.sh check        the standing checks: include rule, formatting, and the builds packagers run
#                         (clang++, Release, MinSizeRel), warnings as errors
#   setup.sh package      build the Debian package (build-package, prefix /usr) and check it
#   setup.sh windows      cross-build the parts below Qt for Windows (mingw-w64) and run their tests
#                         under wine64
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libhidapi-dev libgtest-dev libgmock-dev
          libbenchmark-dev fonts-liberation2 fonts-wqy-microhei qt6-translations-l10n)
# The installed tree's test validates the desktop file and the metainfo and formats the man page.
packages+=(desktop-file-utils appstream groff-base)
# Looking at the window as a user would: a virtual display, a window manager, input and screenshots.
packages+=(xvfb twm xdotool imagemagick x11-apps)
# The results store: Qt SQL's SQLite and PostgreSQL drivers (their headers come with qt6-base-dev).
packages+=(libqt6sql6-sqlite libqt6sql6-psql)
# The store's tests start a real PostgreSQL server of their own (initdb, pg_ctl).
test_packages=(postgresql)

install_missing() {  # install_missing [extra packages…]
    local missing=()
    local packages=("${packages[@]}" "$@")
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

build() {  # build DIR [cmake args…]; warnings are errors in every build made here
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRESKAN_WERROR=ON "$@" >/dev/null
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
    install_missing "${test_packages[@]}"
    build "$root/build"
    cd "$root/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs"
    ;;
sanitize)
    install_missing "${test_packages[@]}"
    build "$root/build-asan" -DVIRESKAN_SANITIZE=address,undefined -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-asan" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS=suppressions="$root/fuzz/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")
    build "$root/build-tsan" -DVIRESKAN_SANITIZE=thread -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-tsan" && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1 \
        ctest --output-on-failure -L threads -j"$jobs")
    ;;
soak)
    install_missing
    build "$root/build"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$root/build/bench/soak" "${1:-60}"
    ;;
vmcheck)
    install_missing
    build "$root/build"
    export VMCHECK_KERNEL_CACHE=${VMCHECK_KERNEL_CACHE:-/var/cache/vireskan-vmcheck}
    bash "$root/vmcheck/run.sh" "$root/build/vireskan"
    bash "$root/vmcheck/run.sh" --raw-input "$root/build/vireskan"
    bash "$root/vmcheck/run.sh" --scenarios "$root/build/vireskan"
    ;;
bench)
    install_missing
    build "$root/build"
    cd "$root/build/bench"
    for b in startup_picture_bench startup_time_bench chart_bench report_stream_bench replay_log_bench store_bench; do
        echo "== $b"
        QT_QPA_PLATFORM=offscreen "./$b"
    done
    echo "== record_bench 10"
    QT_QPA_PLATFORM=offscreen ./record_bench 10
    echo "== pacing_bench 10"
    ./pacing_bench 10
    echo "== soak 20"
    QT_QPA_PLATFORM=offscreen ./soak 20
    ;;
fuzz)
    install_missing clang libclang-rt-14-dev
    fuzzers=(report_log_fuzz report_stream_fuzz protocol_fuzz sim_config_fuzz)
    build_dir="$root/build-fuzz"
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRESKAN_WERROR=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DVIRESKAN_SANITIZE=address,undefined -DVIRESKAN_BENCHMARKS=OFF >/dev/null
    cmake --build "$build_dir" -j"$jobs" --target "${fuzzers[@]}"
    for f in "${fuzzers[@]}"; do
        # The seeds stay as they are; what the run finds grows a copy of them.
        work=$(mktemp -d)
        cp -r "$root/fuzz/corpus/$f/." "$work/"
        echo "fuzzing $f for ${1:-45} s"
        (cd "$work" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
            LSAN_OPTIONS=suppressions="$root/fuzz/lsan.supp" \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$build_dir/fuzz/$f" -max_total_time="${1:-45}" -print_final_stats=1 "$work" 2>&1 | tail -n 12)
        rm -rf "$work"
    done
    ;;
check)
    install_missing clang clang-format "${test_packages[@]}"
    bash "$root/scripts/check-includes.sh"
    (cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)
    echo "format: every source file as clang-format writes it"
    build "$root/build-clang" -DCMAKE_CXX_COMPILER=clang++ -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-clang" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
    build "$root/build-release" -DCMAKE_BUILD_TYPE=Release
    build "$root/build-minsize" -DCMAKE_BUILD_TYPE=MinSizeRel -DVIRESKAN_BENCHMARKS=OFF
    ;;
package)
    install_missing dpkg-dev lintian
    # Only what the package holds is built; install (and so cpack) then builds nothing else.
    cmake -S "$root" -B "$root/build-package" -DCMAKE_BUILD_TYPE=Release -DVIRESKAN_WERROR=ON \
        -DVIRESKAN_HARDENING=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        -DVIRESKAN_BENCHMARKS=OFF >/dev/null
    cmake --build "$root/build-package" -j"$jobs" --target vireskan vireskan_udev_rule vireskan_docs
    bash "$root/packaging/check-package.sh" "$root/build-package"
    ;;
windows)
    install_missing g++-mingw-w64-x86-64-posix wine64
    cmake -S "$root/windows" -B "$root/build-windows" -DCMAKE_BUILD_TYPE=Release -DVIRESKAN_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake" >/dev/null
    cmake --build "$root/build-windows" -j"$jobs"
    # A wine prefix of the build's own, made once before the tests run side by side.
    export WINEPREFIX="$root/build-windows/wineprefix" WINEDEBUG=-all
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w 2>/dev/null || true
    (cd "$root/build-windows" && ctest --output-on-failure -j"$jobs")
    ;;
*)
    echo "usage: $0 run [ARGS…] | test | sanitize | check | soak [S] | vmcheck | fuzz [S] | bench | package | windows" >&2
    exit 2
    ;;
esac
