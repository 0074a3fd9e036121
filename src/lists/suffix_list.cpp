#include "lists/suffix_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "builder/run_time.h"
#include "lib/batch.h"
#include "lib/call.h"
#include "lib/internal_failure.h"
#include "lib/queries.h"
#include "lib/query_methods.h"
#include "lib/suffix_list_object.h"
#include "lib/suffixes.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

SuffixListObject *as_list(PyObject *self) noexcept
{
    return reinterpret_cast<SuffixListObject *>(self);
}

// ---- the queries as methods: the module functions' entry code over the list's table ----

template <QueryOperation query, const ParameterSpec &spec>
PyObject *query_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) noexcept
{
    return guarded_call<query>(spec, *as_list(self)->table, args, nargs, kwnames);
}

template <QueryOperation query, const ParameterSpec &spec>
PyObject *batch_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) noexcept
{
    return guarded_batch_call<query>(spec, *as_list(self)->table, args, nargs, kwnames);
}

PyObject *explain_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) noexcept
{
    QueryArguments arguments;
    if (!convert_any_call(METHOD_EXPLAIN_PARAMETERS, args, nargs, kwnames, arguments)) {
        return nullptr;
    }
    HostText decoded; // the host's text, while the answer is made
    if (arguments.url && !reduce_to_host(arguments, decoded)) {
        return nullptr;
    }
    PyObject *module = PyType_GetModule(Py_TYPE(self)); // borrowed
    if (module == nullptr) {
        return nullptr;
    }
    auto *state = static_cast<SuffixListModuleState *>(PyModule_GetState(module));
    return take_answer(query_explain(state->explanation, *as_list(self)->table, arguments));
}

// ---- building ----

// The arguments every way of building takes: the text (a str or bytes,
// held), the extra rules (a tuple of str) and the section's name.
struct BuildRequest {
    OwnedRef text;
    OwnedRef extra;
    OwnedRef section;
    table_gen::Section extra_section = table_gen::Section::private_domains;
    OwnedRef file_name; // str, for messages of a list read from a file; else null
};

constexpr std::string_view EXTRA = "extra";
constexpr std::string_view SECTION = "section";

bool read_extra(PyObject *object, BuildRequest &request) noexcept
{
    if (object == nullptr || object == Py_None) {
        request.extra.reset(PyTuple_New(0));
        return static_cast<bool>(request.extra);
    }
    if (PyUnicode_Check(object) || PyBytes_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "extra takes an iterable of rules, not a single rule");
        return false;
    }
    request.extra.reset(PySequence_Tuple(object));
    if (!request.extra) {
        note_raised("while processing 'extra'");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(request.extra.get()); ++i) {
        PyObject *rule = PyTuple_GET_ITEM(request.extra.get(), i);
        if (!PyUnicode_Check(rule)) {
            PyErr_Format(PyExc_TypeError, "extra[%zd] is a '%s', not a str", i,
                         Py_TYPE(rule)->tp_name);
            return false;
        }
    }
    return true;
}

bool read_section(PyObject *object, BuildRequest &request) noexcept
{
    if (object == nullptr) {
        request.section.reset(PyUnicode_InternFromString("private"));
        return static_cast<bool>(request.section);
    }
    if (!PyUnicode_Check(object)) {
        raise_not_instance(Py_TYPE(object), "str");
        note_raised("while processing 'section'");
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(object, "private") == 0) {
        request.extra_section = table_gen::Section::private_domains;
    } else if (PyUnicode_CompareWithASCIIString(object, "icann") == 0) {
        request.extra_section = table_gen::Section::icann;
    } else {
        PyErr_Format(PyExc_ValueError, "section must be 'icann' or 'private', not %R", object);
        return false;
    }
    request.section = OwnedRef::share(object);
    return true;
}

// f(source, /, *, extra=(), section="private"): `source` borrowed.
bool bind_build_call(const char *name, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames, PyObject *&source, BuildRequest &request) noexcept
{
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly one positional argument (%zd given)",
                     name, nargs);
        return false;
    }
    source = args[0];
    PyObject *extra = nullptr;
    PyObject *section = nullptr;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, i);
        Py_ssize_t size = 0;
        const char *bytes = PyUnicode_AsUTF8AndSize(key, &size);
        if (bytes == nullptr) {
            return false;
        }
        const std::string_view word(bytes, static_cast<std::size_t>(size));
        PyObject **slot = word == EXTRA ? &extra : word == SECTION ? &section : nullptr;
        if (slot == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", name, key);
            return false;
        }
        *slot = args[nargs + i];
    }
    return read_extra(extra, request) && read_section(section, request);
}

PyObject *new_list_object(PyTypeObject *type) noexcept
{
    PyObject *self = type->tp_alloc(type, 0); // zeroed
    if (self == nullptr) {
        return nullptr;
    }
    return self;
}

