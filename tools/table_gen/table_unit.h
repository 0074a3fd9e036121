// What the generator writes: the generated C++ unit, the --stats object and
// the one-line summary.
#pragma once

#include <string>
#include <string_view>

#include "builder/generate.h"

namespace table_gen {

// The unit that defines BUILTIN_SUFFIX_TABLE. `list_name` and the list's
// version go into the provenance header only, so the arrays do not depend on
// where the list lies.
std::string write_unit(const Generated &generated, std::string_view list_name);

// One JSON object on one line, without a newline.
std::string stats_json(const Generated &generated);

// "suffix_table_gen: 11103 nodes, ...; sha256 ..." without a newline.
std::string summary_line(const Generated &generated);

} // namespace table_gen
