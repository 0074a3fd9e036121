// How _lists makes a SuffixList: the arguments every way of making one
// reads, and the build from them. Shared by the type (suffix_list.cpp) and the
// ways to make a list (list_sources.cpp).
#pragma once

#include <Python.h>

#include "builder/run_time.h"
#include "lib/pyref.h"
#include "lib/suffix_list_object.h"

namespace domainsuffix::lists {

inline SuffixListObject *as_list(PyObject *self) noexcept
{
    return reinterpret_cast<SuffixListObject *>(self);
}

// The arguments every way of building takes: the text (a str or bytes,
// held), the extra rules (a tuple of str) and the section's name.
struct BuildRequest {
    OwnedRef text;
    OwnedRef extra;
    OwnedRef section;
    table_gen::Section extra_section = table_gen::Section::private_domains;
    OwnedRef file_name; // str, for messages of a list read from a file; else null
};

// `extra` (null or None: none) into request.extra; false with the exception set.
bool read_extra(PyObject *object, BuildRequest &request) noexcept;

// `section` (null: "private") into request.section and extra_section.
bool read_section(PyObject *object, BuildRequest &request) noexcept;

// A zeroed object of `type`, or null with the exception set.
PyObject *new_list_object(PyTypeObject *type) noexcept;

// The list of `request`, built without the interpreter lock: every object
// it reads is held by `request` and immutable.
PyObject *build_list(PyTypeObject *type, BuildRequest &request) noexcept;

// The class methods and method that make lists (list_sources.cpp).
PyObject *from_text(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames) noexcept;
PyObject *from_file(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames) noexcept;
PyObject *extended(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                   PyObject *kwnames) noexcept;

} // namespace domainsuffix::lists
