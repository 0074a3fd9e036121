// The generator on the list of this build: the figures it is known to give,
// and the checks that hold for any list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "builder/sha256.h"
#include "builder/utf8.h"
#include "test_support.h"

namespace {

// The figures below belong to this version of the list; a build with
// another list still runs the checks that hold for every list.
constexpr std::string_view PINNED_CHECKSUM =
    "1ae4c88429aa03f9502c12806125df7e5006d42541e060bf27f46426fbe1b569";

// Generates the table from the build's list file once per test suite and gives each test a view
// into that one result. Because the result is shared, tests must only read it: a change made
// through generated_ would be seen by the tests that run after it.
class RealList : public testing::Test {
protected:
    // gtest runs this once for the RealList suite and again for the RealListNodes suite, which
    // inherits it. Suites run one after the other, so both can use the same static pointer.
    static void SetUpTestSuite()
    {
        generated_ = new table_gen::Generated(
            table_gen_test::generate(table_gen_test::read_file(DOMAINSUFFIX_LIST_FILE)));
    }
    static void TearDownTestSuite()
    {
        delete generated_;
        // Cleared so that nothing dangles until the next suite's SetUpTestSuite assigns a fresh
        // result.
        generated_ = nullptr;
    }
    void SetUp() override
    {
        // The view refers to the arrays inside generated_->table, so it is valid only until
        // TearDownTestSuite deletes them.
        table_ = table_gen::table_view(generated_->table);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can count
        // on at least the root being there.
        ASSERT_FALSE(table_.nodes.empty()) << "the list did not generate";
    }
    void skip_unless_pinned_list()
    {
        if (generated_->table.checksum != PINNED_CHECKSUM) {
            GTEST_SKIP() << "figures are for the list " << PINNED_CHECKSUM;
        }
    }
    // Looks a name up in the table. The function returns a value, so it can't use ASSERT; a
    // missing name is recorded as a failure and 0, the root, is returned, which keeps
    // table_.nodes[node(...)] in range.
    std::uint32_t node(std::string_view name)
    {
        const std::optional<std::uint32_t> found = table_gen_test::node_named(table_, name);
        EXPECT_TRUE(found) << name;
        return found.value_or(0);
    }

