// The six query operations: short rules over n, the domain's label count, and
// c, its public-suffix length, with text answers cut out of the caller's text
// or the lowered text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/pyref.h"
#include "lookup/cut.h"
#include "table/suffix_table.h"
#include "url/hostname.h"

namespace domainsuffix {

inline constexpr bool DEFAULT_ACCEPT_UNKNOWN = true;
inline constexpr bool DEFAULT_ICANN_ONLY = false;
inline constexpr bool DEFAULT_KEEP_CASE = false;
inline constexpr bool DEFAULT_URL = false;

// Converted arguments of one call; the domain's bytes are borrowed from the
// caller's str.
struct QueryArguments {
    std::string_view domain;
    std::uint64_t depth = 0;
    bool accept_unknown = DEFAULT_ACCEPT_UNKNOWN;
    bool icann_only = DEFAULT_ICANN_ONLY;
    bool keep_case = DEFAULT_KEEP_CASE;
    bool url = DEFAULT_URL; // read by the callers that reduce the domain to its host
    // The `suffixes` argument as given, borrowed from the call; null when left
    // out. Read by the callers that take it (lib/suffixes.h), not by a query.
    PyObject *suffixes = nullptr;
    // The str whose UTF-8 the domain lies in, and where that UTF-8 starts: an
    // answer past ASCII is taken from its characters where it can. Null: none.
    PyObject *source = nullptr;
    const char *source_utf8 = nullptr;
};

// The domain, converted from `object`, as the str it was read from.
inline void hold_source(QueryArguments &arguments, PyObject *object) noexcept
{
    arguments.source = object;
    arguments.source_utf8 = arguments.domain.data();
}

// With `url`, the domain becomes its host; an address or no host becomes the
// empty text, which every query answers with None or False. A host written
// with escapes is decoded into `decoded`, which must outlive the query.
// False, with MemoryError set, when a long decoded host finds no memory.
bool reduce_to_host(QueryArguments &arguments, HostText &decoded) noexcept;
// The same for one of a run of items, read by `reader`.
bool reduce_to_host(QueryArguments &arguments, HostText &decoded, HostReader &reader) noexcept;

// object: a new reference. Null object and no fault: an exception is set.
// fault: the table or the text broke an invariant; object is null.
struct Answer {
    PyObject *object = nullptr;
    Fault fault{};
};

using QueryOperation = Answer (*)(const SuffixTable &, const QueryArguments &) noexcept;

Answer query_publicsuffix(const SuffixTable &table, const QueryArguments &arguments) noexcept;
Answer query_privatesuffix(const SuffixTable &table, const QueryArguments &arguments) noexcept;
Answer query_is_public(const SuffixTable &table, const QueryArguments &arguments) noexcept;
Answer query_is_private(const SuffixTable &table, const QueryArguments &arguments) noexcept;
Answer query_subdomain(const SuffixTable &table, const QueryArguments &arguments) noexcept;
Answer query_privateparts(const SuffixTable &table, const QueryArguments &arguments) noexcept;

} // namespace domainsuffix
