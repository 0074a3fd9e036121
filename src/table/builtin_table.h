// The table compiled from the list at build time. Defined in the generated
// unit (build tree only), which is the one translation unit holding the arrays.
//
// Only _lookup carries the unit; the package's other modules are built with
// DOMAINSUFFIX_TABLE_IN_LOOKUP and read _lookup's table through a copy of
// its view (spans, not arrays) that lib/lookup_table.h makes when such a
// module is made, so that the installed package holds one copy of the arrays.
#pragma once

#include "table/suffix_table.h"

namespace domainsuffix {

#ifdef DOMAINSUFFIX_TABLE_IN_LOOKUP

// Set once, before any function of the module can be called, and never
// again. A view at a fixed address, not a pointer to _lookup's: the walk
// reads its fields as it read the compiled-in constants, with no load of a
// pointer first (and none of the registers that would keep one).
extern SuffixTable builtin_table_in_lookup;

inline const SuffixTable &builtin_suffix_table() noexcept
{
    return builtin_table_in_lookup;
}

#else

// Constant-initialised, so a caller reads it at a fixed address: no call, no
// copy, nothing run when the module loads.
extern const SuffixTable BUILTIN_SUFFIX_TABLE;

inline const SuffixTable &builtin_suffix_table() noexcept
{
    return BUILTIN_SUFFIX_TABLE;
}

#endif

} // namespace domainsuffix
