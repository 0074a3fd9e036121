// The walk's path arrays: built beside generated and hand-made tables,
// written into the unit as built, and the generator's check of them against
// the table they copy.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_slot.h"
#include "support/pathed_table.h"
#include "support/tiny_table.h"
#include "table/suffix_table.h"
#include "builder/path_index.h"
#include "table_gen/table_unit.h"
#include "test_support.h"

namespace {

using domainsuffix::ChildSlot;
using domainsuffix::EMPTY_SLOT;
using domainsuffix::PathEdge;
using domainsuffix::SuffixTable;
using domainsuffix::testing::build_table;
using domainsuffix::testing::ICANN_EXCEPT;
using domainsuffix::testing::ICANN_PLAIN;
using domainsuffix::testing::ICANN_WILD;
using domainsuffix::testing::PathedTable;
using domainsuffix::testing::PRIVATE_PLAIN;
using domainsuffix::testing::TinyTable;

// Builds the path arrays from the table's own edges and puts them beside it, so a test can then
// alter either part. The arrays are made first, while tiny still holds its data: the view reads
// from tiny, which is moved from in the return.
PathedTable with_path_arrays(TinyTable tiny)
{
    const table_gen::PathArrays arrays = table_gen::build_path_arrays(tiny.view());
    return PathedTable(std::move(tiny), arrays.index, arrays.edges, arrays.heads);
}

// Labels of one to eighteen bytes, shared ones among them, three levels deep.
PathedTable mixed_table()
{
    // The names are picked for the length classes of a label. uk and co fit in the tail alone,
    // nine-byte needs a head as well, and eighteen-bytes-tld is too long for the two together. uk
    // stands both at the top and under co.uk, so one label occurs under two parents. The non-ASCII
    // label has bytes above 0x7F. The spoiled cases below rely on there being at least five edges.
    return with_path_arrays(build_table({
        {"uk", ICANN_PLAIN},
        {"co.uk", ICANN_PLAIN},
        {"ck", ICANN_WILD},
        {"www.ck", ICANN_EXCEPT},
        {"eighteen-bytes-tld", ICANN_PLAIN},
        {"nine-byte.eighteen-bytes-tld", PRIVATE_PLAIN},
        {"uk.co.uk", PRIVATE_PLAIN},
        {"\xD1\x80\xD1\x84", ICANN_PLAIN},
    }));
}

// Every record copies its edge and the edge's child; the arrays pass the check.
TEST(PathArraysBuild, RecordsCopyTheirEdgeAndChild)
{
    // Kept in a variable of its own, because the view refers to the arrays this object holds.
    PathedTable table = mixed_table();
    const SuffixTable view = table.view();
    // The check comes from the same module as the builder, so the loop below works out every field
    // again by itself; an error shared by both would otherwise pass.
    ASSERT_EQ(table_gen::check_path_arrays(view), std::nullopt);
    ASSERT_EQ(view.path_edges.size(), view.edges.size());
    // A power of two lets a slot be found by masking with size - 1, as SlotsFollowThePathKey does.
    EXPECT_TRUE(std::has_single_bit(view.path_index.size()));
    // At least half of the slots stay empty, so a probe for an absent edge always comes to an
    // empty slot and ends.
    EXPECT_GE(view.path_index.size(), 2 * view.edges.size());
    for (std::size_t edge = 0; edge < view.edges.size(); ++edge) {
        const PathEdge &record = view.path_edges[edge];
        const domainsuffix::SuffixEdge &e = view.edges[edge];
        // A label is the half-open range from label_start to label_end in the bytes that all
        // labels share.
        const std::string label(view.label_bytes.substr(e.label_start, e.label_end - e.label_start));
        // The last eight bytes, little-endian, zero above a shorter label's.
        const std::size_t from = label.size() > 8 ? label.size() - 8 : 0;
        std::uint64_t tail = 0;
        for (std::size_t i = from; i < label.size(); ++i) {
            // The first byte taken goes lowest. "uk" gives 0x6B75, and "nine-byte" starts at its
            // second byte and gives "ine-byte". The cast to unsigned char keeps a byte such as
            // 0xD1 from being sign-extended over the higher bytes where char is signed.
            tail |= std::uint64_t{static_cast<unsigned char>(label[i])} << (8 * (i - from));
        }
        EXPECT_EQ(record.label_tail, tail) << label;
        // The size is needed beside the tail: labels of different lengths can end in the same
        // eight bytes.
        EXPECT_EQ(record.size, label.size()) << label;
        EXPECT_EQ(record.child, e.child) << label;
        // The record repeats this node's edge range and flags, so a walk can go on from the record
        // without reading the node.
        const domainsuffix::SuffixNode &child = view.nodes[static_cast<std::size_t>(e.child)];
        EXPECT_EQ(record.child_first, child.first_edge) << label;
        EXPECT_EQ(record.child_count, child.edge_count) << label;
        EXPECT_EQ(record.flags, child.flags) << label;
        // The first eight bytes of a label of nine to sixteen; 0 for any other.
        std::uint64_t head = 0;
        // The length test sits in the loop condition, so the head stays 0 for other lengths. From
        // nine to sixteen bytes, head and tail overlap or meet and together cover the whole label:
        // "nine-byt" and "ine-byte". At eighteen bytes two would lie in neither.
        for (std::size_t i = 0; label.size() > 8 && label.size() <= 16 && i < 8; ++i) {
            head |= std::uint64_t{static_cast<unsigned char>(label[i])} << (8 * i);
        }
        // Heads are a separate array with the same numbering as the edges.
        EXPECT_EQ(view.path_heads[edge], head) << label;
    }
}

// The slot of an edge follows from the labels on its path alone, not from the
// index of its parent node.
TEST(PathArraysBuild, SlotsFollowThePathKey)
{
    // Repeats a lookup by hand, from the key to the slot, using nothing of the parent node but its
    // label.
    PathedTable table = mixed_table();
    const SuffixTable view = table.view();
    const std::int64_t co = domainsuffix::testing::node_named(view, "co.uk");
    ASSERT_GE(co, 0);
    // The key grows from the root downwards, so the labels go in from right to left: uk first,
    // then co.
    const std::uint64_t key = domainsuffix::path_key(
        domainsuffix::path_key(domainsuffix::ROOT_PATH_KEY, "uk"), "co");
    std::size_t slot = domainsuffix::path_slot_bits(key, 2) & (view.path_index.size() - 1);
    // Linear probing: edges whose keys start at the same slot sit in the next free ones. The loop
    // ends at the wanted edge or at an empty slot, and the half-empty index guarantees that one is
    // met. EMPTY_SLOT is tested first, as it may not be used to index path_edges.
    while (view.path_index[slot] != EMPTY_SLOT &&
           view.path_edges[view.path_index[slot]].child != co) {
        // The mask wraps the last slot round to slot 0.
        slot = (slot + 1) & (view.path_index.size() - 1);
    }
    // An empty slot here means that the key's sequence ended before co.uk was met. The test must
    // stop then, because the next line uses the entry as an index.
    ASSERT_NE(view.path_index[slot], EMPTY_SLOT);
    EXPECT_EQ(view.path_edges[view.path_index[slot]].child, co);
}

// None for a table without edges.
TEST(PathArraysBuild, TableWithoutEdgesHasNone)
{
    // Only a root node, with no edges and no label bytes.
    const TinyTable tiny({{0, 0, 0, 0}}, {}, "");
    const table_gen::PathArrays arrays = table_gen::build_path_arrays(tiny.view());
    EXPECT_TRUE(arrays.index.empty());
    EXPECT_TRUE(arrays.edges.empty());
    // Having no arrays is the valid state of such a table, so the check accepts it.
    EXPECT_EQ(table_gen::check_path_arrays(tiny.view()), std::nullopt);
}

// Reads an array back out of the generated source text: the words between the line that opens its
// initialiser and the closing "};". Words are split at white space and keep their commas and
// braces, which the callers deal with. An array that is not in the unit gives no words.
std::vector<std::string> words_of(const std::string &unit, const std::string &array)
{
    const std::size_t start = unit.find(array + "[] = {");
    if (start == std::string::npos) {
        return {};
    }
    // The values start on the line after the opening brace.
    const std::size_t body = unit.find('\n', start) + 1;
    std::istringstream in(unit.substr(body, unit.find("};", body) - body));
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        if (word == "/*") {
            in >> word >> word; // the record number and "*/"
        } else {
            words.push_back(word);
        }
    }
    return words;
}

