// Several prepared names matched in one call, so that one name's table loads
// and the end of its walk, which the processor seldom predicts, overlap the
// work of the others. Every answer is the one match_suffix or walk_prepared
// gives for that name alone, faults included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lookup/dot_walk.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/child_step.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// How a group is walked: the next names' first slots and records loaded
// ahead of their walks, or the walks of a few names stepped in turn, a
// label of each at a time.
enum class GroupWalk : unsigned char { prefetch, interleaved, stepped };

// ---- prefetch -------------------------------------------------------------------

// Names ahead of the one walked whose second label's slot is loaded: the
// top-level labels' slots are few and stay near, the second labels' are
// spread over the whole index.
inline constexpr std::size_t PREFETCH_AHEAD = 4;

// The PATH_INDEX slot of the second label of a name walked by its dots, as
// walk_dots computes it; the first label's for a name of one label. Loads
// nothing of the table.
[[gnu::always_inline]] inline std::size_t second_slot(const PreparedDomain &domain,
                                                      std::size_t slot_mask) noexcept
{
    using child_step::load_word;
    const char *const text = domain.lowered().data();
    const std::uint64_t starts = domain.dot_bits() << 1 | 1;
    const std::size_t end = domain.lowered().size();
    const std::size_t start = 63u ^ static_cast<unsigned>(__builtin_clzll(starts));
    const std::size_t length = end - start;
    const unsigned above = static_cast<unsigned>(8 * (8 - (length < 8 ? length : 8)));
    const std::uint64_t key = hash_word(ROOT_PATH_KEY, load_word(text + end - 8) >> above);
    if (start == 0) {
        return path_slot_bits(key, length) & slot_mask;
    }
    const std::size_t next_end = start - 1;
    const std::uint64_t rest = starts ^ std::uint64_t{1} << start;
    const std::size_t next_start = 63u ^ static_cast<unsigned>(__builtin_clzll(rest));
    const std::size_t next_length = next_end - next_start;
    const unsigned next_above =
        static_cast<unsigned>(8 * (8 - (next_length < 8 ? next_length : 8)));
    const std::uint64_t next_key = hash_word(key, load_word(text + next_end - 8) >> next_above);
    return path_slot_bits(next_key, next_length) & slot_mask;
}

// Calls answer(i) for each name in order, with the second label's slot of
// the name PREFETCH_AHEAD places on loaded ahead. A prefetch never faults,
// and the slot lies inside PATH_INDEX anyway.
template <class Answer>
[[gnu::always_inline]] inline void prefetch_group(const SuffixTable &table,
                                                  const PreparedDomain *const *domains,
                                                  std::size_t count, Answer answer) noexcept
{
    if (!has_path_arrays(table)) {
        for (std::size_t i = 0; i < count; ++i) {
            answer(i);
        }
        return;
    }
    const ChildSlot *const slots = table.path_index.data();
    const std::size_t slot_mask = table.path_index.size() - 1;
    const auto ahead = [&](std::size_t i) noexcept {
        if (domains[i]->has_dot_bits()) {
            __builtin_prefetch(slots + second_slot(*domains[i], slot_mask));
        }
    };
    for (std::size_t i = 0; i < count && i < PREFETCH_AHEAD; ++i) {
        ahead(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i + PREFETCH_AHEAD < count) {
            ahead(i + PREFETCH_AHEAD);
        }
        answer(i);
    }
}

// ---- interleaved steps ------------------------------------------------------------

// A walk over dots between its lookups: what walk_dots holds in registers.
struct DotLane {
    const char *text = nullptr;
    std::uint64_t starts = 0;
    std::size_t end = 0;
    std::uint64_t key = ROOT_PATH_KEY;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::size_t depth = 0; // labels matched so far
    DotWalk walk{};
};

// Lanes stepped in turn; a lane whose walk ends takes the next name.
inline constexpr std::size_t GROUP_LANES = 4;

