// The child index: built beside hand-made tables and held against the binary
// search it stands in for, the generator's check of it, and find_child
// through indexes broken on purpose.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_slot.h"
#include "support/tiny_table.h"
#include "table/suffix_table.h"
#include "builder/child_index.h"
#include "table_gen/table_unit.h"
#include "test_support.h"

namespace {

using domainsuffix::ChildLookup;
using domainsuffix::ChildSlot;
using domainsuffix::EMPTY_SLOT;
using domainsuffix::NO_CHILD;
using domainsuffix::SuffixTable;
using domainsuffix::testing::build_table;
using domainsuffix::testing::ICANN_PLAIN;
using domainsuffix::testing::TinyRule;
using domainsuffix::testing::TinyTable;

// A hand-made table with an index in a heap block of exactly its length, so
// that AddressSanitizer reports a slot read past the end.
class IndexedTable {
public:
    IndexedTable(TinyTable tiny, const std::vector<ChildSlot> &slots)
        : tiny_(std::move(tiny)), slots_(new ChildSlot[slots.size()]), size_(slots.size())
    {
        std::copy(slots.begin(), slots.end(), slots_.get());
    }

    SuffixTable view() const
    {
        SuffixTable table = tiny_.view();
        table.child_index = {slots_.get(), size_};
        return table;
    }