// The unit writes both arrays as built, and the builtin table's view holds them.
TEST(PathArraysBuild, UnitHoldsTheArraysAsBuilt)
{
    const table_gen::Generated generated = table_gen_test::generate(
        table_gen_test::list_text("*.ck\n!www.ck\nco.uk\nрф\n", "co.ck\nбиз.рус\n"));
    // Without this the comparisons could pass on nothing: words_of gives an empty list for an
    // absent array, which equals an empty one.
    ASSERT_FALSE(generated.table.path_index.empty());
    const std::string unit = table_gen::write_unit(generated, "list.dat");

    std::vector<ChildSlot> slots;
    for (const std::string &word : words_of(unit, "PATH_INDEX")) {
        // stoi stops at the first character that is no digit, so the comma after a number does no
        // harm.
        slots.push_back(static_cast<ChildSlot>(std::stoi(word)));
    }
    EXPECT_EQ(slots, generated.table.path_index);

    std::vector<std::uint64_t> heads;
    for (const std::string &word : words_of(unit, "PATH_HEADS")) {
        // Base 16 accepts the 0x prefix and likewise stops at what follows the digits.
        heads.push_back(std::stoull(word, nullptr, 16));
    }
    EXPECT_EQ(heads, generated.table.path_heads);

    // Six fields a record; the last eight bytes in hexadecimal.
    const std::vector<std::string> fields = words_of(unit, "PATH_EDGES");
    // Guards the indexing below and shows that no record has lost or gained a field.
    ASSERT_EQ(fields.size(), 6 * generated.table.path_edges.size());
    for (std::size_t i = 0; i < generated.table.path_edges.size(); ++i) {
        const PathEdge &record = generated.table.path_edges[i];
        // The first field carries the record's opening brace, which substr(1) takes off. Field 1
        // is the child and field 5, the last, the flags; what follows the digits is ignored again.
        EXPECT_EQ(std::stoull(fields[6 * i].substr(1), nullptr, 16), record.label_tail);
        EXPECT_EQ(std::stoul(fields[6 * i + 1]), record.child);
        EXPECT_EQ(std::stoul(fields[6 * i + 5]), record.flags);
    }
    // The view's initialiser goes by position, so the order of the arrays matters as much as their
    // presence.
    EXPECT_NE(unit.find("CHILD_INDEX, PATH_INDEX, PATH_EDGES, PATH_HEADS};\n"), std::string::npos);
}

