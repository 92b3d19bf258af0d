#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the installed tree: every file in its place, the
# desktop file and the AppStream metainfo validated, the man page without roff warnings, the udev rule
# as the build wrote it, and the installed binary started (probe and window on the simulated frame).
#   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

bad=0
fail() { echo "FAIL: $*" >&2; bad=1; }

id=org.vireskan.Vireskan
expected=(
    bin/vireskan
    lib/udev/rules.d/70-vireskan.rules
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/48x48/apps/$id.png
    share/icons/hicolor/128x128/apps/$id.png
    share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/vireskan.1.gz
    share/doc/vireskan/copyright
    share/doc/vireskan/changelog.gz
)
for f in "${expected[@]}"; do [ -f "$prefix/$f" ] || fail "$f not installed"; done
# Nothing else: a stray file would go into the package unnoticed.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "files nobody expects: $extra"

[ -x "$prefix/bin/vireskan" ] || fail "bin/vireskan is not executable"
cmp -s "$build/70-vireskan.rules" "$prefix/lib/udev/rules.d/70-vireskan.rules" ||
    fail "the installed udev rule is not the one the build wrote"
file_mode() { stat -c %a "$1"; }
[ "$(file_mode "$prefix/lib/udev/rules.d/70-vireskan.rules")" = 644 ] || fail "the udev rule is not 0644"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Exec=vireskan" "$prefix/share/applications/$id.desktop" || fail "Exec does not start the tool"
grep -qx "Categories=Development;Electronics;" "$prefix/share/applications/$id.desktop" || fail "Categories"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "Icon"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 48 128; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "icon ${size}x${size} is $dims"
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

# The roff formatted as man does; groff's warnings name anything it could not read.
man=$work/vireskan.1
gzip -dc "$prefix/share/man/man1/vireskan.1.gz" >"$man" || fail "the man page is not gzip"
warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
[ -z "$warnings" ] || fail "man page: $warnings"
text=$(groff -man -Tascii -P-cbu -rLL=200n "$man" 2>/dev/null)
for word in probe replay record check --replay --simulate "EXIT STATUS" 70-vireskan.rules \
    "udevadm control --reload"; do
    grep -qF -- "$word" <<<"$text" || fail "the man page does not tell '$word'"
done
# Every status of docs/cli.md's table, whoever added it.
for status in $(sed -n '/^## Exit statuses/,/^## /s/^| \([0-9][0-9]*\) |.*/\1/p' "$source/docs/cli.md"); do
    grep -qE "^       $status +" <<<"$text" || fail "the man page lacks exit status $status"
done
gzip -dc "$prefix/share/doc/vireskan/changelog.gz" | head -1 | grep -q "^vireskan (" || fail "changelog"

out=$("$prefix/bin/vireskan" --version) || fail "--version failed"
grep -q "version=\"$(sed -n 's/^vireskan \([0-9.]*\)i$/\1/p' <<<"$out")\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "--version ($out) and the metainfo's release differ"
QT_QPA_PLATFORM=offscreen "$prefix/bin/vireskan" probe --simulate >/dev/null || fail "installed probe --simulate"
# The window on the simulated frame from the installed path: still running after three seconds.
runtime=$work/runtime
mkdir -m 700 "$runtime"
status=0
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/vireskan" --simulate >/dev/null 2>&1 ||
    status=$?
[ "$status" = 124 ] || fail "installed vireskan --simulate ended with $status before it was stopped"

[ "$bad" = 0 ] && echo "install: every file in place and valid; the installed tool starts"
exit "$bad"