    ChildSlot &slot(std::size_t index) { return slots_[index]; }
    std::size_t size() const { return size_; }
    TinyTable &tiny() { return tiny_; }

private:
    TinyTable tiny_;
    std::unique_ptr<ChildSlot[]> slots_;
    std::size_t size_;
};

IndexedTable with_index(TinyTable tiny)
{
    std::vector<ChildSlot> slots = table_gen::build_child_index(tiny.view());
    return IndexedTable(std::move(tiny), slots);
}

std::string_view label_of(const SuffixTable &table, std::size_t edge)
{
    const domainsuffix::SuffixEdge &e = table.edges[edge];
    return table.label_bytes.substr(e.label_start, e.label_end - e.label_start);
}

// Every child's label, and keys just before and after it, give through the
// index what the binary search gives.
void expect_same_as_binary_search(const SuffixTable &indexed, const std::string &what)
{
    SuffixTable plain = indexed;
    plain.child_index = {};
    for (std::uint32_t node = 0; node < indexed.nodes.size(); ++node) {
        const domainsuffix::SuffixNode &parent = indexed.nodes[node];
        for (std::size_t k = 0; k < parent.edge_count; ++k) {
            const std::string label(label_of(indexed, parent.first_edge + k));
            for (const std::string &key :
                 {label, label.substr(1), label.substr(0, label.size() - 1), label + "-",
                  label + "\xff", std::string(), std::string("zz")}) {
                const ChildLookup through_index = find_child(indexed, node, key);
                const ChildLookup searched = find_child(plain, node, key);
                ASSERT_FALSE(through_index.fault) << through_index.fault.text;
                ASSERT_FALSE(searched.fault) << searched.fault.text;
                EXPECT_EQ(through_index.child, searched.child)
                    << what << ": '" << key << "' under node " << node;
            }
            EXPECT_EQ(find_child(indexed, node, label).child,
                      indexed.edges[parent.first_edge + k].child)
                << what << ": '" << label << "' under node " << node;
        }
    }
}

// ---- building: every child found as the binary search finds it --------------

// Shared label texts under several parents ("co", "city") meet in the runs of
// a small index, so entries of other parents are passed over.
TEST(ChildIndexBuild, AnswersAsTheBinarySearchOverSharedLabels)
{
    IndexedTable table = with_index(build_table({
        {"co.uk", ICANN_PLAIN},
        {"co.za", ICANN_PLAIN},
        {"co", ICANN_PLAIN},
        {"city.kawasaki.jp", 36},
        {"kawasaki.jp", 18},
        {"city.jp", ICANN_PLAIN},
        {"air-traffic-control.aero", ICANN_PLAIN},
        {"aircraft.aero", ICANN_PLAIN},
        {"рф", ICANN_PLAIN},
        {"xn--p1ai", ICANN_PLAIN},
        {"биз.рус", 1},
        {"herøy.møre-og-romsdal.no", ICANN_PLAIN},
    }));
    EXPECT_EQ(table_gen::check_child_index(table.view()), std::nullopt);
    expect_same_as_binary_search(table.view(), "shared labels");
}

TEST(ChildIndexBuild, AnswersAsTheBinarySearchForEverySiblingCount)
{
    for (int count = 1; count <= 40; ++count) {
        std::vector<TinyRule> rules;
        // Both vectors are complete before any rule views their strings.
        std::vector<std::string> labels;
        std::vector<std::string> below; // the same text under every parent
        for (int k = 0; k < count; ++k) {
            labels.push_back("k" + std::to_string(10 + 2 * k));
            below.push_back("w." + labels.back());
        }
        for (int k = 0; k < count; ++k) {
            rules.push_back({labels[k], ICANN_PLAIN});
            rules.push_back({below[k], ICANN_PLAIN});
        }
        IndexedTable table = with_index(build_table(rules));
        const SuffixTable view = table.view();
        EXPECT_EQ(view.child_index.size(), std::bit_ceil(2 * view.edges.size()));
        EXPECT_EQ(table_gen::check_child_index(view), std::nullopt) << count;
        expect_same_as_binary_search(view, std::to_string(count) + " siblings");
    }
}

TEST(ChildIndexBuild, TableWithoutEdgesHasNoIndex)
{
    TinyTable root_only({{0, 0, 0, 0}}, {}, "");
    EXPECT_TRUE(table_gen::build_child_index(root_only.view()).empty());
    EXPECT_EQ(table_gen::check_child_index(root_only.view()), std::nullopt);
}

TEST(ChildIndexBuild, FiguresCountTheLongestProbe)
{
    IndexedTable table = with_index(build_table({{"a", 9}, {"b", 9}, {"c", 9}, {"d", 9}}));
    const table_gen::ChildIndexFigures figures = table_gen::child_index_figures(table.view());
    EXPECT_EQ(figures.slots, 8u);
    EXPECT_GE(figures.longest_probe, 1u);
    EXPECT_LE(figures.longest_probe, 4u);
}

// The unit writes the index as built, slot for slot, and sizes it.
TEST(ChildIndexBuild, UnitHoldsTheIndexAsBuilt)
{
    const table_gen::Generated generated = table_gen_test::generate(
        table_gen_test::list_text("*.ck\n!www.ck\nco.uk\nрф\n", "co.ck\nбиз.рус\n"));
    const std::string unit = table_gen::write_unit(generated, "list.dat");
    const std::size_t start = unit.find("CHILD_INDEX[] = {");
    ASSERT_NE(start, std::string::npos);
    std::istringstream body(unit.substr(start, unit.find("};", start) - start));
    std::vector<ChildSlot> written;
    std::string word;
    while (body >> word) {
        if (word == "/*") {
            body >> word >> word; // the slot number and "*/"
        } else if (!word.empty() && word.back() == ',') {
            written.push_back(static_cast<ChildSlot>(std::stoi(word)));
        }
    }
    EXPECT_EQ(written, generated.table.child_index);
    EXPECT_NE(unit.find("static_assert(sizeof(CHILD_INDEX) / sizeof(CHILD_INDEX[0]) == " +
                        std::to_string(written.size()) + ");"),
              std::string::npos);
    EXPECT_NE(unit.find("CHILD_INDEX, PATH_INDEX, PATH_EDGES, PATH_HEADS};\n"), std::string::npos);
}

// The most edges an entry can name are indexed: the last edge is the entry
// just below EMPTY_SLOT. (One edge more and there is no index, as
// FieldLimitsReached.SixtyFiveThousandChildren shows.)
TEST(ChildIndexBuild, TheLastEdgeThatAnEntryNames)
{
    std::string rules = "no\n";
    for (std::size_t i = 0; i + 1 < domainsuffix::MAX_INDEXED_EDGES; ++i) {
        rules += "n" + std::to_string(i) + ".no\n";
    }
    const table_gen::Generated generated =
        table_gen_test::generate(table_gen_test::list_text(rules));
    ASSERT_EQ(generated.table.edges.size(), domainsuffix::MAX_INDEXED_EDGES);
    const std::vector<ChildSlot> &slots = generated.table.child_index;
    EXPECT_NE(std::find(slots.begin(), slots.end(), EMPTY_SLOT - 1), slots.end());
    const SuffixTable view = table_gen::table_view(generated.table);
    // Labels sort as text: "n9999" is the last of the children.
    EXPECT_EQ(find_child(view, 1, "n9999").child, view.edges[EMPTY_SLOT - 1].child);
    // The path arrays too: every child is a node that 16 bits name.
    EXPECT_EQ(generated.table.path_edges.size(), domainsuffix::MAX_INDEXED_EDGES);
}

// A table without an index (as hand-built ones are) is written without one
// and read by binary search.
TEST(ChildIndexBuild, UnitOfATableWithoutIndex)
{
    table_gen::Generated generated = table_gen_test::generate(table_gen_test::list_text("co.uk\n"));
    generated.table.child_index.clear();
    const std::string unit = table_gen::write_unit(generated, "list.dat");
    EXPECT_EQ(unit.find("CHILD_INDEX"), std::string::npos);
    EXPECT_NE(unit.find("{LIST_CHECKSUM, sizeof(LIST_CHECKSUM) - 1}, {}, PATH_INDEX, PATH_EDGES, "
                        "PATH_HEADS};\n"),
              std::string::npos);
}

// ---- the generator's check of an index ---------------------------------------

// Three top-level labels "com", "net", "рф"; an 8-slot index.
IndexedTable three_labels()
{
    return with_index(TinyTable(
        {{0, 3, 0, 0}, {3, 0, ICANN_PLAIN, 0}, {3, 0, ICANN_PLAIN, 0}, {3, 0, ICANN_PLAIN, 0}},
        {{0, 3, 1}, {3, 6, 2}, {6, 10, 3}}, "comnet\xD1\x80\xD1\x84"));
}

std::size_t slot_of(IndexedTable &table, ChildSlot edge)
{
    return domainsuffix::testing::slot_holding(table.view().child_index, edge);
}

std::size_t home_of(IndexedTable &table, ChildSlot edge)
{
    const SuffixTable view = table.view();
    return domainsuffix::child_hash(0, label_of(view, static_cast<std::size_t>(edge))) &
           (table.size() - 1);
}

struct SpoiledIndexCase {
    const char *what;
    std::vector<ChildSlot> (*spoil)(IndexedTable &); // the slots to check instead
    const char *message;                                // a part of check_child_index's sentence
};

void PrintTo(const SpoiledIndexCase &c, std::ostream *out)
{
    *out << c.what;
}

std::vector<ChildSlot> slots_of(IndexedTable &table)
{
    return {&table.slot(0), &table.slot(0) + table.size()};
}

class ChildIndexCheck : public ::testing::TestWithParam<SpoiledIndexCase> {};

TEST_P(ChildIndexCheck, NamesWhatIsWrong)
{
    IndexedTable table = three_labels();
    ASSERT_EQ(table_gen::check_child_index(table.view()), std::nullopt);
    const std::vector<ChildSlot> slots = GetParam().spoil(table);
    SuffixTable view = table.view();
    view.child_index = slots;

    const std::optional<std::string> broken = table_gen::check_child_index(view);

    ASSERT_NE(broken, std::nullopt);
    EXPECT_NE(broken->find(GetParam().message), std::string::npos) << *broken;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildIndexCheck,
    ::testing::Values(
        SpoiledIndexCase{"missing", [](IndexedTable &) { return std::vector<ChildSlot>{}; },
                         "0 slots for 3 edges"},
        SpoiledIndexCase{"fewer than twice the edges",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots.resize(4);
                             return slots;
                         },
                         "4 slots for 3 edges"},
        SpoiledIndexCase{"not a power of two",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots.push_back(EMPTY_SLOT);
                             return slots;
                         },
                         "9 slots for 3 edges"},
        SpoiledIndexCase{"an entry that is no edge",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots[slot_of(t, 1)] = 3;
                             return slots;
                         },
                         "neither an edge nor EMPTY_SLOT"},
        SpoiledIndexCase{"the largest entry other than EMPTY_SLOT",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots[slot_of(t, 1)] = EMPTY_SLOT - 1;
                             return slots;
                         },
                         "neither an edge nor EMPTY_SLOT"},
        SpoiledIndexCase{"an edge twice",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots[slot_of(t, 1)] = 2;
                             return slots;
                         },
                         "holds edge 2 twice"},
        SpoiledIndexCase{"an edge left out",
                         [](IndexedTable &t) {
                             std::vector<ChildSlot> slots = slots_of(t);
                             slots[slot_of(t, 2)] = EMPTY_SLOT;
                             return slots;
                         },
                         "lacks edge 2 ('рф')"},
        SpoiledIndexCase{"an edge its probe sequence never reaches",
                         [](IndexedTable &t) {
                             // Past the first empty slot after its home, where the
                             // probe from home has stopped.
                             std::vector<ChildSlot> slots = slots_of(t);
                             const std::size_t mask = slots.size() - 1;
                             slots[slot_of(t, 0)] = EMPTY_SLOT;
                             std::size_t slot = home_of(t, 0);
                             while (slots[slot] != EMPTY_SLOT) {
                                 slot = (slot + 1) & mask;
                             }
                             do {
                                 slot = (slot + 1) & mask;
                             } while (slots[slot] != EMPTY_SLOT);
                             slots[slot] = 0;
                             return slots;
                         },
                         "find_child of 'com' under node 0 gives child -1 through CHILD_INDEX "
                         "but child 1 by binary search"}));

