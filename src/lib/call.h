// The road of every call: bind the fast-call arguments to a function's
// parameters, convert them in parameter order, run the query, and stop any
// internal fault at the edge as the internal-failure exception.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/pyref.h"
#include "lib/queries.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// `domains` is the iterable of the batch functions, which read it item by item.
enum class Parameter : unsigned char {
    domain,
    depth,
    accept_unknown,
    icann_only,
    keep_case,
    domains
};

inline constexpr std::size_t PARAMETER_COUNT = 6;
inline constexpr std::array<const char *, PARAMETER_COUNT> PARAMETER_NAMES = {
    "domain", "depth", "accept_unknown", "icann_only", "keep_case", "domains",
};

constexpr const char *parameter_name(Parameter parameter) noexcept
{
    return PARAMETER_NAMES[static_cast<std::size_t>(parameter)];
}

// One function's parameters. Positional ones are required and may also be
// passed by keyword; keyword-only ones are optional switches.
struct ParameterSpec {
    const char *function_name;
    std::span<const Parameter> positional_names;
    std::span<const Parameter> keyword_only;
};

// One slot per parameter, positional ones first; each empty or borrowing an
// argument from the caller's vector.
using ParameterSlots = std::array<PyObject *, PARAMETER_COUNT>;

namespace parameter_lists {
inline constexpr Parameter POSITIONAL_DOMAIN[] = {Parameter::domain};
inline constexpr Parameter POSITIONAL_DOMAIN_DEPTH[] = {Parameter::domain, Parameter::depth};
inline constexpr Parameter TEXT_SWITCHES[] = {Parameter::accept_unknown, Parameter::icann_only,
                                              Parameter::keep_case};
inline constexpr Parameter MATCH_SWITCHES[] = {Parameter::accept_unknown, Parameter::icann_only};
} // namespace parameter_lists

inline constexpr ParameterSpec PUBLICSUFFIX_PARAMETERS = {
    "publicsuffix", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::TEXT_SWITCHES};
inline constexpr ParameterSpec PRIVATESUFFIX_PARAMETERS = {
    "privatesuffix", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::TEXT_SWITCHES};
inline constexpr ParameterSpec IS_PUBLIC_PARAMETERS = {
    "is_public", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::MATCH_SWITCHES};
inline constexpr ParameterSpec IS_PRIVATE_PARAMETERS = {
    "is_private", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::MATCH_SWITCHES};
inline constexpr ParameterSpec SUBDOMAIN_PARAMETERS = {
    "subdomain", parameter_lists::POSITIONAL_DOMAIN_DEPTH, parameter_lists::TEXT_SWITCHES};
inline constexpr ParameterSpec PRIVATEPARTS_PARAMETERS = {
    "privateparts", parameter_lists::POSITIONAL_DOMAIN, parameter_lists::TEXT_SWITCHES};

// Binds, converts, runs `query` over `table`. A new reference, or null with an
// exception set.
PyObject *guarded_call(const ParameterSpec &spec, QueryOperation query, const SuffixTable &table,
                       PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// Fills `slots`; false with a TypeError set (or the internal-failure
// exception, when the message itself cannot be made).
bool bind_arguments(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, ParameterSlots &slots) noexcept;

// Converts the bound arguments in parameter order, all but `domains`; a
// failure carries the note naming its parameter. False with it set.
bool convert_arguments(const ParameterSpec &spec, const ParameterSlots &slots,
                       QueryArguments &arguments) noexcept;

// The answer's object as a new reference, or null with the exception set: the
// internal-failure exception for a fault.
PyObject *take_answer(Answer answer) noexcept;

// Each: false with an exception set. The caller adds the note.
bool convert_domain(PyObject *object, std::string_view &domain) noexcept;
bool convert_switch(PyObject *object_or_empty, bool default_value, bool &value) noexcept;
bool convert_depth(PyObject *object, std::uint64_t &depth) noexcept;

// "'{type}' object is not an instance of '{expected}'" as a TypeError, {type}
// being the qualified name of `type`.
void raise_not_instance(PyTypeObject *type, const char *expected) noexcept;

// Adds "while processing '{parameter}'" to the pending exception.
void note_argument(Parameter parameter) noexcept;

// Adds the note PyUnicode_FromFormat makes of `format` to the pending
// exception.
void note_raised(const char *format, ...) noexcept;

} // namespace domainsuffix
