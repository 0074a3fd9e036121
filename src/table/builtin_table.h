// The table compiled from the list at build time. Defined in the generated
// unit (build tree only), which is the one translation unit holding the arrays.
#pragma once

#include "table/suffix_table.h"

namespace domainsuffix {

SuffixTable builtin_suffix_table() noexcept;

}  // namespace domainsuffix
