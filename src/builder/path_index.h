// PATH_INDEX, PATH_EDGES and PATH_HEADS, the walk's own copy of the table
// (the layouts are described in table/suffix_table.h), and their checks
// against the table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "table/suffix_table.h"

namespace table_gen {

struct PathArrays {
    std::vector<domainsuffix::ChildSlot> index;
    std::vector<domainsuffix::PathEdge> edges;
    std::vector<std::uint64_t> heads;
};

// The three arrays of a table that validate_table accepts; all empty for a
// table without edges, with more than MAX_INDEXED_EDGES, or with a child
// past 65535, whose walks then read the table itself.
PathArrays build_path_arrays(const domainsuffix::SuffixTable &table);

// The first way in which `table.path_index`, `table.path_edges` and
// `table.path_heads` fail the table, in one sentence; nullopt when every
// record copies its edge and child, every head is its edge's label_head, the
// index holds every edge once and the probe of each edge's path key finds it
// before an empty slot.
std::optional<std::string> check_path_arrays(const domainsuffix::SuffixTable &table);

} // namespace table_gen
