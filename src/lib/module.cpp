// The extension module _lookup: its definition and its exec step. The six
// entry points are query_methods.h's; call handling lives in call.cpp.
#include <array>

#include "lib/call.h"
#include "lib/internal_failure.h"
#include "lib/interned.h"
#include "lib/lookup_table.h"
#include "lib/pyref.h"
#include "lib/query_methods.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

// The flags that the records carry: METH_STATIC makes every function's
// __self__ None (and hands the entry points a null self).
static_assert((METH_FASTCALL | METH_KEYWORDS | METH_STATIC) == 0xA2);

// Attached by module_exec in this order, which is also the order of __all__.
std::array<PyMethodDef, 6> MODULE_METHODS = query_methods(METH_STATIC);

// The six queries as the package binds them, for _extras (lib/lookup_table.h):
// records without METH_STATIC, since CPython 3.11 specialises a call of a
// builtin function only for the plain flags. Here rather than in _extras, so
// that their entry code reads the table at its constant address.
std::array<PyMethodDef, PACKAGE_QUERY_COUNT> PACKAGE_QUERY_METHODS = query_methods(0);

// Appends `name` to the module's __all__ (made when missing) and binds it.
bool export_attribute(PyObject *module, PyObject *name, PyObject *value) noexcept
{
    PyObject *all_key = interned_name(InternedName::all);
    if (all_key == nullptr) {
        return false;
    }
    OwnedRef all(PyObject_GetAttr(module, all_key));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return false;
        }
        PyErr_Clear();
        all.reset(PyList_New(0));
        if (!all) {
            raise_creation_failure();
            return false;
        }
        if (PyObject_SetAttr(module, all_key, all.get()) < 0) {
            return false;
        }
    } else if (!PyList_Check(all.get())) {
        raise_not_instance(Py_TYPE(all.get()), "list");
        return false;
    }
    if (PyList_Append(all.get(), name) < 0) {
        if (PyErr_Occurred() != nullptr) {
            PyErr_WriteUnraisable(nullptr);
        }
        raise_internal_failure(make_fault("could not append __name__ to __all__"));
        return false;
    }
    return PyObject_SetAttr(module, name, value) == 0;
}

bool export_function(PyObject *module, PyMethodDef &record) noexcept
{
    PyObject *name_key = interned_name(InternedName::name);
    if (name_key == nullptr) {
        return false;
    }
    OwnedRef module_name(PyModule_GetNameObject(module));
    if (!module_name) {
        return false;
    }
    // Bound to the module (which it keeps alive), yet METH_STATIC hands the
    // entry point a null self and makes __self__ None.
    OwnedRef function(PyCMethod_New(&record, module, module_name.get(), nullptr));
    module_name.reset();
    if (!function) {
        return false;
    }
    OwnedRef name(PyObject_GetAttr(function.get(), name_key));
    if (!name) {
        return false;
    }
    if (!PyUnicode_Check(name.get())) {
        raise_internal_failure(make_fault("a function's __name__ is not a str"));
        return false;
    }
    return export_attribute(module, name.get(), function.get());
}

int module_exec(PyObject *module) noexcept
{
    // The one copy of the table, for the package's other modules.
    auto *state = static_cast<LookupModuleState *>(PyModule_GetState(module));
    state->table = &builtin_suffix_table();
    state->package_queries = PACKAGE_QUERY_METHODS.data();
    for (PyMethodDef &record : MODULE_METHODS) {
        if (!export_function(module, record)) {
            return -1;
        }
    }
    const std::string_view checksum = builtin_suffix_table().checksum;
    OwnedRef name(PyUnicode_FromString("LIST_CHECKSUM"));
    OwnedRef value(
        PyUnicode_FromStringAndSize(checksum.data(), static_cast<Py_ssize_t>(checksum.size())));
    if (!name || !value) {
        raise_creation_failure();
        return -1;
    }
    return export_attribute(module, name.get(), value.get()) ? 0 : -1;
}

std::array<PyModuleDef_Slot, 2> MODULE_SLOTS = {{
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
}};

PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_lookup",
    .m_doc = "",
    .m_size = sizeof(LookupModuleState),
    .m_methods = nullptr,
    .m_slots = MODULE_SLOTS.data(),
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

} // namespace
} // namespace domainsuffix

PyMODINIT_FUNC PyInit__lookup(void) noexcept
{
    return PyModuleDef_Init(&domainsuffix::MODULE_DEF);
}