// ---- find_child through broken indexes: no read outside, no wrong child --------

TEST(BrokenChildIndex, EntryPastTheEdgesIsAFault)
{
    for (ChildSlot entry : {ChildSlot{3}, ChildSlot{4}, ChildSlot{EMPTY_SLOT - 1}}) {
        IndexedTable table = three_labels();
        for (std::size_t slot = 0; slot < table.size(); ++slot) {
            table.slot(slot) = entry;
        }
        const ChildLookup found = find_child(table.view(), 0, "net");
        EXPECT_TRUE(found.fault) << entry;
        EXPECT_EQ(found.child, NO_CHILD) << entry;
    }
}

TEST(BrokenChildIndex, SpoiledLabelOfAnIndexedEdgeIsAFault)
{
    IndexedTable table = three_labels();
    table.tiny().edge(2).label_start = 7; // inside "р"
    EXPECT_TRUE(find_child(table.view(), 0, "рф").fault);
    table.tiny().edge(2).label_start = 6;
    table.tiny().edge(2).label_end = 11; // past LABEL_BYTES
    EXPECT_TRUE(find_child(table.view(), 0, "рф").fault);
}

TEST(BrokenChildIndex, IndexedEdgeWithAChildOutsideTheNodesIsAFault)
{
    IndexedTable table = three_labels();
    table.tiny().edge(1).child = 4;
    EXPECT_TRUE(find_child(table.view(), 0, "net").fault);
    table.tiny().edge(1).child = -1;
    const ChildLookup found = find_child(table.view(), 0, "net");
    EXPECT_FALSE(found.fault);
    EXPECT_EQ(found.child, NO_CHILD);
}

