// What the fuzzers hold the walk against: the rules of the walk applied with
// a linear scan of each node's children, so a fault in find_child or its
// index shows as a different count. Only for tables that pass the validator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "table/suffix_table.h"

namespace fuzz_support {

using namespace domainsuffix;

inline std::vector<std::string_view> split_at_dots(std::string_view text)
{
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        labels.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return labels;
        }
        start = dot + 1;
    }
}

inline std::size_t reference_count(const SuffixTable &table, std::string_view lowered,
                                   bool accept_unknown, bool icann_only)
{
    const std::vector<std::string_view> labels = split_at_dots(lowered);
    const std::size_t n = labels.size();
    std::size_t node = 0;
    std::size_t result = 0;
    bool seen = false;
    for (std::size_t i = 0; i < n; ++i) {
        const SuffixNode &parent = table.nodes[node];
        std::int64_t next = NO_CHILD;
        for (std::size_t k = parent.first_edge;
             k < std::size_t{parent.first_edge} + parent.edge_count; ++k) {
            const SuffixEdge &edge = table.edges[k];
            if (table.label_bytes.substr(edge.label_start, edge.label_end - edge.label_start) ==
                labels[n - 1 - i]) {
                next = edge.child;
            }
        }
        if (next < 0) {
            break;
        }
        node = static_cast<std::size_t>(next);
        const std::uint8_t view = section_view(table.nodes[node].flags, icann_only);
        if ((view & EXCEPTION) != 0) {
            result = i;
        } else if ((view & WILDCARD) != 0) {
            result = i + 1 < n ? i + 2 : i + 1;
        } else if ((view & RULE) != 0) {
            result = i + 1;
        }
        seen = seen || (view & (EXCEPTION | WILDCARD | RULE)) != 0;
    }
    return seen ? result : (accept_unknown ? 1 : 0);
}

} // namespace fuzz_support
