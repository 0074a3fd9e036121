// The extension module _lists: domainsuffix.SuffixList and BUILTIN, the
// built-in list as one of them. Imported on first use of either, so that
// importing the package does not load the builder and the C++ runtime.
#include <array>

#include "lib/internal_failure.h"
#include "lib/interned.h"
#include "lib/lookup_table.h"
#include "lib/pyref.h"
#include "lists/suffix_list.h"

namespace domainsuffix {
namespace {

// Valid only once the module's state has been allocated, since the result of PyModule_GetState is
// dereferenced without a check.
SuffixListModuleState &state_of(PyObject *module) noexcept
{
    return *static_cast<SuffixListModuleState *>(PyModule_GetState(module));
}

// The cast goes through void (*)() because a METH_FASTCALL function takes an argument array and a
// count, which is not the signature PyCFunction declares. The flag tells the interpreter which
// form to call.
std::array<PyMethodDef, 2> MODULE_METHODS = {{
    {"_suffix_list",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(suffix_list_from_state)),
     METH_FASTCALL,
     "_suffix_list(text, extra, section, /)\n--\n\n"
     "The SuffixList of a pickle: read from *text* with *extra* rules in *section*."},
    {nullptr, nullptr, 0, nullptr},
}};

// Runs once for each module object, after its state is allocated. Every early exit returns -1,
// which makes the import fail.
int module_exec(PyObject *module) noexcept
{
    if (!link_lookup_table()) {
        return -1;
    }
    PyObject *all_key = interned_name(InternedName::all);
    if (all_key == nullptr) {
        return -1;
    }
    OwnedRef all(PyList_New(0));
    if (!all) {
        raise_creation_failure();
        return -1;
    }
    if (!add_suffix_list_type(module, all.get())) {
        return -1;
    }
    // Bound last, when both names have been appended, so a failed step above never leaves a partly
    // filled list on the module. The 0 or -1 of PyObject_SetAttr serves as the result of the whole
    // function.
    return PyObject_SetAttr(module, all_key, all.get());
}

int module_traverse(PyObject *module, visitproc visit, void *arg) noexcept
{
    return traverse_explanation_state(state_of(module).explanation, visit, arg);
}

int module_clear(PyObject *module) noexcept
{
    clear_explanation_state(state_of(module).explanation);
    return 0;
}

// A module can be freed without the collector ever having called module_clear, so the state's
// references are dropped here as well.
void module_free(void *module) noexcept
{
    module_clear(static_cast<PyObject *>(module));
}

std::array<PyModuleDef_Slot, 2> MODULE_SLOTS = {{
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
}};

PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_lists",
    .m_doc = "Suffix lists read at run time.",
    .m_size = sizeof(SuffixListModuleState),
    .m_methods = MODULE_METHODS.data(),
    .m_slots = MODULE_SLOTS.data(),
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

} // namespace
} // namespace domainsuffix

// Returns the definition and not a finished module: the import machinery then creates the module
// and runs module_exec from the slots.
PyMODINIT_FUNC PyInit__lists(void) noexcept
{
    return PyModuleDef_Init(&domainsuffix::MODULE_DEF);
}
