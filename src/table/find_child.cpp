/*
 * Finds a node's child by label, turning a broken table into a fault instead of an out-of-range
 * read. find_child checks the node index and its edge range, then probes the child index if there
 * is one and otherwise runs the binary search. Both paths yield a ChildStep, whose fault pointer
 * is copied out into the ChildLookup.
 */
#include <cstring>

#include "table/child_step.h"

namespace domainsuffix {
namespace {

using namespace child_step;

// <0, 0, >0 as the edge's label sorts before, equal to, after the key.
// Unsigned bytes; a prefix sorts before the longer label.
int compare_label(std::string_view label, std::string_view key) noexcept
{
    std::size_t common = label.size() < key.size() ? label.size() : key.size();
    // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
    if (common != 0) {
        int order = std::memcmp(label.data(), key.data(), common);
        if (order != 0) {
            return order;
        }
    }
    return label.size() < key.size() ? -1 : (label.size() > key.size() ? 1 : 0);
}

ChildLookup lookup_of(ChildStep step) noexcept
{
    ChildLookup result;
    result.child = step.child;
    if (step.fault != nullptr) {
        result.fault = *step.fault;
    }
    return result;
}

} // namespace

// Binary search among a checked node's children (bytes compared unsigned, a
// prefix before the longer label), for a table without an index.
ChildStep search_children(const SuffixTable &table, const SuffixNode &parent,
                          std::string_view key) noexcept
{
    const SuffixEdge *children = table.edges.data() + parent.first_edge;
    std::string_view label;
    std::size_t base = 0;
    std::size_t size = parent.edge_count;
    // A key that is present stays within [base, base + size); five edges shrink as 5, 3, 2, 1. The
    // edges must be sorted, and there must be at least one, since children[base] is read
    // regardless.
    while (size > 1) {
        std::size_t half = size / 2;
        if (const Fault *fault = edge_label(table, children[base + half], label)) {
            return {NO_CHILD, fault};
        }
        if (compare_label(label, key) <= 0) {
            base += half;
        }
        size -= half;
    }
    const SuffixEdge &edge = children[base];
    if (const Fault *fault = edge_label(table, edge, label)) {
        return {NO_CHILD, fault};
    }
    // The search ends on the last label not above the key, or on the first edge, so equality is
    // still to be tested.
    if (compare_label(label, key) != 0) {
        return {};
    }
    return edge_child(table, edge);
}


ChildLookup find_child(const SuffixTable &table, std::uint32_t node, std::string_view key) noexcept
{
    return find_child(table, node, key, child_hash(node, key));
}

ChildLookup find_child(const SuffixTable &table, std::uint32_t node, std::string_view key,
                       std::uint32_t hash) noexcept
{
    if (node >= table.nodes.size()) {
        return lookup_of({NO_CHILD, &NODE_OUTSIDE});
    }
    const SuffixNode &parent = table.nodes[node];
    if (parent.edge_count == 0) {
        return {};
    }
    // Widened to 64 bits so that the sum cannot wrap past the check.
    if (std::uint64_t{parent.first_edge} + parent.edge_count > table.edges.size()) {
        return lookup_of({NO_CHILD, &EDGES_OUTSIDE});
    }
    if (!table.child_index.empty()) {
        return lookup_of(probe_index(table, parent, key.size(), hash,
                                     [&](std::string_view label, const SuffixEdge &) {
                                         return same_bytes(label.data(), key.data(), key.size());
                                     }));
    }
    return lookup_of(search_children(table, parent, key));
}

} // namespace domainsuffix
