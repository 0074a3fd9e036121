// Finding the public-suffix length of a prepared domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lookup/dot_walk.h"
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

// The kind of rule that a node's view holds, the exception first.
constexpr RuleKind rule_kind(std::uint8_t view) noexcept
{
    return (view & EXCEPTION) ? RuleKind::exception
           : (view & WILDCARD) ? RuleKind::wildcard
                               : RuleKind::rule;
}

// The public-suffix length that a rule of `kind` gives, deciding with
// `deciding_at` labels to its right.
constexpr std::size_t rule_count(RuleKind kind, std::size_t deciding_at,
                                 std::size_t label_count) noexcept
{
    switch (kind) {
    case RuleKind::exception:
        return deciding_at;
    case RuleKind::wildcard:
        return deciding_at + 1 < label_count ? deciding_at + 2 : deciding_at + 1;
    default:
        return deciding_at + 1;
    }
}

// The public-suffix length from the deciding node of a walk (NO_CHILD: none),
// its flags and the labels to its right.
constexpr std::size_t suffix_count(std::uint8_t flags, std::int64_t deciding,
                                   std::size_t deciding_at, std::size_t label_count,
                                   bool accept_unknown, bool icann_only) noexcept
{
    if (deciding < 0) {
        // An unlisted top-level label is public only if the domain has one.
        return accept_unknown && label_count > 0 ? 1 : 0;
    }
    return rule_count(rule_kind(section_view(flags, icann_only)), deciding_at, label_count);
}

// walk_suffix for a text too long for dot bits: the labels that lie in its
// last 64 bytes are walked by their dots, found there with a few vector
// compares; only when the rules go on before them is the text walked.
SuffixWalk walk_long(const SuffixTable &table, std::string_view lowered, std::size_t label_count,
                     bool accept_unknown, bool icann_only) noexcept;

// Whether the table has the walk's path arrays, one record and one head an edge.
inline bool has_path_arrays(const SuffixTable &table) noexcept
{
    return !table.path_index.empty() && table.path_edges.size() == table.edges.size() &&
           table.path_heads.size() == table.edges.size();
}

// Whether walk_dots serves the domain: it holds its dots, and the table has
// the path arrays.
inline bool walks_by_dots(const SuffixTable &table, const PreparedDomain &domain) noexcept
{
    return domain.has_dot_bits() && has_path_arrays(table);
}

// walk_suffix for a prepared domain, by its dots where it can.
SuffixWalk walk_prepared(const SuffixTable &table, const PreparedDomain &domain,
                         bool accept_unknown, bool icann_only) noexcept;

inline SuffixMatch match_suffix(const SuffixTable &table, const PreparedDomain &domain,
                                bool accept_unknown, bool icann_only) noexcept
{
    if (!walks_by_dots(table, domain)) {
        const SuffixWalk walk = walk_long(table, domain.lowered(), domain.label_count(),
                                          accept_unknown, icann_only);
        return SuffixMatch{walk.count, walk.fault};
    }
    const DotWalk walk = walk_dots(table, domain.lowered().data(), domain.lowered().size(),
                                   domain.dot_bits(), icann_only);
    if (walk.fault != nullptr) {
        return SuffixMatch{0, *walk.fault};
    }
    return SuffixMatch{suffix_count(walk.flags, walk.deciding, walk.deciding_at, domain.label_count(),
                                    accept_unknown, icann_only),
                       {}};
}

} // namespace domainsuffix
