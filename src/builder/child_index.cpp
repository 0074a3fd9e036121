/*
 * Lays a table's edges out in an open-addressed hash set, checks such a set against the table it
 * belongs to, and measures how far its probes run. The edges name no parent themselves, so
 * building, checking and measuring each first derive one from the nodes' ranges, then hash parent
 * and label together to get an edge's home slot. The checks run from cheap to costly: the shape
 * and entries of the slots first, then lookups through find_child compared with a separate map.
 * The table must already have passed validation, since its ranges are used here as indices without
 * a bounds check.
 */
#include "builder/child_index.h"

#include <bit>
#include <string_view>

#include "builder/list_text.h"
#include "builder/table_check.h"
#include "builder/text_map.h"

namespace table_gen {
namespace {

using domainsuffix::EMPTY_SLOT;
using domainsuffix::SuffixTable;

// The parent of every edge, from the nodes' edge ranges.
std::vector<std::uint32_t> edge_parents(const SuffixTable &table)
{
    // An edge that no node's range covers would keep parent 0, the same as a child of node 0.
    std::vector<std::uint32_t> parents(table.edges.size());
    for (std::size_t node = 0; node < table.nodes.size(); ++node) {
        const domainsuffix::SuffixNode &parent = table.nodes[node];
        for (std::size_t k = 0; k < parent.edge_count; ++k) {
            parents[parent.first_edge + k] = static_cast<std::uint32_t>(node);
        }
    }
    return parents;
}

// The mask replaces a modulo and works only when slots is a power of two: with 8 slots the mask is
// 7, so a hash of 29 lands in slot 5.
std::size_t home_slot(const SuffixTable &table, std::uint32_t parent, std::size_t edge,
                      std::size_t slots)
{
    return domainsuffix::child_hash(parent, label_of(table, table.edges[edge])) & (slots - 1);
}

std::string lookup_text(const domainsuffix::ChildLookup &found)
{
    return found.fault ? std::string("a fault (") + found.fault.text + ")"
                       : "child " + std::to_string(found.child);
}

} // namespace

std::vector<domainsuffix::ChildSlot> build_child_index(const SuffixTable &table)
{
    // Without the test for no edges, lay_out_edges would return one empty slot, as bit_ceil(0) is
    // 1, and check_child_index refuses any slots for such a table.
    if (table.edges.empty() || table.edges.size() > domainsuffix::MAX_INDEXED_EDGES) {
        return {};
    }
    const std::vector<std::uint32_t> parents = edge_parents(table);
    return lay_out_edges(table.edges.size(), [&](std::size_t edge, std::size_t slots) {
        return home_slot(table, parents[edge], edge, slots);
    });
}

std::optional<std::string> check_slots(std::string_view name,
                                       std::span<const domainsuffix::ChildSlot> slots,
                                       std::size_t edges, std::vector<bool> &held)
{
    // An empty span fails too, as 0 has no single bit. For 5 edges, 8 slots are refused (4 < 5)
    // and 16 pass.
    if (!std::has_single_bit(slots.size()) || slots.size() / 2 < edges) {
        return std::string(name) + " has " + with_commas(slots.size()) + " slots for " +
               with_commas(edges) + " edges; it needs a power of two of at least twice the edges";
    }
    held.assign(edges, false);
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const domainsuffix::ChildSlot entry = slots[slot];
        if (entry == EMPTY_SLOT) {
            continue;
        }
        // Must come before held is indexed, and after the EMPTY_SLOT test, since that marker is no
        // edge number either.
        if (entry >= edges) {
            return std::string(name) + " slot " + std::to_string(slot) + " holds " +
                   std::to_string(entry) + ", which is neither an edge nor EMPTY_SLOT";
        }
        if (held[entry]) {
            return std::string(name) + " holds edge " + std::to_string(entry) + " twice";
        }
        held[entry] = true;
    }
    return std::nullopt;
}

