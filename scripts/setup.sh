#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: installs what is missing, builds, then runs the tool or the tests.
#   setup.sh run [ARGS…]  build and start the tool on the simulated frame (ARGS replace --simulate)
#   setup.sh test         build and run every test
#   setup.sh sanitize     asan, then tsan:
#   setup.sh asan         a clang++ build under AddressSanitizer and UndefinedBehaviorSanitizer that runs
#                         every test and holds the libFuzzer fuzzers
#   setup.sh tsan         the thread tests under ThreadSanitizer (g++)
#   setup.sh soak [S]     the window on a heavy simulated frame at 8,000 reports/s for S seconds (60)
#   setup.sh vmcheck      the hidapi path against the kernel's HID stack in a qemu guest (both paths, then the guest scenarios)
#   setup.sh fuzz [S]     the fuzzers (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer; the asan
#                         build) for S seconds each (45), from their seed corpora in fuzz/corpus, as many
#                         side by side as there are cores
#   setup.sh bench        every benchmark program, each printing its figures beside a baseline of the same run
#                         (installs python3-matplotlib and python3-pyqtgraph for the two peers)
#   setup.sh check        the standing checks: lint, asan (the clang++ build), the Release build (package)
#                         and minsize, warnings as errors
#   setup.sh lint         the include rule and formatting
#   setup.sh package      the Release build of everything (prefix /usr), then the Debian package from it
#                         (build-package) and its check
#   setup.sh minsize      the MinSizeRel build
#   setup.sh windows      cross-build the whole tool for Windows (mingw-w64, a Qt built for it: see
#                         windows/README.md), its zip and NSIS installer, and run every Windows test under
#                         wine64 (the window on Xvfb, the commands against Linux's, the installer)
#   setup.sh deps         install what every command above needs (CI: once, before steps run side by side)
# Every build goes through ccache (installed here), set so that the build folders share its objects.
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
# libpq itself: the store resolves a PostgreSQL connection's options as libpq does.
packages+=(libpq-dev)
# The store's tests start a real PostgreSQL server of their own (initdb, pg_ctl).
test_packages=(postgresql)
packages+=(ccache)
# What single commands need besides; deps installs them all.
clang_packages=(clang libclang-rt-14-dev)
lint_packages=(clang-format)
package_packages=(dpkg-dev lintian)
# The bench step's peers (bench/matplotlib_peer.py, bench/pyqtgraph_peer.py), installed by that step only
# (not deps: CI runs the soak, not the benchmarks).
bench_packages=(python3-matplotlib python3-pyqtgraph)
# The Windows build: the cross compiler, wine64 to run what it builds, Debian's Qt host tools (moc, rcc) for
# the Qt for mingw-w64, NSIS for the installer; Qt's translations and the display tools come with packages.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 qt6-base-dev-tools nsis unzip)
# vmcheck/run.sh installs these itself when missing.
vmcheck_packages=(qemu-system-x86 busybox-static cpio jq)

# One compiler cache for every build folder: paths below the source tree are hashed relative to it and the
# build folder is left out of the debug information's hash, so the same compile in another folder (or
# another clone) is a hit. Settings already in the environment win.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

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

configure() {  # configure DIR [cmake args…]; warnings are errors in every build made here
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRESKAN_WERROR=ON "$@" >/dev/null
}

build() {  # build DIR [cmake args…]
    configure "$@"
    cmake --build "$1" -j"$jobs"
}

# The Release build packagers run, of everything (benchmarks too), with the package's prefix.
release_args=(-DCMAKE_BUILD_TYPE=Release -DVIRESKAN_HARDENING=ON -DCMAKE_INSTALL_PREFIX=/usr
              -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
# VIRESKAN_ONE_RELEASE_BUILD=1 (CI sets it) makes build/ that Release build, so that one build serves the
# tests, the soak, the guest check and the package; otherwise build/ is RelWithDebInfo, for debugging.
main_build() {
    if [ -n "${VIRESKAN_ONE_RELEASE_BUILD:-}" ]; then
        build "$root/build" "${release_args[@]}"
    else
        build "$root/build"
    fi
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
    main_build
    cd "$root/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs"
    ;;
sanitize)
    bash "$root/scripts/setup.sh" asan
    bash "$root/scripts/setup.sh" tsan
    ;;
asan)
    # clang++ (warnings as errors) with AddressSanitizer and UndefinedBehaviorSanitizer: the clang build
    # and the sanitizer build in one, and with libFuzzer the fuzzers' build too.
    install_missing "${clang_packages[@]}" "${test_packages[@]}"
    build "$root/build-asan" -DCMAKE_CXX_COMPILER=clang++ -DVIRESKAN_SANITIZE=address,undefined \
        -DVIRESKAN_BENCHMARKS=OFF
    (cd "$root/build-asan" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS=suppressions="$root/fuzz/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")
    ;;
