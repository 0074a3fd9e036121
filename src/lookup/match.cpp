#include <cstring>

#include "lookup/match.h"

namespace domainsuffix {
namespace {

constexpr std::uint8_t RULE_BITS = RULE | WILDCARD | EXCEPTION;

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
        const void *dot = end == 0 ? nullptr : memrchr(lowered.data(), '.', end);
        std::size_t start =
            dot == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const char *>(dot) - lowered.data()) + 1;

        ChildLookup found = find_child(table, node, {lowered.data() + start, end - start});
        if (found.fault) {
            return SuffixWalk{.fault = found.fault};
        }
        if (found.child < 0) {
            break;
        }
        node = static_cast<std::uint32_t>(found.child);
        if ((section_view(table.nodes[node].flags, icann_only) & RULE_BITS) != 0) {
            deciding = node;
            deciding_at = i;
        }
        if (dot == nullptr) {
            break;
        }
        end = start - 1;
    }

    SuffixWalk walk;
    if (deciding < 0) {
        // An unlisted top-level label is public only if the domain has one.
        bool unlisted = accept_unknown && label_count > 0;
        walk.count = unlisted ? 1 : 0;
        walk.kind = unlisted ? RuleKind::unlisted : RuleKind::none;
        return walk;
    }
    const std::uint8_t flags = table.nodes[static_cast<std::size_t>(deciding)].flags;
    const std::uint8_t view = section_view(flags, icann_only);
    const std::size_t i = deciding_at;
    std::uint8_t decided;
    if (view & EXCEPTION) {
        decided = EXCEPTION;
        walk.count = i;
        walk.kind = RuleKind::exception;
    } else if (view & WILDCARD) {
        decided = WILDCARD;
        walk.count = i + 1 < label_count ? i + 2 : i + 1;
        walk.kind = RuleKind::wildcard;
    } else {
        decided = RULE;
        walk.count = i + 1;
        walk.kind = RuleKind::rule;
    }
    walk.node = deciding;
    walk.icann = icann_only || (flags & (decided << ICANN_SHIFT)) != 0;
    return walk;
}

} // namespace domainsuffix
