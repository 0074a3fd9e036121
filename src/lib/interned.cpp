#include "lib/interned.h"

#include <array>

namespace domainsuffix {
namespace {

constexpr std::array<const char *, INTERNED_NAME_COUNT> NAME_TEXTS = {
    "__all__", "__name__",       "__module__", "add_note",  "domain",
    "depth",   "accept_unknown", "icann_only", "keep_case",
};

std::array<PyObject *, INTERNED_NAME_COUNT> made_names{};

} // namespace

PyObject *interned_name(InternedName which) noexcept
{
    std::size_t index = static_cast<std::size_t>(which);
    if (index >= made_names.size()) {
        PyErr_SetString(PyExc_SystemError, "unknown interned name");
        return nullptr;
    }
    if (made_names[index] != nullptr) {
        return made_names[index];
    }
    // Interning may let another thread in; the first to publish wins.
    PyObject *made = PyUnicode_InternFromString(NAME_TEXTS[index]);
    if (made == nullptr) {
        return nullptr;
    }
    if (made_names[index] == nullptr) {
        made_names[index] = made;
    } else {
        Py_DECREF(made);
    }
    return made_names[index];
}

PyObject *interned_name_if_made(InternedName which) noexcept
{
    std::size_t index = static_cast<std::size_t>(which);
    return index < made_names.size() ? made_names[index] : nullptr;
}

} // namespace domainsuffix
