#!/usr/bin/env bash
# Checks that every folder includes only the folders its README allows, so dependencies stay one way.
# The rule is each folder's README line "May include: a/, b/." ("nothing of the tool", or "every other
# folder"); a README that says "no Qt" also forbids Qt headers, "no widgets" Qt Widgets' headers and "no
# drawing" QtGui's. Besides:
# - the rules themselves run one way: no folder may include, through the others' rules, itself;
# - the two front ends stand side by side: app/ and cli/ never include each other, whatever their lines
#   say (main/ alone reaches both);
# - the model declares Draw members that chart/ defines: every file that calls one includes
#   chart/ModelDrawing.h, so that the dependency on chart/ shows in its includes.
# Prints each offending line; exits 1 if any. Usage: check-includes.sh [ROOT] (default: this tree).
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

folders=()
for readme in */README.md; do folders+=("${readme%/README.md}"); done

# The folders a README's "May include" line names.
Allowed() {
    sed -e 's/^May include:\{0,1\}//' -e 's/[.;].*$//' <<<"$1" | grep -o '[a-z]*/' | tr -d / || true
}

bad=0
edges=""
for folder in "${folders[@]}"; do
    rule=$(grep -m1 '^May include' "$folder/README.md" || true)
    if [ -z "$rule" ]; then
        echo "$folder/README.md: no 'May include' line" >&2
        bad=1
        continue
    fi
    case "$rule" in *"every other folder"*) continue ;; esac
    allowed=" $folder "
    for dep in $(Allowed "$rule"); do
        allowed+="$dep "
        edges+="$folder $dep"$'\n'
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

# The rules run one way: tsort names a loop among them.
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
    echo "the May include lines form a loop: $(tr '\n' ' ' <<<"$loop")"
    bad=1
fi

# The model's classes that declare a Draw member, from model/'s headers.
drawClasses=""
if [ -d model ]; then
    drawClasses=$(awk '/^(class|struct) [A-Za-z_0-9]+( final)? *[:{]/ { name = $2 }
                       /^};/ { name = "" }
                       /[^A-Za-z_0-9]Draw\(/ { if (name != "") print name }' model/*.h 2>/dev/null | sort -u |
        paste -sd'|' -)
fi

# The front ends never include each other, whatever their lines say.
for pair in "app cli" "cli app"; do
    read -r folder other <<<"$pair"
    [ -d "$folder" ] || continue
    while IFS= read -r hit; do
        echo "$hit: app/ and cli/ never include each other (main/ reaches both)"
        bad=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$other/" "$folder" || true)
done

# A call of a model's Draw: a member call of Draw in a file that names a model class with one. Only the
# files with a member call of Draw are read closely.
if [ -n "$drawClasses" ]; then
    while IFS= read -r -d '' file; do
        # Line comments are not code: a comment naming frame->Draw(g) calls nothing.
        code=$(sed 's://.*$::' "$file")
        if grep -Eq '(\.|->)[[:space:]]*Draw[[:space:]]*\(' <<<"$code" && grep -Eqw "$drawClasses" <<<"$code" &&
            ! grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*"chart/ModelDrawing\.h"' <<<"$code"; then
            echo "$file: calls the model's Draw without including chart/ModelDrawing.h, where chart/ defines it"
            bad=1
        fi
    done < <(grep -rlZE --include='*.h' --include='*.cpp' '(\.|->)[[:space:]]*Draw[[:space:]]*\(' "${folders[@]}" || true)
fi

[ "$bad" = 0 ] && echo "includes: every folder includes only what it may"
exit "$bad"
