// Why a domain got its answers: the walk's count together with the kind and
// section of the rule that decided it.
#pragma once

#include "lib/call.h"
#include "lib/queries.h"
#include "table/suffix_table.h"

namespace domainsuffix {

inline constexpr ParameterSpec EXPLAIN_PARAMETERS = {"explain", parameter_lists::POSITIONAL_DOMAIN,
                                                     parameter_lists::MATCH_URL_LIST_SWITCHES};
// SuffixList.explain, whose list is its object.
inline constexpr ParameterSpec METHOD_EXPLAIN_PARAMETERS = {
    "explain", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::MATCH_URL_SWITCHES};

// The Python module that defines the record explain() answers with, and the
// record's name there.
inline constexpr const char *EXPLANATION_MODULE = "domainsuffix._explain";
inline constexpr const char *EXPLANATION_NAME = "Explanation";

// What explain() keeps per _extras module object (its module state), so per
// interpreter and per import of the package: the record type. _explain hands
// its class over each time it defines it, on import and on every reload, so
// the type kept is the one the package names; a call before that imports it.
struct ExplanationState {
    PyObject *type = nullptr; // owned; null until handed over or loaded
};

// Makes `type` the record type; false with a TypeError set when it is not a
// type.
bool set_explanation_type(ExplanationState &state, PyObject *type) noexcept;
void clear_explanation_state(ExplanationState &state) noexcept;
int traverse_explanation_state(const ExplanationState &state, visitproc visit,
                               void *arg) noexcept;

// An Explanation(length, publicsuffix, privatesuffix, section, kind), its
// texts cut from the lowered domain, of the type `state` holds. keep_case is
// not read.
Answer query_explain(ExplanationState &state, const SuffixTable &table,
                     const QueryArguments &arguments) noexcept;

} // namespace domainsuffix
