// The suffix walk on tables of cases: counts and the deciding rule under
// every combination of accept_unknown and icann_only, on the hand-made list
// and on the built-in table; broken tables; very long domains.
#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/match.h"
#include "match/mini_list.h"
#include "support/pinned_list.h"
#include "support/tiny_table.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

using testing::build_table;
using testing::ICANN_PLAIN;
using testing::mini_table;
using testing::node_named;
using testing::PRIVATE_PLAIN;
using testing::TinyTable;
using testing::walk_text;

// What one view of the flags decides. For kind unlisted (no rule applied)
// accept_unknown false turns the answer into 0 with kind none; every other
// answer is the same under both values of accept_unknown.
struct Decision {
    std::size_t count;
    RuleKind kind;
    bool icann;       // the deciding rule is from the ICANN section
    const char *node; // name of the deciding node; nullptr for none
};

struct WalkCase {
    const char *domain;
    Decision all;        // icann_only false
    Decision icann_view; // icann_only true
};

void PrintTo(const WalkCase &c, std::ostream *out)
{
    *out << c.domain;
}

constexpr Decision UNLISTED{1, RuleKind::unlisted, false, nullptr};

constexpr Decision rule(std::size_t count, const char *node, bool icann = true)
{
    return {count, RuleKind::rule, icann, node};
}
constexpr Decision wildcard(std::size_t count, const char *node, bool icann = true)
{
    return {count, RuleKind::wildcard, icann, node};
}
constexpr Decision exception(std::size_t count, const char *node, bool icann = true)
{
    return {count, RuleKind::exception, icann, node};
}
constexpr WalkCase same(const char *domain, Decision both)
{
    return {domain, both, both};
}

const std::vector<WalkCase> LIST_CASES{
    // Plain rules.
    same("example.com", rule(1, "com")),
    same("www.example.co.uk", rule(2, "co.uk")),
    same("WWW.Example.CO.UK", rule(2, "co.uk")),
    same("jp", rule(1, "jp")),
    // A top-level label with only a wildcard counts as a rule by itself.
    same("ck", wildcard(1, "ck")),
    same("er", wildcard(1, "er")),
    same("a.ck", wildcard(2, "ck")),
    same("www.ck", exception(1, "www.ck")),
    same("b.www.ck", exception(1, "www.ck")),
    // A domain that ends at a wildcard's node takes that name whole.
    same("kawasaki.jp", wildcard(2, "kawasaki.jp")),
    same("x.kawasaki.jp", wildcard(3, "kawasaki.jp")),
    same("city.kawasaki.jp", exception(2, "city.kawasaki.jp")),
    same("a.city.kawasaki.jp", exception(2, "city.kawasaki.jp")),
    same("sch.uk", wildcard(2, "sch.uk")),
    same("example.sch.uk", wildcard(3, "sch.uk")),
    same("www.example.sch.uk", wildcard(3, "sch.uk")),
    // Unlisted top-level labels and intermediate nodes.
    same("example.invalid", UNLISTED),
    same("invalid", UNLISTED),
    same("za", UNLISTED),
    same("example.za", UNLISTED),
    same("co.za", rule(2, "co.za")),
    same("example.co.za", rule(2, "co.za")),
    // The private section, passed through like intermediate nodes in the
    // ICANN view.
    {"example.eu.org", rule(2, "eu.org", false), rule(1, "org")},
    {"eu.org", rule(2, "eu.org", false), rule(1, "org")},
    {"example.fr.eu.org", rule(3, "fr.eu.org", false), rule(1, "org")},
    // A label without an edge ends the walk: "eu" is not looked up under org.
    same("eu.zzz.org", rule(1, "org")),
    {"forgot.her.name", rule(3, "forgot.her.name", false), rule(1, "name")},
    same("her.name", rule(1, "name")),
    {"x.stg.dev", wildcard(3, "stg.dev", false), rule(1, "dev")},
    {"y.x.stg.dev", wildcard(3, "stg.dev", false), rule(1, "dev")},
    {"stg.dev", wildcard(2, "stg.dev", false), rule(1, "dev")},
    // Internationalised names: each form matches itself, never the other.
    same("example.рф", rule(1, "рф")),
    same("example.xn--p1ai", rule(1, "xn--p1ai")),
    {"example.биз.рус", rule(2, "биз.рус", false), rule(1, "рус")},
    {"example.xn--90amc.xn--p1acf", rule(2, "xn--90amc.xn--p1acf", false), rule(1, "xn--p1acf")},
    same("example.биз.xn--p1acf", rule(1, "xn--p1acf")),
    same("example.xn--90amc.рус", rule(1, "рус")),
    same("EXAMPLE.РФ", rule(1, "рф")),
};

