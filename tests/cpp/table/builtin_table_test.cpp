// The table compiled from the list of this build: its figures, the names the
// reader must find, every invariant over the whole table, and agreement with
// an independent reading of the list file.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pinned_list.h"
#include "support/suffix_list.h"
#include "support/table_invariants.h"
#include "support/tiny_table.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

using testing::node_named;

// Examines the compiled-in table from several sides: exact figures, chosen names with their flags,
// sibling order, searches that must hit or miss, and comparisons over the whole table. node_named
// leads from a name to a node through find_child, while label and child_labels lead from edges
// back to text. The last tests set the table against the invariants, the list file and a linear
// scan. SetUp skips a test when the checksum is not the pinned one, so the figures here and that
// constant have to change together.
class BuiltinTable : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture first, so table is already filled here. A skip in SetUp
    // also keeps the test body from running, in BuiltinNode as well, which inherits this.
    void SetUp() override
    {
        if (table.checksum != testing_support::PINNED_LIST_CHECKSUM) {
            GTEST_SKIP() << "figures are for the list " << testing_support::PINNED_LIST_CHECKSUM;
        }
    }

    // Returns a view into label_bytes, not a copy; edge must be below edges.size().
    std::string_view label(std::size_t edge) const
    {
        const SuffixEdge &e = table.edges[edge];
        return table.label_bytes.substr(e.label_start, e.label_end - e.label_start);
    }

    // Labels of a node's children in stored order.
    std::vector<std::string> child_labels(std::string_view name) const
    {
        std::int64_t node = node_named(table, name);
        std::vector<std::string> labels;
        // An absent name yields an empty vector, the same as a leaf, rather than a negative index
        // into nodes.
        if (node < 0) {
            return labels;
        }
        const SuffixNode &n = table.nodes[static_cast<std::size_t>(node)];
        for (std::size_t k = n.first_edge; k < std::size_t{n.first_edge} + n.edge_count; ++k) {
            labels.emplace_back(label(k));
        }
        return labels;
    }

    SuffixTable table = builtin_suffix_table();
};

// The figures depend on each other: 11102 edges are one fewer than the nodes, and 11103 * 8 +
// 11102 * 12 + 53051 = 275099. Padding added to a node or an edge record would therefore fail the
// last check even if the counts stayed the same.
TEST_F(BuiltinTable, Sizes)
{
    EXPECT_EQ(table.nodes.size(), 11103u);
    EXPECT_EQ(table.edges.size(), 11102u);
    EXPECT_EQ(table.label_bytes.size(), 53051u);
    EXPECT_EQ(table.nodes[0].edge_count, 1609u);
    EXPECT_EQ(table.nodes.size_bytes() + table.edges.size_bytes() + table.label_bytes.size(),
              275099u);
}

TEST_F(BuiltinTable, ChecksumIsSixtyFourLowercaseHexDigits)
{
    // The length comes first because an empty checksum would pass the digit test below.
    ASSERT_EQ(table.checksum.size(), 64u);
    EXPECT_EQ(table.checksum.find_first_not_of("0123456789abcdef"), std::string_view::npos)
        << table.checksum;
}

TEST_F(BuiltinTable, DistinctLabelTextsAndUnsharedSize)
{
    // string_view compares by content, so a text stored at two places would still count once here.
    // Sharing saves 73942 - 53051 = 20891 bytes.
    std::set<std::string_view> texts;
    std::size_t unshared = 0;
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        texts.insert(label(k));
        unshared += label(k).size();
    }
    EXPECT_EQ(texts.size(), 7235u);
    EXPECT_EQ(unshared, 73942u);
}

TEST_F(BuiltinTable, FlagHistogram)
{
    std::map<int, int> histogram;
    for (const SuffixNode &node : table.nodes) {
        ++histogram[node.flags];
    }
    // The counts add up to 11103, the root being among the 405 with flags 0. Comparing whole maps
    // also fails on a flag value that is not listed, such as 11.
    std::map<int, int> expected{{0, 405}, {1, 3038}, {2, 265}, {9, 7371}, {18, 16}, {36, 8}};
    EXPECT_EQ(histogram, expected);
}