tsan)
    install_missing
    # Only the programs of the thread tests: the rest of the tree has no thread of its own to check.
    configure "$root/build-tsan" -DVIRESKAN_SANITIZE=thread -DVIRESKAN_BENCHMARKS=OFF
    cmake --build "$root/build-tsan" -j"$jobs" --target vireskan_thread_tests
    (cd "$root/build-tsan" && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1 \
        ctest --output-on-failure -L threads -j"$jobs")
    ;;
soak)
    install_missing
    main_build
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$root/build/bench/soak" "${1:-60}"
    ;;
vmcheck)
    install_missing
    main_build
    export VMCHECK_KERNEL_CACHE=${VMCHECK_KERNEL_CACHE:-/var/cache/vireskan-vmcheck}
    bash "$root/vmcheck/run.sh" "$root/build/vireskan"
    bash "$root/vmcheck/run.sh" --raw-input "$root/build/vireskan"
    bash "$root/vmcheck/run.sh" --scenarios "$root/build/vireskan"
    ;;
bench)
    install_missing "${bench_packages[@]}"
    build "$root/build"
    cd "$root/build/bench"
    # Offscreen, with the site's 1920 x 1080 screen that each program gives the platform (SiteScreen.h).
    for b in startup_picture_bench startup_time_bench chart_bench report_stream_bench replay_log_bench store_bench; do
        echo "== $b"
        QT_QPA_PLATFORM=offscreen "./$b"
    done
    echo "== record_bench 10"
    QT_QPA_PLATFORM=offscreen ./record_bench 10
    echo "== pacing_bench 10"
    QT_QPA_PLATFORM=offscreen ./pacing_bench 10
    echo "== watch_bench 10"
    QT_QPA_PLATFORM=offscreen ./watch_bench 10
    echo "== peer_bench"
    QT_QPA_PLATFORM=offscreen ./peer_bench "$root/bench/matplotlib_peer.py"
    echo "== soak 20"
    QT_QPA_PLATFORM=offscreen ./soak 20
    ;;
fuzz)
    install_missing "${clang_packages[@]}"
    fuzzers=(report_log_fuzz report_stream_fuzz protocol_fuzz sim_config_fuzz)
    # The asan build's folder: the same compiler and sanitizers, so what that step built is not built again.
    build_dir="$root/build-asan"
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRESKAN_WERROR=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DVIRESKAN_SANITIZE=address,undefined -DVIRESKAN_BENCHMARKS=OFF >/dev/null
    cmake --build "$build_dir" -j"$jobs" --target "${fuzzers[@]}"
    # Each fuzzer is one process on one core: as many run side by side as there are cores, each for the
    # whole time; a fuzzer's output is shown when it ends, and any failure fails the command.
    fuzz_one() {  # fuzz_one NAME SECONDS
        local f=$1 work status=0
        # The seeds stay as they are; what the run finds grows a copy of them.
        work=$(mktemp -d)
        cp -r "$root/fuzz/corpus/$f/." "$work/"
        (cd "$work" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
            LSAN_OPTIONS=suppressions="$root/fuzz/lsan.supp" \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$build_dir/fuzz/$f" -max_total_time="$2" -print_final_stats=1 "$work" >"$work.log" 2>&1) || status=$?
        echo "fuzzed $f for $2 s (status $status)"
        tail -n 12 "$work.log"
        rm -rf "$work" "$work.log"
        return "$status"
    }
    pids=() names=() failed=()
    for f in "${fuzzers[@]}"; do
        if [ ${#pids[@]} -ge "$jobs" ]; then
            wait "${pids[0]}" || failed+=("${names[0]}")
            pids=("${pids[@]:1}") names=("${names[@]:1}")
        fi
        fuzz_one "$f" "${1:-45}" &
        pids+=($!) names+=("$f")
    done
    for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${names[$i]}"); done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "FAIL: fuzzers that found a fault: ${failed[*]}" >&2
        exit 1
    fi
    ;;
check)
    bash "$root/scripts/setup.sh" lint
    bash "$root/scripts/setup.sh" asan
    bash "$root/scripts/setup.sh" package
    bash "$root/scripts/setup.sh" minsize
    ;;
lint)
    install_missing "${lint_packages[@]}"
    bash "$root/scripts/check-includes.sh"
    (cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)
    echo "format: every source file as clang-format writes it"
    ;;
package)
    install_missing "${package_packages[@]}"
    # One build is both the Release check and the package's (build/ itself when it is that build: then
    # nothing is built again). cpack (install) then builds nothing more.
    package_dir="$root/build-package"
    [ -n "${VIRESKAN_ONE_RELEASE_BUILD:-}" ] && package_dir="$root/build"
    build "$package_dir" "${release_args[@]}"
    bash "$root/packaging/check-package.sh" "$package_dir"
    ;;
