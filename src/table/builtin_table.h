// The table compiled from the list at build time. Defined in the generated
// unit (build tree only), which is the one translation unit holding the arrays.
#pragma once

#include "table/suffix_table.h"

namespace domainsuffix {

// Constant-initialised, so a caller reads it at a fixed address: no call, no
// copy, nothing run when the module loads.
extern const SuffixTable BUILTIN_SUFFIX_TABLE;

inline const SuffixTable &builtin_suffix_table() noexcept
{
    return BUILTIN_SUFFIX_TABLE;
}

} // namespace domainsuffix
