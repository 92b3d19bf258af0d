#!/usr/bin/env bash
# The Windows zip and installer from the Windows build's installed tree.
#   package.sh BUILD_DIR SOURCE_DIR VERSION MAKENSIS
# Writes BUILD_DIR/vireskan-VERSION-windows-x64.zip and BUILD_DIR/vireskan-VERSION-windows-x64-setup.exe.
set -euo pipefail
build=$1 here=$2 version=$3 makensis=${4:-}
name=vireskan-$version-windows-x64
stage=$build/windows/$name
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null

# The zip holds one folder, as an engineer unpacks it anywhere and starts vireskan.exe in it.
rm -f "$build/$name.zip"
(cd "$build/windows" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")

if [ -z "$makensis" ]; then
    echo "package.sh: makensis not found (Debian's nsis package): no installer made" >&2
    exit 1
fi
# The installer's file lists, from the tree itself: the uninstaller removes what was installed, no more.
lists=$build/windows/nsis
mkdir -p "$lists"
: > "$lists/files.nsh"
: > "$lists/unfiles.nsh"
(cd "$stage" && find . -type d | LC_ALL=C sort) | while read -r dir; do
    rel=${dir#./}
    win=${rel//\//\\}
    if [ "$dir" = . ]; then
        echo "SetOutPath \"\$INSTDIR\"" >> "$lists/files.nsh"
    else
        echo "SetOutPath \"\$INSTDIR\\$win\"" >> "$lists/files.nsh"
    fi
    (cd "$stage/$dir" && find . -maxdepth 1 -type f | LC_ALL=C sort) | while read -r file; do
        file=${file#./}
        src=$stage/$dir/$file
        if [ "$dir" = . ]; then target=$file; else target=$win\\$file; fi
        echo "File \"$src\"" >> "$lists/files.nsh"
        echo "Delete \"\$INSTDIR\\$target\"" >> "$lists/unfiles.nsh"
    done
done
# Folders deepest first, once their files are gone.
(cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r dir; do
    rel=${dir#./}
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >> "$lists/unfiles.nsh"
done
"$makensis" -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$build/$name-setup.exe" \
    -DFILELIST="$lists/files.nsh" -DUNFILELIST="$lists/unfiles.nsh" "$here/vireskan.nsi"
echo "Made $build/$name.zip and $build/$name-setup.exe"
