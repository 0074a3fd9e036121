/*
 * Turns a column handed over by Python through Arrow's capsule interface into an array of
 * StringChunk, the form in which the column job takes its rows. An array pair or a stream is
 * accepted, and both go the same way: the schema settles the column's type once, then each array
 * is checked against that type and added as a chunk. The chunks mostly point into the producer's
 * buffers, so whoever owns the arrays has to outlive their use: the capsule for a pair, the source
 * itself for a stream. A failed step returns false or null with a Python exception set, and the
 * destructor frees whatever had been gathered by then.
 */
#include "columns/column_source.h"

#include <cstdlib>
#include <cstring>

namespace domainsuffix {
namespace {

// Formats are matched whole, so one that carries a parameter, such as the fixed-size binary
// "w:16", finds no entry and is reported by its raw format string.
struct FormatName {
    const char *format;
    const char *name;
};

// The types a column is most often mistaken for, named as Arrow's libraries name them.
constexpr FormatName FORMAT_NAMES[] = {
    {"b", "bool"},          {"c", "int8"},         {"C", "uint8"},       {"s", "int16"},
    {"S", "uint16"},        {"i", "int32"},        {"I", "uint32"},      {"l", "int64"},
    {"L", "uint64"},        {"e", "float16"},      {"f", "float32"},     {"g", "float64"},
    {"z", "binary"},        {"Z", "large_binary"}, {"vz", "binary_view"}, {"tdD", "date32"},
    {"tdm", "date64"},      {"+l", "list"},        {"+L", "large_list"}, {"+s", "struct"},
    {"+m", "map"},          {"+vl", "list_view"},
};

// Null for a format of no name here.
const char *format_name(const char *format) noexcept
{
    for (const FormatName &known : FORMAT_NAMES) {
        if (std::strcmp(known.format, format) == 0) {
            return known.name;
        }
    }
    return nullptr;
}

// The pointer of a capsule named `name`; else null with a TypeError that says
// which capsule `place` needed, rather than the interpreter's own message.
void *capsule_pointer(PyObject *capsule, const char *name, const char *place) noexcept
{
    // PyCapsule_IsValid sets no exception on a mismatch, which leaves the way free for the
    // messages below.
    if (PyCapsule_IsValid(capsule, name)) {
        return PyCapsule_GetPointer(capsule, name);
    }
    // The type is tested before the name is asked for, as PyCapsule_GetName raises an error of its
    // own on anything but a capsule.
    if (PyCapsule_CheckExact(capsule)) {
        // A capsule may legally have no name, so null is possible here and must not reach the %s.
        const char *given = PyCapsule_GetName(capsule);
        PyErr_Format(PyExc_TypeError, "expected an '%s' capsule %s, not a capsule named '%s'",
                     name, place, given != nullptr ? given : "(no name)");
    } else {
        PyErr_Format(PyExc_TypeError, "expected an '%s' capsule %s, not %.200s", name, place,
                     Py_TYPE(capsule)->tp_name);
    }
    return nullptr;
}

// The callbacks the interface requires of a stream, else what is missing.
const char *missing_callback(const ArrowArrayStream &stream) noexcept
{
    if (stream.get_schema == nullptr) {
        return "get_schema";
    }
    if (stream.get_next == nullptr) {
        return "get_next";
    }
    // Required as well because read_stream calls it as soon as either of the other two reports an
    // error.
    if (stream.get_last_error == nullptr) {
        return "get_last_error";
    }
    return nullptr;
}

void release_schema(ArrowSchema &schema) noexcept
{
    // In Arrow's interface a null release callback marks a structure as already released, and the
    // callback sets it to null itself, so a second call does nothing.
    if (schema.release != nullptr) {
        schema.release(&schema);
    }
}

} // namespace

ColumnSource::~ColumnSource()
{
    // A producer's release callbacks may run Python code, which must not find
    // the error of a failed read still set; it is put back afterwards.
    PyObject *pending = take_raised_exception();
    // Covers every array that read_stream counted, including one that add_chunk then rejected. The
    // chunks' pointers into these buffers are dead from here on.
    for (std::int64_t i = 0; i < array_count_; ++i) {
        if (arrays_[i].release != nullptr) {
            arrays_[i].release(&arrays_[i]);
        }
    }
    std::free(arrays_);
    release_schema(stream_schema_);
    if (stream_.release != nullptr) {
        stream_.release(&stream_);
    }
    std::free(chunks_);
    for (std::int64_t i = 0; i < copy_count_; ++i) {
        std::free(copies_[i]);
    }
    std::free(copies_);
    restore_raised_exception(pending);
}

// Takes no reference to the capsules. After a pair has been read, the caller must keep the array
// capsule alive for as long as the chunks are used.
bool ColumnSource::read(PyObject *capsules) noexcept
{
    if (PyTuple_Check(capsules) && PyTuple_GET_SIZE(capsules) == 2) {
        return read_pair(PyTuple_GET_ITEM(capsules, 0), PyTuple_GET_ITEM(capsules, 1));
    }
    if (PyCapsule_IsValid(capsules, STREAM_CAPSULE)) {
        return read_stream(capsules);
    }
    PyErr_SetString(PyExc_TypeError,
                    "expected an 'arrow_array_stream' capsule or a pair of 'arrow_schema' and "
                    "'arrow_array' capsules");
    return false;
}

// Must succeed before the first add_chunk, which reads each array according to type_.
bool ColumnSource::take_type(const ArrowSchema &schema) noexcept
{
    if (schema.release == nullptr) {
        PyErr_SetString(PyExc_ValueError, "malformed Arrow column: the schema has been released");
        return false;
    }
    type_ = read_column_type(schema);
    if (type_.format == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "malformed Arrow column: the schema has no format string");
        return false;
    }
    if (!type_.readable) {
        const char *format = type_.format;
        const char *name = format_name(format);
        // The format of a dictionary-encoded column is that of its indices, so this case comes
        // first: strings encoded with "i" would otherwise be reported as a plain int32 column.
        if (schema.dictionary != nullptr) {
            PyErr_Format(PyExc_TypeError,
                         "a column of strings is needed, not a dictionary of %s indices "
                         "(decode it first)",
                         name != nullptr ? name : format);
        } else if (name != nullptr) {
            PyErr_Format(PyExc_TypeError,
                         "a column of strings is needed, not %s (Arrow format '%s')", name,
                         format);
        } else {
            PyErr_Format(PyExc_TypeError,
                         "a column of strings is needed, not Arrow format '%s'", format);
        }
        return false;
    }
    return true;
}

