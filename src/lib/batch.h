// The batch forms of the six queries: the call is bound and its switches are
// converted once, then the query answers every item of an iterable of str.
#pragma once

#include <cstddef>

#include "lib/call.h"
#include "lib/queries.h"
#include "table/suffix_table.h"

namespace domainsuffix {

namespace parameter_lists {
inline constexpr Parameter POSITIONAL_DOMAINS[] = {Parameter::domains};
inline constexpr Parameter POSITIONAL_DOMAINS_DEPTH[] = {Parameter::domains, Parameter::depth};
} // namespace parameter_lists

// The package's functions, which also take `suffixes`.
inline constexpr ParameterSpec PUBLICSUFFIX_MANY_PARAMETERS = {
    "publicsuffix_many", parameter_lists::POSITIONAL_DOMAINS,
    parameter_lists::TEXT_URL_LIST_SWITCHES};
inline constexpr ParameterSpec PRIVATESUFFIX_MANY_PARAMETERS = {
    "privatesuffix_many", parameter_lists::POSITIONAL_DOMAINS,
    parameter_lists::TEXT_URL_LIST_SWITCHES};
inline constexpr ParameterSpec IS_PUBLIC_MANY_PARAMETERS = {
    "is_public_many", parameter_lists::POSITIONAL_DOMAINS,
    parameter_lists::MATCH_URL_LIST_SWITCHES};
inline constexpr ParameterSpec IS_PRIVATE_MANY_PARAMETERS = {
    "is_private_many", parameter_lists::POSITIONAL_DOMAINS,
    parameter_lists::MATCH_URL_LIST_SWITCHES};
inline constexpr ParameterSpec SUBDOMAIN_MANY_PARAMETERS = {
    "subdomain_many", parameter_lists::POSITIONAL_DOMAINS_DEPTH,
    parameter_lists::TEXT_URL_LIST_SWITCHES};
inline constexpr ParameterSpec PRIVATEPARTS_MANY_PARAMETERS = {
    "privateparts_many", parameter_lists::POSITIONAL_DOMAINS,
    parameter_lists::TEXT_URL_LIST_SWITCHES};

// SuffixList's methods, whose list is their object.
inline constexpr ParameterSpec METHOD_PUBLICSUFFIX_MANY_PARAMETERS = {
    "publicsuffix_many", parameter_lists::POSITIONAL_DOMAINS, parameter_lists::TEXT_URL_SWITCHES};
inline constexpr ParameterSpec METHOD_PRIVATESUFFIX_MANY_PARAMETERS = {
    "privatesuffix_many", parameter_lists::POSITIONAL_DOMAINS, parameter_lists::TEXT_URL_SWITCHES};
inline constexpr ParameterSpec METHOD_IS_PUBLIC_MANY_PARAMETERS = {
    "is_public_many", parameter_lists::POSITIONAL_DOMAINS, parameter_lists::MATCH_URL_SWITCHES};
inline constexpr ParameterSpec METHOD_IS_PRIVATE_MANY_PARAMETERS = {
    "is_private_many", parameter_lists::POSITIONAL_DOMAINS, parameter_lists::MATCH_URL_SWITCHES};
inline constexpr ParameterSpec METHOD_SUBDOMAIN_MANY_PARAMETERS = {
    "subdomain_many", parameter_lists::POSITIONAL_DOMAINS_DEPTH,
    parameter_lists::TEXT_URL_SWITCHES};
inline constexpr ParameterSpec METHOD_PRIVATEPARTS_MANY_PARAMETERS = {
    "privateparts_many", parameter_lists::POSITIONAL_DOMAINS, parameter_lists::TEXT_URL_SWITCHES};

// Pending signals are handled once per this many items, so that Ctrl-C stops
// a long batch.
inline constexpr std::size_t SIGNAL_CHECK_INTERVAL = 4096;

// Binds and converts like guarded_call, `domains` first, then runs `query`
// over its items in order, over `table` or the list a `suffixes` argument
// names. A new list of the answers, or null with an
// exception set and no list: an item's failure names its index in the note
// "while processing domains[{index}]". Lists and tuples are read in place,
// other iterables through the iterator protocol.
PyObject *guarded_batch_call(const ParameterSpec &spec, QueryOperation query,
                             const SuffixTable &table, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) noexcept;

// The same with the query known at compile time, so that the loop over the
// items inlines it; made for the six queries.
template <QueryOperation query>
PyObject *guarded_batch_call(const ParameterSpec &spec, const SuffixTable &table,
                             PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

} // namespace domainsuffix
