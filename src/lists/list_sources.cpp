// The ways to make a SuffixList: from a text, from a file, from another list
// with extra rules, and from a pickle's state.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "lib/call.h"
#include "lists/list_build.h"
#include "lists/suffix_list.h"

namespace domainsuffix {
namespace lists {
namespace {

constexpr std::string_view EXTRA = "extra";
constexpr std::string_view SECTION = "section";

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
            // On failure bytes is null with the error set, as a failed read leaves it.
            (void)_PyBytes_Resize(&bytes, size);
            break;
        }
        size += got;
    }
    ::close(fd);
    return bytes;
}

} // namespace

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

} // namespace lists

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
    lists::BuildRequest request;
    if (!lists::read_extra(args[1], request) || !lists::read_section(args[2], request)) {
        return nullptr;
    }
    request.text = OwnedRef::share(args[0]);
    return lists::build_list(reinterpret_cast<PyTypeObject *>(type.get()), request);
}

} // namespace domainsuffix
