// The bare core's privatesuffix over a set of names, shared by core_bench
// and column_bench so that both time the same loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/suffix_table.h"

namespace bench_core {

// A digest of what a loop produced, so no loop is optimised away and two
// builds can be compared; faults would mean a broken table.
struct Tally {
    std::uint64_t digest = 0;
    std::uint64_t answered = 0;
    std::uint64_t faults = 0;
};

// What privatesuffix() computes before it makes a str: the registrable domain
// as a view of the lowered text. `Names` has size() and at(i).
template <class Names>
inline Tally cut_loop(const domainsuffix::SuffixTable &table, const Names &names) noexcept
{
    using namespace domainsuffix;
    Tally t;
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        PreparedDomain domain;
        if (prepare_domain(names.at(i), domain) != Preparation::ready) {
            continue;
        }
        const SuffixMatch match = match_suffix(table, domain, true, false);
        if (match.fault) {
            ++t.faults;
            continue;
        }
        const std::optional<std::uint64_t> skip =
            privatesuffix_skip(domain.label_count(), match.count);
        if (!skip) {
            continue;
        }
        const std::optional<std::string_view> tail = skip_labels(domain, domain.lowered(), *skip);
        if (!tail) {
            ++t.faults;
            continue;
        }
        t.digest += tail->size();
        ++t.answered;
    }
    return t;
}

} // namespace bench_core
