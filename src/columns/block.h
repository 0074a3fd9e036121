// A block of rows: its own buffers while it is answered, and its joining to
// its chunk once every block before it has been.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "columns/answer_column.h"
#include "columns/column_job.h"
#include "table/fault.h"

namespace domainsuffix {

// Rows [first, first + rows) of chunk `chunk`. Offsets of text and parts go
// straight into the chunk's offsets, counted from the block's start until
// the join adds what the blocks before it hold. Zeroed memory is a block
// waiting to be answered.
struct Block {
    std::int64_t chunk;
    std::int64_t first;
    std::int64_t rows;
    std::int64_t column_row; // of the block's first row in the whole column
    unsigned char state;     // the job's BlockState, read and written atomically
    JobFailure failure;
    std::int64_t failed_row; // from the block's first row
    Fault fault;
    Bytes text;      // the answers' text, or the parts'
    Bytes part_ends; // int64 end of each part in `text`
    std::int64_t part_count;
    std::int64_t null_count;
    bool in_place; // its text went straight into its chunk's: nothing to join
};

inline void discard_block(Block &block) noexcept
{
    block.text.free();
    block.part_ends.free();
}

// Buffers of joined blocks, kept for the blocks still to come: a long column
// then maps and faults in fresh pages for its first blocks only, which
// matters most when many threads would fault at once.
struct BufferPool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Bytes *spare = nullptr; // room for `capacity`, set up by the job
    std::size_t count = 0;
    std::size_t capacity = 0;

    Bytes take() noexcept
    {
        Bytes taken{};
        pthread_mutex_lock(&lock);
        if (count > 0) {
            taken = spare[--count];
        }
        pthread_mutex_unlock(&lock);
        taken.size = 0;
        return taken;
    }

    void give(Bytes &buffer) noexcept
    {
        pthread_mutex_lock(&lock);
        const bool kept = count < capacity;
        if (kept) {
            spare[count++] = buffer;
        }
        pthread_mutex_unlock(&lock);
        if (!kept) {
            buffer.free();
        }
        buffer = Bytes{};
    }

    void free_all() noexcept
    {
        for (std::size_t i = 0; i < count; ++i) {
            spare[i].free();
        }
        count = 0;
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bitmaps are stored a word at a time");

// The first `count` bits of `word` as bits [first, first + count) of a
// bitmap; `first` is a multiple of 64, and the bytes written are the block's.
inline void store_bits(std::uint8_t *bits, std::int64_t first, std::uint64_t word,
                       std::int64_t count) noexcept
{
    __builtin_memcpy(bits + (first >> 3), &word, static_cast<std::size_t>((count + 7) >> 3));
}

inline void fail_block(Block &block, JobFailure failure, std::int64_t row,
                       Fault fault = Fault{}) noexcept
{
    block.failure = failure;
    block.failed_row = row;
    block.fault = fault;
}

// Views of a block's answers moved `base` bytes on in their buffer: those
// that are not inline, without a branch a row.
inline void move_views(BinaryView *views, std::int64_t rows, std::int32_t base) noexcept
{
    for (std::int64_t i = 0; i < rows; ++i) {
        char *view = reinterpret_cast<char *>(views + i);
        std::int32_t length;
        std::uint32_t offset;
        __builtin_memcpy(&length, view, 4);
        __builtin_memcpy(&offset, view + 12, 4);
        const std::uint32_t away = -static_cast<std::uint32_t>(length > VIEW_INLINE_LIMIT);
        offset += static_cast<std::uint32_t>(base) & away;
        __builtin_memcpy(view + 12, &offset, 4);
    }
}

// The block's answers moved to the end of its chunk's: none, or why not.
inline JobFailure join_block(AnswerType type, bool wide, std::size_t text_limit,
                             AnswerChunk &chunk, Block &block, BufferPool &pool) noexcept
{
    chunk.null_count += block.null_count;
    if (type == AnswerType::boolean || block.in_place) {
        return JobFailure::none;
    }
    // A chunk's text stays within the limit, block by block.
    if (type == AnswerType::text && block.text.size > text_limit - chunk.text.size) {
        return JobFailure::offsets_overflow;
    }
    const auto text_base = static_cast<std::int64_t>(chunk.text.size);
    if (!chunk.text.append(block.text.data, block.text.size)) {
        return JobFailure::out_of_memory;
    }
    std::int64_t offset_base = text_base;
    if (type == AnswerType::parts) {
        if (!chunk.part_offsets.reserve(chunk.part_offsets.size + block.part_ends.size)) {
            return JobFailure::out_of_memory;
        }
        const auto *ends = reinterpret_cast<const std::int64_t *>(block.part_ends.data);
        for (std::int64_t part = 0; part < block.part_count; ++part) {
            const std::int64_t end = ends[part] + text_base;
            chunk.part_offsets.append(&end, sizeof end);
        }
        offset_base = chunk.part_count;
        chunk.part_count += block.part_count;
    }
    if (offset_base != 0 && type == AnswerType::text && chunk.views != nullptr) {
        // Within the limit, as checked above; such text has no offsets.
        move_views(chunk.views + block.first, block.rows, static_cast<std::int32_t>(offset_base));
    } else if (offset_base != 0 && type == AnswerType::text && !wide) {
        std::int32_t *offsets = narrow_text_offsets(chunk) + block.first + 1;
        const auto base = static_cast<std::int32_t>(offset_base);
        for (std::int64_t i = 0; i < block.rows; ++i) {
            offsets[i] += base;
        }
    } else if (offset_base != 0) {
        std::int64_t *offsets = chunk.offsets + block.first + 1;
        for (std::int64_t i = 0; i < block.rows; ++i) {
            offsets[i] += offset_base;
        }
    }
    pool.give(block.text);
    pool.give(block.part_ends);
    return JobFailure::none;
}

} // namespace domainsuffix