TEST_F(BuiltinTable, WidestNodes)
{
    std::vector<std::string> names = testing::node_names(table);
    std::vector<std::pair<int, std::string>> widths;
    for (std::size_t n = 0; n < table.nodes.size(); ++n) {
        widths.emplace_back(table.nodes[n].edge_count, names[n]);
    }
    std::sort(widths.begin(), widths.end(), std::greater<>());
    // Keeps a sixth entry so that the last check can show fifth place is not a tie, which the sort
    // would settle by name.
    widths.resize(6);
    std::vector<std::pair<int, std::string>> top5(widths.begin(), widths.begin() + 5);
    std::vector<std::pair<int, std::string>> expected{
        {1609, ""}, {900, "no"}, {453, "com"}, {437, "it"}, {305, "jp"}};
    EXPECT_EQ(top5, expected);
    EXPECT_LT(widths[5].first, 305);
}

TEST_F(BuiltinTable, DepthLabelLengthsAndBothForms)
{
    std::vector<std::string> names = testing::node_names(table);
    std::size_t deepest = 0;
    std::size_t unicode_names = 0;
    std::size_t ace_names = 0;
    for (const std::string &name : names) {
        if (name.empty()) {
            continue;
        }
        std::vector<std::string> labels = testing::split_labels(name);
        deepest = std::max(deepest, labels.size());
        unicode_names += testing::is_ascii(name) ? 0 : 1;
        // Adds one per name, however many of its labels are ACE: "xn--90amc.xn--p1acf" counts
        // once. The total equals unicode_names because each Unicode name is paired with one ACE
        // name.
        ace_names += std::any_of(labels.begin(), labels.end(),
                                 [](const std::string &l) { return l.starts_with("xn--"); });
    }
    EXPECT_EQ(deepest, 6u);
    EXPECT_EQ(unicode_names, 461u);
    EXPECT_EQ(ace_names, 461u);

    std::size_t longest_bytes = 0;
    std::size_t its_characters = 0;
    std::size_t longest_characters = 0;
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        std::size_t characters = testing::decode_utf8(label(k)).size();
        // Bytes and characters are tracked apart because different labels win: the longest in
        // bytes has 33 for 11 characters, while another label reaches 31 characters. The strict
        // comparison keeps the first of equally long labels.
        if (label(k).size() > longest_bytes) {
            longest_bytes = label(k).size();
            its_characters = characters;
        }
        longest_characters = std::max(longest_characters, characters);
    }
    EXPECT_EQ(longest_bytes, 33u);
    EXPECT_EQ(its_characters, 11u);
    EXPECT_EQ(longest_characters, 31u);
}

TEST_F(BuiltinTable, LabelsUseLowercaseLettersDigitsHyphenOrNonAscii)
{
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        for (char c : label(k)) {
            // Bytes of multi-byte characters are let through one by one; the cast is needed where
            // char is signed and they would be negative.
            bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           static_cast<unsigned char>(c) >= 0x80;
            ASSERT_TRUE(allowed) << "edge " << k << " '" << label(k) << "'";
        }
    }
}

// Node 1 is the first leaf; the last node is a leaf too; both read no edge.
TEST_F(BuiltinTable, FirstAndLastNodes)
{
    EXPECT_EQ(label(0), "aaa");
    EXPECT_EQ(node_named(table, "aaa"), 1);
    // The root's children take edges 0 to 1608, so the range of node 1 starts at 1609 although it
    // is empty.
    EXPECT_EQ(table.nodes[1].first_edge, 1609u);
    EXPECT_EQ(table.nodes[1].edge_count, 0u);
    const SuffixNode &last = table.nodes.back();
    // The last range starts one past the final edge, so a search that read an edge before looking
    // at the count would leave the array.
    EXPECT_EQ(last.first_edge, table.edges.size());
    EXPECT_EQ(last.edge_count, 0u);
    for (std::uint32_t leaf : {std::uint32_t{1}, std::uint32_t(table.nodes.size() - 1)}) {
        ChildLookup found = find_child(table, leaf, "aaa");
        EXPECT_FALSE(found.fault);
        EXPECT_EQ(found.child, NO_CHILD);
    }
}

