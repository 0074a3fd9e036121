// The compiled suffix list: a breadth-first trie of labels in four constants.
//
// The record layouts and flag bits below are the single source for both the
// generator (tools/table_gen), which emits arrays of these records, and the
// reader. Change them here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "table/fault.h"

namespace domainsuffix {

//  SuffixNode, 8 bytes, little-endian
//  +-------------------+-------------+-------+-------+
//  | first_edge  (u32) | edge_count  | flags |   0   |
//  |                   |   (u16)     |  (u8) |  (u8) |
//  +-------------------+-------------+-------+-------+
//  0                   4             6       7       8
struct SuffixNode {
    std::uint32_t first_edge;
    std::uint16_t edge_count;
    std::uint8_t flags;
    std::uint8_t reserved; // always 0; never read
};

//  SuffixEdge, 12 bytes, little-endian
//  +-------------------+-------------------+-------------------+
//  | label_start (u32) | label_end   (u32) | child       (i32) |
//  +-------------------+-------------------+-------------------+
//  0                   4                   8                   12
struct SuffixEdge {
    std::uint32_t label_start;
    std::uint32_t label_end;
    std::int32_t child;
};

static_assert(sizeof(SuffixNode) == 8 && alignof(SuffixNode) == 4);
static_assert(sizeof(SuffixEdge) == 12 && alignof(SuffixEdge) == 4);

// Bits of SuffixNode::flags. Bits 0-2 count rules of either section; bits
// 3-5 repeat them for the ICANN section alone, so (flags >> ICANN_SHIFT) is
// the ICANN-only view with the same three tests.
//
//   7   6   5         4         3         2         1         0
//   0   0   ICANN_EXC ICANN_WC  ICANN_RUL EXCEPTION WILDCARD  RULE
inline constexpr std::uint8_t RULE = 1;
inline constexpr std::uint8_t WILDCARD = 2;
inline constexpr std::uint8_t EXCEPTION = 4;
inline constexpr std::uint8_t ICANN_RULE = 8;
inline constexpr std::uint8_t ICANN_WILDCARD = 16;
inline constexpr std::uint8_t ICANN_EXCEPTION = 32;
inline constexpr unsigned ICANN_SHIFT = 3;
inline constexpr std::uint8_t RULE_BITS = RULE | WILDCARD | EXCEPTION;

// Field limits of the layouts above.
inline constexpr std::uint32_t MAX_EDGE_COUNT = 65535;
inline constexpr std::uint64_t MAX_OFFSET = 4294967295u; // first_edge, label_start/end
inline constexpr std::uint64_t MAX_CHILD = 2147483647;

// CHILD_INDEX, generated beside the four constants: an open-addressing hash
// set of every edge, keyed by its parent node and its label, so that a child
// is found in about one probe instead of a binary search among the siblings.
//
//   slot = child_hash(parent, label) & (size - 1), then slot + 1, ... (mod size)
//   entry: the edge's index in SUFFIX_EDGES, or EMPTY_SLOT, which ends the
//   probe sequence
//
// The size is a power of two at least twice the edge count, so runs stay
// short and every sequence meets an empty slot. Entries of other parents share
// the runs; a reader tells them apart by the parent's edge range. The index
// only finds edges: every edge it names is checked like any other.
//
// Entries are 16 bits wide: the index is the table's largest array read at
// random, and at half the bytes a varied run of names finds more of it in
// the cache. A table of more than MAX_INDEXED_EDGES edges gets no index and
// is binary-searched. EMPTY_SLOT lies past every indexed edge, so a reader's
// test of an entry against the parent's edge range also passes it over.
using ChildSlot = std::uint16_t;
inline constexpr ChildSlot EMPTY_SLOT = 0xFFFF;
inline constexpr std::size_t MAX_INDEXED_EDGES = EMPTY_SLOT; // edges 0 to 65,534

// The key of the child index: the label read as little-endian words of eight
// bytes taken from its end (the leftover bytes at its start make the last
// word, padded with zero bytes), each folded in by a multiply over a seed of
// the parent's index. The top bits of the last product, which every input bit
// reaches, become the slot bits; the label's length tells apart labels that
// differ only by trailing zero bytes. A word per label, not a step per byte:
// nearly every label fits in one. Words from the end let a reader that scans
// back from a label's end for the dot before it fold each word as it reads
// it. The generator and the reader must agree on it, so it lives here alone;
// a reader that scans for itself calls the three steps.
inline constexpr std::uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15u;

constexpr std::uint64_t hash_seed(std::uint32_t parent) noexcept
{
    return (std::uint64_t{parent} + 1) * HASH_MULTIPLIER;
}

constexpr std::uint64_t hash_word(std::uint64_t hash, std::uint64_t word) noexcept
{
    return (hash ^ word) * HASH_MULTIPLIER;
}

constexpr std::uint32_t hash_finish(std::uint64_t hash, std::size_t size) noexcept
{
    // The top bits of a product depend on every bit below them: byte-swapped,
    // they become the slot bits.
    return static_cast<std::uint32_t>(__builtin_bswap64(hash)) ^ static_cast<std::uint32_t>(size);
}

// A label's last eight bytes, or all of a shorter one, little-endian with zero
// bytes above: a word of the child index's key, and the one word of the path
// key (below).
inline std::uint64_t label_tail(std::string_view label) noexcept
{
    if (label.size() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, label.data() + label.size() - 8, 8);
        return word;
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < label.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(label[i])} << (8 * i);
    }
    return word;
}

// The label's words folded into `hash` as the key reads them: the tail of
// what is left of the label, eight bytes less each time.
inline std::uint64_t fold_label(std::uint64_t hash, std::string_view label) noexcept
{
    for (std::size_t left = label.size(); left != 0; left -= left < 8 ? left : 8) {
        hash = hash_word(hash, label_tail({label.data(), left}));
    }
    return hash;
}