std::optional<std::string> check_child_index(const SuffixTable &table)
{
    const std::span<const domainsuffix::ChildSlot> slots = table.child_index;
    const std::size_t edges = table.edges.size();
    if (edges == 0 || edges > domainsuffix::MAX_INDEXED_EDGES) {
        if (!slots.empty()) {
            return "CHILD_INDEX has " + with_commas(slots.size()) + " slots for a table " +
                   (edges == 0 ? std::string("without edges")
                               : "of " + with_commas(edges) + " edges, more than an entry names");
        }
        return std::nullopt;
    }
    std::vector<bool> held;
    // Goes first because it sizes held to one flag per edge, which the loop below reads.
    if (auto broken = check_slots("CHILD_INDEX", slots, edges, held)) {
        return broken;
    }

    // Every edge reached through the index as by the binary search, and the
    // keys just before and after each label missed alike. The binary
    // search's answers come from a hash of every edge by its parent and
    // label, which gives the same for a table whose siblings are sorted and
    // distinct, as validate_table has checked, at a fraction of the cost of
    // searching for each key (this check runs on every list built).
    const std::vector<std::uint32_t> parents = edge_parents(table);
    // Keyed by views of LABEL_BYTES, which outlives the map.
    TextMap searched(edges);
    for (std::size_t edge = 0; edge < edges; ++edge) {
        searched.try_emplace(parents[edge], label_of(table, table.edges[edge]),
                             static_cast<std::uint32_t>(table.edges[edge].child));
    }
    std::string longer; // reused for the two keys that are not parts of the label
    std::string next;
    for (std::size_t edge = 0; edge < edges; ++edge) {
        // check_slots refuses strange and repeated entries but not absent ones, so a missing edge
        // first shows here.
        if (!held[edge]) {
            return "CHILD_INDEX lacks edge " + std::to_string(edge) + " (" +
                   quoted(label_of(table, table.edges[edge])) + ")";
        }
        const std::string_view label = label_of(table, table.edges[edge]);
        // For "com" the keys are "com", "co", "com-" and "con". A neighbour may itself be a
        // sibling's label, so the map decides whether a miss is expected. Labels must not be
        // empty, or back() and size() - 1 would be invalid.
        longer.assign(label);
        longer += '-';
        next.assign(label);
        next.back() = static_cast<char>(next.back() + 1);
        const std::string_view keys[] = {label, label.substr(0, label.size() - 1), longer, next};
        for (const std::string_view key : keys) {
            const domainsuffix::ChildLookup indexed = find_child(table, parents[edge], key);
            const TextMap::Entry *found = searched.find(parents[edge], key);
            domainsuffix::ChildLookup expected;
            expected.child = found == nullptr ? domainsuffix::NO_CHILD
                                              : static_cast<std::int32_t>(found->value);
            if (indexed.fault || indexed.child != expected.child) {
                return "find_child of " + quoted(key) + " under node " +
                       std::to_string(parents[edge]) + " gives " + lookup_text(indexed) +
                       " through CHILD_INDEX but " + lookup_text(expected) + " by binary search";
            }
        }
    }
    return std::nullopt;
}

ChildIndexFigures child_index_figures(const SuffixTable &table)
{
    ChildIndexFigures figures;
    const std::span<const domainsuffix::ChildSlot> slots = table.child_index;
    figures.slots = slots.size();
    const std::vector<std::uint32_t> parents = edge_parents(table);
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] == EMPTY_SLOT) {
            continue;
        }
        const std::size_t edge = slots[slot];
        const std::size_t home = home_slot(table, parents[edge], edge, slots.size());
        // The mask undoes the wrap past the last slot: with 8 slots, home 6 and slot 1, the
        // difference is 3 after masking, so 4 slots are read: 6, 7, 0 and 1.
        const std::size_t probes = ((slot - home) & (slots.size() - 1)) + 1;
        figures.longest_probe = probes > figures.longest_probe ? probes : figures.longest_probe;
    }
    return figures;
}

} // namespace table_gen
