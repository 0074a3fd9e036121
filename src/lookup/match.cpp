#include <cstring>

#include "lookup/match.h"

namespace domainsuffix {

SuffixWalk walk_suffix(const SuffixTable &table, std::string_view lowered, std::size_t label_count,
                       bool accept_unknown, bool icann_only) noexcept
{
    SuffixWalk walk;
    bool seen = false;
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
        std::uint8_t flags = table.nodes[node].flags;
        std::uint8_t view = section_view(flags, icann_only);
        std::uint8_t decided = 0;
        if (view & EXCEPTION) {
            decided = EXCEPTION;
            walk.count = i;
            walk.kind = RuleKind::exception;
        } else if (view & WILDCARD) {
            decided = WILDCARD;
            walk.count = i + 1 < label_count ? i + 2 : i + 1;
            walk.kind = RuleKind::wildcard;
        } else if (view & RULE) {
            decided = RULE;
            walk.count = i + 1;
            walk.kind = RuleKind::rule;
        }
        if (decided != 0) {
            seen = true;
            walk.node = node;
            walk.icann = icann_only || (flags & (decided << ICANN_SHIFT)) != 0;
        }
        if (dot == nullptr) {
            break;
        }
        end = start - 1;
    }

    if (!seen) {
        // An unlisted top-level label is public only if the domain has one.
        bool unlisted = accept_unknown && label_count > 0;
        walk.count = unlisted ? 1 : 0;
        walk.kind = unlisted ? RuleKind::unlisted : RuleKind::none;
        walk.node = NO_CHILD;
        walk.icann = false;
    }
    return walk;
}

} // namespace domainsuffix
