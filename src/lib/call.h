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
    domains,
    url,
    suffixes, // the list to answer from (lib/suffixes.h); read by the caller
};

inline constexpr std::size_t PARAMETER_COUNT = 8;
inline constexpr std::array<const char *, PARAMETER_COUNT> PARAMETER_NAMES = {
    "domain", "depth", "accept_unknown", "icann_only", "keep_case", "domains", "url", "suffixes",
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
// The package's own functions also take `url`; _lookup's six never do.
inline constexpr Parameter TEXT_URL_SWITCHES[] = {Parameter::accept_unknown, Parameter::icann_only,
                                                  Parameter::keep_case, Parameter::url};
inline constexpr Parameter MATCH_URL_SWITCHES[] = {Parameter::accept_unknown,
                                                   Parameter::icann_only, Parameter::url};
// The package's batch functions and explain() also take the list.
inline constexpr Parameter TEXT_URL_LIST_SWITCHES[] = {Parameter::accept_unknown,
                                                       Parameter::icann_only, Parameter::keep_case,
                                                       Parameter::url, Parameter::suffixes};
inline constexpr Parameter MATCH_URL_LIST_SWITCHES[] = {Parameter::accept_unknown,
                                                        Parameter::icann_only, Parameter::url,
                                                        Parameter::suffixes};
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

// Binds and converts the arguments of any call into `arguments` (which
// starts at the defaults). False with the exception set. Kept out of line:
// convert_any_call comes here only for the unusual shapes.
[[gnu::noinline]] bool convert_call(const ParameterSpec &spec, PyObject *const *args,
                                    Py_ssize_t nargs, PyObject *kwnames,
                                    QueryArguments &arguments) noexcept;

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

// One argument converted, and on failure the note naming its parameter
// added. False with the exception set.
bool convert_argument(Parameter parameter, PyObject *value, QueryArguments &arguments) noexcept;

// The usual keyword call: every positional argument, then distinct switches
// named by their interned names and given True or False, set here. False,
// with nothing raised, for any other shape (some switches may be set then).
bool set_usual_switches(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames, QueryArguments &arguments) noexcept;

// A depth given as an int of one digit or none, the usual kind, read in
// place; false for any other object, which convert_depth then converts.
inline bool read_small_depth(PyObject *object, std::uint64_t &depth) noexcept
{
    if (!PyLong_CheckExact(object)) {
        return false;
    }
    auto *integer = reinterpret_cast<PyLongObject *>(object);
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(integer)) {
        return false;
    }
    const Py_ssize_t value = PyUnstable_Long_CompactValue(integer);
    if (value < 0) {
        return false;
    }
    depth = static_cast<std::uint64_t>(value);
    return true;
#else
    const Py_ssize_t size = Py_SIZE(integer);
    if (size != 0 && size != 1) {
        return false;
    }
    depth = size == 0 ? 0 : integer->ob_digit[0];
    return true;
#endif
}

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

enum class UsualCall : unsigned char {
    converted, // `arguments` holds the call
    failed,    // an argument did not convert; the exception is set
    other,     // not a usual shape; nothing raised
};

// The usual shapes of a call converted in place: f(domain) or f(domain,
// depth), with switches (if any) given True or False by their interned names.
inline UsualCall convert_usual_call(const ParameterSpec &spec, PyObject *const *args,
                                    Py_ssize_t nargs, PyObject *kwnames,
                                    QueryArguments &arguments) noexcept
{
    const std::span<const Parameter> positional = spec.positional_names;
    if (nargs < 1 || static_cast<std::size_t>(nargs) != positional.size() ||
        positional.size() > 2 || positional[0] != Parameter::domain ||
        (positional.size() == 2 && positional[1] != Parameter::depth)) {
        return UsualCall::other;
    }
    if (kwnames != nullptr && !set_usual_switches(spec, args, nargs, kwnames, arguments)) {
        return UsualCall::other;
    }
    if (!convert_domain(args[0], arguments.domain)) {
        note_argument(Parameter::domain);
        return UsualCall::failed;
    }
    hold_source(arguments, args[0]);
    if (positional.size() == 2 && !read_small_depth(args[1], arguments.depth) &&
        !convert_argument(Parameter::depth, args[1], arguments)) {
        return UsualCall::failed;
    }
    return UsualCall::converted;
}

// Any call: the usual shapes converted in place, every other one bound by
// convert_call. False with the exception set.
inline bool convert_any_call(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames, QueryArguments &arguments) noexcept
{
    switch (convert_usual_call(spec, args, nargs, kwnames, arguments)) {
    case UsualCall::converted:
        return true;
    case UsualCall::failed:
        return false;
    case UsualCall::other:
        break;
    }
    // Switches a shape that did not fit has set start over.
    arguments = QueryArguments{};
    return convert_call(spec, args, nargs, kwnames, arguments);
}

// guarded_call with the query known at compile time, for the entry points
// over the built-in table: for the usual shapes of call the query, the lookup
// and the table's constant bounds are compiled into one body; binding any
// other shape stays shared and out of line.
template <QueryOperation query>
[[gnu::flatten]] PyObject *guarded_call(const ParameterSpec &spec, const SuffixTable &table,
                                        PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) noexcept
{
    QueryArguments arguments; // the switches start at their defaults
    if (!convert_any_call(spec, args, nargs, kwnames, arguments)) {
        return nullptr;
    }
    return take_answer(query(table, arguments));
}

} // namespace domainsuffix
