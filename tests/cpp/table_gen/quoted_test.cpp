// List text quoted in messages: one readable line, whatever the list holds.
// Which characters are shown as escapes is held against the UCD files of the
// tree, over every code point.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/list_text.h"
#include "test_support.h"

namespace {

// table_gen::quoted is named in full: std::quoted is found too.
using table_gen::QUOTED_WIDTH;

std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string repeated(std::string_view text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

struct QuotedCase {
    const char *name;
    std::string text;
    std::string shown;
};

class Quoted : public testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, Shows)
{
    EXPECT_EQ(table_gen::quoted(GetParam().text), GetParam().shown);
}

const std::string A80 = repeated("a", QUOTED_WIDTH);

INSTANTIATE_TEST_SUITE_P(
    Cases, Quoted,
    testing::Values(
        // Escapes: ASCII controls as \xNN, the rest by code point.
        QuotedCase{"plain", "co.uk", "'co.uk'"},
        QuotedCase{"non_ascii_shown", "møre.рф", "'møre.рф'"},
        QuotedCase{"tab_and_del", "a\tb\x7F", "'a\\x09b\\x7F'"},
        QuotedCase{"byte_order_mark", "\xEF\xBB\xBF//", "'\\uFEFF//'"},
        QuotedCase{"bidi_override", "a\xE2\x80\xAE" "b", "'a\\u202Eb'"},
        QuotedCase{"tag_character", "a\xF3\xA0\x80\x81", "'a\\U000E0001'"},
        QuotedCase{"invalid_byte", "a\xFF" "b", "'a\\xFFb'"},
        // The cut: at the width, counted in characters shown (an escape at its
        // length), never inside a character or an escape.
        QuotedCase{"exactly_the_width", A80, "'" + A80 + "'"},
        QuotedCase{"one_more", A80 + "b", "'" + A80 + "'\u2026 (81 bytes)"},
        QuotedCase{"wide_characters_count_once", repeated("\u0436", QUOTED_WIDTH + 1),
                   "'" + repeated("\u0436", QUOTED_WIDTH) + "'\u2026 (162 bytes)"},
        QuotedCase{"escape_not_split", A80.substr(3) + "\xEF\xBB\xBF",
                   "'" + A80.substr(3) + "'\u2026 (80 bytes)"},
        QuotedCase{"escape_that_fits", A80.substr(6) + "\xEF\xBB\xBF",
                   "'" + A80.substr(6) + "\\uFEFF'"}),
    [](const auto &info) { return std::string(info.param.name); });

// A 100 KB label with a fault at its end: the message still fits a line.
TEST(QuotedMessages, LongRuleIsCut)
{
    const std::string label(100'000, 'a');
    const std::optional<table_gen::ListError> error =
        table_gen_test::error_of(table_gen_test::list_text(label + "_\n"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "rule '" + A80 +
                                  "'\u2026 (100,001 bytes): '_' cannot stand in a label; labels "
                                  "hold letters, digits, hyphens and non-ASCII characters");
}

// The UCD's word on every code point: general category, and whether it is
// default-ignorable.
struct Ucd {
    std::vector<std::string> category = std::vector<std::string>(0x110000, "Cn");
    std::vector<bool> ignorable = std::vector<bool>(0x110000, false);
};

Ucd read_ucd()
{
    const std::string dir = std::string(DOMAINSUFFIX_SOURCE_DIR) + "/tools/case_gen/ucd-17.0.0/";
    Ucd ucd;
    std::ifstream data(dir + "UnicodeData.txt");
    std::string line;
    std::uint32_t range_first = 0;
    while (std::getline(data, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ';');) {
            fields.push_back(field);
        }
        if (fields.size() < 3) {
            continue;
        }
        const auto cp = static_cast<std::uint32_t>(std::stoul(fields[0], nullptr, 16));
        if (fields[1].ends_with(", First>")) {
            range_first = cp;
            continue;
        }
        const std::uint32_t first = fields[1].ends_with(", Last>") ? range_first : cp;
        for (std::uint32_t c = first; c <= cp; ++c) {
            ucd.category[c] = fields[2];
        }
    }
    std::ifstream derived(dir + "DerivedCoreProperties.txt");
    while (std::getline(derived, line)) {
        if (line.find("; Default_Ignorable_Code_Point") == std::string::npos || line[0] == '#') {
            continue;
        }
        const std::size_t dots = line.find("..");
        const auto first = static_cast<std::uint32_t>(std::stoul(line, nullptr, 16));
        const std::uint32_t last =
            dots != std::string::npos && dots < line.find(';')
                ? static_cast<std::uint32_t>(std::stoul(line.substr(dots + 2), nullptr, 16))
                : first;
        for (std::uint32_t c = first; c <= last; ++c) {
            ucd.ignorable[c] = true;
        }
    }
    return ucd;
}

// Escaped: controls, format characters, separators but the space, default-
// ignorable code points and noncharacters. Shown as themselves: letters,
// marks, numbers, punctuation, symbols and the space. (Unassigned and
// private-use code points may go either way.)
TEST(QuotedMessages, EscapesExactlyTheInvisibleCharactersOfTheUcd)
{
    const Ucd ucd = read_ucd();
    ASSERT_EQ(ucd.category['A'], "Lu");
    ASSERT_TRUE(ucd.ignorable[0xFEFF]);
    std::size_t wrong = 0;
    std::string report;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string &category = ucd.category[c];
        const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
        const bool invisible = ucd.ignorable[c] || noncharacter || category == "Cc" ||
                               category == "Cf" || category == "Zl" || category == "Zp" ||
                               (category == "Zs" && c != ' ');
        const bool visible = !invisible && category != "Cn" && category != "Co";
        const std::string shown = table_gen::quoted(utf8(c));
        const bool escaped = shown.starts_with("'\\");
        if ((invisible && !escaped) || (visible && shown != "'" + utf8(c) + "'")) {
            if (++wrong <= 10) {
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
                report += std::string("  ") + name + " (" + category + ") shown as " + shown + "\n";
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << report;
}

} // namespace
