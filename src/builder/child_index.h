// CHILD_INDEX, the hash set of edges written beside the table (the layout is
// described in table/suffix_table.h), and its checks against the binary
// search it stands in for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/suffix_table.h"

namespace table_gen {

// The index of a table that validate_table accepts (its own child_index is
// ignored): a power of two at least twice the edge count; empty for a table
// without edges or with more than MAX_INDEXED_EDGES, which readers then
// binary-search.
std::vector<domainsuffix::ChildSlot> build_child_index(const domainsuffix::SuffixTable &table);

// The first way in which `table.child_index` fails the table, in one
// sentence; nullopt when it holds every edge once, in a slot that its probe
// sequence reaches, and find_child through it answers as the binary search
// does for every edge's label and for keys beside each one.
std::optional<std::string> check_child_index(const domainsuffix::SuffixTable &table);

// Edges 0 to `edges` - 1 laid out in the layout of CHILD_INDEX: a power of
// two of slots at least twice the edges, each edge in order at its home slot,
// `home_slot(edge, slots)`, or in the first empty slot after it.
template <class HomeSlot>
std::vector<domainsuffix::ChildSlot> lay_out_edges(std::size_t edges, HomeSlot home_slot)
{
    const std::size_t size = std::bit_ceil(2 * edges);
    std::vector<domainsuffix::ChildSlot> slots(size, domainsuffix::EMPTY_SLOT);
    for (std::size_t edge = 0; edge < edges; ++edge) {
        std::size_t slot = home_slot(edge, size);
        while (slots[slot] != domainsuffix::EMPTY_SLOT) {
            slot = (slot + 1) & (size - 1);
        }
        slots[slot] = static_cast<domainsuffix::ChildSlot>(edge);
    }
    return slots;
}

// The checks of a hash set of edges in the layout of CHILD_INDEX, named
// `name` in the sentence: its size, a power of two at least twice the edges,
// and each entry an edge or EMPTY_SLOT, no edge twice. `held` says which
// edges it holds.
std::optional<std::string> check_slots(std::string_view name,
                                       std::span<const domainsuffix::ChildSlot> slots,
                                       std::size_t edges, std::vector<bool> &held);

struct ChildIndexFigures {
    std::size_t slots = 0;
    std::size_t longest_probe = 0; // slots read to find the edge that is furthest from home
};

// Only for an index that check_child_index accepts.
ChildIndexFigures child_index_figures(const domainsuffix::SuffixTable &table);

} // namespace table_gen
