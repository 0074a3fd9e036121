// The child-index probe and the checks on every edge it reads, inline so
// that the walk's lookups cost no call. find_child.cpp holds the rest of the
// reader: the binary search for tables without an index.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "table/suffix_table.h"

namespace domainsuffix {
namespace child_step {

// The faults a reader reports, made once: a lookup hands back a pointer.
inline constexpr Fault SPAN_OUTSIDE = make_fault("edge label span lies outside LABEL_BYTES");
inline constexpr Fault SPAN_SPLITS = make_fault("edge label span splits a UTF-8 character");
inline constexpr Fault CHILD_OUTSIDE = make_fault("edge child outside SUFFIX_NODES");
inline constexpr Fault ENTRY_OUTSIDE = make_fault("child index entry outside SUFFIX_EDGES");
inline constexpr Fault NODE_OUTSIDE = make_fault("node index outside SUFFIX_NODES");
inline constexpr Fault EDGES_OUTSIDE = make_fault("child edges lie outside SUFFIX_EDGES");

// For an offset no larger than the size: 0 and the size are boundaries (the
// unsigned difference wraps for 0), any other offset one that does not point
// at a continuation byte.
inline bool is_char_boundary(std::string_view bytes, std::uint32_t offset) noexcept
{
    if (std::size_t{offset} - 1 >= bytes.size() - 1) {
        return true;
    }
    return (static_cast<unsigned char>(bytes[offset]) & 0xC0) != 0x80;
}

// The label of an edge; null, or the fault when its span does not lie inside
// LABEL_BYTES on character boundaries.
inline const Fault *edge_label(const SuffixTable &table, const SuffixEdge &edge,
                               std::string_view &label) noexcept
{
    if (edge.label_start > edge.label_end || edge.label_end > table.label_bytes.size()) {
        return &SPAN_OUTSIDE;
    }
    if (!is_char_boundary(table.label_bytes, edge.label_start) ||
        !is_char_boundary(table.label_bytes, edge.label_end)) {
        return &SPAN_SPLITS;
    }
    label = {table.label_bytes.data() + edge.label_start, edge.label_end - edge.label_start};
    return nullptr;
}

inline std::uint64_t load_word(const char *at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

inline std::uint32_t load_quad(const char *at) noexcept
{
    std::uint32_t quad;
    std::memcpy(&quad, at, 4);
    return quad;
}

// Whether two texts of `size` bytes are equal. Labels are a few bytes long,
// so they are compared in place, reading no byte outside either text: words
// of eight with the last word ending the texts, or two overlapping quads.
inline bool same_bytes(const char *a, const char *b, std::size_t size) noexcept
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
inline ChildStep edge_child(const SuffixTable &table, const SuffixEdge &edge) noexcept
{
    if (edge.child < 0) {
        return {};
    }
    if (static_cast<std::uint64_t>(edge.child) >= table.nodes.size()) {
        return {NO_CHILD, &CHILD_OUTSIDE};
    }
    return {edge.child, nullptr};
}

// The probe sequence of a key in the child index. Entries of other parents
// are passed over by the parent's edge range; only equality matters here, so
// lengths are compared first and `same` compares the bytes.
template <class SameBytes>
inline ChildStep probe_index(const SuffixTable &table, const SuffixNode &parent, std::size_t key_size,
                      std::uint32_t hash, SameBytes same) noexcept
{
    const std::span<const ChildSlot> slots = table.child_index;
    // Any size keeps the slot in bounds; a generated index is a power of two.
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    for (std::size_t probes = 0; probes < slots.size(); ++probes, slot = (slot + 1) & mask) {
        const ChildSlot entry = slots[slot];
        if (entry == EMPTY_SLOT) {
            return {};
        }
        if (entry >= table.edges.size()) {
            return {NO_CHILD, &ENTRY_OUTSIDE};
        }
        if (std::uint32_t{entry} - parent.first_edge >= parent.edge_count) {
            continue;
        }
        const SuffixEdge &edge = table.edges[entry];
        std::string_view label;
        if (const Fault *fault = edge_label(table, edge, label)) {
            return {NO_CHILD, fault};
        }
        if (label.size() == key_size && same(label, edge)) {
            return edge_child(table, edge);
        }
    }
    return {};
}

// A label of at most eight bytes against a key held as one word: the word of
// LABEL_BYTES that ends where the label does, moved down over the bytes
// before it, unless the label ends within the first eight bytes.
inline bool same_word(const SuffixTable &table, std::string_view label, const SuffixEdge &edge,
                      std::uint64_t word) noexcept
{
    if (edge.label_end < 8) {
        return same_bytes(label.data(), reinterpret_cast<const char *>(&word), label.size());
    }
    return load_word(table.label_bytes.data() + edge.label_end - 8) >> (64 - 8 * label.size()) ==
           word;
}

} // namespace child_step

// Binary search among the children of a node whose child range is checked.
ChildStep search_children(const SuffixTable &table, const SuffixNode &parent,
                          std::string_view key) noexcept;

// find_child for a walk that has checked the child range of `parent` against
// SUFFIX_EDGES. For a label of at most eight bytes, `word` holds them as
// child_hash reads them (little-endian, zero above); it is not read for a
// longer one, nor without an index.
inline ChildStep find_child_step(const SuffixTable &table, const SuffixNode &parent,
                                 std::string_view key, std::uint64_t word,
                                 std::uint32_t hash) noexcept
{
    using namespace child_step;
    if (table.child_index.empty()) {
        return search_children(table, parent, key);
    }
    if (key.size() > 8) {
        return probe_index(table, parent, key.size(), hash,
                           [&](std::string_view label, const SuffixEdge &) {
                               return same_bytes(label.data(), key.data(), key.size());
                           });
    }
    return probe_index(table, parent, key.size(), hash,
                       [&](std::string_view label, const SuffixEdge &edge) {
                           return same_word(table, label, edge, word);
                       });
}

} // namespace domainsuffix
