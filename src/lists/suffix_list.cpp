/*
 * Defines the Python type SuffixList and creates its one built-in instance. Each object points at
 * a suffix table, and the query methods hand that table to shared entry code, so a run-time list
 * and the built-in one take the same path. A null `built` marks the built-in list throughout:
 * repr, pickling and several getters branch on it, taking provenance from a build module where a
 * run-time list reads its own fields. add_suffix_list_type must run while the module is being set
 * up, because explain and pickling later find that module through the type.
 */
#include "lists/suffix_list.h"

#include <array>

#include "lib/batch.h"
#include "lib/call.h"
#include "lib/internal_failure.h"
#include "lib/queries.h"
#include "lib/query_methods.h"
#include "lib/suffixes.h"
#include "lists/list_build.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

using lists::as_list;
using lists::extended;
using lists::from_file;
using lists::from_text;
using lists::new_list_object;

// ---- the queries as methods: the module functions' entry code over the list's table ----

template <QueryOperation query, const ParameterSpec &spec>
PyObject *query_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) noexcept
{
    // The operation and its parameter spec are template arguments, so each pair gets a function of
    // its own that can stand in METHODS. Only the table comes from the object.
    return guarded_call<query>(spec, *as_list(self)->table, args, nargs, kwnames);
}

// The counterpart of query_method for many domains: the same table lookup, but through the batch
// entry, with specs of its own.
template <QueryOperation query, const ParameterSpec &spec>
PyObject *batch_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) noexcept
{
    return guarded_batch_call<query>(spec, *as_list(self)->table, args, nargs, kwnames);
}

// Not an instance of query_method, because the answer also needs the explanation state kept in the
// module, and a URL argument must first be cut down to its host.
PyObject *explain_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) noexcept
{
    QueryArguments arguments;
    // A false result from either conversion step returns null at once, so the query only ever sees
    // converted arguments.
    if (!convert_any_call(METHOD_EXPLAIN_PARAMETERS, args, nargs, kwnames, arguments)) {
        return nullptr;
    }
    HostText decoded; // a host written with escapes, decoded; read until the answer is made
    if (arguments.url && !reduce_to_host(arguments, decoded)) {
        return nullptr;
    }
    // Works because the object's type is exactly the one made from this module: SPEC does not
    // allow subclasses, for which this lookup would fail.
    PyObject *module = PyType_GetModule(Py_TYPE(self)); // borrowed
    if (module == nullptr) {
        return nullptr;
    }
    auto *state = static_cast<SuffixListModuleState *>(PyModule_GetState(module));
    return take_answer(query_explain(state->explanation, *as_list(self)->table, arguments));
}

// ---- the object ----

void list_dealloc(PyObject *self) noexcept
{
    // Read before the memory is released: an instance of a heap type owns a reference to its type,
    // which can be dropped only after tp_free has used the type.
    PyTypeObject *type = Py_TYPE(self);
    SuffixListObject *list = as_list(self);
    table_gen::free_run_time_list(list->built);
    list->built = nullptr;
    // Py_CLEAR accepts null fields, which matters when add_suffix_list_type gives up on a
    // half-filled object: if the tuple for `extra` could not be made, that field is null here.
    Py_CLEAR(list->text);
    Py_CLEAR(list->extra);
    Py_CLEAR(list->section);
    Py_CLEAR(list->checksum);
    Py_CLEAR(list->version);
    Py_CLEAR(list->commit);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *list_repr(PyObject *self) noexcept
{
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        return PyUnicode_FromString("domainsuffix.BUILTIN");
    }
    // The precision keeps the first 12 characters of the checksum, enough to tell lists apart in a
    // log. A list whose `extra` tuple has two entries ends in "2 extra rules".
    return PyUnicode_FromFormat("<domainsuffix.SuffixList sha256 %.12s, %zd extra rules>",
                                PyUnicode_AsUTF8(list->checksum),
                                PyTuple_GET_SIZE(list->extra));
}