// For a table with nodes and the path arrays and a name with dot bits.
[[gnu::always_inline]] inline void start_lane(const SuffixTable &table, DotLane &lane,
                                              const PreparedDomain &domain) noexcept
{
    lane.text = domain.lowered().data();
    lane.starts = domain.dot_bits() << 1 | 1;
    lane.end = domain.lowered().size();
    lane.key = ROOT_PATH_KEY;
    lane.first = table.nodes[0].first_edge;
    lane.count = table.nodes[0].edge_count;
    lane.depth = 0;
    lane.walk = DotWalk{};
}

// One lookup of walk_dots' loop, with the same checks in the same places (see
// walk_dots). False once the walk has ended: its answer or fault is in
// lane.walk, as walk_dots would have returned it.
[[gnu::always_inline]] inline bool step_lane(const SuffixTable &table, DotLane &lane,
                                             std::uint8_t rule_bits) noexcept
{
    using child_step::CHILD_OUTSIDE;
    using child_step::EDGES_OUTSIDE;
    using child_step::ENTRY_OUTSIDE;
    using child_step::load_word;
    const std::size_t edge_total = table.edges.size();
    const ChildSlot *const slots = table.path_index.data();
    const std::size_t slot_total = table.path_index.size();
    const std::size_t slot_mask = slot_total - 1;
    if (lane.count == 0) {
        return false;
    }
    if (std::uint64_t{lane.first} + lane.count > edge_total) {
        lane.walk = DotWalk{};
        lane.walk.fault = &EDGES_OUTSIDE;
        return false;
    }
    const std::size_t start = 63u ^ static_cast<unsigned>(__builtin_clzll(lane.starts));
    const std::size_t length = lane.end - start;
    if (length == 0) {
        return false;
    }
    const unsigned above = static_cast<unsigned>(8 * (8 - (length < 8 ? length : 8)));
    const std::uint64_t word = load_word(lane.text + lane.end - 8) >> above;
    lane.key = hash_word(lane.key, word);
    std::size_t slot = path_slot_bits(lane.key, length) & slot_mask;
    const PathEdge *found = nullptr;
    for (std::size_t probes = 0; probes < slot_total; ++probes, slot = (slot + 1) & slot_mask) {
        const ChildSlot entry = slots[slot];
        if (std::uint32_t{entry} - lane.first >= lane.count) {
            if (entry == EMPTY_SLOT) {
                break;
            }
            if (entry >= edge_total) {
                lane.walk = DotWalk{};
                lane.walk.fault = &ENTRY_OUTSIDE;
                return false;
            }
            continue;
        }
        const PathEdge &record = table.path_edges[entry];
        if (record.size != length || record.label_tail != word) {
            continue;
        }
        if (length > 8) {
            if (length <= 16) {
                if (table.path_heads[entry] != load_word(lane.text + start)) {
                    continue;
                }
            } else {
                const LongLabel compared =
                    compare_long_label(table, entry, lane.text + start, length);
                if (compared.fault != nullptr) {
                    lane.walk = DotWalk{};
                    lane.walk.fault = compared.fault;
                    return false;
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
        return false;
    }
    lane.first = found->child_first;
    lane.count = found->child_count;
    if ((found->flags & rule_bits) != 0) {
        if (found->child >= table.nodes.size()) {
            lane.walk = DotWalk{};
            lane.walk.fault = &CHILD_OUTSIDE;
            return false;
        }
        lane.walk.deciding = found->child;
        lane.walk.deciding_at = lane.depth;
        lane.walk.flags = found->flags;
    }
    if (start == 0) {
        lane.walk.spent = true;
        return false;
    }
    lane.starts ^= std::uint64_t{1} << start;
    lane.end = start - 1;
    ++lane.depth;
    return true;
}

// Calls answer(i, &walk) with the walk_dots answer of each name walked by its
// dots and answer(i, nullptr) for any other, in no set order.
template <class Answer>
[[gnu::always_inline]] inline void interleave_group(const SuffixTable &table,
                                                    const PreparedDomain *const *domains,
                                                    std::size_t count, bool icann_only,
                                                    Answer answer) noexcept
{
    // A table without nodes faults on the scalar road, as walk_dots does.
    const bool by_dots = has_path_arrays(table) && !table.nodes.empty();
    const std::uint8_t rule_bits = icann_only ? RULE_BITS << ICANN_SHIFT : RULE_BITS;
    DotLane lanes[GROUP_LANES];
    std::size_t names[GROUP_LANES] = {};
    std::size_t next = 0;
    const auto take = [&](std::size_t lane) noexcept {
        while (next < count) {
            const std::size_t i = next++;
            if (by_dots && domains[i]->has_dot_bits()) {
                start_lane(table, lanes[lane], *domains[i]);
                names[lane] = i;
                return true;
            }
            answer(i, static_cast<const DotWalk *>(nullptr));
        }
        return false;
    };
    unsigned live = 0;
    for (std::size_t lane = 0; lane < GROUP_LANES; ++lane) {
        live |= static_cast<unsigned>(take(lane)) << lane;
    }
    while (live != 0) {
        for (std::size_t lane = 0; lane < GROUP_LANES; ++lane) {
            if ((live >> lane & 1u) != 0 && !step_lane(table, lanes[lane], rule_bits)) {
                answer(names[lane], static_cast<const DotWalk *>(&lanes[lane].walk));
                if (!take(lane)) {
                    live &= ~(1u << lane);
                }
            }
        }
    }
}

// ---- a step over a group without branches ----------------------------------------------

// Names stepped together, a label of each a round, and the slots a label's
// lookup reads in a round. A walk the rounds cannot finish alone (a probe
// run longer than that, a label of more than sixteen bytes, anything that
// would be a fault) is left to the scalar walk, which then answers it whole.
inline constexpr std::size_t STEP_LANES = 8;
inline constexpr std::size_t STEP_PROBES = 3;

// The lanes' walks, an array a field, so that a round is straight code.
struct SteppedLanes {
    const char *text[STEP_LANES];
    std::uint64_t starts[STEP_LANES];
    std::size_t end[STEP_LANES];
    std::uint64_t key[STEP_LANES];
    std::uint32_t first[STEP_LANES];
    std::uint32_t count[STEP_LANES];
    std::size_t depth[STEP_LANES];
    std::int64_t deciding[STEP_LANES];
    std::size_t deciding_at[STEP_LANES];
    std::uint8_t flags[STEP_LANES];
    bool spent[STEP_LANES];
    bool live[STEP_LANES];
    bool scalar[STEP_LANES]; // left to the scalar walk
};

// One lookup of every live lane. Every index is checked before it is used:
// an entry of the slot run is read as an edge only inside the node's child
// range, itself checked against SUFFIX_EDGES, and otherwise the record at 0
// is read and not used; a child is taken only inside SUFFIX_NODES. What the
// scalar walk would report as a fault sends the lane to it. True while some
// lane is live.
[[gnu::always_inline]] inline bool step_round(const SuffixTable &table, SteppedLanes &lanes,
                                              std::uint8_t rule_bits) noexcept
{
    using child_step::load_word;
    const std::size_t edge_total = table.edges.size();
    const std::size_t node_total = table.nodes.size();
    const ChildSlot *const slots = table.path_index.data();
    const std::size_t slot_mask = table.path_index.size() - 1;
    const PathEdge *const records = table.path_edges.data();
    const std::uint64_t *const heads = table.path_heads.data();
    bool any = false;
    for (std::size_t j = 0; j < STEP_LANES; ++j) {
        const char *const text = lanes.text[j];
        const std::uint32_t first = lanes.first[j];
        const std::uint32_t count = lanes.count[j];
        const std::size_t end = lanes.end[j];
        const std::size_t start = 63u ^ static_cast<unsigned>(__builtin_clzll(lanes.starts[j]));
        const std::size_t length = end - start;
        const bool ranged = std::uint64_t{first} + count <= edge_total;
        const unsigned above = static_cast<unsigned>(8 * (8 - (length < 8 ? length : 8)));
        const std::uint64_t word = load_word(text + end - 8) >> above;
        const std::uint64_t key = hash_word(lanes.key[j], word);
        const std::size_t slot = path_slot_bits(key, length) & slot_mask;
        // The head of a label of nine to sixteen bytes; for a shorter one a
        // word the text surely has, not compared.
        const std::uint64_t head = load_word(length > 8 ? text + start : text + end - 8);
        // The first entry of the run that is an edge of the node with the
        // label's size and last eight bytes; an empty slot ends the run, an
        // entry past the edges would be a fault.
        bool open = true;
        bool found = false;
        bool unsure = false;
        std::size_t edge = 0;
        for (std::size_t k = 0; k < STEP_PROBES; ++k) {
            const std::size_t entry = slots[(slot + k) & slot_mask];
            const bool inside = ranged & (static_cast<std::uint32_t>(entry) - first < count);
            const std::size_t at = entry & (std::size_t{0} - inside);
            const PathEdge &record = records[at];
            const bool same = inside & (record.size == length) & (record.label_tail == word);
            const bool past = (!inside) & (entry >= edge_total);
            unsure |= open & past & (entry != EMPTY_SLOT);
            const bool taken = open & same;
            edge ^= (edge ^ at) & (std::size_t{0} - taken);
            found |= taken;
            open &= !(same | past);
        }
        // A run that did not end, or a label the head or the edge tells
        // (one that shares its size and last eight bytes with another is told
        // by the scalar walk, which goes on past it).
        unsure |= open;
        unsure |= found & (length > 16);
        unsure |= found & (length > 8) & (heads[edge] != head);
        const PathEdge &record = records[edge];
        const bool deciding = found & ((record.flags & rule_bits) != 0);
        unsure |= deciding & (record.child >= node_total);
        const bool live = lanes.live[j];
        // A walk ends at a node without children before it reads a label,
        // and with no edge for the label or after the first label; the
        // child range is checked before the label is read, as walk_dots does.
        const bool reads = live & (count != 0);
        const bool to_scalar = reads & ((!ranged) | ((length != 0) & unsure));
        const bool goes = reads & (length != 0) & (!to_scalar) & found;
        const bool decides = goes & deciding;
        lanes.deciding[j] = decides ? record.child : lanes.deciding[j];
        lanes.deciding_at[j] = decides ? lanes.depth[j] : lanes.deciding_at[j];
        lanes.flags[j] = decides ? record.flags : lanes.flags[j];
        lanes.first[j] = goes ? record.child_first : first;
        lanes.count[j] = goes ? record.child_count : count;
        lanes.key[j] = goes ? key : lanes.key[j];
        lanes.spent[j] = lanes.spent[j] | (goes & (start == 0));
        const bool on = goes & (start != 0);
        lanes.starts[j] = on ? lanes.starts[j] ^ std::uint64_t{1} << start : lanes.starts[j];
        lanes.end[j] = on ? start - 1 : end;
        lanes.depth[j] += on;
        lanes.scalar[j] = lanes.scalar[j] | to_scalar;
        lanes.live[j] = on;
        any |= on;
    }
    return any;
}

// Calls answer(i, &walk) with the walk_dots answer of each name the rounds
// finished and answer(i, nullptr) for any other, in no set order.
template <class Answer>
[[gnu::always_inline]] inline void step_group(const SuffixTable &table,
                                              const PreparedDomain *const *domains,
                                              std::size_t count, bool icann_only,
                                              Answer answer) noexcept
{
    // A round reads the record at 0 where it reads none of use: a table
    // without edges is walked by the scalar walk alone.
    if (!has_path_arrays(table) || table.nodes.empty() || table.edges.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            answer(i, static_cast<const DotWalk *>(nullptr));
        }
        return;
    }
    const std::uint8_t rule_bits = icann_only ? RULE_BITS << ICANN_SHIFT : RULE_BITS;
    const SuffixNode &root = table.nodes[0];
    SteppedLanes lanes;
    std::size_t names[STEP_LANES];
    std::size_t next = 0;
    while (next < count) {
        std::size_t filled = 0;
        while (filled < STEP_LANES && next < count) {
            const std::size_t i = next++;
            const PreparedDomain &domain = *domains[i];
            if (!domain.has_dot_bits()) {
                answer(i, static_cast<const DotWalk *>(nullptr));
                continue;
            }
            lanes.text[filled] = domain.lowered().data();
            lanes.starts[filled] = domain.dot_bits() << 1 | 1;
            lanes.end[filled] = domain.lowered().size();
            lanes.live[filled] = true;
            names[filled++] = i;
        }
        if (filled == 0) {
            break;
        }
        for (std::size_t j = 0; j < STEP_LANES; ++j) {
            if (j >= filled) {
                // An idle lane walks a name of its own that never goes on.
                lanes.text[j] = lanes.text[0];
                lanes.starts[j] = lanes.starts[0];
                lanes.end[j] = lanes.end[0];
                lanes.live[j] = false;
            }
            lanes.key[j] = ROOT_PATH_KEY;
            lanes.first[j] = root.first_edge;
            lanes.count[j] = root.edge_count;
            lanes.depth[j] = 0;
            lanes.deciding[j] = NO_CHILD;
            lanes.deciding_at[j] = 0;
            lanes.flags[j] = 0;
            lanes.spent[j] = false;
            lanes.scalar[j] = false;
        }
        while (step_round(table, lanes, rule_bits)) {
        }
        for (std::size_t j = 0; j < filled; ++j) {
            if (lanes.scalar[j]) {
                answer(names[j], static_cast<const DotWalk *>(nullptr));
                continue;
            }
            DotWalk walk;
            walk.deciding = lanes.deciding[j];
            walk.deciding_at = lanes.deciding_at[j];
            walk.flags = lanes.flags[j];
            walk.spent = lanes.spent[j];
            answer(names[j], static_cast<const DotWalk *>(&walk));
        }
    }
}

// ---- the group's answers -----------------------------------------------------------

// match_suffix of each of domains[0, count) into answers[0, count).
template <GroupWalk form = GroupWalk::prefetch>
[[gnu::always_inline]] inline void match_suffixes(const SuffixTable &table,
                                                  const PreparedDomain *const *domains,
                                                  std::size_t count, bool accept_unknown,
                                                  bool icann_only, SuffixMatch *answers) noexcept
{
    if constexpr (form == GroupWalk::prefetch) {
        prefetch_group(table, domains, count, [&](std::size_t i) {
            answers[i] = match_suffix(table, *domains[i], accept_unknown, icann_only);
        });
    } else {
        const auto decide = [&](std::size_t i, const DotWalk *walk) {
                             const PreparedDomain &domain = *domains[i];
                             if (walk == nullptr) {
                                 answers[i] =
                                     match_suffix(table, domain, accept_unknown, icann_only);
                             } else if (walk->fault != nullptr) {
                                 answers[i] = SuffixMatch{0, *walk->fault};
                             } else {
                                 answers[i] = SuffixMatch{
                                     suffix_count(walk->flags, walk->deciding, walk->deciding_at,
                                                  domain.label_count(), accept_unknown,
                                                  icann_only),
                                     {}};
                             }
                         };
        if constexpr (form == GroupWalk::interleaved) {
            interleave_group(table, domains, count, icann_only, decide);
        } else {
            step_group(table, domains, count, icann_only, decide);
        }
    }
}

// walk_prepared of each of domains[0, count) into answers[0, count).
template <GroupWalk form = GroupWalk::prefetch>
[[gnu::always_inline]] inline void walk_suffixes(const SuffixTable &table,
                                                 const PreparedDomain *const *domains,
                                                 std::size_t count, bool accept_unknown,
                                                 bool icann_only, SuffixWalk *answers) noexcept
{
    if constexpr (form == GroupWalk::prefetch) {
        prefetch_group(table, domains, count, [&](std::size_t i) {
            answers[i] = walk_prepared(table, *domains[i], accept_unknown, icann_only);
        });
    } else {
        const auto decide = [&](std::size_t i, const DotWalk *walk) {
            const PreparedDomain &domain = *domains[i];
            answers[i] = walk == nullptr
                             ? walk_prepared(table, domain, accept_unknown, icann_only)
                             : decide_dot_walk(*walk, domain.label_count(), accept_unknown,
                                               icann_only);
        };
        if constexpr (form == GroupWalk::interleaved) {
            interleave_group(table, domains, count, icann_only, decide);
        } else {
            step_group(table, domains, count, icann_only, decide);
        }
    }
}

} // namespace domainsuffix