// Without an index, and without path arrays, the view takes neither.
TEST(PathArraysBuild, UnitOfATableWithoutThem)
{
    table_gen::Generated generated = table_gen_test::generate(table_gen_test::list_text("co.uk\n"));
    // All three path arrays go together, while the child index stays for the first half of the
    // test.
    generated.table.path_index.clear();
    generated.table.path_edges.clear();
    generated.table.path_heads.clear();
    std::string unit = table_gen::write_unit(generated, "list.dat");
    // The prefix covers the definitions of the arrays as well as any use of their names.
    EXPECT_EQ(unit.find("PATH_"), std::string::npos);
    // The initialiser simply ends after CHILD_INDEX, leaving the later members to their defaults.
    EXPECT_NE(unit.find("{LIST_CHECKSUM, sizeof(LIST_CHECKSUM) - 1}, CHILD_INDEX};\n"),
              std::string::npos);
    // With the child index gone too, an empty pair of braces holds its place.
    generated.table.child_index.clear();
    unit = table_gen::write_unit(generated, "list.dat");
    EXPECT_NE(unit.find("{LIST_CHECKSUM, sizeof(LIST_CHECKSUM) - 1}, {}};\n"), std::string::npos);
}

// ---- the generator's check of the arrays ----------------------------------------

struct SpoiledPathCase {
    // Names the case in the output and, with its spaces turned into underscores, in the test's
    // name. It must therefore be unique and keep to letters, digits and spaces.
    const char *what;
    // A plain function pointer, so the lambdas in the cases cannot capture anything; all they need
    // comes in through the table.
    void (*spoil)(PathedTable &);
    const char *message; // a part of check_path_arrays's sentence
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpoiledPathCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SpoiledPathCase &c, std::ostream *out)
{
    *out << c.what;
}

// Looks the edge up in the index as it stands at the call, so a case must ask before it overwrites
// the slot.
std::size_t slot_of(PathedTable &table, ChildSlot edge)
{
    return domainsuffix::testing::slot_holding(table.view().path_index, edge);
}

class PathArraysCheck : public ::testing::TestWithParam<SpoiledPathCase> {};

// The table is first shown to pass, so whatever is reported afterwards comes from the one change
// that the case makes.
TEST_P(PathArraysCheck, NamesWhatIsWrong)
{
    PathedTable table = mixed_table();
    ASSERT_EQ(table_gen::check_path_arrays(table.view()), std::nullopt);
    GetParam().spoil(table);

    // A fresh view is taken after the change, and only a part of the sentence is compared.
    const std::optional<std::string> broken = table_gen::check_path_arrays(table.view());

    ASSERT_NE(broken, std::nullopt);
    EXPECT_NE(broken->find(GetParam().message), std::string::npos) << *broken;
}

