// The child index compiled into the built-in table: the shape the reader
// relies on, and find_child through it answering exactly as the binary
// search over the same arrays.
#include <bit>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

std::string_view label_of(const SuffixTable &table, std::size_t edge)
{
    const SuffixEdge &e = table.edges[edge];
    return table.label_bytes.substr(e.label_start, e.label_end - e.label_start);
}

SuffixTable without_index(const SuffixTable &table)
{
    SuffixTable plain = table;
    plain.child_index = {};
    return plain;
}

void expect_same_answer(const SuffixTable &table, std::uint32_t node, std::string_view key)
{
    const ChildLookup through_index = find_child(table, node, key);
    const ChildLookup searched = find_child(without_index(table), node, key);
    ASSERT_FALSE(through_index.fault) << through_index.fault.text;
    ASSERT_FALSE(searched.fault) << searched.fault.text;
    EXPECT_EQ(through_index.child, searched.child) << "'" << key << "' under node " << node;
}

TEST(BuiltinChildIndex, IsAPowerOfTwoOfAtLeastTwiceTheEdges)
{
    const SuffixTable &table = builtin_suffix_table();
    EXPECT_TRUE(std::has_single_bit(table.child_index.size()));
    EXPECT_GE(table.child_index.size(), 2 * table.edges.size());
    std::size_t held = 0;
    for (ChildSlot entry : table.child_index) {
        EXPECT_TRUE(entry == EMPTY_SLOT || entry < table.edges.size()) << entry;
        held += entry != EMPTY_SLOT;
    }
    EXPECT_EQ(held, table.edges.size());
}

// Every edge's label under its parent, and keys just before and after it.
TEST(BuiltinChildIndex, EveryChildAndTheKeysBesideItAsByBinarySearch)
{
    const SuffixTable &table = builtin_suffix_table();
    for (std::uint32_t node = 0; node < table.nodes.size(); ++node) {
        const SuffixNode &parent = table.nodes[node];
        for (std::size_t k = parent.first_edge; k < parent.first_edge + parent.edge_count; ++k) {
            const std::string label(label_of(table, k));
            EXPECT_EQ(find_child(table, node, label).child, table.edges[k].child) << label;
            std::string next = label;
            next.back() = static_cast<char>(next.back() + 1);
            for (const std::string &key :
                 {label.substr(0, label.size() - 1), label + "-", label + "\xff", next}) {
                expect_same_answer(table, node, key);
            }
        }
    }
}

// Every label text of the table searched under the root and under the widest
// nodes, where most texts belong to other parents.
TEST(BuiltinChildIndex, LabelsOfOtherParentsAsByBinarySearch)
{
    const SuffixTable &table = builtin_suffix_table();
    std::set<std::string_view> texts;
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        texts.insert(label_of(table, k));
    }
    std::set<std::uint32_t> nodes{0};
    for (std::uint32_t node = 0; node < table.nodes.size(); ++node) {
        if (table.nodes[node].edge_count >= 300) {
            nodes.insert(node);
        }
    }
    for (std::uint32_t node : nodes) {
        for (std::string_view text : texts) {
            expect_same_answer(table, node, text);
        }
        for (std::string_view key : {"", "-", "0", "a", "zzzzzzzz", "\xc3", "\xff"}) {
            expect_same_answer(table, node, key);
        }
    }
}

} // namespace
} // namespace domainsuffix
