// Why a domain got its answers: the walk's count together with the kind and
// section of the rule that decided it.
#pragma once

#include "lib/call.h"
#include "lib/queries.h"
#include "table/suffix_table.h"

namespace domainsuffix {

inline constexpr ParameterSpec EXPLAIN_PARAMETERS = {"explain", parameter_lists::POSITIONAL_DOMAIN,
                                                     parameter_lists::MATCH_SWITCHES};

// The Python module that defines the record explain() answers with, and the
// record's name there.
inline constexpr const char *EXPLANATION_MODULE = "domainsuffix._explain";
inline constexpr const char *EXPLANATION_NAME = "Explanation";

// An Explanation(length, publicsuffix, privatesuffix, section, kind), its
// texts cut from the lowered domain. keep_case is not read.
Answer query_explain(const SuffixTable &table, const QueryArguments &arguments) noexcept;

} // namespace domainsuffix
