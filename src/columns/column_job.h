// Answering whole columns: the rows are cut into blocks, the blocks answered
// on as many threads as asked for, without the interpreter, and their answers
// joined in row order into one AnswerColumn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "columns/answer_column.h"
#include "columns/string_column.h"
#include "table/fault.h"
#include "table/suffix_table.h"

namespace domainsuffix {

enum class ColumnQuery : unsigned char {
    publicsuffix,
    privatesuffix,
    is_public,
    is_private,
    subdomain,
    privateparts,
};
inline constexpr unsigned COLUMN_QUERY_COUNT = 6;

struct ColumnSwitches {
    std::uint64_t depth = 0;
    bool accept_unknown = true;
    bool icann_only = false;
    bool keep_case = false;
    bool url = false; // each row is reduced to its host first
    // Text answers also as string_view views, written with the offsets where
    // the column's offsets are 32-bit (add_views makes them otherwise).
    bool views = false;
    // The table every row is looked up in; never null in a job, and alive
    // until answer_chunks returns.
    const SuffixTable *table = nullptr;
};

// Rows per block: the unit of work of a thread, of the checks for an
// interrupt and of the joining of answers. A multiple of 64, so that a block
// owns whole words of every bitmap.
inline constexpr std::int64_t BLOCK_ROWS = 4096;

enum class JobFailure : unsigned char {
    none,
    malformed_row, // offsets or a view that break the layout
    not_utf8,      // a value that is not well-formed UTF-8
    out_of_memory,
    fault,       // the table or the text broke an invariant
    interrupted, // the interrupt check said stop
    // Text past what 32-bit offsets reach: the job answers again with 64-bit
    // ones. Never the outcome of answer_chunks.
    offsets_overflow,
};

struct JobOutcome {
    JobFailure failure = JobFailure::none;
    std::int64_t row = 0; // of the whole column, for the two row failures
    Fault fault{};
};

// Asked on the calling thread between its blocks, at most every few tens of
// milliseconds; false stops the job.
struct InterruptCheck {
    bool (*check)(void *context) noexcept = nullptr;
    void *context = nullptr;
};

// Most text a chunk of 32-bit offsets holds.
inline constexpr std::size_t NARROW_TEXT_LIMIT = 0x7fffffff;

// The answers of `query` for every row of the chunks (all of `layout`), over
// switches.table, on up to `threads` threads (the calling one included; helpers
// come from the process's pool, within its bound). Null with
// `outcome` saying why; a failure at a row is the one with the lowest row of
// all that fail, whatever the number of threads. A column that is not `wide`
// becomes wide when a chunk's text passes `narrow_limit` (tests lower it).
AnswerColumn *answer_chunks(ColumnQuery query, const ColumnSwitches &switches,
                            StringLayout layout, const StringChunk *chunks,
                            std::int64_t chunk_count, bool wide, unsigned threads,
                            InterruptCheck interrupt, JobOutcome &outcome,
                            std::size_t narrow_limit = NARROW_TEXT_LIMIT) noexcept;

constexpr AnswerType answer_type(ColumnQuery query) noexcept
{
    switch (query) {
    case ColumnQuery::is_public:
    case ColumnQuery::is_private:
        return AnswerType::boolean;
    case ColumnQuery::privateparts:
        return AnswerType::parts;
    default:
        return AnswerType::text;
    }
}

} // namespace domainsuffix
