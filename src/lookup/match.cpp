#include <bit>
#include <cstring>

#include "lookup/match.h"

#include "lookup/last_dots.h"
#include "table/child_step.h"

namespace domainsuffix {
namespace {

using child_step::EDGES_OUTSIDE;
using child_step::load_word;
using child_step::NODE_OUTSIDE;

// The high bit of every byte of `word` that is a dot; exact for any bytes:
// a byte of x is zero iff neither its low seven bits plus 0x7F nor its own
// high bit reach bit 7, and no sum carries into the next byte.
constexpr std::uint64_t dot_bytes(std::uint64_t word) noexcept
{
    const std::uint64_t x = word ^ 0x2E2E2E2E2E2E2E2Eu;
    const std::uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((x & low) + low) | x | low);
}

// The label of `text` that ends at `end`, with its key in the child index of
// `parent`. Read back from its end a word of eight bytes at a time, each word
// folded into the key as it is read, until the word that holds the dot before
// the label or the text's start.
struct LabelAt {
    std::size_t start;
    std::uint32_t hash;
    std::uint64_t word; // for a label of up to eight bytes: its bytes, as the key reads them
};

LabelAt label_ending_at(std::string_view text, std::size_t end, std::uint32_t parent) noexcept
{
    if (text.size() < 8) {
        // Too short for a word to be read.
        const void *dot = end == 0 ? nullptr : memrchr(text.data(), '.', end);
        const std::size_t start =
            dot == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const char *>(dot) - text.data()) + 1;
        std::uint64_t word = 0;
        for (std::size_t i = start; i < end; ++i) {
            word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (i - start));
        }
        return {start, child_hash(parent, {text.data() + start, end - start}), word};
    }
    std::uint64_t hash = hash_seed(parent);
    std::uint64_t first = 0; // the first word folded in
    std::size_t at = end; // the label's bytes from here on are folded in
    while (at != 0) {
        // The eight bytes that end at `at`, or near the text's start its
        // first eight moved up so that the bytes before `at` end the word;
        // the zero bytes moved in below are no dots.
        std::uint64_t word;
        std::memcpy(&word, text.data() + (at >= 8 ? at - 8 : 0), 8);
        if (at < 8) {
            word <<= 8 * (8 - at);
        }
        const std::uint64_t dots = dot_bytes(word);
        const std::size_t length =
            dots != 0 ? static_cast<std::size_t>(std::countl_zero(dots)) / 8 : (at < 8 ? at : 8);
        if (length != 0) {
            const std::uint64_t folded = word >> (8 * (8 - length));
            first = at == end ? folded : first;
            hash = hash_word(hash, folded);
        }
        at -= length;
        if (length < 8) {
            break;
        }
    }
    return {at, hash_finish(hash, end - at), first};
}

// The answer of a walk from its deciding node (NO_CHILD: none), that node's
// flags and the labels to its right.
SuffixWalk decide(std::uint8_t flags, std::int64_t deciding, std::size_t deciding_at,
                  std::size_t label_count, bool accept_unknown, bool icann_only) noexcept
{
    SuffixWalk walk;
    if (deciding < 0) {
        // An unlisted top-level label is public only if the domain has one.
        const bool unlisted = accept_unknown && label_count > 0;
        walk.count = unlisted ? 1 : 0;
        walk.kind = unlisted ? RuleKind::unlisted : RuleKind::none;
        return walk;
    }
    walk.kind = rule_kind(section_view(flags, icann_only));
    walk.count = rule_count(walk.kind, deciding_at, label_count);
    walk.node = deciding;
    const std::uint8_t decided = walk.kind == RuleKind::exception  ? EXCEPTION
                                 : walk.kind == RuleKind::wildcard ? WILDCARD
                                                                   : RULE;
    walk.icann = icann_only || (flags & (decided << ICANN_SHIFT)) != 0;
    return walk;
}

// Where a walk ended: its deciding node (NO_CHILD: none) and the labels to
// its right, or a fault.
struct WalkEnd {
    std::int64_t deciding = NO_CHILD;
    std::size_t deciding_at = 0;
    std::uint8_t flags = 0; // the deciding node's
    const Fault *fault = nullptr;
    bool spent = false; // the text's first label matched a child
};

// A label as a walk reads it: the text, whether it is the domain's first
// label, its key, and for up to eight bytes the bytes as one word.
struct LabelKey {
    std::string_view text;
    bool first;
    std::uint32_t hash;
    std::uint64_t word;
};

