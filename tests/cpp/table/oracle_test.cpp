// The test oracles themselves: the invariant checker must notice each kind of
// broken table, and the list reading and Punycode behind it must be right,
// or the whole-table checks prove nothing.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/suffix_list.h"
#include "support/table_invariants.h"
#include "support/tiny_table.h"

namespace domainsuffix {
namespace {

using testing::build_table;
using testing::check_invariants;
using testing::ICANN_PLAIN;
using testing::PRIVATE_PLAIN;
using testing::TinyTable;

// Nodes: 0 root, 1 com, 2 uk, 3 xn--p1ai, 4 рф, 5 example.com, 6 co.uk.
// Edge k leads to node k + 1. LABEL_BYTES: com uk xn--p1ai рф example co.
TinyTable valid_table()
{
    // build_table orders siblings itself, so the order here does not matter: xn--p1ai comes before
    // рф because 'x' (0x78) is below 0xD1. The ACE twin of рф must be listed by hand, since
    // build_table adds none.
    return build_table({{"com", ICANN_PLAIN},
                        {"example.com", PRIVATE_PLAIN},
                        {"co.uk", ICANN_PLAIN},
                        {"рф", ICANN_PLAIN},
                        {"xn--p1ai", ICANN_PLAIN}});
}

TEST(InvariantChecker, AcceptsAWellFormedTable)
{
    TinyTable tiny = valid_table();
    // Pins the offsets that the spoiled cases below hard-code, ends exclusive: com 0-3, uk 3-5,
    // xn--p1ai 5-13, рф 13-17, example 17-24, co 24-26. With another layout those edits would
    // damage something other than what they name.
    EXPECT_EQ(tiny.view().label_bytes, "comukxn--p1aiрфexampleco");
    for (const testing::Violation &violation : check_invariants(tiny.view())) {
        ADD_FAILURE() << "invariant " << violation.invariant << ": " << violation.what;
    }
}

struct SpoiledCase {
    const char *what;
    // A factory rather than a table, so the broken table is built only when its test runs.
    std::function<TinyTable()> make;
    // The number that check_invariants must report; 0 stands for faults in the flags or the
    // reserved byte.
    int invariant;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpoiledCase. A failing case then prints its description instead of raw bytes.
void PrintTo(const SpoiledCase &c, std::ostream *out)
{
    *out << c.what;
}

// Each call starts from a fresh valid table, so the damage of one case never reaches another.
TinyTable spoiled(const std::function<void(TinyTable &)> &spoil)
{
    TinyTable tiny = valid_table();
    spoil(tiny);
    return tiny;
}

// The leading :: is needed: inside domainsuffix, plain testing means the project's own namespace.
class InvariantChecker : public ::testing::TestWithParam<SpoiledCase> {};

TEST_P(InvariantChecker, ReportsTheBrokenInvariant)
{
    TinyTable tiny = GetParam().make();
    int expected = GetParam().invariant;
    std::vector<testing::Violation> violations = check_invariants(tiny.view());
    // Other violations are allowed, because one edit can break several rules. Emptying the label
    // of edge 4, for instance, also leaves bytes 17 to 23 without a span.
    EXPECT_TRUE(
        std::any_of(violations.begin(), violations.end(),
                    [expected](const testing::Violation &v) { return v.invariant == expected; }))
        << violations.size() << " other violations";
}

// Most cases edit one record of valid_table. Leaves there have first_edge 6, the edge count, so 5
// in node 5 is off by one, and edge_count 1 in node 6 reaches for a seventh edge. A label_start of
// 14 lands on the second byte of р. Flags 73 is the valid 9 plus 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvariantChecker,
    ::testing::Values(
        SpoiledCase{"no nodes", [] { return TinyTable({}, {}, ""); }, 1},
        SpoiledCase{"root with a rule",
                    [] { return spoiled([](TinyTable &t) { t.node(0).flags = 9; }); }, 1},
        SpoiledCase{"children swapped",
                    [] {
                        // Each child index is still in range and used once; only their order along
                        // the edges is wrong.
                        return spoiled([](TinyTable &t) {
                            t.edge(0).child = 2;
                            t.edge(1).child = 1;
                        });
                    },
                    2},
        SpoiledCase{"leaf first_edge off by one",
                    [] { return spoiled([](TinyTable &t) { t.node(5).first_edge = 5; }); }, 2},
        SpoiledCase{"child pointing at the root",
                    [] { return spoiled([](TinyTable &t) { t.edge(5).child = 0; }); }, 3},
        SpoiledCase{"children beyond SUFFIX_EDGES",
                    [] { return spoiled([](TinyTable &t) { t.node(6).edge_count = 1; }); }, 3},
        SpoiledCase{"siblings out of order",
                    [] {
                        // Only the spans trade places, so the children still run 1, 2 and the sole
                        // change is that uk now precedes com.
                        return spoiled([](TinyTable &t) {
                            t.edge(0) = SuffixEdge{3, 5, 1};
                            t.edge(1) = SuffixEdge{0, 3, 2};
                        });
                    },
                    4},
        SpoiledCase{"empty label",
                    [] { return spoiled([](TinyTable &t) { t.edge(4).label_end = 17; }); }, 5},
        SpoiledCase{"span inside a UTF-8 character",
                    [] { return spoiled([](TinyTable &t) { t.edge(3).label_start = 14; }); }, 5},
        SpoiledCase{"upper-case label",
                    [] { return spoiled([](TinyTable &t) { t.label_byte(0) = 'C'; }); }, 6},
        SpoiledCase{"leaf without a rule",
                    [] { return spoiled([](TinyTable &t) { t.node(6).flags = 0; }); }, 7},
        SpoiledCase{"overlapping spans, bytes left over",
                    [] { return spoiled([](TinyTable &t) {
                             t.edge(5) = SuffixEdge{0, 2, 6};
                         }); },
                    8},
        SpoiledCase{"one text written twice",
                    [] {
                        // A chain of root, a and a.a whose two edges spell the same text from
                        // separate bytes, so the spans cover everything without overlap and only
                        // the repetition is wrong.
                        return TinyTable({{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 0, ICANN_PLAIN, 0}},
                                         {{0, 1, 1}, {1, 2, 2}}, "aa");
                    },
                    8},
        SpoiledCase{"twin with other flags",
                    [] { return spoiled([](TinyTable &t) { t.node(3).flags = 1; }); }, 9},
        SpoiledCase{"no ACE twin",
                    [] {
                        return build_table({{"рф", ICANN_PLAIN}});
                    },
                    9},
        SpoiledCase{
            "mixed forms",
            [] {
                // The full ACE form of the second name is xn--90amc.xn--p1acf, which the table
                // lacks.
                return build_table({{"xn--p1acf", ICANN_PLAIN}, {"биз.xn--p1acf", PRIVATE_PLAIN}});
            },
            9},
        SpoiledCase{"flag bit 6",
                    [] { return spoiled([](TinyTable &t) { t.node(1).flags = 73; }); }, 0},
        SpoiledCase{"ICANN bit without its base bit",
                    [] { return spoiled([](TinyTable &t) { t.node(1).flags = 8; }); }, 0},
        SpoiledCase{"reserved byte set",
                    [] { return spoiled([](TinyTable &t) { t.node(1).reserved = 1; }); }, 0}));

struct PunycodeCase {
    const char *label;
    // Without the xn-- prefix, which ace_name adds.
    const char *encoded;
};

class PunycodeVectors : public ::testing::TestWithParam<PunycodeCase> {};

TEST_P(PunycodeVectors, Encode)
{
    EXPECT_EQ(testing::punycode(GetParam().label), GetParam().encoded);
}

// ASCII characters come first with their order and case kept, then a hyphen, then the encoded
// rest: bücher gives bcher-kva. A label with no ASCII has no such hyphen, as in p1ai.
INSTANTIATE_TEST_SUITE_P(
    Cases, PunycodeVectors,
    ::testing::Values(
        // RFC 3492, section 7.1: (A), (B), (J) and (L).
        PunycodeCase{"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
        PunycodeCase{"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
        PunycodeCase{"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        PunycodeCase{"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
        // Labels of the list.
        PunycodeCase{"рф", "p1ai"}, PunycodeCase{"биз", "90amc"}, PunycodeCase{"рус", "p1acf"},
        PunycodeCase{"møre-og-romsdal", "mre-og-romsdal-qqb"}, PunycodeCase{"herøy", "hery-ira"},
        PunycodeCase{"bücher", "bcher-kva"}));

TEST(AceName, ConvertsEachNonAsciiLabelOfTheWholeName)
{
    // Labels are converted one by one, and those already ASCII, such as sande and no, pass through
    // unchanged.
    EXPECT_EQ(testing::ace_name("биз.рус"), "xn--90amc.xn--p1acf");
    EXPECT_EQ(testing::ace_name("sande.møre-og-romsdal.no"), "sande.xn--mre-og-romsdal-qqb.no");
    EXPECT_EQ(testing::ace_name("co.uk"), "co.uk");
}

TEST(ListReading, SectionsKindsTwinsAndIntermediateNames)
{
    std::string path = ::testing::TempDir() + "list_reading_fixture.dat";
    {
        // The inner scope closes the stream, which flushes the file before it is read back.
        std::ofstream out(path, std::ios::binary);
        out << "// outside.example is before both sections\n"
               "outside\n"
               "// ===BEGIN ICANN DOMAINS===\n"
               "ck\n"
               "*.ck\n"
               "!www.ck\n"
               "  co.za   trailing words\n"
               "\n"
               "// ===END ICANN DOMAINS===\n"
               "// ===BEGIN PRIVATE DOMAINS===\n"
               "forgot.her.name\n"
               "биз.рус\n"
               "// ===END PRIVATE DOMAINS===\n";
    }
    std::map<std::string, std::uint8_t> names = testing::list_names(testing::read_list_rules(path));
    std::remove(path.c_str());
    std::map<std::string, std::uint8_t> expected{{"ck", 9 | 18},
                                                 {"www.ck", 36},
                                                 {"za", 0},
                                                 {"co.za", 9},
                                                 {"name", 0},
                                                 {"her.name", 0},
                                                 {"forgot.her.name", 1},
                                                 {"рус", 0},
                                                 {"биз.рус", 1},
                                                 {"xn--p1acf", 0},
                                                 {"xn--90amc.xn--p1acf", 1}};
    // Whole maps are compared, so a surplus name fails too: outside, or anything made from the
    // trailing words, must not appear.
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace domainsuffix