TEST_F(BuiltinTable, SharedLabelSpans)
{
    std::set<std::pair<std::uint32_t, std::uint32_t>> org_spans;
    std::size_t org_edges = 0;
    for (const SuffixEdge &edge : table.edges) {
        if (table.label_bytes.substr(edge.label_start, edge.label_end - edge.label_start) ==
            "org") {
            ++org_edges;
            org_spans.emplace(edge.label_start, edge.label_end);
        }
    }
    EXPECT_EQ(org_edges, 160u);
    EXPECT_EQ(org_spans.size(), 1u);

    auto span_of = [this](std::string_view name) {
        std::int64_t node = node_named(table, name);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a lambda that
        // returns a value. The fallback to edge 0 keeps the index valid after the failure is
        // recorded.
        EXPECT_GT(node, 0) << name;
        // Edge k leads to node k + 1, so the edge into a node is found at node - 1.
        const SuffixEdge &edge = table.edges[static_cast<std::size_t>(node > 0 ? node - 1 : 0)];
        return std::pair{edge.label_start, edge.label_end};
    };
    EXPECT_EQ(span_of("city.kawasaki.jp"), span_of("city"));
    EXPECT_EQ(span_of("co.uk"), span_of("co"));
    EXPECT_EQ(span_of("co.za"), span_of("co"));
}

// The root is numbered first and its labels are all different, so their texts are written one
// after another before a deeper label can add bytes.
TEST_F(BuiltinTable, LabelBytesBeginWithTheTopLevelLabelsInOrder)
{
    std::string top_level;
    for (std::size_t k = 0; k < table.nodes[0].edge_count; ++k) {
        top_level += label(k);
    }
    EXPECT_TRUE(table.label_bytes.starts_with(top_level));
}

struct NamedNode {
    const char *name;
    int flags;
    int children; // -1: not checked
};

// GoogleTest finds this overload through the argument's namespace and prints the name for a case
// instead of the raw bytes of the struct.
void PrintTo(const NamedNode &c, std::ostream *out)
{
    *out << c.name;
}

class BuiltinNode : public BuiltinTable, public ::testing::WithParamInterface<NamedNode> {};

TEST_P(BuiltinNode, HasItsFlagsAndChildren)
{
    const NamedNode &c = GetParam();
    std::int64_t node = node_named(table, c.name);
    // 0 is the root and NO_CHILD is negative, so a name that was found is above 0; the assertion
    // stops before the index is used.
    ASSERT_GT(node, 0) << c.name << " not found";
    const SuffixNode &n = table.nodes[static_cast<std::size_t>(node)];
    EXPECT_EQ(n.flags, c.flags);
    if (c.children >= 0) {
        EXPECT_EQ(n.edge_count, c.children);
    }
}

// The flags are 9, 18 and 36 for plain, wildcard and exception rules of the ICANN section, and 1
// and 2 for private plain and wildcard rules. 0 marks a name that longer ones pass through:
// "her.name" is there for "forgot.her.name".
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinNode,
    ::testing::Values(
        // Wildcards with exceptions below them.
        NamedNode{"ck", 18, 1}, NamedNode{"www.ck", 36, 0}, NamedNode{"kawasaki.jp", 18, 1},
        NamedNode{"city.kawasaki.jp", 36, 0}, NamedNode{"jp", 9, 305}, NamedNode{"er", 18, 0},
        NamedNode{"sch.uk", 18, 0},
        // Intermediate nodes.
        NamedNode{"za", 0, -1}, NamedNode{"co.za", 9, -1}, NamedNode{"name", 9, -1},
        NamedNode{"her.name", 0, 1}, NamedNode{"forgot.her.name", 1, 0},
        // The private section.
        NamedNode{"org", 9, -1}, NamedNode{"eu.org", 1, 52}, NamedNode{"stg.dev", 2, 0},
        NamedNode{"futurecms.at", 2, 2}, NamedNode{"ex.futurecms.at", 2, 0},
        NamedNode{"in.futurecms.at", 2, 0},
        // Both forms of internationalised names.
        NamedNode{"рф", 9, 0}, NamedNode{"xn--p1ai", 9, 0}, NamedNode{"рус", 9, -1},
        NamedNode{"xn--p1acf", 9, -1}, NamedNode{"биз.рус", 1, 0},
        NamedNode{"xn--90amc.xn--p1acf", 1, 0}, NamedNode{"møre-og-romsdal.no", 0, 2},
        NamedNode{"xn--mre-og-romsdal-qqb.no", 0, 2}));

