// The walk over a short name's dots reads the path arrays instead of the
// table: on hand-made tables it must answer as the text walk over the table
// itself does, and records and slots broken on purpose must give a fault or
// a miss, never a read outside an array.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/match.h"
#include "lookup/prepare.h"
#include "match/mini_list.h"
#include "match/walk_agreement.h"
#include "support/pathed_table.h"
#include "support/tiny_table.h"
#include "table/child_step.h"
#include "builder/path_index.h"

namespace domainsuffix {
namespace {

using testing::build_table;
using testing::ICANN_PLAIN;
using testing::PathedTable;
using testing::PRIVATE_PLAIN;
using testing::TinyTable;

PathedTable with_path_arrays(TinyTable tiny)
{
    const table_gen::PathArrays arrays = table_gen::build_path_arrays(tiny.view());
    return PathedTable(std::move(tiny), arrays.index, arrays.edges, arrays.heads);
}

// The dot walk (or, past 64 bytes, the window walk) through the path arrays
// against the text walk over the same table without them.
void expect_same_as_the_text_walk(const SuffixTable &pathed, const std::string &text)
{
    SuffixTable plain = pathed;
    plain.path_index = {};
    plain.path_edges = {};
    plain.path_heads = {};
    PreparedDomain domain;
    if (prepare_domain(text, domain) == Preparation::ready) {
        testing::expect_walks_agree(pathed, plain, domain, text);
    }
}

// Every rule of the mini list, and names beside them: labels in front of
// every length around the word size, the rule's own labels changed in their
// first or last byte, upper case, and names past 64 bytes.
TEST(PathWalk, AnswersAsTheTextWalk)
{
    const PathedTable table = with_path_arrays(build_table(testing::mini_list()));
    const SuffixTable view = table.view();
    ASSERT_TRUE(has_path_arrays(view));
    std::vector<std::string> fronts{""};
    for (std::size_t width : {1, 7, 8, 9, 15, 16, 17, 40}) {
        fronts.push_back(std::string(width, 'x') + ".");
    }
    for (const testing::TinyRule &rule : testing::mini_list()) {
        const std::string name(rule.name);
        std::string first_changed = name;
        first_changed.front() = static_cast<char>(first_changed.front() ^ 1);
        std::string last_changed = name;
        last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
        std::string upper = name;
        for (char &c : upper) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        for (const std::string &front : fronts) {
            for (const std::string &rest : {name, first_changed, last_changed, upper}) {
                expect_same_as_the_text_walk(view, front + rest);
                expect_same_as_the_text_walk(view, std::string(60, 'y') + "." + front + rest);
            }
        }
    }
}

// Labels of more than eight bytes are compared by their heads up to sixteen
// bytes and through their edges past that; one byte off at either end, or a
// length apart, is no match. Siblings that share their size and last eight
// bytes share a path key, and so do their children: each name still finds
// only its own.
TEST(PathWalk, LongLabels)
{
    const std::string nine = "nine-byte";
    const std::string eighteen = "eighteen-bytes-tld";
    const PathedTable table = with_path_arrays(build_table({
        {eighteen, ICANN_PLAIN},
        {nine + "." + eighteen, PRIVATE_PLAIN},
        {"sixteen-bytes-ab." + nine + "." + eighteen, PRIVATE_PLAIN},
        {"mine-byte." + eighteen, ICANN_PLAIN},
        {"deep.mine-byte." + eighteen, PRIVATE_PLAIN},
        {"wide.nine-byte." + eighteen, ICANN_PLAIN},
    }));
    const SuffixTable view = table.view();
    const std::vector<std::string> texts = {
        "a." + nine + "." + eighteen,
        "a.nine-bytf." + eighteen,
        "a.oine-byte." + eighteen,
        "a.nine-byt." + eighteen,
        "a.nine-bytes." + eighteen,
        "a.sixteen-bytes-ab." + nine + "." + eighteen,
        "a.sixteen-bytes-ac." + nine + "." + eighteen,
        "eighteen-bytes-tle",
        "a.eighteen-bytes-tl",
        "deep.nine-byte." + eighteen,
        "a.deep.mine-byte." + eighteen,
        "a.wide.mine-byte." + eighteen,
        "a.wide.nine-byte." + eighteen,
        "a.deep.line-byte." + eighteen,
    };
    for (const std::string &text : texts) {
        expect_same_as_the_text_walk(view, text);
    }
}

// Without all three arrays, or with records or heads fewer than the edges, the
// table itself is walked.
TEST(PathWalk, WithoutTheArraysTheTableIsWalked)
{
    PathedTable table = with_path_arrays(build_table(testing::mini_list()));
    SuffixTable view = table.view();
    view.path_edges = view.path_edges.first(view.path_edges.size() - 1);
    EXPECT_FALSE(has_path_arrays(view));
    view.path_edges = {};
    EXPECT_FALSE(has_path_arrays(view));
    view = table.view();
    view.path_heads = view.path_heads.first(view.path_heads.size() - 1);
    EXPECT_FALSE(has_path_arrays(view));
    view = table.view();
    view.path_index = {};
    EXPECT_FALSE(has_path_arrays(view));
    PreparedDomain domain;
    ASSERT_EQ(prepare_domain("www.example.co.uk", domain), Preparation::ready);
    EXPECT_EQ(match_suffix(view, domain, true, false).count, 2u);
}

// A label of nine to sixteen bytes is told by its head: with the head of
// "nine-byte" changed, the name under it no longer finds it, while one of
// eighteen bytes, compared through its edge, still matches.
TEST(PathWalk, HeadsDecideLabelsUpToSixteenBytes)
{
    PathedTable table = with_path_arrays(build_table({
        {"tld", ICANN_PLAIN},
        {"nine-byte.tld", PRIVATE_PLAIN},
        {"eighteen-bytes-sld.tld", PRIVATE_PLAIN},
    }));
    PreparedDomain nine;
    PreparedDomain eighteen;
    ASSERT_EQ(prepare_domain("a.nine-byte.tld", nine), Preparation::ready);
    ASSERT_EQ(prepare_domain("a.eighteen-bytes-sld.tld", eighteen), Preparation::ready);
    EXPECT_EQ(match_suffix(table.view(), nine, true, false).count, 2u);
    for (std::size_t edge = 0; edge < table.record_count(); ++edge) {
        if (table.record(edge).size == 9) {
            table.head(edge) ^= 1;
        }
    }
    EXPECT_EQ(match_suffix(table.view(), nine, true, false).count, 1u);
    EXPECT_EQ(match_suffix(table.view(), eighteen, true, false).count, 2u);
}

// ---- broken arrays ---------------------------------------------------------------

PathedTable small_table()
{
    return with_path_arrays(build_table({{"com", ICANN_PLAIN},
                                         {"example.com", PRIVATE_PLAIN},
                                         {"uk", ICANN_PLAIN},
                                         {"nineteen-bytes-long.uk", ICANN_PLAIN}}));
}

// The record of the edge with this label.
PathEdge &record_of(PathedTable &table, std::string_view label)
{
    const SuffixTable view = table.view();
    for (std::size_t edge = 0; edge < view.edges.size(); ++edge) {
        const SuffixEdge &e = view.edges[edge];
        if (view.label_bytes.substr(e.label_start, e.label_end - e.label_start) == label) {
            return table.record(edge);
        }
    }
    ADD_FAILURE() << "no edge " << label;
    return table.record(0);
}

std::size_t edge_of(PathedTable &table, std::string_view label)
{
    return static_cast<std::size_t>(&record_of(table, label) - &table.record(0));
}

struct BrokenCase {
    const char *what;
    void (*spoil)(PathedTable &);
    const char *domain;
    const Fault *fault; // null: the walk ends without one
};

void PrintTo(const BrokenCase &c, std::ostream *out)
{
    *out << c.what;
}

class BrokenPathArrays : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPathArrays, FaultOrMissNeverAnOutsideRead)
{
    PathedTable table = small_table();
    GetParam().spoil(table);
    PreparedDomain domain;
    ASSERT_EQ(prepare_domain(GetParam().domain, domain), Preparation::ready);
    ASSERT_TRUE(walks_by_dots(table.view(), domain));
    for (const bool icann_only : {false, true}) {
        const SuffixWalk walk = walk_prepared(table.view(), domain, true, icann_only);
        if (GetParam().fault == nullptr) {
            EXPECT_FALSE(walk.fault) << walk.fault.text;
            EXPECT_LE(walk.count, domain.label_count());
        } else {
            EXPECT_STREQ(walk.fault.text, GetParam().fault->text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPathArrays,
    ::testing::Values(
        BrokenCase{"a child outside SUFFIX_NODES",
                   [](PathedTable &t) { record_of(t, "com").child = 60000; }, "example.com",
                   &child_step::CHILD_OUTSIDE},
        BrokenCase{"a child range outside SUFFIX_EDGES",
                   [](PathedTable &t) { record_of(t, "com").child_count = 65535; }, "a.example.com",
                   &child_step::EDGES_OUTSIDE},
        BrokenCase{"an entry past the edges",
                   [](PathedTable &t) {
                       for (std::size_t slot = 0; slot < t.slot_count(); ++slot) {
                           if (t.slot(slot) == EMPTY_SLOT) {
                               t.slot(slot) = 40;
                           }
                       }
                   },
                   "a.example.net", &child_step::ENTRY_OUTSIDE},
        BrokenCase{"a long label's span outside LABEL_BYTES",
                   [](PathedTable &t) {
                       SuffixEdge &e = t.tiny().edge(edge_of(t, "nineteen-bytes-long"));
                       e.label_start += 1000;
                       e.label_end += 1000;
                   },
                   "a.nineteen-bytes-long.uk", &child_step::SPAN_OUTSIDE},
        BrokenCase{"a long label's span splitting a character",
                   [](PathedTable &t) {
                       const SuffixEdge &e = t.tiny().edge(edge_of(t, "nineteen-bytes-long"));
                       t.tiny().label_byte(e.label_start) = static_cast<char>(0x80);
                   },
                   "a.nineteen-bytes-long.uk", &child_step::SPAN_SPLITS},
        BrokenCase{"a long label whose edge has another length",
                   [](PathedTable &t) {
                       ++t.tiny().edge(edge_of(t, "nineteen-bytes-long")).label_end;
                   },
                   "a.nineteen-bytes-long.uk", nullptr},
        BrokenCase{"an index without an empty slot",
                   [](PathedTable &t) {
                       for (std::size_t slot = 0; slot < t.slot_count(); ++slot) {
                           if (t.slot(slot) == EMPTY_SLOT) {
                               t.slot(slot) = 0;
                           }
                       }
                   },
                   "a.example.net", nullptr}),
    [](const auto &info) {
        std::string name = info.param.what;
        for (char &c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// An index of any size stays in bounds: a slot is masked by the size less one.
TEST(BrokenPathArrays, OddSizedIndexEndsInBounds)
{
    const PathedTable table = small_table();
    for (std::size_t size : {1, 3, 5, 7}) {
        const std::vector<ChildSlot> slots(size, EMPTY_SLOT);
        SuffixTable view = table.view();
        view.path_index = slots;
        PreparedDomain domain;
        ASSERT_EQ(prepare_domain("a.example.com", domain), Preparation::ready);
        const SuffixWalk walk = walk_prepared(view, domain, true, false);
        EXPECT_FALSE(walk.fault);
        EXPECT_EQ(walk.count, 1u); // nothing found: the top-level label is taken as public
    }
}

} // namespace
} // namespace domainsuffix
