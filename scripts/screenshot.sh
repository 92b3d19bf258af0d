#!/usr/bin/env bash
# The README's screenshot: the tool's window on the simulated frame, on a virtual 1920×1080 screen,
# cropped to the window (placed at 320,180 with 1440×720 on that screen).
#   scripts/screenshot.sh [BUILD_DIR] [OUT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/screenshot.png}
for p in xvfb xauth imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q "$p"
done
runtime=$(mktemp -d)
chmod 700 "$runtime"
shot=$(mktemp --suffix=.png)
XDG_RUNTIME_DIR=$runtime xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "
    '$build/vireskan' --simulate & pid=\$!
    sleep 6   # past the start-up period, with scans flowing
    import -window root '$shot'
    kill \$pid; wait \$pid || true"
convert "$shot" -crop 1440x720+320+180 +repage "$out"
rm -rf "$runtime" "$shot"
echo "wrote $out"