// Only in the hand-made list.
const std::vector<WalkCase> MINI_ONLY_CASES{
    // An exception on a top-level label gives 0 although a rule applied.
    same("x", exception(0, "x")),
    same("a.x", exception(0, "x")),
    // An ICANN rule below a private-only node still counts in the ICANN view.
    same("a.deep.priv.test", rule(3, "deep.priv.test")),
    {"a.priv.test", rule(2, "priv.test", false), UNLISTED},
    // Several kinds on one node: exception over wildcard over rule, and the
    // section of the bit that decided.
    {"a.pw.mixed", wildcard(3, "pw.mixed", false), rule(2, "pw.mixed")},
    {"pw.mixed", wildcard(2, "pw.mixed", false), rule(2, "pw.mixed")},
    same("a.both.mixed", wildcard(3, "both.mixed")),
    same("both.mixed", wildcard(2, "both.mixed")),
    {"a.ew.mixed", exception(1, "ew.mixed", false), UNLISTED},
    same("mixed", UNLISTED),
};

using WalkParam = std::tuple<WalkCase, bool, bool>; // case, accept_unknown, icann_only

std::string case_name(const ::testing::TestParamInfo<WalkParam> &info)
{
    return std::to_string(info.index) + (std::get<1>(info.param) ? "_accept" : "_reject") +
           (std::get<2>(info.param) ? "_icann" : "_all");
}

void expect_decision(const SuffixTable &table, const WalkParam &param)
{
    const auto &[c, accept_unknown, icann_only] = param;
    Decision expected = icann_only ? c.icann_view : c.all;
    if (expected.kind == RuleKind::unlisted && !accept_unknown) {
        expected = Decision{0, RuleKind::none, false, nullptr};
    }

    testing::Walked got = walk_text(table, c.domain, accept_unknown, icann_only);

    ASSERT_TRUE(got.prepared) << c.domain;
    EXPECT_TRUE(got.agree) << "match_suffix differs from walk_suffix";
    EXPECT_FALSE(got.walk.fault) << got.walk.fault.text;
    EXPECT_EQ(got.walk.count, expected.count) << c.domain;
    EXPECT_EQ(got.walk.kind, expected.kind) << c.domain;
    EXPECT_EQ(got.walk.icann, expected.icann) << c.domain;
    std::int64_t node = expected.node == nullptr ? NO_CHILD : node_named(table, expected.node);
    EXPECT_TRUE(expected.node == nullptr || node > 0) << expected.node << " not in the table";
    EXPECT_EQ(got.walk.node, node) << c.domain;
    EXPECT_LE(got.walk.count, got.label_count);
}

class MiniListWalk : public ::testing::TestWithParam<WalkParam> {};

