#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source/ExitStatus.h"

namespace {

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, at);) parts.push_back(part);
    return parts;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The table: every status once, each with a name and a meaning, and the names the code uses hold the
// numbers the documented behaviour has always had.
TEST(ExitStatusTable, EveryStatusOnceWithAMeaning) {
    std::set<int> numbers;
    std::set<std::string> names;
    for (const ExitStatusRow& row : kExitStatusRows) {
        EXPECT_TRUE(numbers.insert(row.number).second) << "status " << row.number << " twice";
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_NE(std::string(row.meaning), "") << row.name;
        EXPECT_EQ(std::string(row.meaning).find(';'), std::string::npos)
            << row.name << ": ';' separates rows";
    }
    const struct {
        int value;
        int number;
    } fixed[] = {{kExitOk, 0},
                 {kExitNoFrame, 1},
                 {kExitCheckFailed, 3},
                 {kExitNoDisplay, 3},
                 {kExitUsage, 7},
                 {kExitNoAccess, 13},
                 {kExitCheckUnplugged, 20},
                 {kExitWindowSignalled, 21},
                 {kExitWriteStopped, 25},
                 {kExitStoreUnavailable, 28},
                 {kExitNoScanStored, 33}};
    for (const auto& f : fixed) EXPECT_EQ(f.value, f.number);
}

// A paragraph of --help: the heading and every row of its list by number, "N meaning" joined by "; " and
// ended with "."; no line wider than asked; a number never ends a line.
TEST(ExitStatusTable, ParagraphsWrapWithoutSplittingANumberFromItsMeaning) {
    for (const ExitStatusList list : {ExitStatusList::Commands, ExitStatusList::Store}) {
        std::string joined = "Heading:";
        int last = -1;
        for (const ExitStatusRow& row : kExitStatusRows) {
            if (row.list != list) continue;
            EXPECT_GT(row.number, last) << "the table is in order of number";
            last = row.number;
            joined += (joined == "Heading:" ? " " : "; ") + std::to_string(row.number) + " " + row.meaning;
        }
        joined += ".";
        for (const int width : {20, 60, kUsageWidth, 1000}) {
            const std::string text = ExitStatusParagraph("Heading:", list, width);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(Words(text), Words(joined)) << width;
            const std::vector<std::string> lines = Split(text, '\n');
            std::vector<std::vector<std::string>> lineWords;
            for (const std::string& line : lines) {
                lineWords.push_back(Words(line));
                ASSERT_FALSE(lineWords.back().empty()) << "an empty line at width " << width;
                // A line may pass the width only when it is one unit: a number and the word after it.
                EXPECT_TRUE(int(line.size()) <= width || lineWords.back().size() <= 2)
                    << width << ": " << line;
            }
            for (const ExitStatusRow& row : kExitStatusRows) {
                if (row.list != list) continue;
                const std::string number = std::to_string(row.number), first = Words(row.meaning)[0];
                bool together = false;
                for (const std::vector<std::string>& words : lineWords)
                    for (size_t i = 0; i + 1 < words.size(); ++i)
                        together = together || (words[i] == number && words[i + 1].rfind(first, 0) == 0);
                EXPECT_TRUE(together) << "status " << number << " apart from its meaning at width " << width;
            }
            if (width == 1000) {
                EXPECT_EQ(lines.size(), 1u);
            }
        }
    }
}

}  // namespace
