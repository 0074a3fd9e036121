// domainsuffix.SuffixList: a suffix list read at run time (or the built-in
// one), with the package's queries as methods. Made by _lists.
#pragma once

#include "lib/explain.h"
#include "lib/pyref.h"

namespace domainsuffix {

// The module state that the type's methods read: explain()'s record type.
// The module's state must start with it.
struct SuffixListModuleState {
    ExplanationState explanation;
};

// Makes the type from `module` (whose state it then reads), binds it as
// SuffixList and the built-in list as BUILTIN, and appends both names to
// `all`. False with the exception set.
bool add_suffix_list_type(PyObject *module, PyObject *all) noexcept;

// The private function that pickles of run-time lists call:
// _suffix_list(text, extra, section).
PyObject *suffix_list_from_state(PyObject *module, PyObject *const *args,
                                 Py_ssize_t nargs) noexcept;

} // namespace domainsuffix