PyObject *text_or_none(std::string_view text) noexcept
{
    if (text.empty()) {
        return Py_NewRef(Py_None);
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void raise_build_error(const table_gen::RunTimeError &error, PyObject *file_name) noexcept
{
    using table_gen::RunTimeFailure;
    switch (error.failure) {
    case RunTimeFailure::none:
    case RunTimeFailure::broken:
        PyErr_Format(internal_failure_type(), "%s", error.message);
        return;
    case RunTimeFailure::out_of_memory:
        PyErr_NoMemory();
        return;
    case RunTimeFailure::too_large:
        PyErr_Format(PyExc_ValueError, "the list is too large for the table's field %s: %s",
                     error.field, error.message);
        return;
    case RunTimeFailure::bad_list:
        break;
    }
    if (error.line == 0) {
        PyErr_Format(PyExc_ValueError, "extra[%zu]: %s", error.extra, error.message);
    } else if (file_name != nullptr) {
        PyErr_Format(PyExc_ValueError, "%U:%zu: %s", file_name, error.line, error.message);
    } else {
        PyErr_Format(PyExc_ValueError, "line %zu: %s", error.line, error.message);
    }
}

// The checksum build_run_time_list would compute, by the interpreter's
// hashlib, whose SHA-256 runs on the CPU's SHA instructions where it has them
// (a tenth of the builder's time over the full list, the builder's own
// taking a seventh of it). Empty, with nothing raised, when hashlib cannot
// help; the builder then hashes.
void hashed_checksum(std::string_view text, PyObject *extra, const char *section,
                     char (&hex)[65]) noexcept
{
    hex[0] = '\0';
    OwnedRef hashlib(PyImport_ImportModule("hashlib"));
    OwnedRef hash(hashlib ? PyObject_CallMethod(hashlib.get(), "sha256", nullptr) : nullptr);
    const auto update = [&](const char *data, std::size_t size) {
        OwnedRef view(PyMemoryView_FromMemory(const_cast<char *>(data),
                                              static_cast<Py_ssize_t>(size), PyBUF_READ));
        OwnedRef done(view ? PyObject_CallMethod(hash.get(), "update", "O", view.get()) : nullptr);
        return static_cast<bool>(done);
    };
    bool hashed = hash && update(text.data(), text.size());
    const std::size_t section_size = std::strlen(section);
    for (Py_ssize_t i = 0; hashed && i < PyTuple_GET_SIZE(extra); ++i) {
        Py_ssize_t size = 0;
        const char *rule = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(extra, i), &size);
        hashed = rule != nullptr && update("", 1) && update(section, section_size) &&
                 update("", 1) && update(rule, static_cast<std::size_t>(size));
    }
    OwnedRef digest(hashed ? PyObject_CallMethod(hash.get(), "hexdigest", nullptr) : nullptr);
    Py_ssize_t size = 0;
    const char *digits = digest && PyUnicode_Check(digest.get())
                             ? PyUnicode_AsUTF8AndSize(digest.get(), &size)
                             : nullptr;
    if (digits == nullptr || size != 64) {
        PyErr_Clear();
        return;
    }
    std::memcpy(hex, digits, 65);
}

// The list of `request`, built without the interpreter lock: every object
// it reads is held by `request` and immutable.
PyObject *build_list(PyTypeObject *type, BuildRequest &request) noexcept
{
    std::string_view text;
    PyObject *source = request.text.get();
    if (PyBytes_Check(source)) {
        text = {PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source))};
    } else if (PyUnicode_Check(source)) {
        Py_ssize_t size = 0;
        const char *bytes = PyUnicode_AsUTF8AndSize(source, &size);
        if (bytes == nullptr) {
            return nullptr;
        }
        text = {bytes, static_cast<std::size_t>(size)};
    } else {
        raise_not_instance(Py_TYPE(source), "str");
        note_raised("while processing 'text'");
        return nullptr;
    }
    PyObject *extra = request.extra.get();
    const Py_ssize_t count = PyTuple_GET_SIZE(extra);
    std::string_view *rules = PyMem_New(std::string_view, count > 0 ? count : 1);
    if (rules == nullptr) {
        return PyErr_NoMemory();
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        Py_ssize_t size = 0;
        const char *bytes = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(extra, i), &size);
        if (bytes == nullptr) {
            PyMem_Free(rules);
            note_raised("while processing extra[%zd]", i);
            return nullptr;
        }
        rules[i] = {bytes, static_cast<std::size_t>(size)};
    }
    table_gen::RunTimeError error;
    table_gen::RunTimeList *built = nullptr;
    const table_gen::Section section = request.extra_section;
    char checksum[65];
    hashed_checksum(text, extra, section == table_gen::Section::icann ? "icann" : "private",
                    checksum);
    Py_BEGIN_ALLOW_THREADS
    built = table_gen::build_run_time_list(
        text, std::span<const std::string_view>(rules, static_cast<std::size_t>(count)), section,
        error, checksum);
    Py_END_ALLOW_THREADS
    PyMem_Free(rules);
    if (built == nullptr) {
        raise_build_error(error, request.file_name.get());
        return nullptr;
    }
    OwnedRef self(new_list_object(type));
    if (!self) {
        table_gen::free_run_time_list(built);
        return nullptr;
    }
    SuffixListObject *list = as_list(self.get());
    list->built = built;
    list->view = table_gen::run_time_table(*built);
    list->table = &list->view;
    list->text = request.text.release();
    list->extra = request.extra.release();
    list->section = request.section.release();
    const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*built);
    list->checksum = PyUnicode_FromStringAndSize(
        list->view.checksum.data(), static_cast<Py_ssize_t>(list->view.checksum.size()));
    list->version = text_or_none(figures.version);
    list->commit = text_or_none(figures.commit);
    if (list->checksum == nullptr || list->version == nullptr || list->commit == nullptr) {
        return nullptr;
    }
    return self.release();
}

