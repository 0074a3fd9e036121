// The view of the compiled-in table that the column bench walks, made the way
// the package's modules make theirs from _lookup's: a copy of its spans at a
// fixed address. Built without DOMAINSUFFIX_TABLE_IN_LOOKUP, so that it sees
// the arrays; it calls nothing that the other units define otherwise.
#include "table/builtin_table.h"

namespace domainsuffix {

// Declared by builtin_table.h under DOMAINSUFFIX_TABLE_IN_LOOKUP; must match.
SuffixTable builtin_table_in_lookup;

void load_table_view() noexcept
{
    builtin_table_in_lookup = BUILTIN_SUFFIX_TABLE;
}

} // namespace domainsuffix
