#!/bin/bash
# Runs `vireskan probe` (hidapi path) against a frame made through /dev/uhid inside a qemu guest that boots
# Debian's own kernel, and compares what the probe printed with what that frame must give and with what the
# same configuration gives in-process (`vireskan probe --simulate`).
#
#   bash vmcheck/run.sh [--raw-input] [--selfcheck-only] BUILD_DIR/vireskan
#
# --raw-input       the frame answers only the first identity form and refuses the streaming start
# --selfcheck-only  check the frame with a small hidapi program only (the tool is not run)
# --scenarios       instead, the guest scenarios of scenarios.txt, one frame configuration each, every
#                   result compared with the same configuration run in-process (guest_scenarios.sh)
#
# The frame is the build's uhid_frame (BUILD_DIR/vmcheck/uhid_frame) with the configuration
# vmcheck/frames/VARIANT.json. Installs qemu-system-x86, busybox-static, cpio and jq when missing, and keeps
# the kernel, its modules and the built checks in vmcheck-cache/ beside the binary. Prints PASS or FAIL;
# exit status 0 or 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
variant=streaming
selfcheckOnly=0
binary=""
for arg in "$@"; do
    case "$arg" in
        --raw-input) variant=raw-input ;;
        --scenarios) variant=scenarios ;;
        --selfcheck-only) selfcheckOnly=1 ;;
        -*) echo "unknown option $arg" >&2; exit 2 ;;
        *) binary=$arg ;;
    esac
done
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
    echo "usage: bash vmcheck/run.sh [--raw-input | --scenarios] [--selfcheck-only] BUILD_DIR/vireskan" >&2
    exit 2
fi
binary=$(realpath "$binary")
cache=$(dirname "$binary")/vmcheck-cache
mkdir -p "$cache"
frame=$(dirname "$binary")/vmcheck/uhid_frame
if [ ! -x "$frame" ]; then
    echo "FAIL: no $frame: build the uhid_frame target (it needs linux/uhid.h)" >&2
    exit 1
fi
frameConfig=$here/frames/$variant.json

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

# --- host tools -----------------------------------------------------------------------------------------
need=()
for p in qemu-system-x86 busybox-static cpio jq g++ libhidapi-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=300 update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q \
        --no-install-recommends "${need[@]}" >/dev/null
fi

# --- kernel and HID modules from Debian's kernel package, not installed -----------------------------------
kernelPkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$kernelPkg" ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=300 update -q >/dev/null
    kernelPkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