TEST_F(BuiltinTable, SectionViews)
{
    auto icann_view = [this](std::string_view name) {
        std::int64_t node = node_named(table, name);
        EXPECT_GT(node, 0) << name;
        // With true, the view keeps what the ICANN section says: flags 9 give RULE, while the
        // private 1 of "forgot.her.name" gives 0. After a failed search the root's flags are used,
        // so the index stays valid.
        return section_view(table.nodes[static_cast<std::size_t>(node > 0 ? node : 0)].flags, true);
    };
    EXPECT_EQ(icann_view("forgot.her.name"), 0);
    EXPECT_EQ(icann_view("org"), RULE);
    EXPECT_EQ(icann_view("ck"), WILDCARD);
    EXPECT_EQ(icann_view("www.ck"), EXCEPTION);
    std::int64_t eu = node_named(table, "eu.org");
    ASSERT_GT(eu, 0);
    const SuffixNode &n = table.nodes[static_cast<std::size_t>(eu)];
    // "eu.org" is private and so are its children: each is a plain rule in the full flags and
    // vanishes in the ICANN view.
    for (std::size_t k = n.first_edge; k < std::size_t{n.first_edge} + n.edge_count; ++k) {
        std::uint8_t flags = table.nodes[static_cast<std::size_t>(table.edges[k].child)].flags;
        EXPECT_EQ(flags, RULE) << label(k);
        EXPECT_EQ(section_view(flags, true), 0) << label(k);
    }
}

TEST_F(BuiltinTable, NamesAbsentInMixedForm)
{
    // Twins exist as whole names: "биз" hangs under "рус" and "xn--90amc" under "xn--p1acf", with
    // no edge across the two forms.
    EXPECT_EQ(node_named(table, "биз.xn--p1acf"), NO_CHILD);
    EXPECT_EQ(node_named(table, "xn--90amc.рус"), NO_CHILD);
    std::int64_t ace = node_named(table, "xn--p1acf");
    ASSERT_GT(ace, 0);
    // Asks find_child directly because node_named returns NO_CHILD for a fault as well as for an
    // absent name.
    ChildLookup found = find_child(table, static_cast<std::uint32_t>(ace), "биз");
    EXPECT_FALSE(found.fault);
    EXPECT_EQ(found.child, NO_CHILD);
}

// Each form's siblings follow that form's own bytes.
TEST_F(BuiltinTable, SiblingOrder)
{
    EXPECT_EQ(child_labels("møre-og-romsdal.no"), (std::vector<std::string>{"herøy", "sande"}));
    // The order turns round between the forms: "herøy" comes before "sande", but its ACE form
    // starts with 'x' and comes after it.
    EXPECT_EQ(child_labels("xn--mre-og-romsdal-qqb.no"),
              (std::vector<std::string>{"sande", "xn--hery-ira"}));
    std::vector<std::string> aero = child_labels("aero");
    auto at = [&aero](std::string_view label) {
        return std::find(aero.begin(), aero.end(), label) - aero.begin();
    };
    // at gives aero.size() for a missing label, so this bound together with the two comparisons
    // below proves that all three are present. "air-" sorts before "airc" because '-' is 0x2D and
    // 'c' is 0x63.
    ASSERT_LT(at("aircraft"), static_cast<std::ptrdiff_t>(aero.size()));
    EXPECT_LT(at("air-surveillance"), at("air-traffic-control"));
    EXPECT_LT(at("air-traffic-control"), at("aircraft"));
}

TEST_F(BuiltinTable, RootSearchForPrefixesAndNeighbours)
{
    EXPECT_GT(find_child(table, 0, "com").child, 0);
    EXPECT_GT(find_child(table, 0, "commbank").child, 0);
    // "comm" lies between the stored "com" and "commbank", so a match on a mere prefix would show.
    // "COM" has to miss because the key is compared as given, and "\xff" sorts after all labels
    // only when bytes are unsigned.
    for (const char *miss : {"comm", "c", "", "COM", "zzzzzz", "\xff"}) {
        ChildLookup found = find_child(table, 0, miss);
        EXPECT_FALSE(found.fault) << miss;
        EXPECT_EQ(found.child, NO_CHILD) << miss;
    }
    std::int64_t ck = node_named(table, "ck");
    ASSERT_GT(ck, 0);
    // "ck" has the single child "www"; these keys fall on both sides of it, two of them differing
    // from it in length alone.
    for (const char *miss : {"a", "ww", "wwww", "zzz"}) {
        EXPECT_EQ(find_child(table, static_cast<std::uint32_t>(ck), miss).child, NO_CHILD) << miss;
    }
}