// By value: its text and extra rules, rebuilt by _suffix_list. The built-in
// list by reference, as domainsuffix.BUILTIN.
PyObject *list_reduce(PyObject *self, PyObject *) noexcept
{
    // A string returned from __reduce__ is taken by pickle as the name of a global, so unpickling
    // gives back the existing BUILTIN object and not a copy. The module part comes from the type's
    // name in SPEC, domainsuffix.
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        return PyUnicode_FromString("BUILTIN");
    }
    PyObject *module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) {
        return nullptr;
    }
    // Looked up on the module at each call, as pickle needs a callable that it can find again by
    // name when loading.
    OwnedRef rebuild(PyObject_GetAttrString(module, "_suffix_list"));
    if (!rebuild) {
        return nullptr;
    }
    // Gives the pair (callable, arguments) that pickle expects. Checksum, version and commit are
    // left out, so the loading side has to get them again from the text and the rules. The "O"
    // format takes new references, so `rebuild` may release its own on return.
    return Py_BuildValue("(O(OOO))", rebuild.get(), list->text, list->extra, list->section);
}

// The built-in list's provenance, from the build's information (imported on
// first need, so that importing the package does not load it): `name` of
// domainsuffix._build_info, None when it is missing.
PyObject *build_info_value(const char *name) noexcept
{
    OwnedRef info(PyImport_ImportModule("domainsuffix._build_info"));
    if (!info) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
            return nullptr;
        }
        // The error has to be cleared before returning None, since a result returned with an
        // exception still set is an error to the interpreter.
        PyErr_Clear();
        return Py_NewRef(Py_None);
    }
    PyObject *value = PyObject_GetAttrString(info.get(), name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return Py_NewRef(Py_None);
    }
    return value;
}

PyObject *get_checksum(PyObject *self, void *) noexcept
{
    return Py_NewRef(as_list(self)->checksum);
}

PyObject *get_version(PyObject *self, void *) noexcept
{
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        // LIST_DATE is the fallback only when LIST_VERSION is None. A null `version` skips the
        // fallback and is returned as null, so its exception reaches the caller. With both names
        // missing the answer is None.
        OwnedRef version(build_info_value("LIST_VERSION"));
        if (version && version.get() == Py_None) {
            return build_info_value("LIST_DATE");
        }
        return version.release();
    }
    return Py_NewRef(list->version);
}

PyObject *get_commit(PyObject *self, void *) noexcept
{
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        return build_info_value("LIST_COMMIT");
    }
    return Py_NewRef(list->commit);
}

// The index fixes the kind: 0 plain, 1 wildcard, 2 exception. Counts of {5, 2, 1} give {"plain":
// 5, "wildcard": 2, "exception": 1}. The casts are needed because "n" reads a Py_ssize_t from the
// variable arguments.
PyObject *counts_dict(const std::size_t (&counts)[3]) noexcept
{
    return Py_BuildValue("{s:n,s:n,s:n}", "plain", static_cast<Py_ssize_t>(counts[0]), "wildcard",
                         static_cast<Py_ssize_t>(counts[1]), "exception",
                         static_cast<Py_ssize_t>(counts[2]));
}

PyObject *get_rules(PyObject *self, void *) noexcept
{
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        OwnedRef rules(build_info_value("RULES"));
        // Both cases end here: null passes the exception on, and None says that the build has no
        // figures.
        if (!rules || rules.get() == Py_None) {
            return rules.release();
        }
        // A copy of each section's counts too: the build's own dicts stay as --info reads them.
        OwnedRef copy(PyDict_New());
        if (!copy) {
            return nullptr;
        }
        PyObject *section = nullptr; // borrowed
        PyObject *counts = nullptr;  // borrowed
        Py_ssize_t at = 0;
        // PyDict_Next needs `at` to start at 0 and the dict to keep its keys during the walk. That
        // holds because the loop inserts into `copy` and never into `rules`.
        while (PyDict_Next(rules.get(), &at, &section, &counts)) {
            OwnedRef counts_copy(PyDict_Copy(counts));
            // PyDict_SetItem takes its own reference, so `counts_copy` can go at the end of each
            // turn. On failure the partly filled `copy` is released as well.
            if (!counts_copy || PyDict_SetItem(copy.get(), section, counts_copy.get()) < 0) {
                return nullptr;
            }
        }
        return copy.release();
    }
    const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*list->built);
    // Section 0 of the figures is icann and section 1 is private. Both dicts are made before the
    // check, and a null from either ends the call.
    OwnedRef icann(counts_dict(figures.rules[0]));
    OwnedRef private_domains(counts_dict(figures.rules[1]));
    if (!icann || !private_domains) {
        return nullptr;
    }
    // "O" adds references of its own, so the two owners still release theirs when the function
    // returns.
    return Py_BuildValue("{s:O,s:O}", "icann", icann.get(), "private", private_domains.get());
}

