/*
 * Turns the Markdown command-line reference into roff and sets it into a page template. Fill
 * drives the work: it has Synopsis, Commands and ExitStatuses each build or collect their part
 * from the reference, gives up if one comes back empty, and only then walks the template. Text
 * from the reference passes through Escaped, directly or by way of Inline, which also handles the
 * markup. Line comes last, because the backslash it adds would itself be escaped if Escaped ran
 * after it.
 */
#include "packaging/ManPage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace manpage {

namespace {

// Dropping the carriage return lets a file with CRLF line ends pass the whole-line comparisons
// made on headings and placeholders. A final newline adds no empty line at the end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A table row's cells, the pipes at both ends dropped.
std::vector<std::string> Cells(const std::string& row) {
    // The scan starts at 1 to skip the leading pipe, and a cell is stored only when a pipe closes
    // it, so text after the last pipe is lost. "| 2 | all | bad input |" gives "2", "all" and "bad
    // input".
    std::vector<std::string> cells;
    std::string cell;
    bool code = false;
    for (size_t i = 1; i < row.size(); ++i) {
        const char c = row[i];
        // A pipe between backquotes belongs to the cell, so `a|b` stays whole. The backquotes are
        // kept for Inline to turn into bold.
        if (c == '`') code = !code;
        if (c == '|' && !code) {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

// Plain text for roff: backslashes and dashes escaped, and characters beyond ASCII (×, —) written as
// roff's Unicode escapes, which every groff reads whatever its input encoding.
std::string Escaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // The lead byte gives the sequence's length, and the mask keeps its payload bits. For
            // × (C3 97) n is 2, C3 & 1F is 3, and (3 << 6) | 17 in hex is D7, written \[u00D7]. A
            // continuation byte with no lead becomes U+FFFD.
            const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            unsigned cp = n == 1 ? 0xFFFD : c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) {
                // Past the end of the string the byte counts as 0, which is no continuation byte,
                // so a sequence cut short there ends as U+FFFD.
                const unsigned char more = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
                cp = (more & 0xC0) == 0x80 ? (cp << 6) | (more & 0x3F) : 0xFFFD;
            }
            i += n - 1;
            char code[16];
            std::snprintf(code, sizeof code, "\\[u%04X]", cp);
            out += code;
        }
    }
    return out;
}

// A line roff must not take for a request.
std::string Line(const std::string& s) {
    // roff reads a line starting with a dot or an apostrophe as a control line; the zero-width \&
    // in front prevents that. Only the first character is tested, so s must be a single output
    // line.
    if (!s.empty() && (s[0] == '.' || s[0] == '\'')) return "\\&" + s;
    return s;
}

bool IsTableRule(const std::string& line) {
    return line.rfind("| ---", 0) == 0 || line.rfind("|---", 0) == 0;
}

}  // namespace

// Plain text gathers in one buffer and is flushed before each piece of markup, which keeps the
// output in order. An opening backquote or bracket without its counterpart falls through and stays
// as ordinary text.
std::string Inline(const std::string& md) {
    std::string out, plain;  // plain: text not yet escaped, kept whole so that a character of several
                             // bytes is escaped as one
    auto flush = [&] {
        out += Escaped(plain);
        plain.clear();
    };
    for (size_t i = 0; i < md.size(); ++i) {
        const char c = md[i];
        if (c == '`') {
            const size_t end = md.find('`', i + 1);
            if (end != std::string::npos) {
                flush();
                out += "\\fB";
                // Code goes straight to Escaped, not through Inline, so asterisks and brackets
                // inside it stay literal.
                out += Escaped(md.substr(i + 1, end - i - 1));
                out += "\\fR";
                i = end;
                continue;
            }
        }
        if (c == '[') {
            const size_t close = md.find("](", i);
            const size_t end = close == std::string::npos ? close : md.find(')', close);
            if (end != std::string::npos) {
                flush();
                // The link's text may hold markup of its own, hence the recursion: [`scan`](#scan)
                // becomes \fBscan\fR and the target is dropped.
                out += Inline(md.substr(i + 1, close - i - 1));
                i = end;
                continue;
            }
        }
        // Only the pair of asterisks is removed; the words between stay in the ordinary font, and
        // a single asterisk is kept.
        if (c == '*' && i + 1 < md.size() && md[i + 1] == '*') {
            ++i;
            continue;
        }
        plain += c;
    }
    flush();
    return out;
}

std::vector<Status> ExitStatuses(const std::string& reference) {
    std::vector<Status> statuses;
    bool inSection = false;
    for (const std::string& line : Lines(reference)) {
        // Each second-level heading opens or closes the section. A "###" heading does not match
        // the prefix, so a subsection leaves the state as it is.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Exit statuses";
        if (!inSection || line.rfind("| ", 0) != 0 || IsTableRule(line)) continue;
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < 3 || cells[0].empty() ||
            cells[0].find_first_not_of("0123456789") != std::string::npos)
            continue;  // the heading row
        statuses.push_back({std::atoi(cells[0].c_str()), cells[1], cells[2]});
    }
    // Rows with the same status keep the table's order because the sort is stable.
    std::stable_sort(statuses.begin(), statuses.end(),
                     [](const Status& a, const Status& b) { return a.number < b.number; });
    return statuses;
}

