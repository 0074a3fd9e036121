// Attribute and parameter names as interned str objects, made once on first
// need and kept for the life of the process.
#pragma once

#include <array>
#include <cstddef>

#include "lib/pyref.h"

namespace domainsuffix {

enum class InternedName : unsigned char {
    all,      // "__all__"
    name,     // "__name__"
    module,   // "__module__"
    add_note, // "add_note"
    domain,
    depth,
    accept_unknown,
    icann_only,
    keep_case,
    domains,
    url,
    suffixes,
};

inline constexpr std::size_t INTERNED_NAME_COUNT = 12;

// Null until made; written only by make_interned_name.
extern std::array<PyObject *, INTERNED_NAME_COUNT> interned_names;

// Makes and publishes the name. Borrowed; null with an exception set when the
// str cannot be created.
PyObject *make_interned_name(InternedName which) noexcept;

// Borrowed; null with an exception set when the str cannot be created. Read
// on every keyword of every call, so the made case stays inline.
inline PyObject *interned_name(InternedName which) noexcept
{
    std::size_t index = static_cast<std::size_t>(which);
    PyObject *name = index < interned_names.size() ? interned_names[index] : nullptr;
    return name != nullptr ? name : make_interned_name(which);
}

} // namespace domainsuffix