    static table_gen::Generated *generated_;
    domainsuffix::SuffixTable table_;
};

table_gen::Generated *RealList::generated_ = nullptr;

TEST_F(RealList, PassesEveryCheck)
{
    EXPECT_EQ(table_gen::validate_table(table_), std::nullopt);
    EXPECT_EQ(table_gen::check_rules_in_table(table_, generated_->list.rules), std::nullopt);
    // The checksum is taken over the raw bytes of the file, so any changed byte in the list gives
    // another value.
    EXPECT_EQ(generated_->table.checksum,
              table_gen::sha256_hex(table_gen_test::read_file(DOMAINSUFFIX_LIST_FILE)));
}

TEST_F(RealList, Sizes)
{
    skip_unless_pinned_list();
    const table_gen::TableFigures &f = generated_->figures;
    EXPECT_EQ(f.nodes, 11103u);
    // One less than the nodes: each node but the root is reached by exactly one edge.
    EXPECT_EQ(f.edges, 11102u);
    EXPECT_EQ(f.label_bytes, 53051u);
    EXPECT_EQ(f.distinct_labels, 7235u);
    EXPECT_EQ(f.label_bytes_unshared, 73942u);
    EXPECT_EQ(f.top_level_labels, 1609u);
    // This equals 11103 nodes of 8 bytes, 11102 edges of 12 bytes and the 53051 label bytes: 88824
    // + 133224 + 53051 = 275099.
    EXPECT_EQ(f.table_bytes, 275099u);
    EXPECT_EQ(f.max_depth, 6u);
    EXPECT_EQ(f.max_children, 1609u);
    // The empty name is the root, whose 1609 children are both max_children and top_level_labels.
    EXPECT_EQ(f.widest_node, "");
}

TEST_F(RealList, RuleCounts)
{
    skip_unless_pinned_list();
    const table_gen::BuiltTable &t = generated_->table;
    EXPECT_EQ(std::tie(t.icann.plain, t.icann.wildcard, t.icann.exception),
              std::make_tuple(6925u, 16u, 8u));
    EXPECT_EQ(
        std::tie(t.private_domains.plain, t.private_domains.wildcard, t.private_domains.exception),
        std::make_tuple(3025u, 265u, 0u));
    // The sum of the two section counts checked below, 446 + 13.
    EXPECT_EQ(t.ace_twins, 459u);

    // The twins by section, counted from the rules themselves.
    std::set<std::tuple<table_gen::Section, table_gen::RuleKind, std::string>> internationalised;
    // The set drops repeats, so a rule listed twice in one section counts once, while the same
    // name in both sections would count twice.
    for (const table_gen::ListRule &rule : generated_->list.rules) {
        if (!table_gen::is_ascii(rule.name)) {
            internationalised.emplace(rule.section, rule.kind, rule.name);
        }
    }
    std::map<table_gen::Section, std::size_t> by_section;
    for (const auto &[section, kind, name] : internationalised) {
        EXPECT_EQ(kind, table_gen::RuleKind::plain) << name;
        ++by_section[section];
    }
    EXPECT_EQ(by_section[table_gen::Section::icann], 446u);
    EXPECT_EQ(by_section[table_gen::Section::private_domains], 13u);
}

TEST_F(RealList, FlagHistogram)
{
    skip_unless_pinned_list();
    std::map<int, std::size_t> histogram;
    // The low three bits mark a plain, wildcard or exception rule, and the same bits shifted by
    // three mark it as ICANN. The counts tie in with RuleCounts: 7371 nodes with 9 are 6925 plain
    // ICANN rules and 446 twins, and 3038 with 1 are 3025 private rules and 13 twins. The 405 with
    // 0 only lead to deeper names.
    for (const domainsuffix::SuffixNode &n : table_.nodes) {
        ++histogram[n.flags];
    }
    EXPECT_EQ(histogram, (std::map<int, std::size_t>{
                             {0, 405}, {1, 3038}, {2, 265}, {9, 7371}, {18, 16}, {36, 8}}));
}

TEST_F(RealList, WidestNodes)
{
    skip_unless_pinned_list();
    std::vector<std::pair<std::size_t, std::string>> widest;
    const std::vector<std::string> names = table_gen::node_names(table_);
    for (std::size_t i = 0; i < table_.nodes.size(); ++i) {
        widest.emplace_back(table_.nodes[i].edge_count, names[i]);
    }
    // Pairs compare by child count first and by name on a tie, so the order is fixed even among
    // nodes of equal width.
    std::sort(widest.begin(), widest.end(), std::greater<>());
    widest.resize(5);
    EXPECT_EQ(widest, (std::vector<std::pair<std::size_t, std::string>>{
                          {1609, ""}, {900, "no"}, {453, "com"}, {437, "it"}, {305, "jp"}}));
}

TEST_F(RealList, FirstAndLastNodes)
{
    skip_unless_pinned_list();
    EXPECT_EQ(table_gen_test::edge_label(table_, 0), "aaa");
    // Children are numbered breadth-first, so the root takes edges 0 to 1608 and node 1 starts at
    // 1609, even though it has no children of its own.
    EXPECT_EQ(table_.nodes[1].first_edge, 1609u);
    EXPECT_EQ(table_.nodes[1].edge_count, 0u);
    // A leaf at the end has first_edge equal to the number of edges, one past the last valid
    // index.
    EXPECT_EQ(table_.nodes.back().first_edge, 11102u);
    EXPECT_EQ(table_.nodes.back().edge_count, 0u);
    EXPECT_EQ(table_.label_bytes.substr(0, 3), "aaa");
}

TEST_F(RealList, SharedLabelTexts)
{
    skip_unless_pinned_list();
    // Collects each label's distinct byte spans next to its number of uses: a shared label has
    // many uses but a single span.
    std::map<std::string_view, std::set<std::pair<std::uint32_t, std::uint32_t>>> spans;
    std::map<std::string_view, std::size_t> uses;
    for (std::size_t k = 0; k < table_.edges.size(); ++k) {
        const std::string_view label = table_gen_test::edge_label(table_, k);
        spans[label].emplace(table_.edges[k].label_start, table_.edges[k].label_end);
        ++uses[label];
    }
    EXPECT_EQ(uses["org"], 160u);
    EXPECT_EQ(spans["org"].size(), 1u);
    // The top-level city and the city of city.kawasaki.jp share one span.
    const domainsuffix::SuffixNode &kawasaki = table_.nodes[node("kawasaki.jp")];
    // Edge k leads to node k + 1, so the edge that names node n is n - 1. The other side is the
    // edge of the only child of kawasaki.jp.
    EXPECT_EQ(table_.edges[kawasaki.first_edge].label_start,
              table_.edges[node("city") - 1].label_start);
    // accountant and accountants both stand in full, one after the other.
    EXPECT_NE(table_.label_bytes.find("accountantaccountants"), std::string_view::npos);
}

TEST_F(RealList, LongestLabels)
{
    skip_unless_pinned_list();
    std::size_t longest_bytes = 0;
    std::size_t characters_of_longest = 0;
    std::size_t longest_characters = 0;
    for (std::size_t k = 0; k < table_.edges.size(); ++k) {
        const std::string_view label = table_gen_test::edge_label(table_, k);
        std::u32string code_points;
        ASSERT_TRUE(table_gen::utf8_to_code_points(label, code_points));
        // Bytes and characters are tracked apart because they peak at different labels: the
        // longest in bytes takes 33 for only 11 characters, while another label has 31 characters.
        if (label.size() > longest_bytes) {
            longest_bytes = label.size();
            characters_of_longest = code_points.size();
        }
        longest_characters = std::max(longest_characters, code_points.size());
    }
    EXPECT_EQ(longest_bytes, 33u);
    EXPECT_EQ(characters_of_longest, 11u);
    EXPECT_EQ(longest_characters, 31u);
}

TEST_F(RealList, NamesInBothForms)
{
    skip_unless_pinned_list();
    const std::vector<std::string> names = table_gen::node_names(table_);
    const auto unicode = std::count_if(
        names.begin(), names.end(), [](const std::string &n) { return !table_gen::is_ascii(n); });
    // Two more than the 459 internationalised rules, since a node such as møre-og-romsdal.no
    // stands in the table without a rule of its own.
    EXPECT_EQ(unicode, 461);
    // Each has its ACE twin (the validator checks the flags); the twins are
    // distinct nodes, so ACE names number at least as many.
    const auto ace = std::count_if(names.begin(), names.end(), [](const std::string &n) {
        // The first test matches only at the start of the name and the second only after a dot, so
        // "xn--" inside a label does not count.
        return n.rfind("xn--", 0) == 0 || n.find(".xn--") != std::string::npos;
    });
    EXPECT_GE(ace, 461);
}

struct RealNode {
    const char *name;
    int flags;
    int children; // -1: not checked
};

class RealListNodes : public RealList, public testing::WithParamInterface<RealNode> {};

TEST_P(RealListNodes, FlagsAndChildCount)
{
    skip_unless_pinned_list();
    const std::uint32_t n = node(GetParam().name);
    // node() falls back to the root for an unknown name; stopping here keeps the root's figures
    // from being compared instead.
    ASSERT_NE(n, 0u);
    EXPECT_EQ(table_.nodes[n].flags, GetParam().flags);
    if (GetParam().children >= 0) {
        EXPECT_EQ(table_.nodes[n].edge_count, GetParam().children);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, RealListNodes,
    testing::Values(RealNode{"ck", 18, 1}, RealNode{"www.ck", 36, 0}, RealNode{"jp", 9, 305},
                    RealNode{"kawasaki.jp", 18, 1}, RealNode{"city.kawasaki.jp", 36, 0},
                    RealNode{"za", 0, -1}, RealNode{"co.za", 9, -1}, RealNode{"name", 9, -1},
                    RealNode{"her.name", 0, -1}, RealNode{"forgot.her.name", 1, 0},
                    RealNode{"org", 9, -1}, RealNode{"eu.org", 1, 52}, RealNode{"stg.dev", 2, 0},
                    RealNode{"futurecms.at", 2, 2}, RealNode{"ex.futurecms.at", 2, -1},
                    RealNode{"in.futurecms.at", 2, -1}, RealNode{"рф", 9, -1},
                    RealNode{"xn--p1ai", 9, -1}, RealNode{"биз.рус", 1, -1},
                    RealNode{"xn--90amc.xn--p1acf", 1, -1}, RealNode{"møre-og-romsdal.no", 0, 2},
                    RealNode{"xn--mre-og-romsdal-qqb.no", 0, 2}),
    [](const auto &info) { return "case_" + std::to_string(info.index); });

TEST_F(RealList, SiblingOrderOfBothForms)
{
    skip_unless_pinned_list();
    EXPECT_EQ(table_gen_test::child_labels(table_, node("møre-og-romsdal.no")),
              (std::vector<std::string>{"herøy", "sande"}));
    // Twins are sorted by their own text, so herøy comes before sande but xn--hery-ira after it; a
    // child's position can't be carried over from one form to the other.
    EXPECT_EQ(table_gen_test::child_labels(table_, node("xn--mre-og-romsdal-qqb.no")),
              (std::vector<std::string>{"sande", "xn--hery-ira"}));
    const std::vector<std::string> aero = table_gen_test::child_labels(table_, node("aero"));
    const auto at = [&](std::string_view label) {
        return std::find(aero.begin(), aero.end(), label) - aero.begin();
    };
    EXPECT_LT(at("air-surveillance"), at("air-traffic-control"));
    // The hyphen is a smaller byte than any letter, so "air-" sorts before "airc".
    EXPECT_LT(at("air-traffic-control"), at("aircraft"));
    // A label that isn't found gives aero.size(), so this check and the two strict ones before it
    // also prove that all three labels are present.
    EXPECT_LT(at("aircraft"), static_cast<std::ptrdiff_t>(aero.size()));
    // Names that mix the two forms, and mere prefixes of a label such as "comm", must not be
    // found.
    for (const auto &name : {"биз.xn--p1acf", "xn--90amc.рус", "comm", "c"}) {
        EXPECT_FALSE(table_gen_test::node_named(table_, name)) << name;
    }
    const std::uint32_t eu = node("eu.org");
    for (std::size_t k = 0; k < table_.nodes[eu].edge_count; ++k) {
        // Child k of a node sits behind edge first_edge + k, and that edge leads to the node one
        // higher.
        EXPECT_EQ(table_.nodes[table_.nodes[eu].first_edge + k + 1].flags, 1);
    }
}

} // namespace
