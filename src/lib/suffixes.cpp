#include "lib/suffixes.h"

#include "lib/call.h"
#include "lib/suffix_list_object.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

// A strong reference, kept for the life of the process as the interned names are.
PyTypeObject *known_type = nullptr;

} // namespace

void set_suffix_list_type(PyTypeObject *type) noexcept
{
    if (known_type == nullptr) {
        Py_INCREF(type);
        known_type = type;
    }
}

PyTypeObject *suffix_list_type() noexcept
{
    if (known_type != nullptr) {
        return known_type;
    }
    OwnedRef module(PyImport_ImportModule(SUFFIX_LIST_MODULE));
    OwnedRef type(module ? PyObject_GetAttrString(module.get(), SUFFIX_LIST_NAME) : nullptr);
    if (!type) {
        return nullptr;
    }
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s is not a type", SUFFIX_LIST_MODULE, SUFFIX_LIST_NAME);
        return nullptr;
    }
    // Importing can let another thread in, which may have set it meanwhile.
    set_suffix_list_type(reinterpret_cast<PyTypeObject *>(type.get()));
    return known_type;
}

bool read_suffixes(PyObject *suffixes_or_null, SuffixesTable &out) noexcept
{
    out = SuffixesTable{};
    if (suffixes_or_null == nullptr || suffixes_or_null == Py_None) {
        out.table = &builtin_suffix_table();
        return true;
    }
    PyTypeObject *type = suffix_list_type();
    if (type == nullptr) {
        return false;
    }
    // The type cannot be subclassed: its objects are exactly of it.
    if (Py_TYPE(suffixes_or_null) != type) {
        raise_not_instance(Py_TYPE(suffixes_or_null), "SuffixList");
        note_raised("while processing 'suffixes'");
        return false;
    }
    out.owner = OwnedRef::share(suffixes_or_null);
    out.table = reinterpret_cast<SuffixListObject *>(suffixes_or_null)->table;
    return true;
}

} // namespace domainsuffix
