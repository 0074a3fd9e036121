// The extension module _extras: explain(), the batch forms of the six
// queries, and the six queries as the package binds them, over the built-in
// table, which is _lookup's (lib/lookup_table.h). _lookup keeps exactly its
// own names, so these live in a module of their own.
#include <array>

#include "lib/batch.h"
#include "lib/call.h"
#include "lib/explain.h"
#include "lib/internal_failure.h"
#include "lib/interned.h"
#include "lib/lookup_table.h"
#include "lib/pyref.h"
#include "lib/queries.h"
#include "lib/query_methods.h"
#include "lib/suffixes.h"
#include "table/builtin_table.h"
#include "lookup/cpu_path.h"
#include "url/addresses.h"
#include "url/hostname.h"

namespace domainsuffix {
namespace {

// Per module object, so per interpreter and per import of the package.
struct ModuleState {
    ExplanationState explanation;
};

ModuleState &state_of(PyObject *module) noexcept
{
    return *static_cast<ModuleState *>(PyModule_GetState(module));
}

// guarded_call's body, with this module's record type.
[[gnu::flatten]] PyObject *explain(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) noexcept
{
    QueryArguments arguments;
    if (!convert_any_call(EXPLAIN_PARAMETERS, args, nargs, kwnames, arguments)) {
        return nullptr;
    }
    HostText decoded;
    if (arguments.url && !reduce_to_host(arguments, decoded)) {
        return nullptr;
    }
    SuffixesTable suffixes; // held until the answer is made
    if (!read_suffixes(arguments.suffixes, suffixes)) {
        return nullptr;
    }
    return take_answer(query_explain(state_of(module).explanation, *suffixes.table, arguments));
}

// Called by _explain each time it defines the class.
PyObject *set_explanation_type_entry(PyObject *module, PyObject *type) noexcept
{
    if (!set_explanation_type(state_of(module).explanation, type)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The text's UTF-8 form, borrowed; false with the exception set.
bool read_text(PyObject *text, std::string_view &bytes) noexcept
{
    if (convert_domain(text, bytes)) {
        return true;
    }
    note_raised("while processing 'text'");
    return false;
}

// hostname(text): the host as a slice of `text` (or that slice with its
// escapes decoded), or None.
PyObject *hostname(PyObject *, PyObject *text) noexcept
{
    std::string_view bytes;
    if (!read_text(text, bytes)) {
        return nullptr;
    }
    const UrlHost found = find_host(bytes);
    if (!found.found) {
        Py_RETURN_NONE;
    }
    if (found.escaped) {
        HostText decoded;
        std::string_view host;
        if (!decoded.read(found, host)) {
            return PyErr_NoMemory();
        }
        // find_host took only well-formed UTF-8.
        PyObject *made =
            PyUnicode_DecodeUTF8(host.data(), static_cast<Py_ssize_t>(host.size()), nullptr);
        if (made == nullptr) {
            raise_creation_failure();
        }
        return made;
    }
    if (found.host.size() == bytes.size()) {
        return Py_NewRef(text);
    }
    PyObject *host = nullptr;
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        // One byte per character: byte offsets are character offsets.
        const auto start = static_cast<Py_ssize_t>(found.host.data() - bytes.data());
        host = PyUnicode_Substring(text, start, start + static_cast<Py_ssize_t>(found.host.size()));
    } else {
        host = PyUnicode_DecodeUTF8(found.host.data(), static_cast<Py_ssize_t>(found.host.size()),
                                    nullptr);
    }
    if (host == nullptr) {
        raise_creation_failure();
    }
    return host;
}

// is_ip(text): the host of `text` is an address, or `text` is an IPv6
// literal as hostname() gives one, without brackets. Text with no host is
// no address, whatever its path ends in.
PyObject *is_ip(PyObject *, PyObject *text) noexcept
{
    std::string_view bytes;
    if (!read_text(text, bytes)) {
        return nullptr;
    }
    const UrlHost found = find_host(bytes);
    const bool address = found.found ? found.is_ip : valid_ipv6_text(bytes);
    return Py_NewRef(address ? Py_True : Py_False);
}

// _cpu_path(): the build of the hot loops this process runs.
PyObject *cpu_path_entry(PyObject *, PyObject *) noexcept
{
    return PyUnicode_FromString(cpu_path_name(cpu_path()));
}

template <const ParameterSpec &spec, QueryOperation query>
PyObject *batch_entry(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) noexcept
{
    return guarded_batch_call<query>(spec, builtin_suffix_table(), args, nargs, kwnames);
}

constexpr int METHOD_FLAGS = METH_FASTCALL | METH_KEYWORDS;

// The order of __all__, which leaves out the private ones. The interpreter
// keeps pointers to these records in every function object.
std::array<PyMethodDef, 12> MODULE_METHODS = {{
    {"explain", fast_call_entry<explain>(), METHOD_FLAGS,
     "explain(domain, *, accept_unknown=True, icann_only=False, url=False, suffixes=None)\n--\n\n"
     "Return an Explanation of how the public suffix of *domain* was decided:\n"
     "its length in labels, the public and private suffix (lowered), and the\n"
     "section and kind of the rule that decided it. With *url*, of the host of\n"
     "*domain*; an address or no host explains nothing."},
    {"publicsuffix_many",
     fast_call_entry<batch_entry<PUBLICSUFFIX_MANY_PARAMETERS, query_publicsuffix>>(), METHOD_FLAGS,
     "publicsuffix_many(domains, *, accept_unknown=True, icann_only=False, keep_case=False, "
     "url=False, suffixes=None)\n--\n\n"
     "Return a list of the publicsuffix() answers for *domains*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"privatesuffix_many",
     fast_call_entry<batch_entry<PRIVATESUFFIX_MANY_PARAMETERS, query_privatesuffix>>(),
     METHOD_FLAGS,
     "privatesuffix_many(domains, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False, suffixes=None)\n--\n\n"
     "Return a list of the privatesuffix() answers for *domains*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"is_public_many", fast_call_entry<batch_entry<IS_PUBLIC_MANY_PARAMETERS, query_is_public>>(),
     METHOD_FLAGS,
     "is_public_many(domains, *, accept_unknown=True, icann_only=False, url=False, "
     "suffixes=None)\n--\n\n"
     "Return a list of the is_public() answers for *domains*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"is_private_many",
     fast_call_entry<batch_entry<IS_PRIVATE_MANY_PARAMETERS, query_is_private>>(), METHOD_FLAGS,
     "is_private_many(domains, *, accept_unknown=True, icann_only=False, url=False, "
     "suffixes=None)\n--\n\n"
     "Return a list of the is_private() answers for *domains*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"privateparts_many",
     fast_call_entry<batch_entry<PRIVATEPARTS_MANY_PARAMETERS, query_privateparts>>(), METHOD_FLAGS,
     "privateparts_many(domains, *, accept_unknown=True, icann_only=False, keep_case=False, "
     "url=False, suffixes=None)\n--\n\n"
     "Return a list of the privateparts() answers for *domains*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"subdomain_many", fast_call_entry<batch_entry<SUBDOMAIN_MANY_PARAMETERS, query_subdomain>>(),
     METHOD_FLAGS,
     "subdomain_many(domains, depth, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False, suffixes=None)\n--\n\n"
     "Return a list of the subdomain() answers for *domains* at *depth*, in order;\n"
     "with *url*, of each item's host (None or False for an address or no host)."},
    {"hostname", hostname, METH_O,
     "hostname(text, /)\n--\n\n"
     "Return the host of the URL or host[:port][/path] *text* as written, or None\n"
     "when it has none: scheme, userinfo, port, path, query and fragment removed,\n"
     "an IPv6 literal without its brackets. URLs of http, https, ws, wss, ftp and\n"
     "file are read as browsers read them, %XX escapes in the host decoded."},
    {"is_ip", is_ip, METH_O,
     "is_ip(text, /)\n--\n\n"
     "Return whether the host of *text* is an IP address (or ends in a number, as\n"
     "no name does), or *text* is an IPv6 address without brackets, as hostname()\n"
     "gives one. Text without a host is no address."},
    {"_cpu_path", cpu_path_entry, METH_NOARGS,
     "_cpu_path()\n--\n\n"
     "Return the CPU path the lookups run: \"baseline\", \"x86-64-v2\", \"x86-64-v3\"\n"
     "or \"x86-64-v4\", the newest this CPU has unless DOMAINSUFFIX_CPU_PATH names an\n"
     "older one."},
    {"_set_explanation_type", set_explanation_type_entry, METH_O,
     "_set_explanation_type(type)\n--\n\n"
     "Make *type* the class of explain()'s records; domainsuffix._explain calls it."},
    {nullptr, nullptr, 0, nullptr},
}};

// The six queries as the package binds them: _lookup's entry code in
// records without METH_STATIC, which _lookup keeps (lib/lookup_table.h).
// CPython 3.11 specialises a call of a builtin function only for the plain
// flags, so each call of _lookup's functions takes the interpreter's
// generic path, about a tenth of privatesuffix(d). Bound to this module,
// which the entry points ignore.
// Each of the records as an attribute, its name appended to `all`.
bool add_queries(PyObject *module, PyObject *all, PyMethodDef *records) noexcept
{
    OwnedRef module_name(PyModule_GetNameObject(module));
    if (!module_name) {
        return false;
    }
    for (std::size_t i = 0; i < PACKAGE_QUERY_COUNT; ++i) {
        PyMethodDef &record = records[i];
        OwnedRef function(PyCMethod_New(&record, module, module_name.get(), nullptr));
        if (!function) {
            return false;
        }
        OwnedRef name(PyUnicode_InternFromString(record.ml_name));
        if (!name || PyList_Append(all, name.get()) < 0) {
            raise_creation_failure();
            return false;
        }
        if (PyObject_SetAttr(module, name.get(), function.get()) < 0) {
            return false;
        }
    }
    return true;
}

// The functions of m_methods are in place; the six queries are added first.
// __all__ lists them all in their order.
int module_exec(PyObject *module) noexcept
{
    PyMethodDef *query_records = nullptr;
    if (!link_lookup_table(&query_records)) {
        return -1;
    }
    PyObject *all_key = interned_name(InternedName::all);
    if (all_key == nullptr) {
        return -1;
    }
    OwnedRef all(PyList_New(0));
    if (!all) {
        raise_creation_failure();
        return -1;
    }
    if (!add_queries(module, all.get(), query_records)) {
        return -1;
    }
    for (const PyMethodDef &record : MODULE_METHODS) {
        if (record.ml_name == nullptr) {
            break;
        }
        if (record.ml_name[0] == '_') {
            continue;
        }
        OwnedRef name(PyUnicode_InternFromString(record.ml_name));
        if (!name || PyList_Append(all.get(), name.get()) < 0) {
            raise_creation_failure();
            return -1;
        }
    }
    return PyObject_SetAttr(module, all_key, all.get());
}

int module_traverse(PyObject *module, visitproc visit, void *arg) noexcept
{
    return traverse_explanation_state(state_of(module).explanation, visit, arg);
}

int module_clear(PyObject *module) noexcept
{
    clear_explanation_state(state_of(module).explanation);
    return 0;
}

void module_free(void *module) noexcept
{
    module_clear(static_cast<PyObject *>(module));
}

std::array<PyModuleDef_Slot, 2> MODULE_SLOTS = {{
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
}};

PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_extras",
    .m_doc = "Explanations of answers, and batch forms of the six queries.",
    .m_size = sizeof(ModuleState),
    .m_methods = MODULE_METHODS.data(),
    .m_slots = MODULE_SLOTS.data(),
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

} // namespace
} // namespace domainsuffix

PyMODINIT_FUNC PyInit__extras(void) noexcept
{
    return PyModuleDef_Init(&domainsuffix::MODULE_DEF);
}
