#include <cstring>

#include "table/suffix_table.h"

namespace domainsuffix {
namespace {

// For an offset no larger than the size: 0 and the size are boundaries (the
// unsigned difference wraps for 0), any other offset one that does not point
// at a continuation byte.
bool is_char_boundary(std::string_view bytes, std::uint32_t offset) noexcept
{
    if (std::size_t{offset} - 1 >= bytes.size() - 1) {
        return true;
    }
    return (static_cast<unsigned char>(bytes[offset]) & 0xC0) != 0x80;
}

// <0, 0, >0 as the edge's label sorts before, equal to, after the key.
// Unsigned bytes; a prefix sorts before the longer label.
int compare_label(std::string_view label, std::string_view key) noexcept
{
    std::size_t common = label.size() < key.size() ? label.size() : key.size();
    if (common != 0) {
        int order = std::memcmp(label.data(), key.data(), common);
        if (order != 0) {
            return order;
        }
    }
    return label.size() < key.size() ? -1 : (label.size() > key.size() ? 1 : 0);
}

// The label of an edge, or a fault when its span does not lie inside
// LABEL_BYTES on character boundaries.
inline bool edge_label(const SuffixTable &table, const SuffixEdge &edge, std::string_view &label,
                       Fault &fault) noexcept
{
    if (edge.label_start > edge.label_end || edge.label_end > table.label_bytes.size()) {
        fault = make_fault("edge label span lies outside LABEL_BYTES");
        return false;
    }
    if (!is_char_boundary(table.label_bytes, edge.label_start) ||
        !is_char_boundary(table.label_bytes, edge.label_end)) {
        fault = make_fault("edge label span splits a UTF-8 character");
        return false;
    }
    label = {table.label_bytes.data() + edge.label_start, edge.label_end - edge.label_start};
    return true;
}

std::uint64_t load_word(const char *at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

std::uint32_t load_quad(const char *at) noexcept
{
    std::uint32_t quad;
    std::memcpy(&quad, at, 4);
    return quad;
}

// Whether two texts of `size` bytes are equal. Labels are a few bytes long,
// so they are compared in place, reading no byte outside either text: words
// of eight with the last word ending the texts, or two overlapping quads.
bool same_bytes(const char *a, const char *b, std::size_t size) noexcept
{
    if (size >= 8) {
        for (std::size_t at = 0; size - at > 8; at += 8) {
            if (load_word(a + at) != load_word(b + at)) {
                return false;
            }
        }
        return load_word(a + size - 8) == load_word(b + size - 8);
    }
    if (size >= 4) {
        return load_quad(a) == load_quad(b) && load_quad(a + size - 4) == load_quad(b + size - 4);
    }
    for (std::size_t at = 0; at < size; ++at) {
        if (a[at] != b[at]) {
            return false;
        }
    }
    return true;
}

// The edge's child, once its label has compared equal to the key.
ChildLookup edge_child(const SuffixTable &table, const SuffixEdge &edge) noexcept
{
    ChildLookup result;
    if (edge.child < 0) {
        return result;
    }
    if (static_cast<std::uint64_t>(edge.child) >= table.nodes.size()) {
        result.fault = make_fault("edge child outside SUFFIX_NODES");
        return result;
    }
    result.child = edge.child;
    return result;
}

// The probe sequence of the key in the child index. Entries of other parents
// are passed over by the parent's edge range; only equality matters here, so
// lengths are compared first.
ChildLookup find_indexed(const SuffixTable &table, const SuffixNode &parent, std::string_view key,
                         std::uint32_t hash) noexcept
{
    ChildLookup result;
    const std::span<const std::int32_t> slots = table.child_index;
    // Any size keeps the slot in bounds; a generated index is a power of two.
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    for (std::size_t probes = 0; probes < slots.size(); ++probes, slot = (slot + 1) & mask) {
        const std::int32_t entry = slots[slot];
        if (entry < 0) {
            return result;
        }
        if (static_cast<std::uint64_t>(entry) >= table.edges.size()) {
            result.fault = make_fault("child index entry outside SUFFIX_EDGES");
            return result;
        }
        if (static_cast<std::uint32_t>(entry) - parent.first_edge >= parent.edge_count) {
            continue;
        }
        const SuffixEdge &edge = table.edges[static_cast<std::size_t>(entry)];
        std::string_view label;
        if (!edge_label(table, edge, label, result.fault)) {
            return result;
        }
        if (label.size() == key.size() && same_bytes(label.data(), key.data(), key.size())) {
            return edge_child(table, edge);
        }
    }
    return result;
}

} // namespace

ChildLookup find_child(const SuffixTable &table, std::uint32_t node, std::string_view key) noexcept
{
    return find_child(table, node, key, child_hash(node, key));
}

ChildLookup find_child(const SuffixTable &table, std::uint32_t node, std::string_view key,
                       std::uint32_t hash) noexcept
{
    ChildLookup result;
    if (node >= table.nodes.size()) {
        result.fault = make_fault("node index outside SUFFIX_NODES");
        return result;
    }
    const SuffixNode &parent = table.nodes[node];
    if (parent.edge_count == 0) {
        return result;
    }
    if (std::uint64_t{parent.first_edge} + parent.edge_count > table.edges.size()) {
        result.fault = make_fault("child edges lie outside SUFFIX_EDGES");
        return result;
    }
    if (!table.child_index.empty()) {
        return find_indexed(table, parent, key, hash);
    }
    const SuffixEdge *children = table.edges.data() + parent.first_edge;

    std::string_view label;
    std::size_t base = 0;
    std::size_t size = parent.edge_count;
    while (size > 1) {
        std::size_t half = size / 2;
        if (!edge_label(table, children[base + half], label, result.fault)) {
            return result;
        }
        if (compare_label(label, key) <= 0) {
            base += half;
        }
        size -= half;
    }
    const SuffixEdge &edge = children[base];
    if (!edge_label(table, edge, label, result.fault)) {
        return result;
    }
    if (compare_label(label, key) != 0) {
        return result;
    }
    return edge_child(table, edge);
}

} // namespace domainsuffix
