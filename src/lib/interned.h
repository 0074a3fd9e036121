// Attribute and parameter names as interned str objects, made once on first
// need and kept for the life of the process.
#pragma once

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
};

inline constexpr std::size_t INTERNED_NAME_COUNT = 9;

// Borrowed; null with an exception set when the str cannot be created.
PyObject *interned_name(InternedName which) noexcept;

// Borrowed; null when the name has not been made yet. Never creates, never fails.
PyObject *interned_name_if_made(InternedName which) noexcept;

} // namespace domainsuffix
