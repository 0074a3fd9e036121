// Finding the public-suffix length of a prepared domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lookup/prepare.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// Which kind of rule decided a walk.
enum class RuleKind : unsigned char {
    none,      // no rule applied and unknown top-level labels are not public
    rule,      // a plain rule
    wildcard,  // a wildcard rule
    exception, // an exception rule
    unlisted,  // no rule applied; the top-level label is taken as public
};

struct SuffixWalk {
    std::size_t count = 0; // public suffix length in labels; 0: none
    RuleKind kind = RuleKind::none;
    bool icann = false;           // the deciding rule is from the ICANN section
    std::int64_t node = NO_CHILD; // deciding node, NO_CHILD for none/unlisted
    Fault fault{};                // set: the table is broken, nothing else holds
};

// The walk from the root along the labels of `lowered`, rightmost first.
// Allocates nothing and makes at most `label_count` lookups.
SuffixWalk walk_suffix(const SuffixTable &table, std::string_view lowered, std::size_t label_count,
                       bool accept_unknown, bool icann_only) noexcept;

struct SuffixMatch {
    std::size_t count = 0;
    Fault fault{};
};

inline SuffixMatch match_suffix(const SuffixTable &table, const PreparedDomain &domain,
                                bool accept_unknown, bool icann_only) noexcept
{
    SuffixWalk walk =
        walk_suffix(table, domain.lowered(), domain.label_count(), accept_unknown, icann_only);
    return SuffixMatch{walk.count, walk.fault};
}

} // namespace domainsuffix
