// A chunk of a string column as the C data interface hands it over, checked
// for shape before any row is read, and read row by row with every bound
// that the buffers allow checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "columns/arrow_abi.h"

namespace domainsuffix {

enum class StringLayout : unsigned char {
    offsets32, // string: int32 offsets into one data buffer
    offsets64, // large_string: int64 offsets
    views,     // string_view: 16-byte views, inline or into variadic buffers
    nulls,     // the null type: every row is null
};

// The buffers of one chunk with its offset applied: row 0 is the first row
// of the slice. `outer` is the validity of an enclosing one-field struct (a
// record batch of one column), or null.
struct StringChunk {
    StringLayout layout = StringLayout::nulls;
    std::int64_t length = 0;
    const std::uint8_t *validity = nullptr;
    std::int64_t validity_bit = 0; // bit of row 0
    const std::uint8_t *outer = nullptr;
    std::int64_t outer_bit = 0;
    const std::int32_t *offsets32 = nullptr; // entry of row 0
    const std::int64_t *offsets64 = nullptr;
    const char *data = nullptr;
    const BinaryView *views = nullptr; // view of row 0
    const char *const *variadic = nullptr;
    const std::int64_t *variadic_sizes = nullptr;
    std::int64_t variadic_count = 0;
};

// What a column's schema allows: a string layout, perhaps as the one field
// of a struct. `format` names the type for the TypeError otherwise.
struct ColumnType {
    bool readable = false;
    bool in_struct = false;
    StringLayout layout = StringLayout::nulls;
    const char *format = ""; // of the offending type; null when the schema has none
};

ColumnType read_column_type(const ArrowSchema &schema) noexcept;

// Checks the shape of `array` against `type` (released, buffer counts,
// lengths and offsets, missing buffers) and fills `chunk`. Null on success,
// else what is wrong, for a ValueError.
const char *read_chunk(const ColumnType &type, const ArrowArray &array,
                       StringChunk &chunk) noexcept;

enum class RowRead : unsigned char { value, null, malformed };

inline bool bit_set(const std::uint8_t *bits, std::int64_t bit) noexcept
{
    return ((bits[bit >> 3] >> (bit & 7)) & 1) != 0;
}

inline bool row_is_null(const StringChunk &chunk, std::int64_t row) noexcept
{
    return (chunk.validity != nullptr && !bit_set(chunk.validity, chunk.validity_bit + row)) ||
           (chunk.outer != nullptr && !bit_set(chunk.outer, chunk.outer_bit + row));
}

// Offsets are read for null rows too: they must not decrease anywhere.
template <class Offset>
inline RowRead read_offset_row(const Offset *offsets, const char *data, std::int64_t row,
                               std::string_view &text) noexcept
{
    const Offset start = offsets[row];
    const Offset end = offsets[row + 1];
    if (start < 0 || end < start || (data == nullptr && end != start)) {
        return RowRead::malformed;
    }
    text = std::string_view(data == nullptr ? "" : data + start, static_cast<std::size_t>(end - start));
    return RowRead::value;
}

// The bytes between the first row's start and the last row's end, or -1 when
// those offsets are out of order (some row is then malformed). Checked before
// subtracting: wide offsets far apart would overflow.
inline std::int64_t offsets_span(const StringChunk &chunk) noexcept
{
    if (chunk.length <= 0) {
        return 0;
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (chunk.layout == StringLayout::offsets32) {
        first = chunk.offsets32[0];
        last = chunk.offsets32[chunk.length];
    } else if (chunk.layout == StringLayout::offsets64) {
        first = chunk.offsets64[0];
        last = chunk.offsets64[chunk.length];
    } else {
        return -1;
    }
    return first < 0 || last < first ? -1 : last - first;
}

inline RowRead read_view_row(const StringChunk &chunk, std::int64_t row,
                             std::string_view &text) noexcept
{
    const BinaryView &view = chunk.views[row];
    if (view.length < 0) {
        return RowRead::malformed;
    }
    if (view.length <= VIEW_INLINE_LIMIT) {
        text = std::string_view(reinterpret_cast<const char *>(view.rest),
                                static_cast<std::size_t>(view.length));
        return RowRead::value;
    }
    std::int32_t buffer;
    std::int32_t offset;
    std::memcpy(&buffer, view.rest + 4, 4);
    std::memcpy(&offset, view.rest + 8, 4);
    if (buffer < 0 || buffer >= chunk.variadic_count || offset < 0 ||
        chunk.variadic[buffer] == nullptr ||
        static_cast<std::int64_t>(offset) + view.length > chunk.variadic_sizes[buffer]) {
        return RowRead::malformed;
    }
    text = std::string_view(chunk.variadic[buffer] + offset, static_cast<std::size_t>(view.length));
    return RowRead::value;
}

// Row `row` (0 <= row < length) of a chunk of layout `L`.
template <StringLayout L>
inline RowRead read_row(const StringChunk &chunk, std::int64_t row, std::string_view &text) noexcept
{
    RowRead read = RowRead::null;
    if constexpr (L == StringLayout::offsets32) {
        read = read_offset_row(chunk.offsets32, chunk.data, row, text);
    } else if constexpr (L == StringLayout::offsets64) {
        read = read_offset_row(chunk.offsets64, chunk.data, row, text);
    } else if constexpr (L == StringLayout::views) {
        read = row_is_null(chunk, row) ? RowRead::null : read_view_row(chunk, row, text);
        return read;
    } else {
        return RowRead::null;
    }
    if (read == RowRead::value && row_is_null(chunk, row)) {
        return RowRead::null;
    }
    return read;
}

} // namespace domainsuffix
