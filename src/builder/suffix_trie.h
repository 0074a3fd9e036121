// From rules to the four constants: insertion, ACE twins, breadth-first
// numbering and label packing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/suffix_table.h"
#include "builder/list_text.h"

namespace table_gen {

// The capacities of the record fields. Tests lower them to reach every
// limit with a small list.
struct FieldLimits {
    std::uint64_t max_edge_count = domainsuffix::MAX_EDGE_COUNT; // children per node
    std::uint64_t max_offset = domainsuffix::MAX_OFFSET;         // first_edge, label_start/end
    std::uint64_t max_child = domainsuffix::MAX_CHILD;           // node index
};

// Distinct rules of one section, by kind.
struct RuleCounts {
    std::size_t plain = 0;
    std::size_t wildcard = 0;
    std::size_t exception = 0;
};

struct BuiltTable {
    std::vector<domainsuffix::SuffixNode> nodes;
    std::vector<domainsuffix::SuffixEdge> edges;
    std::string label_bytes;
    std::string checksum;
    std::vector<domainsuffix::ChildSlot> child_index; // filled after the checks (child_index.h)
    std::vector<domainsuffix::ChildSlot> path_index;  // likewise (path_index.h)
    std::vector<domainsuffix::PathEdge> path_edges;
    std::vector<std::uint64_t> path_heads;

    RuleCounts icann;
    RuleCounts private_domains;
    std::size_t ace_twins = 0; // distinct rules added in ACE form that the list lacks
};

domainsuffix::SuffixTable table_view(const BuiltTable &table) noexcept;

// The flag bits a rule sets on the node for its name.
std::uint8_t rule_bits(const ListRule &rule) noexcept;

// The rule as it enters the trie a second time: every non-ASCII label of its
// name in ACE form. Nullopt when the name is all ASCII (no twin), or when a
// label cannot be encoded (`error` says which).
std::optional<ListRule> ace_twin(const ListRule &rule, std::string &error);

// Builds the table of `list`, with `checksum` as LIST_CHECKSUM.
std::optional<ListError> build_table(const ParsedList &list, std::string_view checksum,
                                     const FieldLimits &limits, BuiltTable &out);

} // namespace table_gen
