/*
 * Wraps an answer column in Python objects that hand it out through the Arrow PyCapsule methods,
 * as one array or as a stream of chunks. Each object owns one reference on its column, taken over
 * in new_exporter and dropped in exporter_dealloc. A method call allocates an Arrow struct, has
 * the column export into it and gives it to a capsule, whose destructor releases what no consumer
 * moved out. Array and stream capsules hold their own references, so they may outlive the object.
 * add_exporter_types must run first, as it makes the types new_exporter needs.
 */
#include "columns/answer_export.h"

#include <cstdlib>

namespace domainsuffix {
namespace {

// The object behind both exporter types.
struct ExporterObject {
    // Must stay the first member, because pointers to this struct and to PyObject are cast into
    // each other.
    PyObject_HEAD
    AnswerColumn *column;
};

AnswerColumn &column_of(PyObject *self) noexcept
{
    return *reinterpret_cast<ExporterObject *>(self)->column;
}

template <class Struct> Struct *new_struct() noexcept
{
    // Zeroed, so `release` is null until an export fills the struct; the memory is paired with
    // std::free in the capsule destructors.
    return static_cast<Struct *>(std::calloc(1, sizeof(Struct)));
}

// Capsule destructors: a struct still holding its data (not moved out by a
// consumer) is released here, then freed.
void destroy_schema_capsule(PyObject *capsule) noexcept
{
    auto *schema = static_cast<ArrowSchema *>(PyCapsule_GetPointer(capsule, SCHEMA_CAPSULE));
    // A consumer that moves the struct out sets `release` to null in this copy, which prevents a
    // second release. The struct's own memory is freed either way.
    if (schema != nullptr && schema->release != nullptr) {
        schema->release(schema);
    }
    std::free(schema);
}

void destroy_array_capsule(PyObject *capsule) noexcept
{
    auto *array = static_cast<ArrowArray *>(PyCapsule_GetPointer(capsule, ARRAY_CAPSULE));
    if (array != nullptr && array->release != nullptr) {
        array->release(array);
    }
    std::free(array);
}

void destroy_stream_capsule(PyObject *capsule) noexcept
{
    auto *stream = static_cast<ArrowArrayStream *>(PyCapsule_GetPointer(capsule, STREAM_CAPSULE));
    if (stream != nullptr && stream->release != nullptr) {
        stream->release(stream);
    }
    std::free(stream);
}

// Takes ownership of `filled`: on failure it is released and freed here, so callers just pass on
// the null, with the exception PyCapsule_New set.
template <class Struct>
PyObject *new_capsule(Struct *filled, const char *name, PyCapsule_Destructor destroy) noexcept
{
    PyObject *capsule = PyCapsule_New(filled, name, destroy);
    if (capsule == nullptr) {
        filled->release(filled);
        std::free(filled);
    }
    return capsule;
}

PyObject *schema_capsule(AnswerColumn &column) noexcept
{
    auto *schema = new_struct<ArrowSchema>();
    // A failed export leaves nothing to release, so free is enough; it also accepts the null of a
    // failed allocation.
    if (schema == nullptr || !export_schema(column, *schema)) {
        std::free(schema);
        return PyErr_NoMemory();
    }
    return new_capsule(schema, SCHEMA_CAPSULE, destroy_schema_capsule);
}

PyObject *array_capsule(AnswerColumn &column) noexcept
{
    auto *array = new_struct<ArrowArray>();
    // Exports chunk 0 alone, so the column behind an array exporter must have exactly one chunk to
    // match its len().
    if (array == nullptr || !export_chunk(column, 0, *array)) {
        std::free(array);
        return PyErr_NoMemory();
    }
    return new_capsule(array, ARRAY_CAPSULE, destroy_array_capsule);
}

PyObject *stream_capsule(AnswerColumn &column) noexcept
{
    auto *stream = new_struct<ArrowArrayStream>();
    if (stream == nullptr || !export_stream(column, *stream)) {
        std::free(stream);
        return PyErr_NoMemory();
    }
    return new_capsule(stream, STREAM_CAPSULE, destroy_stream_capsule);
}

// A requested schema may be given; the answers keep their own types, which
// the interface allows.
bool parse_requested_schema(PyObject *args, PyObject *kwargs, const char *format) noexcept
{
    static const char *KEYWORDS[] = {"requested_schema", nullptr};
    PyObject *requested = nullptr;
    // The bar makes the argument optional, and the name after the colon appears in Python's error
    // messages. False means an exception is set.
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(KEYWORDS),
                                       &requested) != 0;
}

PyObject *arrow_c_schema(PyObject *self, PyObject *) noexcept
{
    return schema_capsule(column_of(self));
}

PyObject *arrow_c_array(PyObject *self, PyObject *args, PyObject *kwargs) noexcept
{
    if (!parse_requested_schema(args, kwargs, "|O:__arrow_c_array__")) {
        return nullptr;
    }
    OwnedRef schema(schema_capsule(column_of(self)));
    if (!schema) {
        return nullptr;
    }
    OwnedRef array(array_capsule(column_of(self)));
    if (!array) {
        return nullptr;
    }
    // PyTuple_Pack takes its own references to both capsules and does not steal the ones held
    // here.
    return PyTuple_Pack(2, schema.get(), array.get());
}

PyObject *arrow_c_stream(PyObject *self, PyObject *args, PyObject *kwargs) noexcept
{
    if (!parse_requested_schema(args, kwargs, "|O:__arrow_c_stream__")) {
        return nullptr;
    }
    // Each call makes a new stream from the first chunk, so one object can be consumed repeatedly.
    return stream_capsule(column_of(self));
}

Py_ssize_t exporter_length(PyObject *self) noexcept
{
    return static_cast<Py_ssize_t>(total_length(column_of(self)));
}

void exporter_dealloc(PyObject *self) noexcept
{
    // Read before tp_free destroys the object. An instance of a heap type holds a reference on its
    // type, dropped last because tp_free is reached through the type.
    PyTypeObject *type = Py_TYPE(self);
    release(reinterpret_cast<ExporterObject *>(self)->column);
    type->tp_free(self);
    Py_DECREF(type);
}

template <class Entry> PyCFunction method(Entry entry) noexcept
{
    // Python calls the entry by its METH_ flags, so these must match its real signature. The step
    // through void (*)() is the usual way to avoid a cast warning.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

PyMethodDef ARRAY_METHODS[] = {
    {"__arrow_c_schema__", method(arrow_c_schema), METH_NOARGS,
     "The answers' Arrow schema as an 'arrow_schema' capsule."},
    {"__arrow_c_array__", method(arrow_c_array), METH_VARARGS | METH_KEYWORDS,
     "The answers as a pair of 'arrow_schema' and 'arrow_array' capsules."},
    {"__arrow_c_stream__", method(arrow_c_stream), METH_VARARGS | METH_KEYWORDS,
     "The answers as an 'arrow_array_stream' capsule."},
    {nullptr, nullptr, 0, nullptr},
};

// No __arrow_c_array__ here: it would hand out the first chunk and drop the rest.
PyMethodDef STREAM_METHODS[] = {
    {"__arrow_c_schema__", method(arrow_c_schema), METH_NOARGS,
     "The answers' Arrow schema as an 'arrow_schema' capsule."},
    {"__arrow_c_stream__", method(arrow_c_stream), METH_VARARGS | METH_KEYWORDS,
     "The answers, chunk by chunk, as an 'arrow_array_stream' capsule."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot ARRAY_SLOTS[] = {
    {Py_tp_doc, const_cast<char *>("A column of answers in one Arrow array.")},
    {Py_tp_methods, ARRAY_METHODS},
    {Py_tp_dealloc, reinterpret_cast<void *>(exporter_dealloc)},
    {Py_mp_length, reinterpret_cast<void *>(exporter_length)},
    {0, nullptr},
};

PyType_Slot STREAM_SLOTS[] = {
    {Py_tp_doc, const_cast<char *>("A column of answers as a stream of Arrow arrays.")},
    {Py_tp_methods, STREAM_METHODS},
    {Py_tp_dealloc, reinterpret_cast<void *>(exporter_dealloc)},
    {Py_mp_length, reinterpret_cast<void *>(exporter_length)},
    {0, nullptr},
};

// Python code cannot instantiate the type, so objects come from new_exporter and their column
// pointer is set.
PyType_Spec ARRAY_SPEC = {
    "domainsuffix._columns.AnswerArray", sizeof(ExporterObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, ARRAY_SLOTS};

PyType_Spec STREAM_SPEC = {
    "domainsuffix._columns.AnswerStream", sizeof(ExporterObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, STREAM_SLOTS};

} // namespace

bool add_exporter_types(PyObject *module, ExporterTypes &types) noexcept
{
    types.array = PyType_FromModuleAndSpec(module, &ARRAY_SPEC, nullptr);
    if (types.array == nullptr) {
        return false;
    }
    types.stream = PyType_FromModuleAndSpec(module, &STREAM_SPEC, nullptr);
    if (types.stream == nullptr) {
        return false;
    }
    // PyModule_AddObjectRef does not steal, so `types` keeps its own references beside the
    // module's.
    return PyModule_AddObjectRef(module, "AnswerArray", types.array) == 0 &&
           PyModule_AddObjectRef(module, "AnswerStream", types.stream) == 0;
}

// Takes over the caller's reference on the column even when it fails, so the caller must not
// release it afterwards.
PyObject *new_exporter(PyObject *type, AnswerColumn *column) noexcept
{
    auto *object = PyObject_New(ExporterObject, reinterpret_cast<PyTypeObject *>(type));
    if (object == nullptr) {
        release(column);
        return nullptr;
    }
    object->column = column;
    return reinterpret_cast<PyObject *>(object);
}

} // namespace domainsuffix