TEST_F(BuiltinTable, EmptyKeyFindsNothingUnderAnyNode)
{
    // Covers leaves as well as inner nodes. The empty key sorts before all labels, which drives
    // the search to the lower end of each range.
    for (std::uint32_t n = 0; n < table.nodes.size(); ++n) {
        ChildLookup found = find_child(table, n, "");
        ASSERT_FALSE(found.fault) << n;
        ASSERT_EQ(found.child, NO_CHILD) << n;
    }
}

TEST_F(BuiltinTable, SatisfiesEveryInvariant)
{
    std::vector<testing::Violation> violations = testing::check_invariants(table);
    // Prints at most 20 messages, as one shifted record can upset many nodes; the size check below
    // still gives the full count.
    for (std::size_t k = 0; k < violations.size() && k < 20; ++k) {
        ADD_FAILURE() << "invariant " << violations[k].invariant << ": " << violations[k].what;
    }
    EXPECT_EQ(violations.size(), 0u);
}

// The table holds exactly the names of the list file, each with the bits of
// the rules that name it.
TEST_F(BuiltinTable, HoldsExactlyTheNamesOfTheListFile)
{
    std::map<std::string, std::uint8_t> expected =
        testing::list_names(testing::read_list_rules(DOMAINSUFFIX_LIST_FILE));
    std::vector<std::string> names = testing::node_names(table);
    std::map<std::string, std::uint8_t> actual;
    for (std::size_t n = 1; n < names.size(); ++n) {
        actual.emplace(names[n], table.nodes[n].flags);
    }
    // emplace keeps the first of two equal names, so a repeated name leaves the map smaller than
    // the number of nodes without the root.
    EXPECT_EQ(actual.size(), names.size() - 1) << "a name occurs twice";
    // Shared by both loops, so missing, differing and surplus names together print at most 20
    // messages. The test has already failed by the time the limit is reached.
    std::size_t reported = 0;
    for (const auto &[name, flags] : expected) {
        auto found = actual.find(name);
        if (found == actual.end() || found->second != flags) {
            if (++reported <= 20) {
                // -1 stands for a name the table lacks, which no flag byte can be confused with.
                ADD_FAILURE() << "'" << name << "' flags " << int{flags} << ", table has "
                              << (found == actual.end() ? -1 : int{found->second});
            }
        }
    }
    for (const auto &[name, flags] : actual) {
        if (expected.find(name) == expected.end() && ++reported <= 20) {
            ADD_FAILURE() << "'" << name << "' is not in the list";
        }
    }
}

// find_child against a linear scan of the node's children, for every edge
// of the table and keys just beside each label.
TEST_F(BuiltinTable, FindChildAgreesWithALinearScan)
{
    // Both returns must have the same type for the lambda to compile, hence the widening of the
    // 32-bit child.
    auto scan = [this](const SuffixNode &node, std::string_view key) {
        for (std::size_t k = node.first_edge; k < std::size_t{node.first_edge} + node.edge_count;
             ++k) {
            if (label(k) == key) {
                return std::int64_t{table.edges[k].child};
            }
        }
        return NO_CHILD;
    };
    for (std::uint32_t n = 0; n < table.nodes.size(); ++n) {
        const SuffixNode &node = table.nodes[n];
        for (std::size_t k = node.first_edge; k < std::size_t{node.first_edge} + node.edge_count;
             ++k) {
            std::string text(label(k));
            std::string bumped = text;
            // Raises the last byte by one, so "com" becomes "con". back() needs a non-empty label,
            // which invariant 5 demands.
            bumped.back() = static_cast<char>(bumped.back() + 1);
            // For "com" the keys are "com", "com-", "coma", "co" and "con". Some of these may be
            // siblings themselves, so the expected result comes from the scan and is not assumed
            // to be a miss. A label of one byte makes the shortened key empty.
            for (const std::string &key :
                 {text, text + "-", text + "a", text.substr(0, text.size() - 1), bumped}) {
                ChildLookup found = find_child(table, n, key);
                ASSERT_FALSE(found.fault) << n << " '" << key << "'";
                ASSERT_EQ(found.child, scan(node, key)) << n << " '" << key << "'";
            }
        }
    }
}

} // namespace
} // namespace domainsuffix
