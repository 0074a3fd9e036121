// Checks of a finished table, run before anything is written, and its
// figures. They take any table view, so tests can hand in broken ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/suffix_table.h"
#include "builder/list_text.h"

namespace table_gen {

// The first property readers rely on that `table` breaks, described in one
// sentence; nullopt when it has them all: root, breadth-first numbering,
// bounds, sibling order, label spans and texts, no useless nodes, each text
// once in first-use order, ACE twins, the checksum's form.
// `names_out`, when given, receives node_names of an accepted table.
std::optional<std::string> validate_table(const domainsuffix::SuffixTable &table,
                                          std::vector<std::string> *names_out = nullptr);

// The label bytes of an edge whose span lies inside LABEL_BYTES.
std::string_view label_of(const domainsuffix::SuffixTable &table,
                          const domainsuffix::SuffixEdge &edge);

// The dotted name of every node ("" for the root). Only for a table that
// validate_table accepts.
std::vector<std::string> node_names(const domainsuffix::SuffixTable &table);

// Whether the table's flags are exactly the bits that `rules` and their ACE
// twins give: every named node, and no other, with the same flags. Only for a
// table that validate_table accepts.
// `names`, when given, are node_names of the table.
std::optional<std::string> check_rules_in_table(const domainsuffix::SuffixTable &table,
                                                const std::vector<ListRule> &rules,
                                                const std::vector<std::string> *names = nullptr);

struct TableFigures {
    std::size_t nodes = 0;
    std::size_t edges = 0;
    std::size_t label_bytes = 0;
    std::size_t label_bytes_unshared = 0; // if every edge had its own copy
    std::size_t distinct_labels = 0;
    std::size_t top_level_labels = 0;
    std::size_t table_bytes = 0; // the three arrays
    std::size_t max_depth = 0;   // labels below the root
    std::size_t max_children = 0;
    std::string widest_node; // name of the first node with max_children ("" the root)
};

// Only for a table that validate_table accepts.
TableFigures table_figures(const domainsuffix::SuffixTable &table);

} // namespace table_gen