minsize)
    install_missing
    build "$root/build-minsize" -DCMAKE_BUILD_TYPE=MinSizeRel -DVIRESKAN_BENCHMARKS=OFF
    ;;
deps)
    install_missing "${clang_packages[@]}" "${lint_packages[@]}" "${package_packages[@]}" \
        "${windows_packages[@]}" "${vmcheck_packages[@]}" "${test_packages[@]}"
    ;;
windows)
    install_missing "${windows_packages[@]}"
    win="$root/build-windows"
    # The Qt for mingw-w64: the folder VIRESKAN_QT_MINGW names, else the shared tarball unpacked once into
    # the build folder after its checksum is checked. The tarball is looked for in shared/windows/ beside
    # this tree, then beside the tree it was cloned from (a clean clone made elsewhere, as CI's).
    qt_name=qt-6.4.2-mingw-w64.tar.xz
    qt_tarball=${VIRESKAN_QT_MINGW_TARBALL:-$root/../shared/windows/$qt_name}
    origin=$(git -C "$root" remote get-url origin 2>/dev/null || true)
    origin=${origin#file://}
    if [ -z "${VIRESKAN_QT_MINGW_TARBALL:-}" ] && [ ! -f "$qt_tarball" ] && [ -d "$origin" ] &&
        [ -f "$origin/../shared/windows/$qt_name" ]; then
        qt_tarball=$(cd "$origin/../shared/windows" && pwd)/$qt_name
    fi
    qt_sha256=d2f101e3321cb1dc20d9cf372054ba01db52f1ba63f1d0d6cc2a892c45e79ccd
    if [ -n "${VIRESKAN_QT_MINGW:-}" ]; then
        qt=$VIRESKAN_QT_MINGW
        if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
            echo "VIRESKAN_QT_MINGW=$qt holds no Qt 6 (no lib/cmake/Qt6/Qt6Config.cmake)." >&2
            exit 1
        fi
    elif [ -f "$qt_tarball" ]; then
        qt="$win/qt-mingw"
        if [ "$(cat "$win/qt-mingw.sha256" 2>/dev/null)" != "$qt_sha256" ] || [ ! -d "$qt" ]; then
            echo "$qt_sha256  $qt_tarball" | sha256sum -c --quiet - || {
                echo "$qt_tarball does not have the expected checksum $qt_sha256." >&2
                exit 1
            }
            rm -rf "$qt" "$win/qt-mingw.sha256"
            mkdir -p "$win"
            tar xJf "$qt_tarball" -C "$win"
            echo "$qt_sha256" > "$win/qt-mingw.sha256"
        fi
    else
        echo "No Qt for mingw-w64: neither VIRESKAN_QT_MINGW nor $qt_tarball." >&2
        echo "Make one with build-qt-mingw.sh (beside that tarball; about 45 minutes on 2 cores) and name its" >&2
        echo "installed folder (qt-mingw) in VIRESKAN_QT_MINGW, or put the tarball there." >&2
        exit 1
    fi
    # The Linux program whose outputs and window the Windows one is compared with (CI's test step has
    # built it already).
    if [ -n "${VIRESKAN_ONE_RELEASE_BUILD:-}" ]; then
        configure "$root/build" "${release_args[@]}"
    else
        configure "$root/build"
    fi
    cmake --build "$root/build" -j"$jobs" --target vireskan
    cmake -S "$root" -B "$win" -DCMAKE_BUILD_TYPE=Release -DVIRESKAN_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
        -DVIRESKAN_QT_MINGW="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DVIRESKAN_LINUX_BINARY="$root/build/vireskan" >/dev/null
    cmake --build "$win" -j"$jobs"
    cmake --build "$win" --target vireskan_windows_packages
    # Every Windows test under wine on one virtual display, with one wine prefix of the build's own and one
    # wineserver for them all (windows/run-tests.sh).
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$root/windows/run-tests.sh" "$win" "$jobs"
    ;;
*)
    echo "usage: $0 run [ARGS…] | test | sanitize | asan | tsan | check | lint | package | minsize | soak [S] |" \
        "vmcheck | fuzz [S] | bench | windows | deps" >&2
    exit 2
    ;;
esac
