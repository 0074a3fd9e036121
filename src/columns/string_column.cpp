/*
 * Maps an Arrow schema to a string layout, then points a StringChunk at the buffers of an array of
 * that type, copying nothing. The type must be read first, because read_chunk picks its path by
 * the layout and the struct flag, and it does not test `readable`: an unreadable type still
 * carries the `nulls` layout. Problems come back as string literals that need no freeing. Offsets
 * and views themselves are not inspected here; the row readers in the header check them.
 */
#include "columns/string_column.h"

#include <cstring>
#include <limits>

namespace domainsuffix {
namespace {

bool format_is(const char *format, const char *expected) noexcept
{
    return format != nullptr && std::strcmp(format, expected) == 0;
}

// `format` stays a pointer into the schema, so it is valid only while the schema is. Each early
// return leaves `readable` false.
ColumnType string_type(const ArrowSchema &schema) noexcept
{
    ColumnType type;
    type.format = schema.format;
    if (schema.format == nullptr) {
        return type;
    }
    if (schema.dictionary != nullptr) {
        return type; // a dictionary's indices; its format names the index type
    }
    if (format_is(schema.format, "u")) {
        type.layout = StringLayout::offsets32;
    } else if (format_is(schema.format, "U")) {
        type.layout = StringLayout::offsets64;
    } else if (format_is(schema.format, "vu")) {
        type.layout = StringLayout::views;
    } else if (format_is(schema.format, "n")) {
        type.layout = StringLayout::nulls;
    } else {
        return type;
    }
    type.readable = true;
    return type;
}

// Compares by subtraction because offset + length could overflow. With 10 available and offset 4,
// length 6 fits and 7 does not.
bool fits_rows(std::int64_t offset, std::int64_t length, std::int64_t available) noexcept
{
    return offset >= 0 && length >= 0 && offset <= available && length <= available - offset;
}

// A validity buffer may be absent only when no row is null.
const char *read_validity(const ArrowArray &array, const std::uint8_t *&bits) noexcept
{
    bits = static_cast<const std::uint8_t *>(array.buffers[0]);
    // A null_count of -1 means "not computed" in Arrow and passes; without a bitmap every row then
    // counts as valid.
    if (bits == nullptr && array.null_count > 0) {
        return "the array counts nulls but has no validity buffer";
    }
    return nullptr;
}

// The array's own rows, from `offset` (the array's offset and any offset of
// an enclosing struct) for `length` rows.
const char *read_strings(StringLayout layout, const ArrowArray &array, std::int64_t offset,
                         std::int64_t length, StringChunk &chunk) noexcept
{
    chunk.layout = layout;
    chunk.length = length;
    if (layout == StringLayout::nulls) {
        // Some producers (Polars) export the validity slot, null or not; it is never read.
        return array.n_buffers == 0 || array.n_buffers == 1
                   ? nullptr
                   : "the array has the wrong number of buffers for its type";
    }
    const bool views = layout == StringLayout::views;
    // A view array has validity, views and buffer sizes at least, plus one buffer for each block
    // of long strings, so only a minimum applies.
    if (views ? array.n_buffers < 3 : array.n_buffers != 3) {
        return "the array has the wrong number of buffers for its type";
    }
    if (array.buffers == nullptr) {
        return "the array has no buffer list";
    }
    if (const char *problem = read_validity(array, chunk.validity)) {
        return problem;
    }
    // Kept as a bit number since a slice may start inside a byte: offset 11 is bit 3 of byte 1.
    chunk.validity_bit = offset;
    if (length == 0) {
        return nullptr; // nothing of the other buffers is read
    }
    if (array.buffers[1] == nullptr) {
        return "the array has no offsets buffer";
    }
    // Offset layouts read length + 1 entries, so the sum must leave room for one more.
    if (offset > std::numeric_limits<std::int64_t>::max() - length - 1) {
        return "the array's offset and length overflow";
    }
    switch (layout) {
    case StringLayout::offsets32:
        // Only the offsets pointer moves to row 0. The values in it count from the start of the
        // data buffer, so `data` must not move.
        chunk.offsets32 = static_cast<const std::int32_t *>(array.buffers[1]) + offset;
        chunk.data = static_cast<const char *>(array.buffers[2]);
        break;
    case StringLayout::offsets64:
        chunk.offsets64 = static_cast<const std::int64_t *>(array.buffers[1]) + offset;
        chunk.data = static_cast<const char *>(array.buffers[2]);
        break;
    case StringLayout::views:
        chunk.views = static_cast<const BinaryView *>(array.buffers[1]) + offset;
        // With 5 buffers, 2 and 3 hold data and 4 holds their sizes, giving a count of 2.
        chunk.variadic_count = array.n_buffers - 3;
        chunk.variadic = reinterpret_cast<const char *const *>(array.buffers + 2);
        chunk.variadic_sizes = static_cast<const std::int64_t *>(array.buffers[array.n_buffers - 1]);
        // With no data buffers the sizes may be missing: the row reader rejects any buffer index
        // before looking at them.
        if (chunk.variadic_count > 0 && chunk.variadic_sizes == nullptr) {
            return "the array has no buffer of variadic buffer sizes";
        }
        break;
    case StringLayout::nulls:
        break;
    }
    return nullptr;
}

} // namespace

ColumnType read_column_type(const ArrowSchema &schema) noexcept
{
    // A struct with any other number of fields falls through and is reported unreadable under its
    // own format.
    if (format_is(schema.format, "+s") && schema.n_children == 1 && schema.children != nullptr &&
        schema.children[0] != nullptr) {
        ColumnType type = string_type(*schema.children[0]);
        type.in_struct = true;
        return type;
    }
    return string_type(schema);
}

const char *read_chunk(const ColumnType &type, const ArrowArray &array, StringChunk &chunk) noexcept
{
    chunk = StringChunk{};
    // A null release callback is how the C data interface marks an array as released.
    if (array.release == nullptr) {
        return "the array has been released";
    }
    if (array.length < 0 || array.offset < 0) {
        return "the array has a negative length or offset";
    }
    if (!type.in_struct) {
        return read_strings(type.layout, array, array.offset, array.length, chunk);
    }
    if (array.n_buffers != 1 || array.buffers == nullptr || array.n_children != 1 ||
        array.children == nullptr || array.children[0] == nullptr) {
        return "the struct array does not have one field";
    }
    const ArrowArray &field = *array.children[0];
    // A struct's offset applies on top of its field's own. With struct offset 2, length 3 and
    // field offset 4, the field needs at least 5 rows and reading starts at its entry 6.
    if (field.length < 0 || field.offset < 0 ||
        !fits_rows(array.offset, array.length, field.length) ||
        field.offset > std::numeric_limits<std::int64_t>::max() - array.offset) {
        return "the struct array's field is shorter than the struct";
    }
    if (const char *problem = read_validity(array, chunk.outer)) {
        return problem;
    }
    const std::uint8_t *outer = chunk.outer;
    if (const char *problem =
            read_strings(type.layout, field, field.offset + array.offset, array.length, chunk)) {
        return problem;
    }
    chunk.outer = outer;
    // The struct's bitmap follows the struct's offset alone: bit 2 in that example, while the
    // field's validity starts at bit 6.
    chunk.outer_bit = array.offset;
    return nullptr;
}

} // namespace domainsuffix