PyObject *from_text(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames) noexcept
{
    PyObject *source = nullptr;
    BuildRequest request;
    if (!bind_build_call("from_text", args, nargs, kwnames, source, request)) {
        return nullptr;
    }
    if (!PyUnicode_Check(source) && !PyBytes_Check(source)) {
        PyErr_Format(PyExc_TypeError, "from_text() takes a str or bytes, not '%s'",
                     Py_TYPE(source)->tp_name);
        return nullptr;
    }
    request.text = OwnedRef::share(source);
    return build_list(reinterpret_cast<PyTypeObject *>(cls), request);
}

// The whole file as bytes, read without the interpreter lock; null with
// OSError (naming `path`) or MemoryError set.
PyObject *read_file(PyObject *path, const char *name) noexcept
{
    int fd = -1;
    int saved = 0;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (fd < 0) {
        errno = saved;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    }
    // A directory opens, and reads fail in ways that vary by file system.
    const int directory = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::close(directory);
        ::close(fd);
        errno = EISDIR;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    }
    // A regular file's size from its end (fstat's symbol is newer than the
    // C library the wheel's policy allows); anything else grows as it is read.
    Py_ssize_t capacity = 1 << 16;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0 && end < PY_SSIZE_T_MAX - 1 && ::lseek(fd, 0, SEEK_SET) == 0) {
        capacity = static_cast<Py_ssize_t>(end) + 1; // +1: the read that finds the end
    }
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, capacity);
    Py_ssize_t size = 0;
    while (bytes != nullptr) {
        if (size == capacity) {
            capacity = capacity > PY_SSIZE_T_MAX / 2 ? PY_SSIZE_T_MAX : capacity * 2;
            if (_PyBytes_Resize(&bytes, capacity) < 0) {
                break; // bytes is null, MemoryError set
            }
        }
        ssize_t got = 0;
        char *at = PyBytes_AS_STRING(bytes) + size;
        const auto wanted = static_cast<std::size_t>(capacity - size);
        Py_BEGIN_ALLOW_THREADS
        got = ::read(fd, at, wanted);
        saved = errno;
        Py_END_ALLOW_THREADS
        if (got < 0 && saved == EINTR) {
            if (PyErr_CheckSignals() < 0) {
                Py_CLEAR(bytes);
            }
            continue;
        }
        if (got < 0) {
            errno = saved;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
            Py_CLEAR(bytes);
            break;
        }
        if (got == 0) {
            if (_PyBytes_Resize(&bytes, size) < 0) {
                break;
            }
            break;
        }
        size += got;
    }
    ::close(fd);
    return bytes;
}

PyObject *from_file(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames) noexcept
{
    PyObject *path = nullptr;
    BuildRequest request;
    if (!bind_build_call("from_file", args, nargs, kwnames, path, request)) {
        return nullptr;
    }
    PyObject *converted = nullptr;
    if (PyUnicode_FSConverter(path, &converted) == 0) {
        return nullptr;
    }
    OwnedRef encoded(converted);
    request.file_name.reset(PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(encoded.get())));
    if (!request.file_name) {
        return nullptr;
    }
    request.text.reset(read_file(path, PyBytes_AS_STRING(encoded.get())));
    if (!request.text) {
        return nullptr;
    }
    return build_list(reinterpret_cast<PyTypeObject *>(cls), request);
}

