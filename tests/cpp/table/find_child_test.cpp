// find_child on hand-made tables: the search itself, and every reader check
// on tables broken in one record.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_invariants.h"
#include "support/tiny_table.h"
#include "table/suffix_table.h"

namespace domainsuffix {
namespace {

using testing::build_table;
using testing::check_invariants;
using testing::ICANN_EXCEPT;
using testing::ICANN_PLAIN;
using testing::ICANN_WILD;
using testing::node_named;
using testing::TinyTable;

// Top level, in byte order: aaa aero ck com commbank xn--p1ai za рф
const TinyTable &search_table()
{
    static const TinyTable table = build_table({
        {"aaa", ICANN_PLAIN},
        {"aero", ICANN_PLAIN},
        {"aircraft.aero", ICANN_PLAIN},
        {"air-traffic-control.aero", ICANN_PLAIN},
        {"air-surveillance.aero", ICANN_PLAIN},
        {"ck", ICANN_WILD},
        {"www.ck", ICANN_EXCEPT},
        {"commbank", ICANN_PLAIN},
        {"com", ICANN_PLAIN},
        {"рф", ICANN_PLAIN},
        {"xn--p1ai", ICANN_PLAIN},
        {"co.za", ICANN_PLAIN},
    });
    return table;
}

TEST(SearchTable, IsWellFormed)
{
    for (const testing::Violation &violation : check_invariants(search_table().view())) {
        ADD_FAILURE() << "invariant " << violation.invariant << ": " << violation.what;
    }
}

struct SearchCase {
    const char *parent; // dotted name, "" for the root
    std::string key;
    const char *found; // dotted name of the child, nullptr for none
};

void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << "'" << c.key << "' under '" << c.parent << "'";
}

class FindChildSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindChildSearch, FindsExactlyTheEqualLabel)
{
    const SearchCase &c = GetParam();
    SuffixTable table = search_table().view();
    std::int64_t parent = node_named(table, c.parent);
    ASSERT_GE(parent, 0);

    ChildLookup result = find_child(table, static_cast<std::uint32_t>(parent), c.key);

    EXPECT_FALSE(result.fault) << result.fault.text;
    EXPECT_EQ(result.child, c.found == nullptr ? NO_CHILD : node_named(table, c.found));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindChildSearch,
    ::testing::Values(
        // First, middle and last of eight children; ASCII sorts before non-ASCII.
        SearchCase{"", "aaa", "aaa"}, SearchCase{"", "com", "com"},
        SearchCase{"", "commbank", "commbank"}, SearchCase{"", "xn--p1ai", "xn--p1ai"},
        SearchCase{"", "рф", "рф"},
        // A key between two children, or a prefix of one, finds nothing.
        SearchCase{"", "comm", nullptr}, SearchCase{"", "c", nullptr},
        SearchCase{"", "co", nullptr}, SearchCase{"", "commbankx", nullptr},
        SearchCase{"", "р", nullptr},
        // Keys below and above every child; the empty key.
        SearchCase{"", "a", nullptr}, SearchCase{"", "\x01", nullptr}, SearchCase{"", "ф", nullptr},
        SearchCase{"", "\xff", nullptr}, SearchCase{"", "", nullptr},
        // Bytes are compared as written: no case folding, no ACE conversion.
        SearchCase{"", "COM", nullptr}, SearchCase{"", "РФ", nullptr},
        SearchCase{"", "xn--p1ai.", nullptr},
        // A hyphen sorts before letters.
        SearchCase{"aero", "air-surveillance", "air-surveillance.aero"},
        SearchCase{"aero", "air-traffic-control", "air-traffic-control.aero"},
        SearchCase{"aero", "aircraft", "aircraft.aero"}, SearchCase{"aero", "air", nullptr},
        SearchCase{"aero", "air-", nullptr},
        // A node with one child; a leaf; an intermediate node.
        SearchCase{"ck", "www", "www.ck"}, SearchCase{"ck", "ww", nullptr},
        SearchCase{"ck", "wwww", nullptr}, SearchCase{"ck", "a", nullptr},
        SearchCase{"ck", "", nullptr}, SearchCase{"aaa", "aaa", nullptr},
        SearchCase{"com", "", nullptr}, SearchCase{"za", "co", "co.za"},
        SearchCase{"za", "za", nullptr}));

// Every position among 1 to 40 siblings, and every gap between them, so that
// each halving path of the search is taken.
TEST(FindChildSearch, EveryPositionForEverySiblingCount)
{
    for (int count = 1; count <= 40; ++count) {
        std::vector<testing::TinyRule> rules;
        std::vector<std::string> labels;
        for (int k = 0; k < count; ++k) {
            labels.push_back("k" + std::to_string(10 + 2 * k)); // k10 k12 ... k88
        }
        for (const std::string &label : labels) {
            rules.push_back({label, ICANN_PLAIN});
        }
        TinyTable tiny = build_table(rules);
        SuffixTable table = tiny.view();
        for (int k = 0; k < count; ++k) {
            ChildLookup hit = find_child(table, 0, labels[k]);
            ASSERT_FALSE(hit.fault);
            EXPECT_EQ(hit.child, k + 1) << labels[k] << " among " << count;
            for (std::string miss :
                 {"k" + std::to_string(11 + 2 * k), labels[k] + "0", labels[k].substr(0, 2)}) {
                ChildLookup none = find_child(table, 0, miss);
                EXPECT_FALSE(none.fault);
                EXPECT_EQ(none.child, NO_CHILD) << miss << " among " << count;
            }
        }
        for (std::string miss : {"k", "k09", "a", "l", "k9"}) {
            EXPECT_EQ(find_child(table, 0, miss).child, NO_CHILD) << miss << " among " << count;
        }
    }
}

