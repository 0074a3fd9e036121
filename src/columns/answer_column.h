// A column of answers in buffers the C data interface can hand out: shared by
// every array and schema exported from it, freed when the last one is
// released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "columns/arrow_abi.h"

namespace domainsuffix {

// A malloc'd byte buffer that grows by doubling. Plain data: its owner frees it
// (through free(), which may keep a big one for the next column).
struct Bytes {
    char *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    bool reserve(std::size_t wanted) noexcept;
    bool append(const void *bytes, std::size_t count) noexcept
    {
        if (count > capacity - size && !reserve(size + count)) {
            return false;
        }
        if (count != 0) {
            __builtin_memcpy(data + size, bytes, count);
        }
        size += count;
        return true;
    }
    void shrink() noexcept;
    void free() noexcept;
};

enum class AnswerType : unsigned char {
    text,    // string (or large_string)
    boolean, // bool
    parts,   // list<string> (or large_list<large_string>)
};

// One chunk of answers. Text offsets are written in the column's width (room
// is made for int64 either way); parts offsets are built as int64 and
// narrowed in place to int32 when the column is not wide.
struct AnswerChunk {
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::uint8_t *validity = nullptr; // one bit per row, each word written by its block
    std::uint8_t *values = nullptr;   // booleans, one bit per row
    std::int64_t *offsets = nullptr;  // text without views: per row; parts: per row, into the parts
    Bytes text;                       // the text of the answers, or of the parts
    Bytes part_offsets;               // parts: int64 per part, from 0
    std::int64_t part_count = 0;
    BinaryView *views = nullptr;      // text as string_view: one per row, offsets into `text`
    std::int64_t text_size = 0;       // the one variadic buffer's size, for string_view
    // What each buffer above holds, which may be more than it needs.
    std::size_t validity_capacity = 0;
    std::size_t values_capacity = 0;
    std::size_t offsets_capacity = 0;
    std::size_t views_capacity = 0;
};

// What a view keeps of its two words by the answer's length, lengths past the
// inline limit sharing the last entry: the inline text's bytes past the length
// cleared, or the prefix kept and the second word given to the offset.
struct ViewMasks {
    std::uint64_t head; // over the length and the first four bytes
    std::uint64_t text; // over the next eight bytes
    std::uint64_t offset;
};

inline constexpr std::int64_t VIEW_MASK_COUNT = VIEW_INLINE_LIMIT + 2;

constexpr ViewMasks view_masks(std::int64_t length) noexcept
{
    auto low_bytes = [](std::int64_t bytes) constexpr {
        return bytes <= 0 ? std::uint64_t{0}
               : bytes >= 8 ? ~std::uint64_t{0}
                            : (std::uint64_t{1} << (8 * bytes)) - 1;
    };
    if (length > VIEW_INLINE_LIMIT) {
        return {~std::uint64_t{0}, 0, ~std::uint64_t{0} << 32};
    }
    return {low_bytes(4 + length), low_bytes(length - 4), 0};
}

inline constexpr auto VIEW_MASKS = [] {
    struct {
        ViewMasks at[VIEW_MASK_COUNT];
    } table{};
    for (std::int64_t length = 0; length < VIEW_MASK_COUNT; ++length) {
        table.at[length] = view_masks(length);
    }
    return table;
}();

// The view of `length` bytes at `offset` of variadic buffer 0, whose first
// twelve bytes (or fewer, then anything after them) are `bytes`: inline text
// zero-padded to twelve bytes, else a four-byte prefix and the offset.
// Without a branch on the length, which the rows leave unpredictable.
inline void write_view(BinaryView &view, const char *bytes, std::int64_t offset,
                       std::int64_t length) noexcept
{
    std::uint32_t first4;
    std::uint64_t next8;
    __builtin_memcpy(&first4, bytes, 4);
    __builtin_memcpy(&next8, bytes + 4, 8);
    const ViewMasks &masks =
        VIEW_MASKS.at[static_cast<std::uint64_t>(length) < VIEW_MASK_COUNT - 1
                          ? length
                          : VIEW_MASK_COUNT - 1];
    const std::uint64_t head =
        (static_cast<std::uint32_t>(length) | std::uint64_t{first4} << 32) & masks.head;
    const std::uint64_t tail =
        (next8 & masks.text) | (static_cast<std::uint64_t>(offset) << 32 & masks.offset);
    __builtin_memcpy(reinterpret_cast<char *>(&view), &head, 8);
    __builtin_memcpy(reinterpret_cast<char *>(&view) + 8, &tail, 8);
}

// The text offsets of a column that is not wide, in the chunk's buffer.
inline std::int32_t *narrow_text_offsets(AnswerChunk &chunk) noexcept
{
    return reinterpret_cast<std::int32_t *>(chunk.offsets);
}

struct AnswerColumn {
    std::atomic<std::int64_t> references{1};
    AnswerType type = AnswerType::text;
    bool wide = false;  // 64-bit offsets
    bool views = false; // text exported as string_view, over the text buffer
    std::int64_t chunk_count = 0;
    AnswerChunk *chunks = nullptr;
};

// A column of `chunk_count` chunks of the given lengths, with their
// validity, values and offsets buffers allocated, and for text with `views`
// a view per row in place of the offsets; null when memory is short.
AnswerColumn *new_answer_column(AnswerType type, const std::int64_t *lengths,
                                std::int64_t chunk_count, bool views = false) noexcept;

void retain(AnswerColumn *column) noexcept;
void release(AnswerColumn *column) noexcept;

// Narrows the parts' offsets to int32 unless the column is wide or they would
// not fit (then it becomes wide), and returns unused capacity. Text offsets
// are already in the column's width.
void finish_answer_column(AnswerColumn &column) noexcept;

std::int64_t total_length(const AnswerColumn &column) noexcept;

// For a finished column of text answered without views: a view of every row
// over its chunk's text, so that it exports as string_view (which Polars
// takes without a copy). Where a chunk's text is past what a view's int32
// offset reaches, the column stays as it is. False when memory is short.
bool add_views(AnswerColumn &column) noexcept;

// Each fills `out` (which must be released or moved) and takes a reference
// on the column; false when memory is short, with `out` untouched.
bool export_schema(const AnswerColumn &column, ArrowSchema &out) noexcept;
bool export_chunk(AnswerColumn &column, std::int64_t chunk, ArrowArray &out) noexcept;
bool export_stream(AnswerColumn &column, ArrowArrayStream &out) noexcept;

} // namespace domainsuffix