// The new chunk is built in the slot past the last one and counted only once it has been read and
// aligned, so a failure leaves chunk_count_ at the good ones. The count before the increment is
// also the number in the error message, which makes the first chunk number 0.
bool ColumnSource::add_chunk(const ArrowArray &array) noexcept
{
    if (chunk_count_ == chunk_capacity_) {
        const std::int64_t grown = chunk_capacity_ == 0 ? 8 : chunk_capacity_ * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and chunks_ must still point to it for the destructor to free.
        void *moved = std::realloc(chunks_, static_cast<std::size_t>(grown) * sizeof(StringChunk));
        if (moved == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        chunks_ = static_cast<StringChunk *>(moved);
        chunk_capacity_ = grown;
    }
    if (const char *problem = read_chunk(type_, array, chunks_[chunk_count_])) {
        PyErr_Format(PyExc_ValueError, "malformed Arrow column (chunk %lld): %s",
                     static_cast<long long>(chunk_count_), problem);
        return false;
    }
    if (!align_chunk(chunks_[chunk_count_])) {
        return false;
    }
    ++chunk_count_;
    return true;
}

// A copy of `size` bytes at an address malloc aligns, owned by the source;
// null with MemoryError set.
const void *ColumnSource::aligned_copy(const void *bytes, std::size_t size) noexcept
{
    // The slot is secured before the copy is made, so that a finished copy always has a place
    // where the destructor will find it.
    if (copy_count_ == copy_capacity_) {
        const std::int64_t grown = copy_capacity_ == 0 ? 4 : copy_capacity_ * 2;
        void *moved = std::realloc(copies_, static_cast<std::size_t>(grown) * sizeof(void *));
        if (moved == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        copies_ = static_cast<void **>(moved);
        copy_capacity_ = grown;
    }
    // malloc(0) may return null, which would pass for a lack of memory; a chunk of no rows can ask
    // for zero bytes of views.
    void *copy = std::malloc(size == 0 ? 1 : size);
    if (copy == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    std::memcpy(copy, bytes, size);
    copies_[copy_count_++] = copy;
    return copy;
}

// The interface asks for aligned buffers, but some producers hand over
// others (an array unpickled from a byte stream, as Dask ships partitions):
// reading their offsets or views in place would be misaligned loads, so the
// rows a chunk reads of those are copied once.
bool ColumnSource::align_chunk(StringChunk &chunk) noexcept
{
    const auto misaligned = [](const void *pointer, std::size_t alignment) {
        // A null pointer passes as aligned and is left alone. Address 0x1004, for example, is fine
        // for 4-byte offsets but misaligned for 8-byte ones, since 0x1004 % 8 is 4.
        return pointer != nullptr && reinterpret_cast<std::uintptr_t>(pointer) % alignment != 0;
    };
    const auto rows = static_cast<std::size_t>(chunk.length);
    if (misaligned(chunk.offsets32, alignof(std::int32_t))) {
        // One more offset than rows, because a row ends where the next one begins: 3 rows need 4
        // offsets, 16 bytes here and 32 in the 64-bit case below.
        const void *copy = aligned_copy(chunk.offsets32, (rows + 1) * sizeof(std::int32_t));
        if (copy == nullptr) {
            return false;
        }
        chunk.offsets32 = static_cast<const std::int32_t *>(copy);
    }
    if (misaligned(chunk.offsets64, alignof(std::int64_t))) {
        const void *copy = aligned_copy(chunk.offsets64, (rows + 1) * sizeof(std::int64_t));
        if (copy == nullptr) {
            return false;
        }
        chunk.offsets64 = static_cast<const std::int64_t *>(copy);
    }
    if (misaligned(chunk.views, alignof(BinaryView))) {
        // One view per row, without the extra entry offsets have. Only the views are copied; text
        // they refer to stays where it is.
        const void *copy = aligned_copy(chunk.views, rows * sizeof(BinaryView));
        if (copy == nullptr) {
            return false;
        }
        chunk.views = static_cast<const BinaryView *>(copy);
    }
    if (misaligned(chunk.variadic_sizes, alignof(std::int64_t))) {
        // This array has an entry per variadic buffer, so its length comes from variadic_count and
        // not from the rows.
        const auto count = static_cast<std::size_t>(chunk.variadic_count);
        const void *copy = aligned_copy(chunk.variadic_sizes, count * sizeof(std::int64_t));
        if (copy == nullptr) {
            return false;
        }
        chunk.variadic_sizes = static_cast<const std::int64_t *>(copy);
    }
    return true;
}

// Yields a single chunk. Both capsules are checked before either structure is read, and the type
// is taken before the array is added.
bool ColumnSource::read_pair(PyObject *schema_capsule, PyObject *array_capsule) noexcept
{
    auto *schema = static_cast<ArrowSchema *>(
        capsule_pointer(schema_capsule, SCHEMA_CAPSULE, "first in the pair"));
    if (schema == nullptr) {
        return false;
    }
    auto *array = static_cast<ArrowArray *>(
        capsule_pointer(array_capsule, ARRAY_CAPSULE, "second in the pair"));
    if (array == nullptr) {
        return false;
    }
    // Read in place: the capsule keeps owning the array and releases it when it goes.
    return take_type(*schema) && add_chunk(*array);
}

bool ColumnSource::read_stream(PyObject *stream_capsule) noexcept
{
    auto *stream =
        static_cast<ArrowArrayStream *>(PyCapsule_GetPointer(stream_capsule, STREAM_CAPSULE));
    if (stream == nullptr) {
        return false;
    }
    // Also what a second read of the same capsule meets, since the first one sets this callback to
    // null when it moves the stream out.
    if (stream->release == nullptr) {
        PyErr_SetString(PyExc_ValueError, "malformed Arrow column: the stream has been released");
        return false;
    }
    // Left in the capsule, whose destructor releases it.
    if (const char *missing = missing_callback(*stream)) {
        PyErr_Format(PyExc_ValueError, "malformed Arrow column: the stream has no %s callback",
                     missing);
        return false;
    }
    // Moved out, as the interface allows: from here the source releases it.
    stream_ = *stream;
    // Marks the capsule's copy as released, so that its destructor leaves alone the stream that
    // stream_ now owns; otherwise it would be released twice.
    stream->release = nullptr;
    streamed_ = true;
    if (int error = stream_.get_schema(&stream_, &stream_schema_); error != 0) {
        // The producer's text may be null, in which case the errno-style code is described
        // instead. It is valid only until the next call on the stream, so it is formatted into the
        // exception at once.
        const char *message = stream_.get_last_error(&stream_);
        PyErr_Format(PyExc_ValueError, "the Arrow stream gave no schema: %s",
                     message != nullptr ? message : std::strerror(error));
        return false;
    }
    if (!take_type(stream_schema_)) {
        return false;
    }
    for (;;) {
        // Makes room for eight more arrays whenever the count reaches a multiple of 8: at 0, 8, 16
        // and so on. The ArrowArray structures may move, which the interface permits, while the
        // buffers that chunks point into stay put.
        if (array_count_ % 8 == 0) {
            void *moved = std::realloc(arrays_, static_cast<std::size_t>(array_count_ + 8) *
                                                    sizeof(ArrowArray));
            if (moved == nullptr) {
                PyErr_NoMemory();
                return false;
            }
            arrays_ = static_cast<ArrowArray *>(moved);
        }
        ArrowArray &array = arrays_[array_count_];
        // Starts the slot with a null release callback, so it never holds leftover bytes from
        // realloc that could pass for a live array.
        std::memset(&array, 0, sizeof array);
        if (int error = stream_.get_next(&stream_, &array); error != 0) {
            const char *message = stream_.get_last_error(&stream_);
            PyErr_Format(PyExc_ValueError, "the Arrow stream failed: %s",
                         message != nullptr ? message : std::strerror(error));
            return false;
        }
        // The end is signalled by success with a released array, which is not counted. A stream
        // that ends at once is therefore read successfully and adds no chunks.
        if (array.release == nullptr) {
            return true; // the end of the stream
        }
        // Counted before it is examined, so that the destructor releases the array even if
        // add_chunk refuses it.
        ++array_count_;
        if (!add_chunk(array)) {
            return false;
        }
    }
}

} // namespace domainsuffix
