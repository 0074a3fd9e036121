// The six queries' entry points over the built-in table and their method
// records, for _lookup and for the package's own bindings in _extras, which
// differ only in their flags.
#pragma once

#include <array>

#include "lib/call.h"
#include "lib/queries.h"
#include "table/builtin_table.h"

namespace domainsuffix {

// An entry point does nothing but hand its call to guarded_call; `self` is
// ignored (null under METH_STATIC, else the module).
template <QueryOperation query, const ParameterSpec &spec>
PyObject *query_entry(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) noexcept
{
    return guarded_call<query>(spec, builtin_suffix_table(), args, nargs, kwnames);
}

using FastCallEntry = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) noexcept;

// An entry point as a method record holds it, for the modules' records.
template <FastCallEntry entry> constexpr PyCFunction fast_call_entry() noexcept
{
    // The interpreter calls it back with the METH_FASTCALL | METH_KEYWORDS signature.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

template <QueryOperation query, const ParameterSpec &spec>
PyCFunction query_entry_point() noexcept
{
    return fast_call_entry<query_entry<query, spec>>();
}

// The records in the order of __all__, each with METH_FASTCALL |
// METH_KEYWORDS and `more_flags`. The interpreter keeps pointers to them in
// every function object, so they must outlive the module.
inline std::array<PyMethodDef, 6> query_methods(int more_flags) noexcept
{
    const int flags = METH_FASTCALL | METH_KEYWORDS | more_flags;
    return {{
        {"publicsuffix", query_entry_point<query_publicsuffix, PUBLICSUFFIX_PARAMETERS>(), flags,
         "publicsuffix(domain, *, accept_unknown=True, icann_only=False, keep_case=False)\n--\n\n"
         "Return the longest public suffix of *domain*, or None if it has none."},
        {"privatesuffix", query_entry_point<query_privatesuffix, PRIVATESUFFIX_PARAMETERS>(),
         flags,
         "privatesuffix(domain, *, accept_unknown=True, icann_only=False, keep_case=False)\n--\n\n"
         "Return the private suffix of *domain*: the public suffix plus one label.\n"
         "None if *domain* is entirely public, or invalid."},
        {"is_public", query_entry_point<query_is_public, IS_PUBLIC_PARAMETERS>(), flags,
         "is_public(domain, *, accept_unknown=True, icann_only=False)\n--\n\n"
         "Return whether *domain* is entirely a public suffix."},
        {"is_private", query_entry_point<query_is_private, IS_PRIVATE_PARAMETERS>(), flags,
         "is_private(domain, *, accept_unknown=True, icann_only=False)\n--\n\n"
         "Return whether *domain* is a private suffix or a subdomain of one."},
        {"privateparts", query_entry_point<query_privateparts, PRIVATEPARTS_PARAMETERS>(), flags,
         "privateparts(domain, *, accept_unknown=True, icann_only=False, keep_case=False)\n--\n\n"
         "Return a tuple of the subdomain labels of *domain* followed by its private\n"
         "suffix, or None if it has no private suffix."},
        {"subdomain", query_entry_point<query_subdomain, SUBDOMAIN_PARAMETERS>(), flags,
         "subdomain(domain, depth, *, accept_unknown=True, icann_only=False, keep_case=False)\n"
         "--\n\n"
         "Return the suffix of *domain* reaching *depth* labels beyond its private\n"
         "suffix, or None if *domain* has too few labels. Depth 0 is the private\n"
         "suffix itself."},
    }};
}

} // namespace domainsuffix
