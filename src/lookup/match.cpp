#include <bit>
#include <cstring>

#include "lookup/match.h"

namespace domainsuffix {
namespace {

constexpr Fault ROOT_OUTSIDE = make_fault("node index outside SUFFIX_NODES");
constexpr Fault EDGES_OUTSIDE = make_fault("child edges lie outside SUFFIX_EDGES");

// The high bit of every byte of `word` that is a dot; exact for any bytes:
// a byte of x is zero iff neither its low seven bits plus 0x7F nor its own
// high bit reach bit 7, and no sum carries into the next byte.
constexpr std::uint64_t dot_bytes(std::uint64_t word) noexcept
{
    const std::uint64_t x = word ^ 0x2E2E2E2E2E2E2E2Eu;
    const std::uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((x & low) + low) | x | low);
}

std::uint64_t load_word(const char *at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

// The label of `text` that ends at `end`, with its key in the child index of
// `parent`. Read back from its end a word of eight bytes at a time, each word
// folded into the key as it is read, until the word that holds the dot before
// the label or the text's start.
struct LabelAt {
    std::size_t start;
    std::uint32_t hash;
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
        return {start, child_hash(parent, {text.data() + start, end - start})};
    }
    std::uint64_t hash = hash_seed(parent);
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
            hash = hash_word(hash, word >> (8 * (8 - length)));
        }
        at -= length;
        if (length < 8) {
            break;
        }
    }
    return {at, hash_finish(hash, end - at)};
}

// The answer of a walk from its deciding node (NO_CHILD: none) and the
// labels to that node's right.
SuffixWalk decide(const SuffixTable &table, std::int64_t deciding, std::size_t deciding_at,
                  std::size_t label_count, bool accept_unknown, bool icann_only) noexcept
{
    SuffixWalk walk;
    walk.count = suffix_count(table, deciding, deciding_at, label_count, accept_unknown, icann_only);
    if (deciding < 0) {
        walk.kind = walk.count != 0 ? RuleKind::unlisted : RuleKind::none;
        return walk;
    }
    const std::uint8_t flags = table.nodes[static_cast<std::size_t>(deciding)].flags;
    const std::uint8_t view = section_view(flags, icann_only);
    const std::uint8_t decided = (view & EXCEPTION) ? EXCEPTION : (view & WILDCARD) ? WILDCARD : RULE;
    walk.kind = decided == EXCEPTION  ? RuleKind::exception
                : decided == WILDCARD ? RuleKind::wildcard
                                      : RuleKind::rule;
    walk.node = deciding;
    walk.icann = icann_only || (flags & (decided << ICANN_SHIFT)) != 0;
    return walk;
}

} // namespace

SuffixWalk walk_suffix(const SuffixTable &table, std::string_view lowered, std::size_t label_count,
                       bool accept_unknown, bool icann_only) noexcept
{
    // The answer is decided by the deepest node on the matched path whose
    // view has a rule bit; the walk only remembers it and where it stood.
    std::int64_t deciding = NO_CHILD;
    std::size_t deciding_at = 0; // its position: labels to its right
    std::uint32_t node = 0;
    std::size_t end = lowered.size(); // the current label ends here

    for (std::size_t i = 0; i < label_count; ++i) {
        const LabelAt label = label_ending_at(lowered, end, node);
        ChildLookup found =
            find_child(table, node, {lowered.data() + label.start, end - label.start}, label.hash);
        if (found.fault) {
            return SuffixWalk{.fault = found.fault};
        }
        if (found.child < 0) {
            break;
        }
        node = static_cast<std::uint32_t>(found.child);
        const SuffixNode &reached = table.nodes[node];
        if ((section_view(reached.flags, icann_only) & RULE_BITS) != 0) {
            deciding = node;
            deciding_at = i;
        }
        // A node without children ends the walk before its next label is read.
        if (label.start == 0 || reached.edge_count == 0) {
            break;
        }
        end = label.start - 1;
    }

    return decide(table, deciding, deciding_at, label_count, accept_unknown, icann_only);
}


DotWalk walk_dots(const SuffixTable &table, const char *text, std::size_t size,
                  std::uint64_t dots, std::size_t label_count, bool icann_only) noexcept
{
    DotWalk walk;
    if (table.nodes.empty()) {
        walk.fault = &ROOT_OUTSIDE;
        return walk;
    }
    // Bit s is set for each label start s: one above each dot, and bit 0,
    // which keeps the highest bit defined to the last label.
    std::uint64_t starts = dots << 1 | 1;
    std::uint32_t node = 0;
    std::size_t end = size;
    for (std::uint32_t i = 0; i < label_count; ++i) {
        const SuffixNode &parent = table.nodes[node];
        if (parent.edge_count == 0) {
            break;
        }
        if (std::uint64_t{parent.first_edge} + parent.edge_count > table.edges.size()) {
            walk.fault = &EDGES_OUTSIDE;
            return walk;
        }
        const std::size_t start = 63 - static_cast<std::size_t>(std::countl_zero(starts));
        const std::size_t length = end - start;
        std::uint64_t hash = hash_seed(node);
        std::size_t at = end;
        for (; at - start > 8; at -= 8) {
            hash = hash_word(hash, load_word(text + at - 8));
        }
        const std::uint64_t word = load_word(text + at - 8) >> (8 * (8 - (at - start)));
        hash = hash_word(hash, word);
        const ChildStep found = find_indexed_child(table, parent, {text + start, length}, word,
                                                   hash_finish(hash, length));
        if (found.child < 0) {
            walk.fault = found.fault;
            break;
        }
        node = static_cast<std::uint32_t>(found.child);
        if ((section_view(table.nodes[node].flags, icann_only) & RULE_BITS) != 0) {
            walk.deciding = static_cast<std::int32_t>(node);
            walk.deciding_at = i;
        }
        if (start == 0) {
            break;
        }
        starts ^= std::uint64_t{1} << start;
        end = start - 1;
    }
    return walk;
}

SuffixWalk walk_prepared(const SuffixTable &table, const PreparedDomain &domain,
                         bool accept_unknown, bool icann_only) noexcept
{
    if (!walks_by_dots(table, domain)) {
        return walk_suffix(table, domain.lowered(), domain.label_count(), accept_unknown,
                           icann_only);
    }
    const DotWalk walk = walk_dots(table, domain.lowered().data(), domain.lowered().size(),
                                   domain.dot_bits(), domain.label_count(), icann_only);
    if (walk.fault != nullptr) {
        return SuffixWalk{.fault = *walk.fault};
    }
    return decide(table, walk.deciding, walk.deciding_at, domain.label_count(), accept_unknown,
                  icann_only);
}

} // namespace domainsuffix