// extended(extra, /, *, section="private"): this list's rules and `extra`.
// A list read from a text without extra rules is read again from it, so
// that its header lines stay; any other from the rules its table holds.
PyObject *extended(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                   PyObject *kwnames) noexcept
{
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError,
                     "extended() takes exactly one positional argument (%zd given)", nargs);
        return nullptr;
    }
    PyObject *section = nullptr;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, "section") != 0) {
            PyErr_Format(PyExc_TypeError, "extended() got an unexpected keyword argument %R", key);
            return nullptr;
        }
        section = args[nargs + i];
    }
    BuildRequest request;
    if (!read_extra(args[0], request) || !read_section(section, request)) {
        return nullptr;
    }
    SuffixListObject *list = as_list(self);
    if (list->built != nullptr && PyTuple_GET_SIZE(list->extra) == 0) {
        request.text = OwnedRef::share(list->text);
    } else {
        std::size_t size = 0;
        char *text = table_gen::table_list_text(*list->table, size);
        if (text == nullptr) {
            return PyErr_NoMemory();
        }
        request.text.reset(PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(size)));
        std::free(text);
        if (!request.text) {
            return nullptr;
        }
    }
    return build_list(Py_TYPE(self), request);
}

// ---- the object ----

void list_dealloc(PyObject *self) noexcept
{
    PyTypeObject *type = Py_TYPE(self);
    SuffixListObject *list = as_list(self);
    table_gen::free_run_time_list(list->built);
    list->built = nullptr;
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
    return PyUnicode_FromFormat("<domainsuffix.SuffixList sha256 %.12s, %zd extra rules>",
                                PyUnicode_AsUTF8(list->checksum),
                                PyTuple_GET_SIZE(list->extra));
}

// By value: its text and extra rules, rebuilt by _suffix_list. The built-in
// list by reference, as domainsuffix.BUILTIN.
PyObject *list_reduce(PyObject *self, PyObject *) noexcept
{
    SuffixListObject *list = as_list(self);
    if (list->built == nullptr) {
        return PyUnicode_FromString("BUILTIN");
    }
    PyObject *module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) {
        return nullptr;
    }
    OwnedRef rebuild(PyObject_GetAttrString(module, "_suffix_list"));
    if (!rebuild) {
        return nullptr;
    }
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
        if (!rules || rules.get() == Py_None) {
            return rules.release();
        }
        return PyObject_CallMethod(rules.get(), "copy", nullptr); // a dict of dicts, rebuilt below
    }
    const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*list->built);
    OwnedRef icann(counts_dict(figures.rules[0]));
    OwnedRef private_domains(counts_dict(figures.rules[1]));
    if (!icann || !private_domains) {
        return nullptr;
    }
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
    return PyLong_FromSize_t(table.nodes.size_bytes() + table.edges.size_bytes() +
                             table.label_bytes.size());
}

PyObject *get_is_builtin(PyObject *self, void *) noexcept
{
    return PyBool_FromLong(as_list(self)->built == nullptr);
}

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

PyType_Spec SPEC = {
    .name = "domainsuffix.SuffixList",
    .basicsize = sizeof(SuffixListObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = SLOTS.data(),
};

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
    OwnedRef type(PyType_FromModuleAndSpec(module, &SPEC, nullptr));
    if (!type) {
        return false;
    }
    auto *list_type = reinterpret_cast<PyTypeObject *>(type.get());
    OwnedRef builtin(new_list_object(list_type));
    if (!builtin) {
        return false;
    }
    SuffixListObject *list = as_list(builtin.get());
    list->table = &builtin_suffix_table();
    list->text = Py_NewRef(Py_None);
    list->extra = PyTuple_New(0);
    list->section = PyUnicode_InternFromString("private");
    list->checksum = PyUnicode_FromStringAndSize(
        list->table->checksum.data(), static_cast<Py_ssize_t>(list->table->checksum.size()));
    if (list->extra == nullptr || list->section == nullptr || list->checksum == nullptr) {
        return false;
    }
    set_suffix_list_type(list_type);
    return bind_name(module, all, "SuffixList", type.get()) &&
           bind_name(module, all, "BUILTIN", builtin.get());
}

PyObject *suffix_list_from_state(PyObject *module, PyObject *const *args,
                                 Py_ssize_t nargs) noexcept
{
    if (nargs != 3) {
        PyErr_Format(PyExc_TypeError, "_suffix_list() takes 3 arguments (%zd given)", nargs);
        return nullptr;
    }
    OwnedRef type(PyObject_GetAttrString(module, "SuffixList"));
    if (!type) {
        return nullptr;
    }
    if (!PyType_Check(type.get()) || !PyUnicode_Check(args[2]) ||
        (!PyUnicode_Check(args[0]) && !PyBytes_Check(args[0]))) {
        PyErr_SetString(PyExc_TypeError, "_suffix_list() takes a list's pickled state");
        return nullptr;
    }
    BuildRequest request;
    if (!read_extra(args[1], request) || !read_section(args[2], request)) {
        return nullptr;
    }
    request.text = OwnedRef::share(args[0]);
    return build_list(reinterpret_cast<PyTypeObject *>(type.get()), request);
}

} // namespace domainsuffix
