// Building a SuffixList from a request: its text and extra rules handed to the
// run-time builder, failures raised as the interpreter's exceptions.
#include "lists/list_build.h"

#include <cstring>
#include <string_view>

#include "lib/call.h"
#include "lib/internal_failure.h"

namespace domainsuffix::lists {
namespace {

// Returns a new reference, or null with an exception set. Null therefore means failure and None
// means an empty text, a difference build_list relies on when it tests its fields. Bytes that are
// not valid UTF-8 become replacement characters instead of an error.
PyObject *text_or_none(std::string_view text) noexcept
{
    if (text.empty()) {
        return Py_NewRef(Py_None);
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Sets an exception for each failure the switch names, so a caller can return null straight after
// it. A null list reported with `none` still raises the internal failure type, since returning
// null with nothing raised would be an error in itself.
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
    // Emptied first, so that each early way out leaves the mark that tells the builder to hash for
    // itself.
    hex[0] = '\0';
    OwnedRef hashlib(PyImport_ImportModule("hashlib"));
    OwnedRef hash(hashlib ? PyObject_CallMethod(hashlib.get(), "sha256", nullptr) : nullptr);
    // The memory view lends the bytes to hashlib without copying them. `hash` must not be null
    // here, which the test before the first call ensures.
    const auto update = [&](const char *data, std::size_t size) {
        OwnedRef view(PyMemoryView_FromMemory(const_cast<char *>(data),
                                              static_cast<Py_ssize_t>(size), PyBUF_READ));
        OwnedRef done(view ? PyObject_CallMethod(hash.get(), "update", "O", view.get()) : nullptr);
        return static_cast<bool>(done);
    };
    bool hashed = hash && update(text.data(), text.size());
    const std::size_t section_size = std::strlen(section);
    // Each rule adds a separator byte, the section word, another separator and the rule's UTF-8:
    // with "icann" and "a.b" that is 1 + 5 + 1 + 3 = 10 bytes. The separators keep ("ab", "c") and
    // ("a", "bc") apart. The sequence has to match what the builder hashes, or the checksum would
    // depend on who computed it.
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
    // An exception from any step above ends here and is cleared, because the build goes on without
    // this digest.
    if (digits == nullptr || size != 64) {
        PyErr_Clear();
        return;
    }
    // 65 bytes: the 64 digits and the terminating null that the interpreter keeps after a str's
    // UTF-8.
    std::memcpy(hex, digits, 65);
}

} // namespace

bool read_extra(PyObject *object, BuildRequest &request) noexcept
{
    if (object == nullptr || object == Py_None) {
        request.extra.reset(PyTuple_New(0));
        return static_cast<bool>(request.extra);
    }
    // Both are iterable, so without this test "a.b" would pass as the three rules "a", "." and
    // "b".
    if (PyUnicode_Check(object) || PyBytes_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "extra takes an iterable of rules, not a single rule");
        return false;
    }
    // The tuple fixes the rules: a list the caller changes later cannot alter what the build
    // reads.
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
    // extra_section keeps its initial value, private_domains, which agrees with this name.
    if (object == nullptr) {
        request.section.reset(PyUnicode_InternFromString("private"));
        return static_cast<bool>(request.section);
    }
    // None is refused here, unlike for `extra`; only leaving the argument out selects the default.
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

PyObject *new_list_object(PyTypeObject *type) noexcept
{
    return type->tp_alloc(type, 0); // zeroed
}

// The list of `request`, built without the interpreter lock: every object
// it reads is held by `request` and immutable.
PyObject *build_list(PyTypeObject *type, BuildRequest &request) noexcept
{
    std::string_view text;
    PyObject *source = request.text.get();
    // The view borrows from the object in request.text, so that reference has to stay until the
    // build is over. A str holding lone surrogates has no UTF-8 and fails below with the exception
    // set.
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
    // Plain memory that no destructor frees: each path from here on must release it, the failing
    // conversion in the loop included.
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
    // Done before the interpreter lock is released, since it calls into Python.
    hashed_checksum(text, extra, table_gen::section_word(section), checksum);
    // No interpreter call may happen until the lock is back; the builder gets only views, the
    // section, the error record and the checksum buffer.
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
    // `built` has no owner yet, so it is freed by hand if the object cannot be made.
    OwnedRef self(new_list_object(type));
    if (!self) {
        table_gen::free_run_time_list(built);
        return nullptr;
    }
    SuffixListObject *list = as_list(self.get());
    list->built = built;
    // `table` points into this same object, and the view is taken from `built`, so `built` must
    // live as long as the object does.
    list->view = table_gen::run_time_table(*built);
    list->table = &list->view;
    // The references move out of `request`, which cannot be used for a second build.
    list->text = request.text.release();
    list->extra = request.extra.release();
    list->section = request.section.release();
    const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*built);
    // Read from the finished table, not from the local buffer, which is empty when hashlib gave no
    // digest.
    list->checksum = PyUnicode_FromStringAndSize(
        list->view.checksum.data(), static_cast<Py_ssize_t>(list->view.checksum.size()));
    list->version = text_or_none(figures.version);
    list->commit = text_or_none(figures.commit);
    if (list->checksum == nullptr || list->version == nullptr || list->commit == nullptr) {
        return nullptr;
    }
    return self.release();
}

} // namespace domainsuffix::lists