# VMCHECK_KERNEL_CACHE keeps the kernel outside the build (CI: one download for every clean clone).
kdir=${VMCHECK_KERNEL_CACHE:-$cache}/$kernelPkg
mkdir -p "$(dirname "$kdir")"
if [ ! -f "$kdir/done" ]; then
    echo "fetching $kernelPkg"
    rm -rf "$kdir" && mkdir -p "$kdir"
    if ! (cd "$kdir" && apt-get download "$kernelPkg" >download.log 2>&1); then
        cat "$kdir/download.log" >&2
        echo "FAIL: could not download $kernelPkg" >&2
        exit 1
    fi
    deb=$(ls "$kdir"/*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kdir" --wildcards './boot/vmlinuz-*' \
        './lib/modules/*/kernel/drivers/hid/hid.ko' './lib/modules/*/kernel/drivers/hid/uhid.ko' \
        './lib/modules/*/kernel/drivers/hid/hid-generic.ko'
    rm -f "$deb"
    touch "$kdir/done"
fi
vmlinuz=$(ls "$kdir"/boot/vmlinuz-*)
moddir=$(ls -d "$kdir"/lib/modules/*/kernel/drivers/hid)

# --- the frame and the hidapi self-check ----------------------------------------------------------------
if [ ! -x "$cache/hid_selfcheck" ] || [ "$here/hid_selfcheck.cpp" -nt "$cache/hid_selfcheck" ]; then
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -o "$cache/hid_selfcheck" "$here/hid_selfcheck.cpp" \
        $(pkg-config --cflags --libs hidapi-hidraw)
fi

# The tool's own transport, driven directly, when the libraries of the binary's build are beside it.
transportCheck=""
if [ "$selfcheckOnly" = 0 ]; then
    libs=$(dirname "$binary")
    if [ -f "$libs/device/libvireskan_device.a" ] && [ -f "$libs/model/libvireskan_model.a" ] &&
        [ -f "$libs/protocol/libvireskan_protocol.a" ]; then
        transportCheck=$cache/transport_check
        if [ ! -x "$transportCheck" ] || [ "$here/transport_check.cpp" -nt "$transportCheck" ] ||
            [ "$libs/device/libvireskan_device.a" -nt "$transportCheck" ]; then
            # shellcheck disable=SC2046
            g++ -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I"$here/.." -o "$transportCheck" \
                "$here/transport_check.cpp" "$libs/device/libvireskan_device.a" "$libs/model/libvireskan_model.a" \
                "$libs/protocol/libvireskan_protocol.a" $(pkg-config --cflags --libs hidapi-hidraw) -pthread
        fi
    else
        echo "no libvireskan_device.a beside the binary: the transport check is left out"
    fi
fi

# --- guest root -----------------------------------------------------------------------------------------
root=$cache/root-$variant
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,root,modules,vmcheck,usr/lib,usr/lib64,etc}
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
cp /bin/busybox "$root/bin/busybox"
cp "$moddir"/hid.ko "$moddir"/uhid.ko "$moddir"/hid-generic.ko "$root/modules/"
cp "$frame" "$cache/hid_selfcheck" "$root/vmcheck/"
strip --strip-debug "$root/vmcheck/uhid_frame"
mkdir -p "$root/vmcheck/frames"
cp "$here"/frames/* "$root/vmcheck/frames/"
if [ "$variant" = scenarios ]; then
    # The stream scenarios play, once and at its pace, what the in-process frame streamed at 8,000 and at
    # 1,000 reports a second, so that the reports recorded in the guest can be counted and compared one by
    # one. "R 00" lines (reads that timed out, which older builds recorded) are no reports and are left out.
    for rate in 8000 1000; do
        rm -f "$cache/stream-recorded.log"
        QT_QPA_PLATFORM=offscreen "$binary" record "$cache/stream-recorded.log" --seconds 3 \
            --simulate "$here/frames/stream-$rate.json" >/dev/null
        awk '/^#/ || $3 != "00"' "$cache/stream-recorded.log" >"$cache/stream-$rate.log"
        cp "$cache/stream-$rate.log" "$root/vmcheck/frames/"
        echo "{\"reportLog\": \"stream-$rate.log\", \"reportLogLoops\": false}" \
            >"$root/vmcheck/frames/stream-$rate-once.json"
    done
    cp "$here/guest_scenarios.sh" "$here/scenarios.txt" "$root/vmcheck/"
fi

copyFile() {  # host path -> same path in the guest; /lib and /lib64 land in usr/ as on a merged-/usr system
    local f=$1 dest
    case "$f" in
        /lib/* | /lib64/*) dest=$root/usr$f ;;
        *) dest=$root$f ;;
    esac
    [ -e "$dest" ] && return 0
    mkdir -p "$(dirname "$dest")"
    cp -L "$f" "$dest"
    strip --strip-debug "$dest" 2>/dev/null || true  # less to load in the guest
}
copyLibs() {  # the shared libraries a binary or plugin links, as ldd resolves them here
    local lib
    for lib in $(ldd "$1" | awk '/=> \// {print $3} /^\t\/.*ld-linux/ {print $1}'); do
        copyFile "$lib"
    done
}
copyLibs "$cache/hid_selfcheck"
copyLibs "$frame"
if [ "$selfcheckOnly" = 0 ]; then
    cp "$binary" "$root/vmcheck/vireskan"
    if [ -n "$transportCheck" ]; then
        cp "$transportCheck" "$root/vmcheck/"
        copyLibs "$transportCheck"
    fi
    strip --strip-debug "$root/vmcheck/vireskan"
    copyLibs "$binary"
    # Loaded at run time, so ldd of the binary does not name it.
    plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || qmake6 -query QT_INSTALL_PLUGINS 2>/dev/null ||
        echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
    copyFile "$plugins/platforms/libqoffscreen.so"
    copyLibs "$plugins/platforms/libqoffscreen.so"
    # Fonts for Qt's start-up: fontconfig's configuration and the Liberation faces.
    cp -a /etc/fonts "$root/etc/"
    for d in /usr/share/fonts/truetype/liberation2 /usr/share/fonts/truetype/liberation; do
        [ -d "$d" ] && mkdir -p "$root$(dirname "$d")" && cp -a "$d" "$root$d"
    done
fi

checkArgs=""
[ "$variant" = raw-input ] && checkArgs="--raw-input"
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu HOME=/root XDG_RUNTIME_DIR=/tmp/runtime
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/runtime && chmod 700 /tmp/runtime
stamp() { read up idle </proc/uptime; echo "@@VMCHECK-TIME \$1 \$up@@"; }
stamp init
for m in hid uhid hid-generic; do insmod /modules/\$m.ko || echo "@@VMCHECK insmod \$m failed@@"; done
EOF
if [ "$variant" = scenarios ]; then
    echo "sh /vmcheck/guest_scenarios.sh" >>"$root/init"
else
    cat >>"$root/init" <<EOF
/vmcheck/uhid_frame /vmcheck/frames/$variant.json 2>/tmp/frame.log &
framePid=\$!
i=0
while [ ! -e /dev/hidraw0 ] && [ \$i -lt 100 ]; do sleep 0.05; i=\$((i+1)); done
[ -e /dev/hidraw0 ] || echo "@@VMCHECK no /dev/hidraw0@@"
stamp hidraw
echo "@@VMCHECK-SELFCHECK-BEGIN@@"
/vmcheck/hid_selfcheck $checkArgs
echo "@@VMCHECK-SELFCHECK-END \$?@@"
if [ -x /vmcheck/vireskan ]; then
    stamp probe
    QT_QPA_PLATFORM=offscreen timeout 30 /vmcheck/vireskan probe >/tmp/probe.json 2>/tmp/probe.err
    status=\$?
    stamp probed
    echo "@@VMCHECK-PROBE-BEGIN@@"
    cat /tmp/probe.json
    echo "@@VMCHECK-PROBE-END@@"
    echo "@@VMCHECK-STDERR-BEGIN@@"
    cat /tmp/probe.err
    echo "@@VMCHECK-STDERR-END@@"
    echo "@@VMCHECK-STATUS \$status@@"
fi
if [ -x /vmcheck/transport_check ]; then
    echo "@@VMCHECK-TRANSPORT-BEGIN@@"
    timeout 30 /vmcheck/transport_check $checkArgs \$framePid 2>&1
    echo "@@VMCHECK-TRANSPORT-END \$?@@"
fi
sleep 0.2
echo "@@VMCHECK-FRAME-BEGIN@@"
cat /tmp/frame.log
echo "@@VMCHECK-FRAME-END@@"
EOF
fi
echo "poweroff -f" >>"$root/init"
chmod +x "$root/init"

initrd=$cache/initrd-$variant.cpio
(cd "$root" && find . | cpio -o -H newc --quiet >"$initrd")

# --- the guest run --------------------------------------------------------------------------------------
log=$cache/console-$variant.log
echo "booting $(basename "$vmlinuz") with $(du -h "$initrd" | cut -f1) of initramfs ($variant frame)"
start=$(date +%s)
guestSeconds=120
[ "$variant" = scenarios ] && guestSeconds=600
timeout "$guestSeconds" qemu-system-x86_64 -accel tcg -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 rdinit=/init panic=-1 quiet" -display none -monitor none -serial stdio \
    -no-reboot -nodefaults -m 512 -smp 2 </dev/null | tr -d '\r' >"$log" || true
echo "guest run took $(($(date +%s) - start)) s; console in $log"
sed -n 's/^@@VMCHECK-TIME \([a-z-]*\) \([0-9.]*\)@@$/  guest clock at \1: \2 s/p' "$log"

section() {  # the lines between the BEGIN and END markers of a name
    awk -v b="@@VMCHECK-$1-BEGIN@@" -v e="@@VMCHECK-$1-END" \
        'index($0, e) == 1 {on = 0} on {print} $0 == b {on = 1}' "$log"
}
fails=()
grep '^@@VMCHECK insmod\|^@@VMCHECK no ' "$log" && fails+=("guest set-up (see above)")
# shellcheck source=vmcheck/expect.sh
source "$here/expect.sh"
if [ "$variant" = scenarios ]; then
    checkScenarios
    if [ ${#fails[@]} -eq 0 ]; then
        echo "PASS (scenarios)"
        exit 0
    fi
    echo "FAIL (scenarios):"
    printf '  - %s\n' "${fails[@]}"
    exit 1
fi
echo "--- frame seen through hidapi"
section SELFCHECK
selfStatus=$(sed -n 's/^@@VMCHECK-SELFCHECK-END \([0-9]*\)@@$/\1/p' "$log")
[ "$selfStatus" = 0 ] || fails+=("hidapi self-check of the frame (status '${selfStatus}')")

if [ "$selfcheckOnly" = 0 ]; then
    json=$(section PROBE)
    status=$(sed -n 's/^@@VMCHECK-STATUS \([0-9]*\)@@$/\1/p' "$log")
    echo "--- probe output (exit status ${status:-none})"
    echo "$json"
    echo "--- probe stderr"
    section STDERR
    compareProbe "$variant" "$status" "$json"
    # The same configuration in-process: every field and every exchange alike.
    simulated=$(QT_QPA_PLATFORM=offscreen "$binary" probe --simulate "$frameConfig" 2>/dev/null || true)
    compareSimulated "$variant" "$json" "$simulated"
fi
if [ -n "$transportCheck" ]; then
    echo "--- the tool's transport (transport_check)"
    section TRANSPORT
    transportStatus=$(sed -n 's/^@@VMCHECK-TRANSPORT-END \([0-9]*\)@@$/\1/p' "$log")
    [ "$transportStatus" = 0 ] || fails+=("transport check (status '${transportStatus}')")
fi
echo "--- frame log"
section FRAME

if [ ${#fails[@]} -eq 0 ]; then
    echo "PASS ($variant frame)"
    exit 0
fi
echo "FAIL ($variant frame):"
printf '  - %s\n' "${fails[@]}"
exit 1