inline std::uint32_t child_hash(std::uint32_t parent, std::string_view label) noexcept
{
    return hash_finish(fold_label(hash_seed(parent), label), label.size());
}

// PATH_INDEX, PATH_EDGES and PATH_HEADS, generated beside the child index
// for the walk over a short name's dots, which reads them instead of the
// nodes, edges and label bytes (but for labels of more than sixteen bytes,
// compared through SUFFIX_EDGES).
//
// PATH_INDEX is laid out as CHILD_INDEX is, over the same edges, with the
// key chained along the path instead of seeded by the parent's index: the
// root's path key is ROOT_PATH_KEY, a node's is path_key of its parent's and
// the label of the edge to it, and an edge's slot bits are hash_finish of its
// child's path key and its label's size. A walk so knows every key it will
// probe from the name alone, before any probe has answered, and the
// processor can run a name's probes side by side instead of one after the
// other. A key folds in a label's last eight bytes only: a longer label then
// costs the walk no loop over its words, whose trip count varied from name
// to name and was mispredicted about as often. Labels that share their last
// eight bytes and their size share a key, and are told apart as entries of
// one slot run always are, by their records and bytes.
//
// PATH_EDGES holds a record per edge, in the order of SUFFIX_EDGES, with
// what the walk needs of the edge and of its child in one place: one record
// read a matched label instead of an edge, its label's bytes and the child
// node. The generator checks every record against the table it copies.
//
//  PathEdge, 16 bytes, little-endian
//  +-------------------+-------+-------------+-------------+------+-------+
//  | label_tail (u64)  | child | child_first | child_count | size | flags |
//  |                   | (u16) |   (u16)     |   (u16)     | (u8) | (u8)  |
//  +-------------------+-------+-------------+-------------+------+-------+
//  0                   8       10            12            14     15     16
//
// label_tail: label_tail of the label, all its bytes for one of up to eight
// bytes. size: the label's size, or 255 for 255 and more. child, child_first,
// child_count, flags: the edge's child and that node's first_edge, edge_count
// and flags. Indices are 16 bits wide, so only a table of at most
// MAX_INDEXED_EDGES edges whose children all lie in 0..65535 gets the path
// arrays.
struct PathEdge {
    std::uint64_t label_tail;
    std::uint16_t child;
    std::uint16_t child_first;
    std::uint16_t child_count;
    std::uint8_t size;
    std::uint8_t flags;
};

static_assert(sizeof(PathEdge) == 16 && alignof(PathEdge) == 8);

// PATH_HEADS holds label_head of each edge's label, in the order of
// SUFFIX_EDGES: with the record's last eight bytes, all of a label of up to
// sixteen bytes, so that the walk compares such a label without reading its
// edge and its bytes. Most labels are shorter and have a head of 0.
inline std::uint64_t label_head(std::string_view label) noexcept
{
    if (label.size() <= 8 || label.size() > 16) {
        return 0;
    }
    std::uint64_t word;
    std::memcpy(&word, label.data(), 8);
    return word;
}

inline constexpr std::uint64_t ROOT_PATH_KEY = hash_seed(0);

// The path key of the node that `label` leads to from a node of this key.
inline std::uint64_t path_key(std::uint64_t parent_path_key, std::string_view label) noexcept
{
    return hash_word(parent_path_key, label_tail(label));
}

constexpr std::uint32_t path_slot_bits(std::uint64_t child_path_key, std::size_t label_size) noexcept
{
    return hash_finish(child_path_key, label_size);
}

// A view of the four constants and the arrays generated beside them. Every
// bound a reader applies is the size of one of these spans; tests hand in
// tiny or deliberately broken tables. Without a child index the children are
// binary-searched; without the path arrays a name is walked as text.
struct SuffixTable {
    std::span<const SuffixNode> nodes;
    std::span<const SuffixEdge> edges;
    std::string_view label_bytes;
    std::string_view checksum; // 64 lowercase hex digits
    std::span<const ChildSlot> child_index{};
    // All three or none; the walk over dots reads them only when the index has
    // slots and there is one record and one head an edge.
    std::span<const ChildSlot> path_index{};
    std::span<const PathEdge> path_edges{};
    std::span<const std::uint64_t> path_heads{};
};

// The bits a lookup tests: all sections, or the ICANN section alone.
constexpr std::uint8_t section_view(std::uint8_t flags, bool icann_only) noexcept
{
    return icann_only ? static_cast<std::uint8_t>(flags >> ICANN_SHIFT) : flags;
}

inline constexpr std::int64_t NO_CHILD = -1;

// child >= 0: the node the matching edge leads to; NO_CHILD: no edge has the
// label (or the edge's child is negative). fault set: the table is broken and
// child means nothing.
struct ChildLookup {
    std::int64_t child = NO_CHILD;
    Fault fault{};
};

// The child of `node` whose edge is labelled exactly `label`: through the
// child index when the table has one, else by binary search among the
// children (bytes compared unsigned, a prefix before the longer label).
ChildLookup find_child(const SuffixTable &table, std::uint32_t node,
                       std::string_view label) noexcept;

// The same, for a caller that holds the label's key already: `hash` must be
// child_hash(node, label). Any other value can only make the child missed.
ChildLookup find_child(const SuffixTable &table, std::uint32_t node, std::string_view label,
                       std::uint32_t hash) noexcept;

// A lookup's answer in two registers, for the walk: the child as above, and
// the fault, null or one of the reader's own, which live as long as the program.
struct ChildStep {
    std::int64_t child = NO_CHILD;
    const Fault *fault = nullptr;
};

} // namespace domainsuffix
