#!/usr/bin/env bash
# The include check against small trees: a tree that keeps every rule passes, and each case adds one file
# (or changes one rule) that breaks exactly one rule, which the check must name.
#   check_includes_test.sh PATH/TO/check-includes.sh
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with the shape of the real one: the model declares Draw, chart/ defines it and gives the header,
# the two front ends stand on both, main/ on the front ends, tests/ may include anything.
Base() {
    local t=$1
    mkdir -p "$t"/{model,chart,app,cli,main,tests,toolbar}
    echo 'May include: nothing of the tool.' >"$t/model/README.md"
    echo 'May include: model/.' >"$t/chart/README.md"
    echo 'May include: model/.' >"$t/toolbar/README.md"
    # app/'s line allows cli/: the front ends' rule must hold whatever a README says.
    echo 'May include: model/, chart/, toolbar/, cli/.' >"$t/app/README.md"
    echo 'May include: model/, chart/.' >"$t/cli/README.md"
    echo 'May include: app/, cli/.' >"$t/main/README.md"
    echo 'May include every other folder.' >"$t/tests/README.md"
    cat >"$t/model/SignalModel.h" <<'EOF'
#pragma once
class QPainter;
class CSignalFrame {
  public:
    void Draw(QPainter& g) const;
};
EOF
    printf '#pragma once\n#include "model/SignalModel.h"\n' >"$t/chart/ModelDrawing.h"
    printf '#include "chart/ModelDrawing.h"\nvoid CSignalFrame::Draw(QPainter&) const {}\n' >"$t/chart/Chart.cpp"
    cat >"$t/toolbar/Toolbar.cpp" <<'EOF'
// A button's Draw is not the model's: nothing of chart/ is needed.
struct CButton { void Draw(int) {} };
void DrawAll(CButton* button) { button->Draw(1); }
EOF
    cat >"$t/tests/chart_test.cpp" <<'EOF'
#include "chart/ModelDrawing.h"
void Paint(const CSignalFrame& frame, QPainter& p) { frame.Draw(p); }
EOF
    printf '#include "app/App.h"\n#include "cli/Cli.h"\nint main() {}\n' >"$t/main/main.cpp"
    printf '#pragma once\n' >"$t/app/App.h"
    printf '#pragma once\n' >"$t/cli/Cli.h"
}

# name | file to write (or README to replace) | its text | what the check must print ("" = passes)
cases=(
    "clean tree|||"
    "app includes cli|app/Window.cpp|#include \"cli/Cli.h\"|app/ and cli/ never include each other"
    "cli includes app|cli/Run.cpp|#include \"app/App.h\"|app/ and cli/ never include each other"
    "folder rule|model/Bad.h|#include \"chart/ModelDrawing.h\"|model/ may not include chart/"
    "Draw by arrow without the header|cli/Snap.cpp|#include \"model/SignalModel.h\"\nvoid S(CSignalFrame* f, QPainter& g) { f->Draw(g); }|calls the model's Draw without including chart/ModelDrawing.h"
    "Draw by dot in a folder of every rule|tests/fuzz.cpp|void F(const CSignalFrame& f, QPainter& g) { f.Draw(g); }|calls the model's Draw without including chart/ModelDrawing.h"
    "Draw in a comment only|cli/Note.cpp|// frame->Draw(g) is chart/'s: CSignalFrame\nint x;|"
    "rules in a loop|chart/README.md|May include: model/, cli/.|the May include lines form a loop"
)

failed=0
for row in "${cases[@]}"; do
    IFS='|' read -r name file text expect <<<"$row"
    tree="$work/${name// /_}"
    Base "$tree"
    [ -n "$file" ] && printf "$text\n" >"$tree/$file"
    out=$(bash "$check" "$tree" 2>&1)
    status=$?
    if [ -z "$expect" ]; then
        if [ "$status" != 0 ]; then
            echo "FAIL $name: expected to pass, status $status:"$'\n'"$out"
            failed=1
        else
            echo "ok   $name"
        fi
    elif [ "$status" != 1 ] || ! grep -qF -- "$expect" <<<"$out"; then
        echo "FAIL $name: expected status 1 and \"$expect\", got status $status:"$'\n'"$out"
        failed=1
    else
        echo "ok   $name"
    fi
done
exit "$failed"
