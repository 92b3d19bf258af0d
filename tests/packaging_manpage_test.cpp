/*
 * Checks the conversion of the Markdown command reference into a roff manual page, first on single
 * pieces of text, then on whole pages. manpage::Fill takes a page with placeholders and the
 * reference, and signals failure by an empty result and an error text, so each test looks at
 * emptiness first. One test runs on the project's own docs/cli.md and takes its expectations from
 * that text; the others use short references written in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "packaging/ManPage.h"
#include "support/TextFiles.h"

namespace {

const std::string kTemplate =
    ".TH X 1\n.SH SYNOPSIS\n%SYNOPSIS%\n.SH COMMANDS\n%COMMANDS%\n"
    ".SH EXIT STATUS\n%EXIT_STATUS%\n.SH FILES\nnone\n";

// Backslash and hyphen are special to roff, so they come out as \e and \-, and characters outside
// ASCII as \[uXXXX]. A link keeps only its text, and a backquote without a partner stays as it is.
TEST(ManPage, InlineMarkdownAsRoff) {
    const struct {
        const char* md;
        const char* roff;
    } cases[] = {
        {"plain words", "plain words"},
        {"`--window WxH` is bounded", "\\fB\\-\\-window WxH\\fR is bounded"},
        {"see [The report log](#the-report-log)", "see The report log"},
        {"a back\\slash and a - dash", "a back\\eslash and a \\- dash"},
        {"**bold** words", "bold words"},
        {"an unclosed ` quote", "an unclosed ` quote"},
        {"W \u00d7 H \u2014 done", "W \\[u00D7] H \\[u2014] done"},
    };
    for (const auto& c : cases) EXPECT_EQ(manpage::Inline(c.md), c.roff) << c.md;
}

// The page from the real reference: every command of its usage block, every section of a command and
// every exit status of its table, in order.
TEST(ManPage, TellsEveryCommandAndStatusOfTheReference) {
    const std::string reference = ReadFile(VIRESKAN_SOURCE_DIR "/docs/cli.md");
    const std::string page = ReadFile(VIRESKAN_SOURCE_DIR "/packaging/vireskan.1.in");
    // Stops here on an empty input, so that it is not mistaken for a refusal by Fill.
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(page.empty());
    std::string error;
    const std::string out = manpage::Fill(page, reference, error);
    ASSERT_FALSE(out.empty()) << error;
    for (const char* placeholder : {"%SYNOPSIS%", "%COMMANDS%", "%EXIT_STATUS%"})
        EXPECT_EQ(out.find(placeholder), std::string::npos) << placeholder;

    // Commands: the usage block's command words, each with a section of its own.
    const std::regex usage(R"(\nvireskan (--replay|[a-z]+) )");
    // A set, since a command may have several usage lines. A match ends at the space after the
    // word, which leaves the next line's newline free to start the next match.
    std::set<std::string> commands;
    for (auto it = std::sregex_iterator(reference.begin(), reference.end(), usage);
         it != std::sregex_iterator(); ++it)
        commands.insert((*it)[1]);
    // Without these fixed names, a pattern that matched nothing would leave the loop below with no
    // work and the test would pass.
    for (const char* expected : {"probe", "replay", "record", "check", "--replay"})
        EXPECT_TRUE(commands.count(expected)) << expected << " is not in the reference's usage block";
    for (const std::string& command : commands) {
        std::string escaped;
        // The page holds escaped hyphens, so --replay is looked for as \-\-replay.
        for (char c : command) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(out.find(".B vireskan " + escaped), std::string::npos) << command;
        EXPECT_NE(out.find(".SS vireskan " + escaped), std::string::npos) << command;
    }

    // Statuses: each row of the table, ascending.
    const std::vector<manpage::Status> statuses = manpage::ExitStatuses(reference);
    ASSERT_GE(statuses.size(), 18u);
    size_t at = 0;
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(statuses[i - 1].number, statuses[i].number);
        }
        // The newline after the number keeps status 1 from matching the entry of 18. Starting at
        // the previous hit makes the order in the page count too.
        const size_t found = out.find(".TP\n.B " + std::to_string(statuses[i].number) + "\n", at);
        ASSERT_NE(found, std::string::npos) << "status " << statuses[i].number;
        at = found;
    }
}

TEST(ManPage, StatusesAddedToTheReferenceNeedNoHandWork) {
    // The rows stand as 0, 33, 18 and must come out as 0, 18, 33.
    const std::string reference =
        "# x\n\n```\nvireskan probe [--mode N]   read the frame\n```\n\n"
        "## `vireskan probe`\n\nProbes.\n\n"
        "## Exit statuses\n\n| status | command | meaning |\n| --- | --- | --- |\n"
        "| 0 | all | done |\n| 33 | record | the `disk` is full |\n"
        "| 18 | replay | a new one |\n\n## The report log\n\n| 99 | x | not a status |\n";
    std::string error;
    const std::string out = manpage::Fill(kTemplate, reference, error);
    ASSERT_FALSE(out.empty()) << error;
    EXPECT_NE(
        out.find(".TP\n.B 0\nall: done\n.TP\n.B 18\nreplay: a new one\n.TP\n.B 33\nrecord: the \\fBdisk\\fR "
                 "is full\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("99"), std::string::npos) << "rows of other sections are not statuses";
    EXPECT_NE(out.find(".B vireskan probe [\\-\\-mode N]\n.RS\nread the frame\n.RE\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(".SS vireskan probe\nProbes.\n"), std::string::npos) << out;
}

// The last reference has a usage block and a command section but no status table, so one absent
// part is enough for refusal.
TEST(ManPage, ReferenceWithoutItsPartsIsRefused) {
    for (const std::string& reference :
         {std::string(), std::string("# only prose\n"),
          std::string("```\nvireskan probe\n```\n## `vireskan probe`\n\nP.\n")}) {
        // Fresh for each case, so an earlier message cannot satisfy the check.
        std::string error;
        EXPECT_EQ(manpage::Fill(kTemplate, reference, error), "") << reference;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
