// The udev rule: the form of its lines, the file the build wrote from the vendor table, and the README
// pointing to that file instead of listing the vendor ids by hand.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/UdevRule.h"
#include "protocol/Hid.h"
#include "support/TextFiles.h"

namespace {

std::vector<std::string> RuleLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

std::string Hex4(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", unsigned(id));
    return text;
}

}  // namespace

TEST(UdevRule, OneUaccessLinePerVendorIdInLowerCaseHex) {
    struct Case {
        std::vector<uint16_t> ids;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x1FF7}, {R"(KERNEL=="hidraw*", ATTRS{idVendor}=="1ff7", TAG+="uaccess")"}},
        // Leading zeros kept: sysfs shows four digits.
        {{0x00AB, 0x4623},
         {R"(KERNEL=="hidraw*", ATTRS{idVendor}=="00ab", TAG+="uaccess")",
          R"(KERNEL=="hidraw*", ATTRS{idVendor}=="4623", TAG+="uaccess")"}},
    };
    for (const Case& c : cases) {
        const std::string text = UdevRules(c.ids);
        EXPECT_EQ(RuleLines(text), c.lines) << text;
        // Access through the seat only: no mode that opens the node to other users.
        EXPECT_EQ(text.find("MODE"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(UdevRule, TheBuiltFileHasALineForEveryAcceptedVendorIdAndNothingElse) {
    const std::string built = ReadRequiredFile(VIRESKAN_UDEV_RULE_FILE);
    EXPECT_EQ(built, UdevRules(protocol::kAcceptedVendorIds));
    const std::vector<std::string> lines = RuleLines(built);
    ASSERT_EQ(lines.size(), protocol::kAcceptedVendorIds.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" +
                                Hex4(protocol::kAcceptedVendorIds[i]) + "\", TAG+=\"uaccess\"");
    }
    // Sorts before the seat rules (73-seat-late.rules) that turn the uaccess tag into access.
    const std::string name = std::string(VIRESKAN_UDEV_RULE_FILE)
                                 .substr(std::string(VIRESKAN_UDEV_RULE_FILE).find_last_of('/') + 1);
    EXPECT_LT(name, std::string("73-seat-late.rules"));
}

TEST(UdevRule, TheReadmeNamesTheRuleFileAndListsNoVendorId) {
    const std::string readme = ReadRequiredFile(VIRESKAN_SOURCE_DIR "/README.md");
    EXPECT_NE(readme.find("70-vireskan.rules"), std::string::npos);
    EXPECT_EQ(readme.find("idVendor"), std::string::npos) << "a hand-typed rule is back in the README";
    for (const uint16_t id : protocol::kAcceptedVendorIds) {
        const std::regex idPattern("\\b(0x)?" + Hex4(id) + "\\b", std::regex::icase);
        EXPECT_FALSE(std::regex_search(readme, idPattern)) << Hex4(id) << " is listed in the README";
    }
}
