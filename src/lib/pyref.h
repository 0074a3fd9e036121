// Small holders for references to interpreter objects. An owned reference is
// released when its holder goes out of scope unless it is handed out with
// release(); a borrowed one documents that nothing is released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace domainsuffix {

class OwnedRef {
public:
    OwnedRef() noexcept = default;
    // Takes over a new reference (or null, for a call that failed).
    explicit OwnedRef(PyObject *object) noexcept : object_(object) {}
    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    OwnedRef(OwnedRef &&other) noexcept : object_(other.release()) {}
    OwnedRef &operator=(OwnedRef &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(object_); }

    // A new reference to an object the caller only borrows.
    static OwnedRef share(PyObject *object) noexcept
    {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    PyObject *get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Hands the reference to the caller, typically the interpreter.
    PyObject *release() noexcept
    {
        PyObject *object = object_;
        object_ = nullptr;
        return object;
    }

    void reset(PyObject *object = nullptr) noexcept
    {
        PyObject *old = object_;
        object_ = object;
        Py_XDECREF(old);
    }

private:
    PyObject *object_ = nullptr;
};

// An object owned by someone else for as long as it is used here.
class BorrowedRef {
public:
    BorrowedRef() noexcept = default;
    explicit BorrowedRef(PyObject *object) noexcept : object_(object) {}

    PyObject *get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject *object_ = nullptr;
};

// Takes the pending exception out of the error indicator, normalised (a new
// reference; null when none is set), and puts one back (stealing it).
inline PyObject *take_raised_exception() noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return nullptr;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_DECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

inline void restore_raised_exception(PyObject *exception) noexcept
{
    if (exception == nullptr) {
        return;
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exception))), exception,
                  PyException_GetTraceback(exception));
#endif
}

} // namespace domainsuffix