TEST_P(MiniListWalk, Decides)
{
    expect_decision(mini_table().view(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(ListShapes, MiniListWalk,
                         ::testing::Combine(::testing::ValuesIn(LIST_CASES), ::testing::Bool(),
                                            ::testing::Bool()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(OtherShapes, MiniListWalk,
                         ::testing::Combine(::testing::ValuesIn(MINI_ONLY_CASES), ::testing::Bool(),
                                            ::testing::Bool()),
                         case_name);

class BuiltinTableWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (builtin_suffix_table().checksum != testing_support::PINNED_LIST_CHECKSUM) {
            GTEST_SKIP() << "figures are for the list " << testing_support::PINNED_LIST_CHECKSUM;
        }
    }
};

class BuiltinWalk : public BuiltinTableWalk, public ::testing::WithParamInterface<WalkParam> {};

TEST_P(BuiltinWalk, Decides)
{
    expect_decision(builtin_suffix_table(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(ListShapes, BuiltinWalk,
                         ::testing::Combine(::testing::ValuesIn(LIST_CASES), ::testing::Bool(),
                                            ::testing::Bool()),
                         case_name);

// Every top-level label that carries only a wildcard answers 1 by itself.
TEST_F(BuiltinTableWalk, WildcardOnlyTopLevelLabels)
{
    for (const char *label : {"ck", "er", "fk", "jm", "mm", "np", "pg"}) {
        testing::Walked got = walk_text(builtin_suffix_table(), label, false, false);
        EXPECT_EQ(got.walk.count, 1u) << label;
        EXPECT_EQ(got.walk.kind, RuleKind::wildcard) << label;
    }
}

// ---- broken tables ----------------------------------------------------------

// Nodes: 0 root, 1 com, 2 uk, 3 example.com, 4 co.uk. Edge k leads to k + 1.
TinyTable small_table()
{
    return build_table({{"com", ICANN_PLAIN},
                        {"example.com", PRIVATE_PLAIN},
                        {"uk", ICANN_PLAIN},
                        {"co.uk", ICANN_PLAIN}});
}

struct FaultCase {
    const char *what;
    void (*spoil)(TinyTable &);
    const char *domain;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.what;
}

class WalkFault : public ::testing::TestWithParam<std::tuple<FaultCase, bool, bool>> {};

TEST_P(WalkFault, SurfacesAsAFaultNeverAnAnswer)
{
    const auto &[c, accept_unknown, icann_only] = GetParam();
    TinyTable tiny = small_table();
    c.spoil(tiny);

    testing::Walked got = walk_text(tiny.view(), c.domain, accept_unknown, icann_only);

    ASSERT_TRUE(got.prepared);
    EXPECT_TRUE(got.agree) << "match_suffix differs from walk_suffix";
    EXPECT_TRUE(got.walk.fault) << "answered " << got.walk.count;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkFault,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"root children beyond SUFFIX_EDGES",
                      [](TinyTable &t) { t.node(0).edge_count = 5; }, "example.com"},
            // com has already decided a rule when its child range is read.
            FaultCase{"deeper children beyond SUFFIX_EDGES",
                      [](TinyTable &t) { t.node(1).edge_count = 4; }, "a.example.com"},
            FaultCase{"label span beyond LABEL_BYTES",
                      [](TinyTable &t) { t.edge(2).label_end = 1000; }, "a.example.com"},
            FaultCase{"label start after its end", [](TinyTable &t) { t.edge(3).label_start = 15; },
                      "co.uk"},
            FaultCase{"child beyond SUFFIX_NODES", [](TinyTable &t) { t.edge(2).child = 5; },
                      "a.example.com"}),
        ::testing::Bool(), ::testing::Bool()));

// A negative child ends the walk as though the label had no edge.
TEST(WalkBrokenTable, NegativeChildEndsTheWalk)
{
    TinyTable deep = small_table();
    deep.edge(3).child = -1; // co.uk
    testing::Walked got = walk_text(deep.view(), "example.co.uk", false, false);
    EXPECT_FALSE(got.walk.fault);
    EXPECT_EQ(got.walk.count, 1u);
    EXPECT_EQ(got.walk.node, 2);

    TinyTable top = small_table();
    top.edge(1).child = INT_MIN; // uk
    for (bool accept_unknown : {false, true}) {
        got = walk_text(top.view(), "example.co.uk", accept_unknown, false);
        EXPECT_FALSE(got.walk.fault);
        EXPECT_EQ(got.walk.count, accept_unknown ? 1u : 0u);
        EXPECT_EQ(got.walk.node, NO_CHILD);
    }
}

// ---- the count stays within the domain ---------------------------------------

// A record with no labels (as a caller might hold after a failed
// preparation) gets 0, never a count above its label count.
TEST(WalkBounds, NoLabelsGiveZero)
{
    for (bool accept_unknown : {false, true}) {
        for (bool icann_only : {false, true}) {
            SuffixWalk walk = walk_suffix(mini_table().view(), "", 0, accept_unknown, icann_only);
            EXPECT_FALSE(walk.fault);
            EXPECT_EQ(walk.count, 0u);
            EXPECT_EQ(walk.kind, RuleKind::none);
            PreparedDomain never_prepared;
            EXPECT_EQ(
                match_suffix(mini_table().view(), never_prepared, accept_unknown, icann_only).count,
                0u);
        }
    }
}

std::string repeated_labels(std::string_view label, std::size_t count, std::string_view tail)
{
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += label;
        text += '.';
    }
    return text += tail;
}

// Ten thousand labels in front of a short suffix: the walk stops where the
// table ends and answers as for the short domain.
TEST(WalkBounds, VeryLongDomains)
{
    std::vector<SuffixTable> tables{mini_table().view()};
    if (builtin_suffix_table().nodes.size() > 1) {
        tables.push_back(builtin_suffix_table());
    }
    for (const SuffixTable &table : tables) {
        testing::Walked got =
            walk_text(table, repeated_labels("a", 10000, "example.co.uk"), false, false);
        EXPECT_EQ(got.label_count, 10003u);
        EXPECT_EQ(got.walk.count, 2u);
        got = walk_text(table, repeated_labels("www", 10000, "x.kawasaki.jp"), false, false);
        EXPECT_EQ(got.walk.count, 3u);
        got = walk_text(table, repeated_labels("a", 9999, "a"), true, false);
        EXPECT_EQ(got.walk.count, 1u);
        EXPECT_EQ(got.walk.kind, RuleKind::unlisted);
    }
}

// A table whose node 1 leads back to itself: the walk still makes one lookup
// per label and no more, and ends with the labels.
TEST(WalkBounds, CyclicTableEndsWithTheLabels)
{
    TinyTable cycle({{0, 1, 0, 0}, {1, 1, ICANN_PLAIN, 0}}, {{0, 1, 1}, {0, 1, 1}}, "a");
    testing::Walked got = walk_text(cycle.view(), repeated_labels("a", 9999, "a"), false, false);
    EXPECT_FALSE(got.walk.fault);
    EXPECT_EQ(got.walk.count, 10000u);
    EXPECT_EQ(got.walk.node, 1);
}

} // namespace
} // namespace domainsuffix