// Without an empty slot the probe ends after one round; without a power of two
// the slots stay in bounds. Neither may invent a child.
TEST(BrokenChildIndex, FullOrOddSizedIndexEndsInBounds)
{
    const std::vector<std::vector<ChildSlot>> indexes = {
        {0, 1, 2}, {2, 1, 0}, {1, 1, 1, 1, 1}, {0}, {2, 0, 1, 2, 0, 1, 2}};
    for (const std::vector<ChildSlot> &slots : indexes) {
        IndexedTable source = three_labels();
        IndexedTable table(std::move(source.tiny()), slots);
        for (auto [key, child] : {std::pair{"com", 1}, std::pair{"net", 2}, std::pair{"рф", 3}}) {
            const ChildLookup found = find_child(table.view(), 0, key);
            EXPECT_FALSE(found.fault) << key;
            EXPECT_TRUE(found.child == child || found.child == NO_CHILD) << key << found.child;
        }
        for (const char *key : {"co", "nets", "", "x"}) {
            const ChildLookup found = find_child(table.view(), 0, key);
            EXPECT_FALSE(found.fault) << key;
            EXPECT_EQ(found.child, NO_CHILD) << key;
        }
    }
}

// An index without empty slots, holding every edge: each probe sequence meets
// every child (some twice), so each label is compared with keys of its own length that
// differ from it in one byte, at each position.
TEST(BrokenChildIndex, EveryChildComparedWithKeysOfItsLength)
{
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 20; ++length) {
        names.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    }
    std::vector<TinyRule> rules;
    for (const std::string &name : names) {
        rules.push_back({name, ICANN_PLAIN});
    }
    TinyTable tiny = build_table(rules);
    std::vector<ChildSlot> slots; // 32, so that a probe sequence passes every slot
    for (std::size_t slot = 0; slot < 32; ++slot) {
        slots.push_back(static_cast<ChildSlot>(slot % tiny.edge_count()));
    }
    IndexedTable table(std::move(tiny), slots);
    const SuffixTable view = table.view();
    for (std::size_t edge = 0; edge < view.edges.size(); ++edge) {
        const std::string label(label_of(view, edge));
        EXPECT_EQ(find_child(view, 0, label).child, view.edges[edge].child) << label;
        for (std::size_t at = 0; at < label.size(); ++at) {
            std::string key = label;
            key[at] = '-';
            const ChildLookup found = find_child(view, 0, key);
            EXPECT_FALSE(found.fault) << key;
            EXPECT_EQ(found.child, NO_CHILD) << key;
        }
    }
}

// An index entry of another parent is never taken for a child of this one.
TEST(BrokenChildIndex, EdgeOfAnotherParentIsPassedOver)
{
    // "uk" and "za" each have the child "co"; every slot names za's edge.
    IndexedTable table = with_index(build_table({{"co.uk", ICANN_PLAIN}, {"co.za", ICANN_PLAIN}}));
    const SuffixTable view = table.view();
    const ChildSlot za_co = static_cast<ChildSlot>(view.nodes[2].first_edge);
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        table.slot(slot) = za_co;
    }
    const ChildLookup found = find_child(table.view(), 1, "co");
    EXPECT_FALSE(found.fault);
    EXPECT_EQ(found.child, NO_CHILD);
    EXPECT_EQ(find_child(table.view(), 2, "co").child, view.edges[za_co].child);
}

} // namespace
