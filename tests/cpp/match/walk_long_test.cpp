// Names longer than 64 bytes have no dot bits: the walk reads the labels that
// lie in their last 64 bytes by the dots found there, and the answers are cut
// from the right by the same dots. Both must give what the text walk and the
// cut from the left give, wherever the window's first label falls: rules that
// go on past it, a last label of 64 bytes or more, a window that starts in
// the first eight bytes, and long names that are not ASCII.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/cut.h"
#include "lookup/match.h"
#include "match/walk_agreement.h"
#include "support/tiny_table.h"
#include "table/builtin_table.h"
#include "builder/path_index.h"

namespace domainsuffix {
namespace {

void expect_long_walk_agrees(const std::string &text,
                             const SuffixTable &table = builtin_suffix_table())
{
    PreparedDomain domain;
    if (prepare_domain(text, domain) != Preparation::ready) {
        return;
    }
    testing::expect_walks_agree(table, table, domain, text);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    for (const std::string_view source : {domain.lowered(), domain.verbatim()}) {
        for (std::uint64_t k = 0; k <= domain.label_count() + 1; ++k) {
            ASSERT_EQ(skip_labels(domain, source, k), skip_labels(source, k))
                << text << " k " << k;
        }
    }
}

// Rules of the list that a window can hold whole, with labels in front of
// them of every length, so that the window's first label is a listed one,
// an unlisted one, or cut off.
TEST(LongNames, WalkAndCutAgreeWithTheTextWalk)
{
    const std::vector<std::string> suffixes = {
        "com",
        "co.uk",
        "s3.dualstack.ap-northeast-1.amazonaws.com",
        "city.kawasaki.jp",
        "www.ck",
        "example.ck",
        "xn--p1ai",
        "\xd1\x80\xd1\x84",                               // рф
        "s3-website.dualstack.ap-southeast-1.amazonaws.com", // 49 bytes: rules fill the window
        "notlisted",
    };
    const std::vector<std::string> fronts = {"a", "www", "Mail", std::string(20, 'x'),
                                             std::string(63, 'y'), "\xc3\x89t\xc3\xa9",
                                             "\xc4\xb0stanbul"};
    for (const std::string &suffix : suffixes) {
        for (const std::string &first : fronts) {
            for (const std::string &second : fronts) {
                std::string text = first + "." + second + "." + suffix;
                // Pad in front, a label at a time, from just over 64 bytes to several hundred.
                for (int step = 0; step < 12; ++step) {
                    if (text.size() > 64) {
                        expect_long_walk_agrees(text);
                        expect_long_walk_agrees(text + ".");
                    }
                    text = std::string(1 + step * 5 % 17, 'p') + "." + text;
                }
            }
        }
    }
}

TEST(LongNames, EdgesOfTheWindow)
{
    const std::string rule = "s3-website.dualstack.ap-southeast-1.amazonaws.com";
    const std::vector<std::string> texts = {
        // The last label alone fills the last 64 bytes: no dot there.
        "www.example." + std::string(64, 'z'),
        "www.example." + std::string(70, 'z'),
        // The window's first label starts in the first eight bytes of the text.
        "abc." + std::string(61, 'q') + ".com",
        "a." + std::string(63, 'q'),
        "ab.cd." + std::string(59, 'q'),
        // Every label in the window is part of one rule, so the walk goes past it.
        std::string(30, 'h') + "." + std::string(15, 'g') + "." + rule,
        std::string(14, 'g') + "." + rule,
        std::string(15, 'g') + "." + rule,
        std::string(16, 'g') + "." + rule,
        // Upper case and a lowering of another length before the window.
        std::string(50, 'G') + ".\xc4\xb0" + std::string(20, 'X') + ".Example.CO.UK",
    };
    for (const std::string &text : texts) {
        expect_long_walk_agrees(text);
    }
}

TEST(LongNames, RandomLongNames)
{
    std::mt19937 random(20261219);
    const std::vector<std::string> labels = {"com", "uk", "co", "jp", "kawasaki", "city",
                                             "amazonaws", "s3", "ck", "www", "no", "xn--p1ai",
                                             "Example", "\xc3\xa9t\xc3\xa9", "a", "bb"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = labels[random() % labels.size()];
        const std::size_t target = 65 + random() % 200;
        while (text.size() < target) {
            std::string label = labels[random() % labels.size()];
            if (random() % 4 == 0) {
                label = std::string(1 + random() % 40, static_cast<char>('a' + random() % 26));
            }
            text = label + "." + text;
        }
        expect_long_walk_agrees(text);
    }
}

// A rule that goes on past the 64 bytes at the end: the window's labels all
// match, and the label before them decides.
TEST(LongNames, RulesLongerThanTheWindow)
{
    const std::string b(30, 'b');
    const std::string a(30, 'a');
    const testing::TinyTable tiny = testing::build_table({
        {"tld", testing::ICANN_PLAIN},
        {b + ".tld", testing::PRIVATE_PLAIN},
        {a + "." + b + ".tld", testing::PRIVATE_PLAIN},
        {"c." + a + "." + b + ".tld", testing::ICANN_EXCEPT},
    });
    SuffixTable table = tiny.view();
    // The window is walked through the path arrays.
    const table_gen::PathArrays path = table_gen::build_path_arrays(table);
    table.path_index = path.index;
    table.path_edges = path.edges;
    table.path_heads = path.heads;
    for (const std::string &text :
         {"x." + a + "." + b + ".tld", "www.x." + a + "." + b + ".tld", "c." + a + "." + b + ".tld",
          "x.c." + a + "." + b + ".tld", std::string(40, 'y') + "." + a + "." + b + ".tld"}) {
        ASSERT_GT(text.size(), 64u);
        expect_long_walk_agrees(text, table);
    }
    PreparedDomain domain;
    ASSERT_EQ(prepare_domain("x." + a + "." + b + ".tld", domain), Preparation::ready);
    EXPECT_EQ(match_suffix(table, domain, true, false).count, 3u);
}

} // namespace
} // namespace domainsuffix
