/*
 * Builds and checks the arrays that let a walk find edges by hashing. A node's key is derived from
 * its parent's key and the label between them, and that key picks the slot where the probe for the
 * edge begins. Builder and checker use the same helpers for keys, home slots and records, so both
 * follow one definition of the layout. The table has to be valid beforehand, because its child and
 * edge numbers are used directly as indexes.
 */
#include "builder/path_index.h"

#include <string_view>

#include "builder/child_index.h"
#include "builder/list_text.h"
#include "builder/table_check.h"

namespace table_gen {
namespace {

using domainsuffix::EMPTY_SLOT;
using domainsuffix::PathEdge;
using domainsuffix::SuffixTable;

// The highest child number that 16 bits hold; nodes are numbered from 0, so a table may have one
// node more than this, 65536.
constexpr std::size_t MAX_PATH_CHILD = 65535;

// Every node's path key; the numbering is breadth-first, so a parent's key
// is known before its children's.
std::vector<std::uint64_t> path_keys(const SuffixTable &table)
{
    // Filled with the root key, which the first node keeps because no edge leads to it; the other
    // entries are overwritten when their parent is visited.
    std::vector<std::uint64_t> keys(table.nodes.size(), domainsuffix::ROOT_PATH_KEY);
    for (std::size_t node = 0; node < table.nodes.size(); ++node) {
        const domainsuffix::SuffixNode &parent = table.nodes[node];
        for (std::size_t edge = parent.first_edge; edge < parent.first_edge + parent.edge_count;
             ++edge) {
            keys[static_cast<std::size_t>(table.edges[edge].child)] =
                domainsuffix::path_key(keys[node], label_of(table, table.edges[edge]));
        }
    }
    return keys;
}

// The slot where the probe for `edge` starts. `slots` must be a power of two for the mask to keep
// just the low bits: with 8 slots, bits of 13 give 13 & 7 = 5.
std::size_t home_slot(const SuffixTable &table, const std::vector<std::uint64_t> &keys,
                      std::size_t edge, std::size_t slots)
{
    const auto child = static_cast<std::size_t>(table.edges[edge].child);
    const std::size_t size = label_of(table, table.edges[edge]).size();
    return domainsuffix::path_slot_bits(keys[child], size) & (slots - 1);
}

PathEdge record_of(const SuffixTable &table, std::size_t edge)
{
    const std::string_view label = label_of(table, table.edges[edge]);
    const auto child = static_cast<std::size_t>(table.edges[edge].child);
    const domainsuffix::SuffixNode &node = table.nodes[child];
    PathEdge record{};
    record.label_tail = domainsuffix::label_tail(label);
    // The narrowing is lossless only for a table that can_have_path_arrays accepts, so that test
    // comes before any call.
    record.child = static_cast<std::uint16_t>(child);
    record.child_first = static_cast<std::uint16_t>(node.first_edge);
    record.child_count = node.edge_count;
    // Capped to fit a byte: a label of 300 bytes is stored as 255, the same as one of exactly 255.
    record.size = static_cast<std::uint8_t>(label.size() < 255 ? label.size() : 255);
    record.flags = node.flags;
    return record;
}

// Indices of 16 bits name every edge and every child.
bool can_have_path_arrays(const SuffixTable &table)
{
    return !table.edges.empty() && table.edges.size() <= domainsuffix::MAX_INDEXED_EDGES &&
           table.nodes.size() <= MAX_PATH_CHILD + 1;
}

// A field added to PathEdge must be compared here as well, or check_path_arrays will not notice a
// wrong copy of it.
bool same_record(const PathEdge &a, const PathEdge &b)
{
    return a.label_tail == b.label_tail && a.child == b.child && a.child_first == b.child_first &&
           a.child_count == b.child_count && a.size == b.size && a.flags == b.flags;
}

} // namespace

PathArrays build_path_arrays(const SuffixTable &table)
{
    PathArrays arrays;
    if (!can_have_path_arrays(table)) {
        return arrays;
    }
    const std::vector<std::uint64_t> keys = path_keys(table);
    arrays.index = lay_out_edges(table.edges.size(), [&](std::size_t edge, std::size_t slots) {
        return home_slot(table, keys, edge, slots);
    });
    // Records and heads are stored in edge order, so an edge number found in a slot indexes both
    // directly.
    for (std::size_t edge = 0; edge < table.edges.size(); ++edge) {
        arrays.edges.push_back(record_of(table, edge));
        arrays.heads.push_back(domainsuffix::label_head(label_of(table, table.edges[edge])));
    }
    return arrays;
}

std::optional<std::string> check_path_arrays(const SuffixTable &table)
{
    const std::span<const domainsuffix::ChildSlot> slots = table.path_index;
    const std::size_t edges = table.edges.size();
    if (!can_have_path_arrays(table)) {
        if (!slots.empty() || !table.path_edges.empty() || !table.path_heads.empty()) {
            return "PATH_INDEX, PATH_EDGES or PATH_HEADS are given for a table that cannot have "
                   "them";
        }
        return std::nullopt;
    }
    if (table.path_edges.size() != edges) {
        return "PATH_EDGES has " + with_commas(table.path_edges.size()) + " records for " +
               with_commas(edges) + " edges";
    }
    if (table.path_heads.size() != edges) {
        return "PATH_HEADS has " + with_commas(table.path_heads.size()) + " heads for " +
               with_commas(edges) + " edges";
    }
    for (std::size_t edge = 0; edge < edges; ++edge) {
        const std::string_view label = label_of(table, table.edges[edge]);
        if (!same_record(table.path_edges[edge], record_of(table, edge))) {
            return "PATH_EDGES record " + std::to_string(edge) + " (" + quoted(label) +
                   ") does not copy its edge and child";
        }
        if (table.path_heads[edge] != domainsuffix::label_head(label)) {
            return "PATH_HEADS entry " + std::to_string(edge) + " (" + quoted(label) +
                   ") is not the head of its label";
        }
    }
    std::vector<bool> held;
    // Has to pass before the probing below, whose loop ends only at the edge sought or at an empty
    // slot.
    if (auto broken = check_slots("PATH_INDEX", slots, edges, held)) {
        return broken;
    }
    // Each edge on the probe sequence of its own key, before any empty slot.
    const std::vector<std::uint64_t> keys = path_keys(table);
    for (std::size_t edge = 0; edge < edges; ++edge) {
        std::size_t slot = home_slot(table, keys, edge, slots.size());
        while (slots[slot] != edge) {
            if (slots[slot] == EMPTY_SLOT) {
                return "PATH_INDEX lacks edge " + std::to_string(edge) + " (" +
                       quoted(label_of(table, table.edges[edge])) + ") on its key's probe sequence";
            }
            // Wraps at the end: from slot 7 of 8, (7 + 1) & 7 is 0.
            slot = (slot + 1) & (slots.size() - 1);
        }
    }
    return std::nullopt;
}

} // namespace table_gen
