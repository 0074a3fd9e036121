/*
 * Creates each interned str on its first request and publishes it in the array that the header's
 * inline reader checks first, so control comes here only while a slot is null or the index is out
 * of range.
 */
#include "lib/interned.h"

namespace domainsuffix {
namespace {

// Indexed by the InternedName value, so the order must follow the enumerators: depth is 5 and
// picks "depth".
constexpr std::array<const char *, INTERNED_NAME_COUNT> NAME_TEXTS = {
    "__all__", "__name__",       "__module__", "add_note",  "domain",
    "depth",   "accept_unknown", "icann_only", "keep_case", "domains", "url", "suffixes",
};

} // namespace

std::array<PyObject *, INTERNED_NAME_COUNT> interned_names{};

PyObject *make_interned_name(InternedName which) noexcept
{
    std::size_t index = static_cast<std::size_t>(which);
    if (index >= interned_names.size()) {
        PyErr_SetString(PyExc_SystemError, "unknown interned name");
        return nullptr;
    }
    if (interned_names[index] != nullptr) {
        return interned_names[index];
    }
    // Interning may let another thread in; the first to publish wins.
    PyObject *made = PyUnicode_InternFromString(NAME_TEXTS[index]);
    if (made == nullptr) {
        return nullptr;
    }
    if (interned_names[index] == nullptr) {
        interned_names[index] = made;
    } else {
        // The published pointer must stay, since callers may already hold it borrowed.
        Py_DECREF(made);
    }
    return interned_names[index];
}

} // namespace domainsuffix
