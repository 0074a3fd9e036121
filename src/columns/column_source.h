// The column a caller hands over through the Arrow PyCapsule interface: a
// schema and array capsule pair, or a stream capsule, read into checked
// chunks. Whatever the source owns is released exactly once, by its holder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "columns/arrow_abi.h"
#include "columns/string_column.h"
#include "lib/pyref.h"

namespace domainsuffix {

class ColumnSource {
public:
    ColumnSource() noexcept = default;
    ColumnSource(const ColumnSource &) = delete;
    ColumnSource &operator=(const ColumnSource &) = delete;
    ~ColumnSource();

    // From `(schema capsule, array capsule)` or a stream capsule, with the
    // interpreter lock held. False with TypeError or ValueError set; the
    // capsules are borrowed and must outlive the source.
    bool read(PyObject *capsules) noexcept;

    const ColumnType &type() const noexcept { return type_; }
    const StringChunk *chunks() const noexcept { return chunks_; }
    std::int64_t chunk_count() const noexcept { return chunk_count_; }
    bool from_stream() const noexcept { return streamed_; }

private:
    bool read_pair(PyObject *schema_capsule, PyObject *array_capsule) noexcept;
    bool read_stream(PyObject *stream_capsule) noexcept;
    bool take_type(const ArrowSchema &schema) noexcept;
    bool add_chunk(const ArrowArray &array) noexcept;
    bool align_chunk(StringChunk &chunk) noexcept;
    const void *aligned_copy(const void *bytes, std::size_t size) noexcept;

    ColumnType type_{};
    StringChunk *chunks_ = nullptr;
    std::int64_t chunk_count_ = 0;
    std::int64_t chunk_capacity_ = 0;
    // Owned when read from a stream: moved out of the capsule.
    ArrowArrayStream stream_{};
    ArrowSchema stream_schema_{};
    ArrowArray *arrays_ = nullptr;
    std::int64_t array_count_ = 0;
    bool streamed_ = false;
    // Aligned copies of buffers a producer handed over misaligned.
    void **copies_ = nullptr;
    std::int64_t copy_count_ = 0;
    std::int64_t copy_capacity_ = 0;
};

} // namespace domainsuffix
