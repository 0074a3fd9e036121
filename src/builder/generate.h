// The whole generation in memory: list text in, checked table out.
#pragma once

#include <optional>
#include <string_view>

#include "builder/child_index.h"
#include "builder/list_text.h"
#include "builder/suffix_trie.h"
#include "builder/table_check.h"

namespace table_gen {

struct Generated {
    ParsedList list;
    BuiltTable table;
    TableFigures figures;
    ChildIndexFigures index_figures;
};

// Reads, builds, and checks the table against every invariant and against
// the rules it came from, then adds the child index and checks it against
// the table; a table that fails a check is an error, never output.
std::optional<ListError> generate_table(std::string_view list_text, const FieldLimits &limits,
                                        Generated &out);

} // namespace table_gen
