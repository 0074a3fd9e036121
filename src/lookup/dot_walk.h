// The walk over a short name's dots through the table's path arrays, inline
// so that each caller holds its answer in registers and decides without
// reading a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "table/child_step.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// Where a walk over dots ended: its deciding node (NO_CHILD: none), that
// node's flags as its record holds them and the labels to its right, or a
// fault.
struct DotWalk {
    std::int64_t deciding = NO_CHILD;
    std::size_t deciding_at = 0;
    std::uint8_t flags = 0;
    const Fault *fault = nullptr; // set: the table is broken
    bool spent = false;           // the text's first label matched a child
};

// A label of more than sixteen bytes against the label of edge `entry`, which
// lies inside SUFFIX_EDGES: the edge's span is checked whole (its length,
// then its end and both character boundaries) before any of its bytes is
// read.
struct LongLabel {
    bool same = false;
    const Fault *fault = nullptr;
};

// Inline: a call in the walk's loop made GCC keep the loop's values where the
// call could not clobber them, at a cost on every label, long or not.
[[gnu::always_inline]] inline LongLabel compare_long_label(const SuffixTable &table,
                                                           std::size_t entry, const char *key,
                                                           std::size_t length) noexcept
{
    const SuffixEdge &edge = table.edges[entry];
    // In 64 bits a start past the end gives no length a label has: an edge of
    // another length is passed over, as the walk passes over other parents'.
    if (std::uint64_t{edge.label_end} - edge.label_start != length) {
        return {};
    }
    std::string_view label;
    if (const Fault *fault = child_step::edge_label(table, edge, label)) {
        return {false, fault};
    }
    return {child_step::same_bytes(label.data(), key, length), nullptr};
}

// The walk over a text by its dots, written out as one loop over the path
// arrays: a label's start is the bit above the highest dot left, its path key
// folds the word that ends the label (the eight readable bytes before the
// text allow its load) into the key of the labels to its right, and the
// probe of PATH_INDEX runs in place. No key waits for a probe's answer. The
// checks are find_child's, on the records the walk reads instead of the
// table: the root's bound here, a node's child range before its children are
// looked up, an entry's bound, a child's bound before it is handed back as
// the deciding node. A label whose record holds its size and last eight
// bytes is compared by its head (PATH_HEADS) for up to sixteen bytes, and
// past that through its edge, whose span is checked whole (its length, then
// its end and both character boundaries) before any of its bytes is read.
// The deciding node's flags come from the record of the edge to it.
[[gnu::always_inline]] inline DotWalk walk_dots(const SuffixTable &table, const char *text,
                                                std::size_t size, std::uint64_t dots,
                                                bool icann_only) noexcept
{
    using child_step::CHILD_OUTSIDE;
    using child_step::EDGES_OUTSIDE;
    using child_step::ENTRY_OUTSIDE;
    using child_step::load_word;
    using child_step::NODE_OUTSIDE;
    DotWalk walk;
    const std::size_t node_total = table.nodes.size();
    if (node_total == 0) {
        walk.fault = &NODE_OUTSIDE;
        return walk;
    }
    // One record and one head an edge (has_path_arrays), so an entry inside
    // SUFFIX_EDGES names a record and a head too.
    const PathEdge *const records = table.path_edges.data();
    const std::size_t edge_total = table.edges.size();
    const ChildSlot *const slots = table.path_index.data();
    const std::size_t slot_total = table.path_index.size();
    // Any size keeps the slot in bounds; a generated index is a power of two.
    const std::size_t slot_mask = slot_total - 1;
    const std::uint8_t rule_bits = icann_only ? RULE_BITS << ICANN_SHIFT : RULE_BITS;

    std::int64_t deciding = NO_CHILD;
    std::size_t deciding_at = 0;
    std::uint8_t deciding_flags = 0;
    // Bit s is set for each label start s: one above each dot, and bit 0,
    // which keeps the highest bit defined to the last label.
    std::uint64_t starts = dots << 1 | 1;
    std::size_t end = size;
    std::uint64_t key = ROOT_PATH_KEY;
    std::uint32_t first = table.nodes[0].first_edge;
    std::uint32_t count = table.nodes[0].edge_count;
    // A lookup a label: each clears its start bit or ends the walk.
    for (std::size_t i = 0;; ++i) {
        // A node without children ends the walk before its next label is read.
        if (count == 0) {
            break;
        }
        if (std::uint64_t{first} + count > edge_total) {
            walk.fault = &EDGES_OUTSIDE;
            return walk;
        }
        // Never zero here: bit 0 stays until the first label, which ends the
        // walk. (63 ^ clz is the highest bit's index, which x86 finds in one.)
        const std::size_t start = 63u ^ static_cast<unsigned>(__builtin_clzll(starts));
        const std::size_t length = end - start;
        // No edge has an empty label.
        if (length == 0) {
            break;
        }
        // The label's last eight bytes, or all of a shorter one.
        const unsigned above = static_cast<unsigned>(8 * (8 - (length < 8 ? length : 8)));
        const std::uint64_t word = load_word(text + end - 8) >> above;
        key = hash_word(key, word);
        std::size_t slot = path_slot_bits(key, length) & slot_mask;

        const PathEdge *found = nullptr;
        for (std::size_t probes = 0; probes < slot_total; ++probes, slot = (slot + 1) & slot_mask) {
            const ChildSlot entry = slots[slot];
            // Entries of other parents share the runs. EMPTY_SLOT, past
            // every edge, is outside every parent's range too; an entry in
            // the parent's range, checked above, lies inside SUFFIX_EDGES.
            if (std::uint32_t{entry} - first >= count) {
                if (entry == EMPTY_SLOT) {
                    break;
                }
                if (entry >= edge_total) {
                    walk.fault = &ENTRY_OUTSIDE;
                    return walk;
                }
                continue;
            }
            const PathEdge &record = records[entry];
            if (record.size != length || record.label_tail != word) {
                continue;
            }
            if (length > 8) {
                if (length <= 16) {
                    // The last eight bytes matched; the first eight against
                    // the label's head. (Read through the table: a pointer
                    // held across the loop cost GCC a register on every label.)
                    if (table.path_heads[entry] != load_word(text + start)) {
                        continue;
                    }
                } else {
                    const LongLabel compared =
                        compare_long_label(table, entry, text + start, length);
                    if (compared.fault != nullptr) {
                        walk.fault = compared.fault;
                        return walk;
                    }
                    if (!compared.same) {
                        continue;
                    }
                }
            }
            found = &record;
            break;
        }
        if (found == nullptr) {
            break;
        }
        first = found->child_first;
        count = found->child_count;
        // The walk reads nothing of a child but its record's range and
        // flags: the child itself is used only as the deciding node.
        if ((found->flags & rule_bits) != 0) {
            if (found->child >= node_total) {
                walk.fault = &CHILD_OUTSIDE;
                return walk;
            }
            deciding = found->child;
            deciding_at = i;
            deciding_flags = found->flags;
        }
        if (start == 0) {
            walk.spent = true;
            break;
        }
        starts ^= std::uint64_t{1} << start;
        end = start - 1;
    }
    walk.deciding = deciding;
    walk.deciding_at = deciding_at;
    walk.flags = deciding_flags;
    return walk;
}

} // namespace domainsuffix