PyObject *get_extra(PyObject *self, void *) noexcept
{
    return Py_NewRef(as_list(self)->extra);
}

PyObject *get_section(PyObject *self, void *) noexcept
{
    return Py_NewRef(as_list(self)->section);
}

PyObject *get_nodes(PyObject *self, void *) noexcept
{
    // Counted from the table itself, with no branch on `built`, so this and the next three getters
    // work alike for run-time lists and BUILTIN.
    return PyLong_FromSize_t(as_list(self)->table->nodes.size());
}

PyObject *get_edges(PyObject *self, void *) noexcept
{
    return PyLong_FromSize_t(as_list(self)->table->edges.size());
}

PyObject *get_label_bytes(PyObject *self, void *) noexcept
{
    return PyLong_FromSize_t(as_list(self)->table->label_bytes.size());
}

// The three arrays of records and labels, as the build's TABLE_BYTES counts them.
PyObject *get_table_bytes(PyObject *self, void *) noexcept
{
    const SuffixTable &table = *as_list(self)->table;
    // Nodes and edges are records, so size_bytes() multiplies their count by the record size. For
    // the labels the element count is used as it is, one for each byte.
    return PyLong_FromSize_t(table.nodes.size_bytes() + table.edges.size_bytes() +
                             table.label_bytes.size());
}

PyObject *get_is_builtin(PyObject *self, void *) noexcept
{
    return PyBool_FromLong(as_list(self)->built == nullptr);
}

