// How the package's other modules reach the table compiled into _lookup:
// _lookup keeps its address in its module state, which no Python code sees,
// and a module reads it from the _lookup that the package imported.
#pragma once

#include <cstddef>

#include "lib/pyref.h"
#include "table/suffix_table.h"

namespace domainsuffix {

inline constexpr const char *LOOKUP_MODULE = "domainsuffix._lookup";
inline constexpr const char *LOOKUP_MODULE_NAME = "_lookup"; // its PyModuleDef's m_name

struct LookupModuleState {
    const SuffixTable *table; // the compiled-in table, set by _lookup's exec
    // The six queries' records as the package binds them (query_methods.h,
    // without METH_STATIC), in the order of __all__. Their entry code lives
    // in _lookup beside the table, whose constant bounds it folds in.
    PyMethodDef *package_queries;
};

inline constexpr std::size_t PACKAGE_QUERY_COUNT = 6;

// Imports domainsuffix._lookup and sets builtin_table_in_lookup from its
// state; `package_queries` (when not null) receives its records. False with
// ImportError set.
bool link_lookup_table(PyMethodDef **package_queries = nullptr) noexcept;

} // namespace domainsuffix
