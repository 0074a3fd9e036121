// The interpreter embedded for the boundary tests, and helpers that drive
// guarded_call the way the interpreter's fast-call path does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/call.h"
#include "lib/pyref.h"

namespace domainsuffix::testing {

// What one call left behind: its result, or the exception it raised.
struct CallOutcome {
    OwnedRef result;
    OwnedRef exception;
};

struct Keyword {
    PyObject *name;  // borrowed
    PyObject *value; // borrowed
};

// Calls guarded_call with `positional`, then `keywords` behind them in the
// vector and their names in a kwnames tuple, as the interpreter lays them out.
CallOutcome call_guarded(const ParameterSpec &spec, QueryOperation query, const SuffixTable &table,
                         const std::vector<PyObject *> &positional,
                         const std::vector<Keyword> &keywords = {});

// Takes the pending exception, if any, into an outcome.
CallOutcome outcome_of(PyObject *result);

std::string text_of(PyObject *object);      // str(object) as UTF-8
std::string type_name_of(PyObject *object); // the qualified name of its type

} // namespace domainsuffix::testing