// The setter column is null in each entry, which makes these attributes read-only from Python. The
// all-null entry ends the table and must stay last.
std::array<PyGetSetDef, 12> GETSETS = {{
    {"checksum", get_checksum, nullptr,
     "SHA-256 of the list text (with extra rules, of the text and the rules).", nullptr},
    {"version", get_version, nullptr,
     "The list's VERSION header line, or None; the built-in list's upstream date.", nullptr},
    {"commit", get_commit, nullptr,
     "The list's COMMIT header line, or None; the built-in list's upstream commit.", nullptr},
    {"rules", get_rules, nullptr, "Distinct rules by section and kind.", nullptr},
    {"extra", get_extra, nullptr, "The extra rules it was made with.", nullptr},
    {"section", get_section, nullptr, "The section of the extra rules.", nullptr},
    {"nodes", get_nodes, nullptr, "Nodes of the table.", nullptr},
    {"edges", get_edges, nullptr, "Edges of the table.", nullptr},
    {"label_bytes", get_label_bytes, nullptr, "Bytes of distinct labels.", nullptr},
    {"table_bytes", get_table_bytes, nullptr, "Bytes of nodes, edges and labels.", nullptr},
    {"is_builtin", get_is_builtin, nullptr, "Whether this is the compiled-in list.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
}};

constexpr int METHOD_FLAGS = METH_FASTCALL | METH_KEYWORDS;

// METH_CLASS makes from_text and from_file receive the type as their first argument, while the
// other entries receive the object. The part of each docstring before "--" is read by the
// interpreter as the call signature, so it must be kept in step with the parameter spec. The null
// entry ends the table.
std::array<PyMethodDef, 18> METHODS = {{
    {"from_text", fast_call_entry<from_text>(), METHOD_FLAGS | METH_CLASS,
     "from_text($type, text, /, *, extra=(), section='private')\n--\n\n"
     "A list read from *text* (str, or bytes of UTF-8), with the rules of *extra*\n"
     "added to *section* ('private' or 'icann')."},
    {"from_file", fast_call_entry<from_file>(), METHOD_FLAGS | METH_CLASS,
     "from_file($type, path, /, *, extra=(), section='private')\n--\n\n"
     "A list read from the file at *path*, with the rules of *extra* added to\n"
     "*section* ('private' or 'icann')."},
    {"extended", fast_call_entry<extended>(), METHOD_FLAGS,
     "extended($self, extra, /, *, section='private')\n--\n\n"
     "A new list: the rules of this one and those of *extra*, added to *section*\n"
     "('private' or 'icann'). BUILTIN.extended(rules) adds rules to the built-in list."},
    {"publicsuffix", fast_call_entry<query_method<query_publicsuffix, PUBLICSUFFIX_PARAMETERS>>(),
     METHOD_FLAGS,
     "publicsuffix($self, /, domain, *, accept_unknown=True, icann_only=False, "
     "keep_case=False)\n--\n\n"
     "Return the longest public suffix of *domain* by this list, or None."},
    {"privatesuffix",
     fast_call_entry<query_method<query_privatesuffix, PRIVATESUFFIX_PARAMETERS>>(), METHOD_FLAGS,
     "privatesuffix($self, /, domain, *, accept_unknown=True, icann_only=False, "
     "keep_case=False)\n--\n\n"
     "Return the private suffix of *domain* by this list, or None."},
    {"is_public", fast_call_entry<query_method<query_is_public, IS_PUBLIC_PARAMETERS>>(),
     METHOD_FLAGS,
     "is_public($self, /, domain, *, accept_unknown=True, icann_only=False)\n--\n\n"
     "Return whether *domain* is entirely a public suffix by this list."},
    {"is_private", fast_call_entry<query_method<query_is_private, IS_PRIVATE_PARAMETERS>>(),
     METHOD_FLAGS,
     "is_private($self, /, domain, *, accept_unknown=True, icann_only=False)\n--\n\n"
     "Return whether *domain* is a private suffix or below one by this list."},
    {"privateparts", fast_call_entry<query_method<query_privateparts, PRIVATEPARTS_PARAMETERS>>(),
     METHOD_FLAGS,
     "privateparts($self, /, domain, *, accept_unknown=True, icann_only=False, "
     "keep_case=False)\n--\n\n"
     "Return the subdomain labels of *domain* and its private suffix by this list."},
    {"subdomain", fast_call_entry<query_method<query_subdomain, SUBDOMAIN_PARAMETERS>>(),
     METHOD_FLAGS,
     "subdomain($self, /, domain, depth, *, accept_unknown=True, icann_only=False, "
     "keep_case=False)\n--\n\n"
     "Return the suffix of *domain* reaching *depth* labels beyond its private suffix."},
    {"explain", fast_call_entry<explain_method>(), METHOD_FLAGS,
     "explain($self, /, domain, *, accept_unknown=True, icann_only=False, url=False)\n--\n\n"
     "Return an Explanation of how this list decides the public suffix of *domain*."},
    {"publicsuffix_many",
     fast_call_entry<batch_method<query_publicsuffix, METHOD_PUBLICSUFFIX_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "publicsuffix_many($self, /, domains, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False)\n--\n\nThe publicsuffix() answers for *domains*."},
    {"privatesuffix_many",
     fast_call_entry<batch_method<query_privatesuffix, METHOD_PRIVATESUFFIX_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "privatesuffix_many($self, /, domains, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False)\n--\n\nThe privatesuffix() answers for *domains*."},
    {"is_public_many",
     fast_call_entry<batch_method<query_is_public, METHOD_IS_PUBLIC_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "is_public_many($self, /, domains, *, accept_unknown=True, icann_only=False, "
     "url=False)\n--\n\nThe is_public() answers for *domains*."},
    {"is_private_many",
     fast_call_entry<batch_method<query_is_private, METHOD_IS_PRIVATE_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "is_private_many($self, /, domains, *, accept_unknown=True, icann_only=False, "
     "url=False)\n--\n\nThe is_private() answers for *domains*."},
    {"privateparts_many",
     fast_call_entry<batch_method<query_privateparts, METHOD_PRIVATEPARTS_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "privateparts_many($self, /, domains, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False)\n--\n\nThe privateparts() answers for *domains*."},
    {"subdomain_many",
     fast_call_entry<batch_method<query_subdomain, METHOD_SUBDOMAIN_MANY_PARAMETERS>>(),
     METHOD_FLAGS,
     "subdomain_many($self, /, domains, depth, *, accept_unknown=True, icann_only=False, "
     "keep_case=False, url=False)\n--\n\nThe subdomain() answers for *domains* at *depth*."},
    {"__reduce__", list_reduce, METH_NOARGS, "Pickled by value; the built-in list by name."},
    {nullptr, nullptr, 0, nullptr},
}};

// The type keeps pointers into METHODS and GETSETS and does not copy them, so these arrays need
// static storage. The zero slot ends the list.
std::array<PyType_Slot, 6> SLOTS = {{
    {Py_tp_dealloc, reinterpret_cast<void *>(list_dealloc)},
    {Py_tp_repr, reinterpret_cast<void *>(list_repr)},
    {Py_tp_methods, METHODS.data()},
    {Py_tp_getset, GETSETS.data()},
    {Py_tp_doc, const_cast<char *>(
                    "A suffix list: the built-in one (BUILTIN), or one read at run time with\n"
                    "SuffixList.from_text() or SuffixList.from_file(). Its methods answer as\n"
                    "the package's functions do, from this list. Immutable; pickled by value.")},
    {0, nullptr},
}};

// Calling SuffixList() raises TypeError, so objects come only from C++ code such as
// new_list_object. Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, which the
// PyType_GetModule calls above rely on. It does not take part in garbage collection either, hence
// no traverse slot.
PyType_Spec SPEC = {
    .name = "domainsuffix.SuffixList",
    .basicsize = sizeof(SuffixListObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = SLOTS.data(),
};

// Appends to `all` before setting the attribute, so a failed PyObject_SetAttr leaves the name in
// the list. That does no harm, as the caller then fails too and `all` is dropped unbound. The list
// and the module each take their own references.
bool bind_name(PyObject *module, PyObject *all, const char *name, PyObject *value) noexcept
{
    OwnedRef key(PyUnicode_InternFromString(name));
    if (!key || PyList_Append(all, key.get()) < 0) {
        raise_creation_failure();
        return false;
    }
    return PyObject_SetAttr(module, key.get(), value) == 0;
}

} // namespace

bool add_suffix_list_type(PyObject *module, PyObject *all) noexcept
{
    // Ties the type to this module object, which is what lets explain_method and list_reduce get
    // from an instance back to the module.
    OwnedRef type(PyType_FromModuleAndSpec(module, &SPEC, nullptr));
    if (!type) {
        return false;
    }
    auto *list_type = reinterpret_cast<PyTypeObject *>(type.get());
    OwnedRef builtin(new_list_object(list_type));
    if (!builtin) {
        return false;
    }
    // `built` is not set here, since a null one is how the other functions recognise BUILTIN.
    // `text` is None because there is no source text to keep: list_reduce returns before reading
    // it.
    SuffixListObject *list = as_list(builtin.get());
    list->table = &builtin_suffix_table();
    list->text = Py_NewRef(Py_None);
    list->extra = PyTuple_New(0);
    list->section = PyUnicode_InternFromString("private");
    list->checksum = PyUnicode_FromStringAndSize(
        list->table->checksum.data(), static_cast<Py_ssize_t>(list->table->checksum.size()));
    // One check covers the three creations above. On failure `builtin` is released through
    // list_dealloc, which copes with the fields that are null.
    if (list->extra == nullptr || list->section == nullptr || list->checksum == nullptr) {
        return false;
    }
    // Reached only when BUILTIN is complete, so a failure above never hands the type on.
    set_suffix_list_type(list_type);
    // The second name is bound only if the first was, and the order here is the order of the names
    // in `all`.
    return bind_name(module, all, "SuffixList", type.get()) &&
           bind_name(module, all, "BUILTIN", builtin.get());
}

} // namespace domainsuffix
