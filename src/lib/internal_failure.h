// Broken invariants surface to Python as one exception type that derives
// directly from BaseException, so `except Exception` does not swallow a
// defect. Each raise also leaves a report on the process's standard error.
#pragma once


#include "lib/pyref.h"
#include "table/fault.h"

namespace domainsuffix {

inline constexpr const char *INTERNAL_FAILURE_NAME = "domainsuffix._lookup.InternalFailure";

// The exception type, created on first need (borrowed). Null with an
// exception set when it cannot be created.
PyObject *internal_failure_type() noexcept;

// Reports the fault and raises the internal-failure exception with its text.
void raise_internal_failure(const Fault &fault) noexcept;

// The interpreter could not create an object the module needed (a result, a
// message, a note): its pending exception goes to PyErr_WriteUnraisable and
// the internal-failure exception is raised in its place.
void raise_creation_failure(SourcePlace where = SourcePlace::current()) noexcept;

} // namespace domainsuffix
