#!/usr/bin/env bash
# The NSIS installer as a user runs it silently, in a wine prefix of its own: installed per user (the
# default), every file of the zip is there with the Start-menu entry and the uninstall key, the installed
# program runs; uninstalled, the prefix's files and the user's registry are as before the install.
#   installer_test.sh SETUP.EXE ZIP
set -uo pipefail
setup=$1 zip=$2
# No menu entries in the Linux desktop for the Start-menu entry (wine would write them into $HOME).
export WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
export WINEPREFIX
WINEPREFIX=$(mktemp -d)/prefix
work=$(dirname "$WINEPREFIX")
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

$wine wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver64 -w
# What every Windows 10 and 11 user has and a new wine prefix has not: the per-user programs folder and the
# list of installed programs. The installer adds to them; they stay.
mkdir -p "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs"
$wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f >/dev/null 2>&1
snapshot() {  # the prefix's files and the current user's registry, without wine's own bookkeeping
    (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort)
    $wine reg query 'HKCU\Software' /s 2>/dev/null | tr -d '\r' | grep -v -i 'wine\\\(fonts\|mscoree\)' | LC_ALL=C sort
}
snapshot > "$work/before"

$wine "$setup" /S
/usr/lib/wine/wineserver64 -w
installed=$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -type d -path '*AppData/Local/Programs/Vireskan' | head -1)
if [ ! -f "$installed/vireskan.exe" ]; then
    fail "the installer put no vireskan.exe in the user's programs folder"
else
    # The files are the zip's (its one top folder removed), plus the uninstaller.
    expected=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort)
    got=$(cd "$installed" && find . -type f | sed 's|^\./||' | grep -v '^uninstall\.exe$' | LC_ALL=C sort)
    [ "$expected" = "$got" ] || fail "installed files differ from the zip's: $(diff <(echo "$expected") <(echo "$got") | head -5)"
    [ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
    out=$(cd "$installed" && $wine ./vireskan.exe probe --simulate 2>&1)
    echo "$out" | grep -q '"result": 1' || fail "the installed program's probe: $out"
fi
find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/Vireskan.lnk' | grep -q . || fail "no Start-menu entry"
$wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vireskan' /v QuietUninstallString \
    >/dev/null 2>&1 || fail "no uninstall key with its quiet uninstall command"

# Uninstalled as Windows' own list of programs does it quietly.
uninstall=$($wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vireskan' \
    /v QuietUninstallString 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
if [ -n "$uninstall" ]; then
    exe=$(echo "$uninstall" | sed -E 's/^"([^"]*)".*/\1/')
    $wine "$exe" /CurrentUser /S
    /usr/lib/wine/wineserver64 -w
fi
# The uninstaller runs from a copy in the temporary folder, which Windows deletes at the next start: wine
# restarted does what Windows does then. NSIS leaves that copy's folder empty in the temporary folder,
# for Windows' own clean-up of it: an empty ~nsu*.tmp folder there is not counted.
$wine wineboot --restart >/dev/null 2>&1
/usr/lib/wine/wineserver64 -w
find "$WINEPREFIX/drive_c/users" -path '*/Temp/~nsu*.tmp' -type d -empty -delete
snapshot > "$work/after"
if ! diff -q "$work/before" "$work/after" >/dev/null; then
    fail "left behind after the uninstall:"
    diff "$work/before" "$work/after" | head -20
fi
echo "installer: $failures failures"
[ "$failures" -eq 0 ]