// The walk from the root along the labels that `next_label(node)` reads,
// rightmost first. It makes the checks of find_child, each once: the root's
// bound before the first lookup, a child's when its edge is read, a node's
// child range before its children are looked up. The answer is decided by
// the deepest node on the matched path whose view has a rule bit; the walk
// only remembers it and where it stood.
template <class NextLabel>
[[gnu::always_inline]] inline WalkEnd walk_labels(const SuffixTable &table, std::size_t label_count, bool icann_only,
                           NextLabel next_label) noexcept
{
    WalkEnd walk;
    if (label_count != 0 && table.nodes.empty()) {
        walk.fault = &NODE_OUTSIDE;
        return walk;
    }
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < label_count; ++i) {
        const SuffixNode &parent = table.nodes[node];
        // A node without children ends the walk before its next label is read.
        if (parent.edge_count == 0) {
            break;
        }
        if (std::uint64_t{parent.first_edge} + parent.edge_count > table.edges.size()) {
            walk.fault = &EDGES_OUTSIDE;
            return walk;
        }
        const LabelKey label = next_label(node);
        const ChildStep found = find_child_step(table, parent, label.text, label.word, label.hash);
        if (found.child < 0) {
            walk.fault = found.fault;
            break;
        }
        node = static_cast<std::uint32_t>(found.child);
        if ((section_view(table.nodes[node].flags, icann_only) & RULE_BITS) != 0) {
            walk.deciding = node;
            walk.deciding_at = i;
            walk.flags = table.nodes[node].flags;
        }
        if (label.first) {
            walk.spent = true;
            break;
        }
    }
    return walk;
}

} // namespace

SuffixWalk walk_suffix(const SuffixTable &table, std::string_view lowered, std::size_t label_count,
                       bool accept_unknown, bool icann_only) noexcept
{
    std::size_t end = lowered.size(); // the next label ends here
    const WalkEnd walk = walk_labels(table, label_count, icann_only, [&](std::uint32_t node) {
        const LabelAt label = label_ending_at(lowered, end, node);
        const LabelKey key{{lowered.data() + label.start, end - label.start},
                           label.start == 0, label.hash, label.word};
        end = label.start == 0 ? 0 : label.start - 1;
        return key;
    });
    if (walk.fault != nullptr) {
        return SuffixWalk{.fault = *walk.fault};
    }
    return decide(walk.flags, walk.deciding, walk.deciding_at, label_count, accept_unknown,
                  icann_only);
}

// Out of line: inlined into the callers, it crowded their walk of short names.
[[gnu::noinline]] SuffixWalk walk_long(const SuffixTable &table, std::string_view lowered,
                                       std::size_t label_count, bool accept_unknown,
                                       bool icann_only) noexcept
{
    if (lowered.size() > SHORT_TEXT && has_path_arrays(table)) {
        // The labels that lie in the last 64 bytes, from the first that
        // starts there, which has a dot and so a label before it.
        const std::uint64_t dots = last_dots(lowered.data(), lowered.size());
        const std::size_t lowest = dots == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(dots));
        const std::size_t window = lowered.size() - 64 + lowest + 1;
        // The walk reads up to eight bytes before a label, inside the text.
        if (dots != 0 && window >= 8) {
            const DotWalk walk = walk_dots(table, lowered.data() + window, lowered.size() - window,
                                           dots >> lowest >> 1, icann_only);
            if (walk.fault != nullptr) {
                return SuffixWalk{.fault = *walk.fault};
            }
            // Unless the rules go on past the window, which the text walk then reads.
            if (!walk.spent) {
                return decide(walk.flags, walk.deciding, walk.deciding_at, label_count,
                              accept_unknown, icann_only);
            }
        }
    }
    return walk_suffix(table, lowered, label_count, accept_unknown, icann_only);
}

SuffixWalk walk_prepared(const SuffixTable &table, const PreparedDomain &domain,
                         bool accept_unknown, bool icann_only) noexcept
{
    if (!walks_by_dots(table, domain)) {
        return walk_long(table, domain.lowered(), domain.label_count(), accept_unknown, icann_only);
    }
    const DotWalk walk = walk_dots(table, domain.lowered().data(), domain.lowered().size(),
                                   domain.dot_bits(), icann_only);
    if (walk.fault != nullptr) {
        return SuffixWalk{.fault = *walk.fault};
    }
    return decide(walk.flags, walk.deciding, walk.deciding_at, domain.label_count(),
                  accept_unknown, icann_only);
}

} // namespace domainsuffix
