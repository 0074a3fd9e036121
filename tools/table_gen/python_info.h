// The list's figures as a Python module, so that the package can report what
// it was built from without reading the list or the table.
#pragma once

#include <string>
#include <string_view>

#include "builder/generate.h"

namespace table_gen {

// `text` as a double-quoted Python str literal: printable ASCII as it is,
// everything else escaped by code point; a byte that does not start a
// well-formed UTF-8 character stands as U+FFFD.
std::string python_string_literal(std::string_view text);

// The module: a provenance line, then LIST_FILE, LIST_VERSION (None when the
// list has no version line), LIST_CHECKSUM, RULES by section and kind, NODES,
// EDGES, LABEL_BYTES and TABLE_BYTES. Like the unit, it depends only on
// `generated` and `list_name`.
std::string write_python_info(const Generated &generated, std::string_view list_name);

} // namespace table_gen