// Most cases alter a single value. Where edge 2's slot is overwritten with 3, edge 2 is lost and
// edge 3 is there twice, and the sentence expected is the one about the duplicate. 500 lies beyond
// the edges of this small table.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathArraysCheck,
    ::testing::Values(
        SpoiledPathCase{"another label tail",
                        [](PathedTable &t) { t.record(1).label_tail ^= 1; },
                        "record 1 ("},
        SpoiledPathCase{"another child", [](PathedTable &t) { ++t.record(2).child; },
                        "does not copy its edge and child"},
        SpoiledPathCase{"another child range",
                        [](PathedTable &t) { ++t.record(0).child_count; },
                        "does not copy its edge and child"},
        SpoiledPathCase{"another size", [](PathedTable &t) { t.record(3).size = 0; },
                        "does not copy its edge and child"},
        SpoiledPathCase{"other flags", [](PathedTable &t) { t.record(4).flags ^= 8; },
                        "does not copy its edge and child"},
        SpoiledPathCase{"a head for a label of up to eight bytes",
                        [](PathedTable &t) { t.head(0) = 1; }, "is not the head of its label"},
        SpoiledPathCase{"another head",
                        [](PathedTable &t) {
                            const SuffixTable view = t.tiny().view();
                            // Looks for the edge by its length instead of naming a number, since
                            // nine-byte is the only label of nine bytes. This covers a head that
                            // should not be 0, where the case before covers one that should.
                            for (std::size_t edge = 0; edge < view.edges.size(); ++edge) {
                                const domainsuffix::SuffixEdge &e = view.edges[edge];
                                if (e.label_end - e.label_start == 9) {
                                    t.head(edge) ^= 1;
                                }
                            }
                        },
                        "('nine-byte') is not the head of its label"},
        SpoiledPathCase{"an edge left out",
                        [](PathedTable &t) { t.slot(slot_of(t, 2)) = EMPTY_SLOT; },
                        "lacks edge 2"},
        SpoiledPathCase{"an edge held twice",
                        [](PathedTable &t) { t.slot(slot_of(t, 2)) = 3; },
                        "holds edge 3 twice"},
        SpoiledPathCase{"an entry that is no edge",
                        [](PathedTable &t) { t.slot(slot_of(t, 2)) = 500; },
                        "which is neither an edge nor EMPTY_SLOT"},
        SpoiledPathCase{"an edge away from its probe sequence",
                        [](PathedTable &t) {
                            // Moved into the first empty slot after the one
                            // that holds it, beyond the empty slot that ends
                            // its own sequence.
                            const std::size_t from = slot_of(t, 0);
                            std::size_t to = from;
                            // Stops at the empty slot that ends the run of filled slots holding
                            // edge 0.
                            do {
                                to = (to + 1) % t.slot_count();
                            } while (t.slot(to) != EMPTY_SLOT);
                            // Goes on to the next empty slot. With edge 0 in slot 5 and slots 7
                            // and 9 empty, the edge ends up in 9. Both loops end because at least
                            // half of the index is empty.
                            do {
                                to = (to + 1) % t.slot_count();
                            } while (t.slot(to) != EMPTY_SLOT);
                            t.slot(to) = 0;
                            // Edge 0 is still in the index, but a probe for it now stops at this
                            // slot. The expected "lacks edge 0" shows that the check follows the
                            // probe sequence and does not merely scan for the number.
                            t.slot(from) = EMPTY_SLOT;
                        },
                        "lacks edge 0"}),
    [](const auto &info) {
        std::string name = info.param.what;
        // GoogleTest takes only letters, digits and underscores in a test name.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Sizes that no reader could trust: records fewer than the edges, an index of
// the wrong size, arrays for a table that cannot have them.
TEST(PathArraysCheck, SizesOfTheArrays)
{
    // Only the views are cut down here, never the table, so each part starts again from
    // table.view().
    PathedTable table = mixed_table();
    SuffixTable view = table.view();
    view.path_edges = view.path_edges.first(view.path_edges.size() - 1);
    // value_or turns an accepted view into an empty sentence, in which the words are not found, so
    // the test fails without reading an empty optional.
    EXPECT_NE(table_gen::check_path_arrays(view).value_or("").find("records for"),
              std::string::npos);

    view = table.view();
    view.path_heads = view.path_heads.first(view.path_heads.size() - 1);
    EXPECT_NE(table_gen::check_path_arrays(view).value_or("").find("heads for"), std::string::npos);

    view = table.view();
    // Half of a power of two is still one, so this is refused for being too small for the number
    // of edges.
    view.path_index = view.path_index.first(view.path_index.size() / 2);
    EXPECT_NE(table_gen::check_path_arrays(view).value_or("").find("power of two"),
              std::string::npos);

    const TinyTable empty({{0, 0, 0, 0}}, {}, "");
    view = empty.view();
    // The index is borrowed from the mixed table. The same table without it passes the check in
    // TableWithoutEdgesHasNone.
    view.path_index = table.view().path_index;
    EXPECT_NE(table_gen::check_path_arrays(view).value_or("").find("cannot have them"),
              std::string::npos);
}

} // namespace
