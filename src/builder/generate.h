// The whole generation in memory: list text in, checked table out.
#pragma once

#include <optional>
#include <string>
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

// What a check's failure message starts with: the builder, not the list, is at fault.
inline constexpr std::string_view INTERNAL_ERROR = "internal error, the table built is broken: ";

// The part of generate_table after the reading: the table of `list`'s rules
// with `checksum`, its indexes, and every check. The figures are left out.
std::optional<ListError> build_checked_table(const ParsedList &list, std::string_view checksum,
                                             const FieldLimits &limits, BuiltTable &out);

} // namespace table_gen
