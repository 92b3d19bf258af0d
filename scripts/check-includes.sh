#!/usr/bin/env bash
# Checks that every folder includes only the folders its README allows, so dependencies stay one way.
# The rule is each folder's README line "May include: a/, b/." ("nothing of the tool", or "every other
# folder"); a README that says "no Qt" also forbids Qt headers, "no widgets" Qt Widgets' headers and "no
# drawing" QtGui's. Prints each offending line; exits 1 if any.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

folders=()
for readme in */README.md; do folders+=("${readme%/README.md}"); done

bad=0
for folder in "${folders[@]}"; do
    rule=$(grep -m1 '^May include' "$folder/README.md" || true)
    if [ -z "$rule" ]; then
        echo "$folder/README.md: no 'May include' line" >&2
        bad=1
        continue
    fi
    case "$rule" in *"every other folder"*) continue ;; esac
    allowed=" $folder "
    for dep in $(sed -e 's/^May include:\{0,1\}//' -e 's/[.;].*$//' <<<"$rule" | grep -o '[a-z]*/' | tr -d /); do
        allowed+="$dep "
    done
    noQt=0 noWidgets=0 noDrawing=0
    grep -q 'no Qt' "$folder/README.md" && noQt=1
    grep -q 'no widgets' "$folder/README.md" && noWidgets=1
    grep -q 'no drawing' "$folder/README.md" && noDrawing=1
    while IFS= read -r -d '' file; do
        while IFS= read -r hit; do
            line=${hit%%:*}
            text=${hit#*:}
            target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z]*\)\/.*/\1/p' <<<"$text")
            if [ -n "$target" ] && [[ " ${folders[*]} " == *" $target "* ]] && [[ "$allowed" != *" $target "* ]]; then
                echo "$file:$line: $folder/ may not include $target/: $text"
                bad=1
            fi
            if [ "$noQt" = 1 ] && grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' <<<"$text"; then
                echo "$file:$line: $folder/ uses no Qt: $text"
                bad=1
            fi
            if [ "$noWidgets" = 1 ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/|QWidget|QApplication|QDialog|QMainWindow|QMessageBox|QFileDialog)' <<<"$text"; then
                echo "$file:$line: $folder/ uses no widgets: $text"
                bad=1
            fi
            if [ "$noDrawing" = 1 ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtGui/|QPainter|QImage|QPixmap|QColor|QFont|QGuiApplication)' <<<"$text"; then
                echo "$file:$line: $folder/ draws nothing: $text"
                bad=1
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
[ "$bad" = 0 ] && echo "includes: every folder includes only what it may"
exit "$bad"
