/*
 * Builds one wrapped paragraph of help text from the exit status table: it picks the rows of one
 * list, sorts them by number, cuts the heading and meanings into unbreakable units and fills each
 * line with as many as fit.
 */
#include "source/ExitStatus.h"

#include <algorithm>
#include <vector>

std::string ExitStatusParagraph(const char* heading, ExitStatusList list, int width) {
    std::vector<const ExitStatusRow*> rows;
    for (const ExitStatusRow& row : kExitStatusRows)
        if (row.list == list) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ExitStatusRow* a, const ExitStatusRow* b) { return a->number < b->number; });

    // The units a line may break between: the heading's words, and each meaning's words with a status's
    // number joined to the first of them.
    std::vector<std::string> units;
    auto addWords = [&units](const std::string& text, std::string prefix) {
        size_t at = 0;
        while (at < text.size()) {
            // Without a further space, find gives npos and min turns it into the text's end, which
            // also ends the loop.
            const size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) {
                units.push_back(prefix + text.substr(at, end - at));
                prefix.clear();
            }
            at = end + 1;
        }
    };
    addWords(heading, "");
    for (size_t i = 0; i < rows.size(); ++i)
        addWords(std::string(rows[i]->meaning) + (i + 1 < rows.size() ? ";" : "."),
                 std::to_string(rows[i]->number) + " ");

    std::string out, line;
    for (const std::string& unit : units) {
        // The 1 is the joining space: at width 99, a line of 95 takes a unit of 3 (99) but not one
        // of 4 (100). A unit longer than width gets a line of its own, since an empty line is
        // never flushed.
        if (!line.empty() && int(line.size() + 1 + unit.size()) > width) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + unit;
    }
    return out + line + '\n';
}