namespace {

// The usage lines of the reference's first code block: each command with its options, and what it does.
std::string Synopsis(const std::vector<std::string>& lines) {
    std::string out;
    bool inBlock = false;
    for (const std::string& line : lines) {
        // The first fence opens the block and the next one ends the search, so later code blocks
        // never reach the synopsis. A language name after the fence does no harm, as only the
        // prefix is compared.
        if (line.rfind("```", 0) == 0) {
            if (inBlock) break;
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        const std::string text = Trim(line);
        if (text.empty()) continue;
        if (line[0] == ' ') {  // what the command above does
            out += ".RS\n" + Line(Escaped(text)) + "\n.RE\n";
            continue;
        }
        // "usage   what it does": two blanks or more part them.
        const size_t gap = line.find("  ");
        // For "replay FILE   shows it" the gap is at 11: the usage is "replay FILE", and the rest,
        // trimmed, becomes the indented text below it.
        const std::string usage = gap == std::string::npos ? line : line.substr(0, gap);
        out += ".PP\n.B " + Escaped(usage) + "\n";
        if (gap != std::string::npos) out += ".RS\n" + Line(Escaped(Trim(line.substr(gap)))) + "\n.RE\n";
    }
    return out;
}

// Every "## `vireskan …`" section: its first paragraph, and its table of options.
std::string Commands(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& heading = lines[i];
        if (heading.rfind("## `vireskan", 0) != 0) continue;
        // Skips the four characters "## `" and drops the last one, so the closing backquote must
        // end the heading: "## `vireskan x`" has 15 characters, and the 10 from position 4 are
        // "vireskan x".
        out += ".SS " + Escaped(heading.substr(4, heading.size() - 5)) + "\n";
        size_t j = i + 1;
        while (j < lines.size() && Trim(lines[j]).empty()) ++j;
        std::string paragraph;
        // A blank line, a table row or a heading ends the paragraph. When a table follows the
        // heading directly, the paragraph is empty and j already stands on the table.
        for (; j < lines.size() && !Trim(lines[j]).empty() && lines[j][0] != '|' && lines[j][0] != '#'; ++j) {
            // Appended piece by piece: GCC's -Wrestrict misreads "" + std::string when optimising.
            if (!paragraph.empty()) paragraph += ' ';
            paragraph += Trim(lines[j]);
        }
        // A paragraph that leads into an example ends in a colon; the page shows no example.
        if (!paragraph.empty() && paragraph.back() == ':') paragraph.back() = '.';
        if (!paragraph.empty()) out += Line(Inline(paragraph)) + "\n";
        // The options table, where the section has one before its next heading.
        for (size_t k = j; k < lines.size() && lines[k].rfind("## ", 0) != 0; ++k) {
            if (lines[k].rfind("| option", 0) != 0) continue;
            for (size_t r = k + 1; r < lines.size() && lines[r].rfind("|", 0) == 0; ++r) {
                if (IsTableRule(lines[r])) continue;
                const std::vector<std::string> cells = Cells(lines[r]);
                if (cells.size() < 3) continue;
                // The columns are read as option, default and meaning. The full stop is added
                // after the default, so the meaning should come without one: "| `--n` | 5 | the
                // count |" ends as "the count (default: 5)."
                out += ".TP\n" + Line(Inline(cells[0])) + "\n" + Line(Inline(cells[2]));
                if (!cells[1].empty() && cells[1] != "(required)")
                    out += " (default: " + Inline(cells[1]) + ")";
                out += ".\n";
            }
            // Only the section's first options table is used.
            break;
        }
    }
    return out;
}

}  // namespace

std::string Fill(const std::string& page, const std::string& reference, std::string& error) {
    const std::vector<std::string> lines = Lines(reference);
    const std::string synopsis = Synopsis(lines);
    const std::string commands = Commands(lines);
    const std::vector<Status> statuses = ExitStatuses(reference);
    // One empty part fails the whole page, so a changed heading or table layout in the reference
    // stops the build step instead of quietly leaving a gap.
    if (synopsis.empty() || commands.empty() || statuses.empty()) {
        error = "no usage block, no command section or no exit status table";
        return "";
    }
    std::string exits;
    for (const Status& s : statuses)
        exits += ".TP\n.B " + std::to_string(s.number) + "\n" +
                 Line(Inline(s.commands) + ": " + Inline(s.meaning)) + "\n";
    std::string out;
    for (const std::string& line : Lines(page)) {
        // A placeholder counts only when it is the whole line, without blanks around it. The parts
        // already end in a newline, so none is added here.
        if (line == "%SYNOPSIS%") {
            out += synopsis;
            continue;
        }
        if (line == "%COMMANDS%") {
            out += commands;
            continue;
        }
        if (line == "%EXIT_STATUS%") {
            out += exits;
            continue;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace manpage
