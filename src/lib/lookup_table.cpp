/*
 * Sets this module's own table variable from the one that _lookup publishes in its module state.
 * The state is read only after the imported object's definition has passed the checks, and any
 * mismatch ends in ImportError.
 */
#include "lib/lookup_table.h"

#include <cstring>

#include "lib/pyref.h"
#include "table/builtin_table.h"

namespace domainsuffix {

// One per module that links this file; each module's exec sets its own.
SuffixTable builtin_table_in_lookup{};

bool link_lookup_table(PyMethodDef **package_queries) noexcept
{
    // The records are not kept here, so a caller that wants them goes through the import even when
    // the table is set.
    if (!builtin_table_in_lookup.nodes.empty() && package_queries == nullptr) {
        return true;
    }
    OwnedRef lookup(PyImport_ImportModule(LOOKUP_MODULE));
    if (!lookup) {
        return false;
    }
    // Only the module made from _lookup's own definition has the state.
    PyModuleDef *definition =
        PyModule_Check(lookup.get()) ? PyModule_GetDef(lookup.get()) : nullptr;
    PyErr_Clear();
    // Name and state size must both match before the memory is read as a LookupModuleState;
    // otherwise the null state fails the test below.
    const void *state = definition != nullptr && definition->m_name != nullptr &&
                                std::strcmp(definition->m_name, LOOKUP_MODULE_NAME) == 0 &&
                                definition->m_size == sizeof(LookupModuleState)
                            ? PyModule_GetState(lookup.get())
                            : nullptr;
    const auto *lookup_state = static_cast<const LookupModuleState *>(state);
    const SuffixTable *table = lookup_state != nullptr ? lookup_state->table : nullptr;
    if (table == nullptr || table->nodes.empty() || table->checksum.size() != 64 ||
        lookup_state->package_queries == nullptr) {
        PyErr_Format(PyExc_ImportError, "%s holds no suffix table", LOOKUP_MODULE);
        return false;
    }
    // Both outputs are written after the last check, so a failed call leaves them unchanged.
    if (package_queries != nullptr) {
        *package_queries = lookup_state->package_queries;
    }
    builtin_table_in_lookup = *table;
    return true;
}

} // namespace domainsuffix
