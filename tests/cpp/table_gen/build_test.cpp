// The generator on small lists: which nodes exist with which flags, sibling
// order, label packing, and independence from rule order and presentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "builder/punycode.h"
#include "builder/utf8.h"
#include "test_support.h"

namespace {

using domainsuffix::SuffixEdge;
using domainsuffix::SuffixNode;
using table_gen_test::generate;
using table_gen_test::list_text;
using table_gen_test::node_named;

// The cases of the published list, cut down to the rules they need.
const std::string FIXTURE = list_text(
    // ICANN
    "*.ck\n"
    "!www.ck\n"
    "jp\n"
    "*.kawasaki.jp\n"
    "!city.kawasaki.jp\n"
    "city\n"
    "co.za\n"
    "co.uk\n"
    "name\n"
    "org\n"
    "рф\n"
    "no\n"
    "herøy.møre-og-romsdal.no\n"
    "sande.møre-og-romsdal.no\n"
    "aero\n"
    "aircraft.aero\n"
    "air-traffic-control.aero\n"
    "air-surveillance.aero\n"
    "com\n"
    "commbank\n"
    "accountants\n"
    "accountant\n"
    "both\n",
    // private
    "forgot.her.name\n"
    "eu.org\n"
    "a.eu.org\n"
    "*.stg.dev\n"
    "*.futurecms.at\n"
    "*.ex.futurecms.at\n"
    "*.in.futurecms.at\n"
    "биз.рус\n"
    "*.both\n"
    "org\n");

struct NodeCase {
    const char *name;
    int flags;
    std::vector<std::string> children;
};

class FixtureNodes : public testing::TestWithParam<NodeCase> {
protected:
    static void SetUpTestSuite() { generated_ = new table_gen::Generated(generate(FIXTURE)); }
    static void TearDownTestSuite()
    {
        delete generated_;
        generated_ = nullptr;
    }
    static table_gen::Generated *generated_;
};

table_gen::Generated *FixtureNodes::generated_ = nullptr;

TEST_P(FixtureNodes, FlagsAndChildren)
{
    const domainsuffix::SuffixTable table = table_gen::table_view(generated_->table);
    const std::optional<std::uint32_t> node = node_named(table, GetParam().name);
    ASSERT_TRUE(node) << GetParam().name << " is missing";
    EXPECT_EQ(table.nodes[*node].flags, GetParam().flags);
    EXPECT_EQ(table_gen_test::child_labels(table, *node), GetParam().children);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FixtureNodes,
    testing::Values(
        // A wildcard without a plain rule for its base, and its exception:
        // no node for the asterisk, no RULE bit on the base.
        NodeCase{"ck", 18, {"www"}}, NodeCase{"www.ck", 36, {}},
        NodeCase{"kawasaki.jp", 18, {"city"}}, NodeCase{"city.kawasaki.jp", 36, {}},
        NodeCase{"jp", 9, {"kawasaki"}},
        // Names that only longer rules pass through stay at flags 0.
        NodeCase{"za", 0, {"co"}}, NodeCase{"co.za", 9, {}},
        // A private rule below an intermediate node below an ICANN rule.
        NodeCase{"name", 9, {"her"}}, NodeCase{"her.name", 0, {"forgot"}},
        NodeCase{"forgot.her.name", 1, {}}, NodeCase{"eu.org", 1, {"a"}},
        NodeCase{"a.eu.org", 1, {}},
        // Wildcard bases: a leaf, and one with wildcard children of its own.
        NodeCase{"stg.dev", 2, {}}, NodeCase{"dev", 0, {"stg"}},
        NodeCase{"futurecms.at", 2, {"ex", "in"}}, NodeCase{"ex.futurecms.at", 2, {}},
        NodeCase{"in.futurecms.at", 2, {}},
        // Bits of several rules accumulate: a plain ICANN rule that is also
        // a private wildcard base; a name listed in both sections.
        NodeCase{"both", 11, {}}, NodeCase{"org", 9, {"eu"}},
        // ACE twins: same flags, separate subtrees, each sorted by its own
        // bytes.
        NodeCase{"рф", 9, {}}, NodeCase{"xn--p1ai", 9, {}}, NodeCase{"рус", 0, {"биз"}},
        NodeCase{"биз.рус", 1, {}}, NodeCase{"xn--p1acf", 0, {"xn--90amc"}},
        NodeCase{"xn--90amc.xn--p1acf", 1, {}},
        NodeCase{"møre-og-romsdal.no", 0, {"herøy", "sande"}},
        NodeCase{"xn--mre-og-romsdal-qqb.no", 0, {"sande", "xn--hery-ira"}},
        NodeCase{"sande.xn--mre-og-romsdal-qqb.no", 9, {}},
        NodeCase{"xn--hery-ira.xn--mre-og-romsdal-qqb.no", 9, {}},
        // Hyphen before letters; a prefix before the longer label.
        NodeCase{"aero", 9, {"air-surveillance", "air-traffic-control", "aircraft"}}),
    [](const auto &info) {
        std::string name;
        for (char c : std::string_view(info.param.name)) {
            name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
        }
        return name + "_" + std::to_string(info.index);
    });

TEST(FixtureTable, NamesThatMustNotExist)
{
    const table_gen::Generated generated = generate(FIXTURE);
    const domainsuffix::SuffixTable table = table_gen::table_view(generated.table);
    // No asterisk node, no path mixing the two forms, no prefix matches.
    for (const char *name : {"*.ck", "*", "биз.xn--p1acf", "xn--90amc.рус", "comm", "c",
                             "xn--mre-og-romsdal-qqb.herøy.no"}) {
        EXPECT_FALSE(node_named(table, name)) << name;
    }
}

TEST(FixtureTable, TopLevelOrderAndNumbering)
{
    const table_gen::Generated generated = generate(FIXTURE);
    const domainsuffix::SuffixTable table = table_gen::table_view(generated.table);
    const std::vector<std::string> top = table_gen_test::child_labels(table, 0);
    ASSERT_FALSE(top.empty());
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
    EXPECT_EQ(top.front(), "accountant");
    EXPECT_EQ(top.back(), "рф"); // non-ASCII after every ASCII label
    // Node 1 is the smallest top-level label and its first_edge is the root's
    // edge count; the last node is a leaf whose first_edge is the edge count.
    EXPECT_EQ(table.nodes[1].first_edge, top.size());
    EXPECT_EQ(table.nodes.back().edge_count, 0u);
    EXPECT_EQ(table.nodes.back().first_edge, table.edges.size());
}

// Siblings are sorted on their first eight bytes first, their whole texts
// only where those are the same: each set of labels comes out in byte order
// whatever order the list writes them in.
struct SiblingCase {
    const char *name;
    std::vector<std::string> labels;
};

class SiblingOrder : public testing::TestWithParam<SiblingCase> {};

TEST_P(SiblingOrder, ByteOrderFromAnyRuleOrder)
{
    // With the ACE twin of each label past ASCII.
    std::vector<std::string> expected = GetParam().labels;
    for (const std::string &label : GetParam().labels) {
        std::string ace;
        if (!table_gen::is_ascii(label)) {
            ASSERT_TRUE(table_gen::ace_label(label, ace)) << label;
            expected.push_back(ace);
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> written = GetParam().labels;
    std::mt19937 shuffle(29);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(written.begin(), written.end(), shuffle);
        std::string rules = "example\n";
        for (const std::string &label : written) {
            rules += label + ".example\n";
        }
        const table_gen::Generated generated = generate(list_text(rules));
        const domainsuffix::SuffixTable table = table_gen::table_view(generated.table);
        const std::optional<std::uint32_t> parent = node_named(table, "example");
        ASSERT_TRUE(parent);
        EXPECT_EQ(table_gen_test::child_labels(table, *parent), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Labels, SiblingOrder,
    testing::Values(
        SiblingCase{"same_first_eight", {"abcdefghb", "abcdefgha", "abcdefghab", "abcdefghz"}},
        SiblingCase{"eight_bytes_and_longer", {"abcdefgh", "abcdefgh-", "abcdefgh0", "abcdefg"}},
        SiblingCase{"short_prefixes", {"a", "ab", "a-", "b", "a0", "abc"}},
        SiblingCase{"unicode_in_the_first_eight",
                    {"abcdefgé", "abcdefgz", "abcdefg", "abcdéfgh", "abcdzfgh", "ø", "z"}},
        SiblingCase{"unicode_after_the_first_eight",
                    {"abcdefghé", "abcdefghz", "abcdefgh", "abcdefghéa", "abcdefghe"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FixtureTable, LabelPacking)
{
    const table_gen::Generated generated = generate(FIXTURE);
    const domainsuffix::SuffixTable table = table_gen::table_view(generated.table);
    // The top-level labels come first, in sorted order, back to back.
    std::string top_level;
    for (const std::string &label : table_gen_test::child_labels(table, 0)) {
        top_level += label;
    }
    EXPECT_EQ(table.label_bytes.substr(0, top_level.size()), top_level);
    // Only whole labels are shared: "accountant" stands again in full
    // although it begins "accountants".
    EXPECT_EQ(table.label_bytes.substr(0, 21), "accountantaccountants");

    // Every edge labelled "city" or "co" points at one span.
    for (std::string_view text : {"city", "co"}) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> spans;
        std::size_t uses = 0;
        for (const SuffixEdge &edge : table.edges) {
            if (table.label_bytes.substr(edge.label_start, edge.label_end - edge.label_start) ==
                text) {
                spans.emplace(edge.label_start, edge.label_end);
                ++uses;
            }
        }
        EXPECT_EQ(spans.size(), 1u) << text;
        EXPECT_GE(uses, 2u) << text;
    }
}

// The smallest list with every kind of node, against arrays written by hand.
TEST(SmallTable, ExactArrays)
{
    const table_gen::Generated generated = generate(list_text("*.ck\n!www.ck\nрф\n", "co.ck\n"));
    const table_gen::BuiltTable &table = generated.table;
    const std::vector<SuffixNode> nodes = {
        {0, 3, 0, 0},  // root
        {3, 2, 18, 0}, // ck
        {5, 0, 9, 0},  // xn--p1ai
        {5, 0, 9, 0},  // рф
        {5, 0, 1, 0},  // co.ck
        {5, 0, 36, 0}, // www.ck
    };
    const std::vector<SuffixEdge> edges = {
        {0, 2, 1}, {2, 10, 2}, {10, 14, 3}, {14, 16, 4}, {16, 19, 5},
    };
    table_gen::BuiltTable expected;
    expected.nodes = nodes;
    expected.edges = edges;
    expected.label_bytes = "ckxn--p1ai\xD1\x80\xD1\x84"
                           "cowww";
    EXPECT_EQ(table_gen_test::arrays_of(table), table_gen_test::arrays_of(expected));
    EXPECT_EQ(table.icann.plain, 1u);
    EXPECT_EQ(table.icann.wildcard, 1u);
    EXPECT_EQ(table.icann.exception, 1u);
    EXPECT_EQ(table.private_domains.plain, 1u);
    EXPECT_EQ(table.ace_twins, 1u);
}

TEST(Lowering, RulesAreLoweredBeforeInsertion)
{
    const table_gen::Generated mixed = generate(list_text("CO.UK\n*.Ck\n!WWW.ck\n"));
    const table_gen::Generated lower = generate(list_text("co.uk\n*.ck\n!www.ck\n"));
    EXPECT_EQ(table_gen_test::arrays_of(mixed.table), table_gen_test::arrays_of(lower.table));
}

// Non-ASCII capitals lower with the module's own Unicode lowering, and the ACE
// twin is taken from the lowered form.
TEST(Lowering, NonAsciiRulesAreLoweredBeforeTheirTwin)
{
    // "РФ" and "БИЗ.РУС" against "рф" and "биз.рус".
    const table_gen::Generated mixed = generate(
        list_text("\xD0\xA0\xD0\xA4\n\xD0\x91\xD0\x98\xD0\x97.\xD0\xA0\xD0\xA3\xD0\xA1\n"));
    const table_gen::Generated lower = generate(
        list_text("\xD1\x80\xD1\x84\n\xD0\xB1\xD0\xB8\xD0\xB7.\xD1\x80\xD1\x83\xD1\x81\n"));
    EXPECT_EQ(table_gen_test::arrays_of(mixed.table), table_gen_test::arrays_of(lower.table));
}

// Presentation that must not change the arrays.
struct VariantCase {
    const char *name;
    std::string text;
};

class SameArrays : public testing::TestWithParam<VariantCase> {};

TEST_P(SameArrays, AsThePlainList)
{
    const table_gen::Generated plain =
        generate(list_text("*.ck\n!www.ck\nco.uk\nрф\n", "forgot.her.name\n"));
    const table_gen::Generated variant = generate(GetParam().text);
    EXPECT_EQ(table_gen_test::arrays_of(variant.table), table_gen_test::arrays_of(plain.table));
}

INSTANTIATE_TEST_SUITE_P(
    Presentation, SameArrays,
    testing::Values(
        VariantCase{"reordered", list_text("рф\nco.uk\n!www.ck\n*.ck\n", "forgot.her.name\n")},
        VariantCase{"repeated", list_text("*.ck\n*.ck\n!www.ck\nco.uk\nрф\nco.uk\n",
                                          "forgot.her.name\nforgot.her.name\n")},
        VariantCase{
            "comments_and_blank_lines",
            "// header\n\n" +
                list_text("// ck : wildcard\n*.ck\n\n!www.ck\n  // indented comment\nco.uk\n"
                          "\t\n\r\r\n\f\n \v\nрф\n",
                          "\n// her.name\nforgot.her.name\n") +
                "// trailer\n"},
        VariantCase{"crlf", "// ===BEGIN ICANN DOMAINS===\r\n*.ck\r\n!www.ck\r\nco.uk\r\nрф\r\n"
                            "// ===END ICANN DOMAINS===\r\n// ===BEGIN PRIVATE DOMAINS===\r\n"
                            "forgot.her.name\r\n// ===END PRIVATE DOMAINS===\r\n"},
        VariantCase{"text_after_the_rule",
                    list_text("*.ck // wildcard\n!www.ck\tsee nic.ck\nco.uk   \nрф\n",
                              "forgot.her.name extra words\n")},
        VariantCase{"indented_rules_and_markers",
                    "  // ===BEGIN ICANN DOMAINS===  \n  *.ck\n\t!www.ck\n co.uk\nрф\n"
                    "// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\n"
                    "  forgot.her.name\n// ===END PRIVATE DOMAINS===\n"},
        VariantCase{"byte_order_mark_no_final_newline",
                    "\xEF\xBB\xBF// ===BEGIN ICANN DOMAINS===\n*.ck\n!www.ck\nco.uk\nрф\n"
                    "// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\n"
                    "forgot.her.name\n// ===END PRIVATE DOMAINS==="},
        VariantCase{"private_section_first",
                    "// ===BEGIN PRIVATE DOMAINS===\nforgot.her.name\n"
                    "// ===END PRIVATE DOMAINS===\n// ===BEGIN ICANN DOMAINS===\n*.ck\n!www.ck\n"
                    "co.uk\nрф\n// ===END ICANN DOMAINS===\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole real list with its rule lines shuffled within their sections,
// every tenth rule repeated and comments dropped gives the same arrays.
TEST(RealListVariants, ShuffledRulesGiveIdenticalArrays)
{
    const std::string text = table_gen_test::read_file(DOMAINSUFFIX_LIST_FILE);
    const table_gen::Generated original = generate(text);

    std::vector<std::vector<std::string>> sections(1);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> markers;
    while (std::getline(in, line)) {
        if (line.rfind("// ===", 0) == 0) {
            markers.push_back(line);
            if (line.find("===END") != std::string::npos) {
                sections.emplace_back();
            }
        } else if (!line.empty() && line.rfind("//", 0) != 0) {
            sections.back().push_back(line);
            if (sections.back().size() % 10 == 0) {
                sections.back().push_back(line);
            }
        }
    }
    ASSERT_EQ(markers.size(), 4u);
    std::mt19937 random(20240601);
    std::string shuffled;
    for (std::size_t s = 0; s < 2; ++s) {
        std::shuffle(sections[s].begin(), sections[s].end(), random);
        shuffled += markers[2 * s] + "\n";
        for (const std::string &rule : sections[s]) {
            shuffled += rule + "\n";
        }
        shuffled += markers[2 * s + 1] + "\n";
    }
    const table_gen::Generated variant = generate(shuffled);
    EXPECT_TRUE(table_gen_test::arrays_of(variant.table) ==
                table_gen_test::arrays_of(original.table));
    EXPECT_NE(variant.table.checksum, original.table.checksum);
}

} // namespace