// Three top-level labels "com", "net", "рф" in a 10-byte LABEL_BYTES; the
// records below are spoiled one at a time.
TinyTable three_labels()
{
    return TinyTable(
        {{0, 3, 0, 0}, {3, 0, ICANN_PLAIN, 0}, {3, 0, ICANN_PLAIN, 0}, {3, 0, ICANN_PLAIN, 0}},
        {{0, 3, 1}, {3, 6, 2}, {6, 10, 3}}, "comnet\xD1\x80\xD1\x84");
}

TEST(BrokenTables, TheUnspoiledTableAnswers)
{
    TinyTable tiny = three_labels();
    for (auto [key, child] : {std::pair{"com", 1}, std::pair{"net", 2}, std::pair{"рф", 3}}) {
        ChildLookup found = find_child(tiny.view(), 0, key);
        EXPECT_FALSE(found.fault) << key;
        EXPECT_EQ(found.child, child) << key;
    }
}

// A leaf reads no edge, so a leaf whose first_edge points anywhere still
// answers none without a fault.
TEST(BrokenTables, LeafReadsNoEdge)
{
    TinyTable tiny = three_labels();
    tiny.node(1).first_edge = 0xFFFFFFFFu;
    ChildLookup found = find_child(tiny.view(), 1, "com");
    EXPECT_FALSE(found.fault);
    EXPECT_EQ(found.child, NO_CHILD);
}

struct BrokenCase {
    const char *what;
    void (*spoil)(TinyTable &);
    std::uint32_t node;
    const char *key; // a key whose search reaches the spoiled record
};

void PrintTo(const BrokenCase &c, std::ostream *out)
{
    *out << c.what;
}

class FindChildFault : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(FindChildFault, ReportsAFaultInsteadOfAnAnswer)
{
    const BrokenCase &c = GetParam();
    TinyTable tiny = three_labels();
    c.spoil(tiny);

    ChildLookup found = find_child(tiny.view(), c.node, c.key);

    EXPECT_TRUE(found.fault) << "child " << found.child;
    EXPECT_NE(found.fault.text, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindChildFault,
    ::testing::Values(
        // Child range beyond SUFFIX_EDGES, also where a 32-bit sum would wrap.
        BrokenCase{"edge_count past the end", [](TinyTable &t) { t.node(0).edge_count = 4; }, 0,
                   "com"},
        BrokenCase{"first_edge past the end",
                   [](TinyTable &t) {
                       t.node(1) = SuffixNode{1, 3, ICANN_PLAIN, 0};
                   },
                   1, "net"},
        BrokenCase{"first_edge + edge_count wraps in 32 bits",
                   [](TinyTable &t) { t.node(0).first_edge = 0xFFFFFFFFu; }, 0, "com"},
        // Label spans.
        BrokenCase{"label_start after label_end", [](TinyTable &t) { t.edge(1).label_start = 7; },
                   0, "net"},
        BrokenCase{"label_end one past LABEL_BYTES", [](TinyTable &t) { t.edge(2).label_end = 11; },
                   0, "рф"},
        BrokenCase{"span wholly past LABEL_BYTES",
                   [](TinyTable &t) {
                       t.edge(1) = SuffixEdge{100, 103, 2};
                   },
                   0, "net"},
        BrokenCase{"label_start inside a UTF-8 character",
                   [](TinyTable &t) { t.edge(2).label_start = 7; }, 0, "рф"},
        BrokenCase{"label_end inside a UTF-8 character",
                   [](TinyTable &t) { t.edge(2).label_end = 9; }, 0, "рф"},
        BrokenCase{"a spoiled label on the search path, not the answer",
                   [](TinyTable &t) { t.edge(1).label_end = 11; }, 0, "рф"},
        // Child and node indices.
        BrokenCase{"child equal to the node count", [](TinyTable &t) { t.edge(1).child = 4; }, 0,
                   "net"},
        BrokenCase{"child at the field maximum", [](TinyTable &t) { t.edge(1).child = INT32_MAX; },
                   0, "net"},
        BrokenCase{"node index equal to the node count", [](TinyTable &) {}, 4, "com"},
        BrokenCase{"node index at the field maximum", [](TinyTable &) {}, 0xFFFFFFFFu, "com"}));

// A negative child is no fault: the label simply leads nowhere.
TEST(BrokenTables, NegativeChildFindsNothing)
{
    for (std::int32_t child : {-1, INT32_MIN}) {
        TinyTable tiny = three_labels();
        tiny.edge(1).child = child;
        ChildLookup found = find_child(tiny.view(), 0, "net");
        EXPECT_FALSE(found.fault) << child;
        EXPECT_EQ(found.child, NO_CHILD) << child;
        EXPECT_EQ(find_child(tiny.view(), 0, "com").child, 1) << child;
    }
}

} // namespace
} // namespace domainsuffix
