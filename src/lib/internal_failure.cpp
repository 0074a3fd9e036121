/*
 * Turns a fault into a report on standard error and then a pending Python exception, whose type is
 * created on first use and shared by later raises through one process-wide pointer.
 */
#include "lib/internal_failure.h"

#include <cstdio>

namespace domainsuffix {
namespace {

constexpr const char *INTERNAL_FAILURE_DOC =
    "Raised when domainsuffix finds one of its own invariants broken. It reports a defect "
    "in the module, never a property of the domain asked about.";

// Holds one reference that is never released here, which keeps the borrowed pointers handed out
// valid.
PyObject *failure_type = nullptr;

void report(const char *text, const SourcePlace &where) noexcept
{
    std::fprintf(stderr, "domainsuffix: internal failure: %s\n  at %s:%u in %s\n", text,
                 where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
    std::fflush(stderr);
}

} // namespace

PyObject *internal_failure_type() noexcept
{
    if (failure_type != nullptr) {
        return failure_type;
    }
    // Creating a type can run Python code and so let another thread in, which
    // may publish its own type first: keep the published one.
    PyObject *made = PyErr_NewExceptionWithDoc(INTERNAL_FAILURE_NAME, INTERNAL_FAILURE_DOC,
                                               PyExc_BaseException, nullptr);
    if (made == nullptr) {
        return nullptr;
    }
    if (failure_type == nullptr) {
        failure_type = made;
    } else {
        Py_DECREF(made);
    }
    return failure_type;
}

void raise_internal_failure(const Fault &fault) noexcept
{
    const char *text = fault.text != nullptr ? fault.text : "unspecified internal fault";
    // Reported before the type is fetched, so the text gets out even if creating the type fails.
    report(text, fault.where);
    PyObject *type = internal_failure_type();
    // On null, the exception from the failed creation stays pending, so the caller still returns
    // with an error set.
    if (type != nullptr) {
        PyErr_SetString(type, text);
    }
}

void raise_creation_failure(SourcePlace where) noexcept
{
    constexpr const char *text = "the interpreter could not create an object";
    // Clears the pending error first, since creating the type below must not start with an
    // exception set.
    if (PyErr_Occurred() != nullptr) {
        PyErr_WriteUnraisable(nullptr);
    }
    raise_internal_failure(Fault{text, where});
}

} // namespace domainsuffix
