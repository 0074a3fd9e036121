// The Python objects that hand a column of answers out through the Arrow
// PyCapsule interface: AnswerArray (one chunk; array and stream exports) and
// AnswerStream (any chunks; stream export only).
#pragma once

#include "columns/answer_column.h"
#include "lib/pyref.h"

namespace domainsuffix {

struct ExporterTypes {
    PyObject *array = nullptr;  // strong references, held by the module state
    PyObject *stream = nullptr;
};

// Creates both types for `module` and adds them to it. False with the
// exception set.
bool add_exporter_types(PyObject *module, ExporterTypes &types) noexcept;

// A new exporter of `type` that takes over the caller's reference to
// `column` (released on failure too). Null with the exception set.
PyObject *new_exporter(PyObject *type, AnswerColumn *column) noexcept;

} // namespace domainsuffix
