#!/usr/bin/env bash
# Builds the Debian package from a build configured with -DCMAKE_INSTALL_PREFIX=/usr and checks it: its
# file list and dependencies read back with dpkg-deb, lintian at its default level with no error and no
# warning (and the hardening it checks with --pedantic), then installed into a throw-away root with
# dpkg --root and purged again, leaving no file behind.
#   check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && rm -f vireskan_*.deb && cpack -G DEB >/dev/null)
debs=("$build"/vireskan_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single vireskan_*.deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

bad=0
fail() { echo "FAIL: $*" >&2; bad=1; }

id=org.vireskan.Vireskan
files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sed 's|^\./||' | sort)
expected=$(printf '%s\n' usr/bin/vireskan usr/lib/udev/rules.d/70-vireskan.rules \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/$id.png usr/share/icons/hicolor/128x128/apps/$id.png \
    usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/man/man1/vireskan.1.gz \
    usr/share/doc/vireskan/copyright usr/share/doc/vireskan/changelog.gz | sort)
[ "$files" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$files") || true)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps from the binary, plus what it loads by other means.
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libhidapi-hidraw0 qt6-qpa-plugins \
    fonts-liberation2 fonts-wqy-microhei libqt6sql6-sqlite; do
    tr ',' '\n' <<<"$depends" | sed -e 's/^ *//' -e 's/ .*//' | grep -qxF "$p" || fail "Depends lacks $p"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = libqt6sql6-psql ] || fail "Recommends is not libqt6sql6-psql"
[ "$(dpkg-deb -f "$deb" Package)" = vireskan ] || fail "Package is not vireskan"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "$script missing or not executable"
done
grep -q "udevadm control --reload" "$work/control/postinst" || fail "postinst does not reload udev rules"
perm=$(dpkg-deb -c "$deb" | awk '$NF ~ /70-vireskan.rules$/ {print $1}')
[ "$perm" = "-rw-r--r--" ] || fail "the udev rule is $perm"

# lintian: every E and W tag fails; at --pedantic, the hardening tags too (bind-now, fortify), which the
# package build's flags must give.
if command -v lintian >/dev/null; then
    tags=$(lintian --pedantic --display-info "$deb" 2>&1 || true)
    [ -z "$tags" ] || echo "$tags"
    grep -E '^[EW]: ' <<<"$tags" && fail "lintian reports errors or warnings"
    grep -E 'hardening-no-(bindnow|fortify-functions|relro)' <<<"$tags" && fail "the binary lacks hardening"
    echo "lintian: no error, no warning, hardening in place"
else
    fail "lintian is not installed (apt-get install lintian)"
fi

# Installed into and purged from an empty root; scripts run outside it (there is no shell in it), with
# DPKG_ROOT telling them not to touch this machine's udev.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
opts=(--root="$root" --force-script-chrootless --force-depends --force-not-root --log=/dev/null)
# (Its dependencies are not in the empty root: dpkg's complaints about them go to a file.)
dpkg "${opts[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
for f in $expected; do [ -f "$root/$f" ] || fail "$f not installed by dpkg"; done
[ "$(dpkg-query --root="$root" -W -f='${Status}' vireskan)" = "install ok installed" ] || fail "not installed"
dpkg "${opts[@]}" -P vireskan >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -P"; }
left=$(cd "$root" && find . -mindepth 1 -not -path ./var -not -path ./var/lib -not -path './var/lib/dpkg*' |
    sed 's|^\./||')
[ -z "$left" ] || fail "left behind after purge: $left"

[ "$bad" = 0 ] && echo "package: file list, dependencies and scripts as expected; installs and purges cleanly"
exit "$bad"
