// One block of rows answered into the block's own buffers, and joined to
// its chunk once every block before it has been. Included by the column job
// only: the loop is instantiated once per query and layout.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "columns/answer_column.h"
#include "columns/column_job.h"
#include "columns/string_column.h"
#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "lookup/utf8.h"
#include "table/builtin_table.h"
#include "table/suffix_table.h"
#include "url/hostname.h"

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

inline bool append_answer(Bytes &text, std::string_view answer) noexcept
{
    if (answer.size() > text.capacity - text.size && !text.reserve(text.size + answer.size())) {
        return false;
    }
    copy_answer(text.data + text.size, answer.data(), answer.size());
    text.size += answer.size();
    return true;
}

// The private suffix less its first `skip` labels, then those labels one by
// one in front of it, as the parts of privateparts.
inline bool append_parts(Block &block, std::string_view source, std::uint64_t skip) noexcept
{
    for (std::uint64_t i = 0; i <= skip; ++i) {
        std::string_view part = source;
        if (i < skip) {
            const std::size_t dot = source.find('.');
            if (dot == std::string_view::npos) {
                return false;
            }
            part = source.substr(0, dot);
            source.remove_prefix(dot + 1);
        }
        if (!append_answer(block.text, part)) {
            return false;
        }
        const auto end = static_cast<std::int64_t>(block.text.size);
        if (!block.part_ends.append(&end, sizeof end)) {
            return false;
        }
        ++block.part_count;
    }
    return true;
}

// match_suffix over the built-in table, with the walk inlined so that the
// table's arrays are addressed as constants: through a table known only by
// reference the walk costs about 40 instructions a name more.
[[gnu::always_inline, gnu::flatten]] inline SuffixMatch
match_builtin(const PreparedDomain &domain, bool accept_unknown, bool icann_only) noexcept
{
    return match_suffix(builtin_suffix_table(), domain, accept_unknown, icann_only);
}

// The rows of [first, first + rows) before the first whose offsets break the
// layout (as read_row would find it), in one pass without a branch a row.
template <class Offset>
inline std::int64_t rows_before_malformed(const Offset *offsets, bool no_data, std::int64_t first,
                                          std::int64_t rows) noexcept
{
    const Offset *at = offsets + first;
    // Vectorised: no exit from the loop. Offsets that never decrease are all
    // equal when the first and the last are.
    unsigned decreasing = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        decreasing |= static_cast<unsigned>(at[i + 1] < at[i]);
    }
    if (at[0] >= 0 && decreasing == 0 && !(no_data && at[rows] != at[0])) {
        return rows;
    }
    for (std::int64_t i = 0; i < rows; ++i) {
        if (at[i] < 0 || at[i + 1] < at[i] || (no_data && at[i + 1] != at[i])) {
            return i;
        }
    }
    return rows;
}

template <StringLayout layout>
inline std::int64_t readable_rows(const StringChunk &input, std::int64_t first,
                                  std::int64_t rows) noexcept
{
    if constexpr (layout == StringLayout::offsets32) {
        return rows_before_malformed(input.offsets32, input.data == nullptr, first, rows);
    } else if constexpr (layout == StringLayout::offsets64) {
        return rows_before_malformed(input.offsets64, input.data == nullptr, first, rows);
    } else {
        return rows; // views are checked row by row, against their own buffers
    }
}

// read_row for a row that readable_rows has passed: its offsets need no
// second look.
template <StringLayout layout>
inline RowRead read_readable_row(const StringChunk &input, std::int64_t row,
                                 std::string_view &text) noexcept
{
    if constexpr (layout == StringLayout::offsets32 || layout == StringLayout::offsets64) {
        std::int64_t start;
        std::int64_t end;
        if constexpr (layout == StringLayout::offsets32) {
            start = input.offsets32[row];
            end = input.offsets32[row + 1];
        } else {
            start = input.offsets64[row];
            end = input.offsets64[row + 1];
        }
        text = input.data == nullptr
                   ? std::string_view{}
                   : std::string_view(input.data + start, static_cast<std::size_t>(end - start));
        return row_is_null(input, row) ? RowRead::null : RowRead::value;
    } else {
        return read_row<layout>(input, row, text);
    }
}

// ASCII, as nearly every URL is (and so well-formed UTF-8): the row's words
// OR-ed together, the last overlapping the ones before, and tested once,
// where the full check tests each word and then each byte of the tail.
inline bool ascii_row(std::string_view text) noexcept
{
    std::uint64_t high = 0;
    if (text.size() < 8) {
        for (char byte : text) {
            high |= static_cast<unsigned char>(byte);
        }
        return high < 0x80;
    }
    std::uint64_t word;
    for (std::size_t at = 0; text.size() - at > 8; at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        high |= word;
    }
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    return ((high | word) & 0x8080808080808080u) == 0;
}

template <ColumnQuery query>
inline std::optional<std::uint64_t> labels_to_skip(std::uint64_t n, std::uint64_t c,
                                                   std::uint64_t depth) noexcept
{
    if constexpr (query == ColumnQuery::publicsuffix) {
        return publicsuffix_skip(n, c);
    } else if constexpr (query == ColumnQuery::subdomain) {
        return subdomain_skip(n, c, depth);
    } else {
        return privatesuffix_skip(n, c); // privatesuffix, and the subdomain labels of privateparts
    }
}

// `in_place`: the blocks are answered one after another in row order, so a
// block of text answers writes into its chunk's buffer, offsets and all.
template <ColumnQuery query, StringLayout layout>
inline void answer_block(const ColumnSwitches &switches, const StringChunk &input,
                         AnswerChunk &output, Block &block, BufferPool &pool, bool in_place,
                         PreparedDomain &domain) noexcept
{
    constexpr AnswerType type = answer_type(query);
    const SuffixTable &table = *switches.table;
    const bool builtin = &table == &builtin_suffix_table();
    std::int64_t nulls = 0;
    // Rows go a word of validity (and of truths) at a time: the block starts
    // on a multiple of 64 rows.
    // Room for answers of a usual length, so the buffer seldom grows row by row.
    if constexpr (type != AnswerType::boolean) {
        if (type == AnswerType::text && in_place) {
            block.text = output.text;
            output.text = Bytes{};
            block.in_place = true;
        } else {
            block.text = pool.take();
        }
        if constexpr (type == AnswerType::parts) {
            block.part_ends = pool.take();
        }
        if (!block.text.reserve(block.text.size + static_cast<std::size_t>(block.rows) * 24)) {
            return fail_block(block, JobFailure::out_of_memory, 0);
        }
    }
    HostText decoded; // a row's host written with escapes, until the next row's
    const std::int64_t readable = readable_rows<layout>(input, block.first, block.rows);
    for (std::int64_t word = 0; word < readable; word += 64) {
        const std::int64_t word_rows = readable - word < 64 ? readable - word : 64;
        std::uint64_t valid_bits = 0;
        std::uint64_t true_bits = 0;
        for (std::int64_t bit = 0; bit < word_rows; ++bit) {
            const std::int64_t i = word + bit;
            const std::int64_t row = block.first + i;
            std::string_view text;
            const RowRead read = read_readable_row<layout>(input, row, text);
            if (read == RowRead::malformed) {
                return fail_block(block, JobFailure::malformed_row, i);
            }
            bool answered = false;
            bool truth = false;
            if (read == RowRead::value && switches.url) {
                // Preparation reads the host only; the rest of the row is read here.
                if (!ascii_row(text) && !well_formed_utf8(text)) {
                    return fail_block(block, JobFailure::not_utf8, i);
                }
                const UrlHost found = find_host(text);
                if (!found.found || found.is_ip) {
                    text = std::string_view{};
                } else if (!decoded.read(found, text)) {
                    return fail_block(block, JobFailure::out_of_memory, i);
                }
            }
            if (read == RowRead::value) {
                const Preparation prepared = prepare_domain(text, domain);
                // Preparation reads a prepared name whole; what it left unread is read here.
                if (prepared == Preparation::ready ? !domain.well_formed()
                                                   : !well_formed_utf8(text)) {
                    return fail_block(block, JobFailure::not_utf8, i);
                }
                if (prepared == Preparation::out_of_memory) {
                    return fail_block(block, JobFailure::out_of_memory, i);
                }
                answered = type == AnswerType::boolean; // a name that is no name is neither
                if (prepared == Preparation::ready) {
                    const SuffixMatch match =
                        builtin
                            ? match_builtin(domain, switches.accept_unknown, switches.icann_only)
                            : match_suffix(table, domain, switches.accept_unknown,
                                           switches.icann_only);
                    if (match.fault) {
                        return fail_block(block, JobFailure::fault, i, match.fault);
                    }
                    const std::uint64_t n = domain.label_count();
                    const std::uint64_t c = match.count;
                    if constexpr (query == ColumnQuery::is_public) {
                        truth = counts_public(n, c);
                    } else if constexpr (query == ColumnQuery::is_private) {
                        truth = counts_private(n, c);
                    } else {
                        const std::optional<std::uint64_t> skip =
                            labels_to_skip<query>(n, c, switches.depth);
                        const std::string_view source =
                            switches.keep_case ? domain.verbatim() : domain.lowered();
                        if (skip) {
                            if constexpr (type == AnswerType::text) {
                                const std::optional<std::string_view> tail =
                                    skip_labels(domain, source, *skip);
                                if (!tail) {
                                    return fail_block(block, JobFailure::fault, i,
                                                      make_fault(CUT_MISSING_DOT));
                                }
                                if (!append_answer(block.text, *tail)) {
                                    return fail_block(block, JobFailure::out_of_memory, i);
                                }
                            } else if (!append_parts(block, source, *skip)) {
                                return fail_block(block, JobFailure::out_of_memory, i);
                            }
                            answered = true;
                        }
                    }
                }
            }
            valid_bits |= std::uint64_t{answered} << bit;
            if constexpr (type == AnswerType::boolean) {
                true_bits |= std::uint64_t{answered && truth} << bit;
            }
            if constexpr (type == AnswerType::text) {
                output.offsets[row + 1] = static_cast<std::int64_t>(block.text.size);
            } else if constexpr (type == AnswerType::parts) {
                output.offsets[row + 1] = block.part_count;
            }
        }
        store_bits(output.validity, block.first + word, valid_bits, word_rows);
        if constexpr (type == AnswerType::boolean) {
            store_bits(output.values, block.first + word, true_bits, word_rows);
        }
        nulls += word_rows - __builtin_popcountll(valid_bits);
    }
    if (readable < block.rows) {
        return fail_block(block, JobFailure::malformed_row, readable);
    }
    block.null_count = nulls;
    if (block.in_place) {
        output.text = block.text;
        block.text = Bytes{};
    }
}

// The block's answers moved to the end of its chunk's. False when memory is
// short.
inline bool join_block(AnswerType type, AnswerChunk &chunk, Block &block,
                       BufferPool &pool) noexcept
{
    chunk.null_count += block.null_count;
    if (type == AnswerType::boolean || block.in_place) {
        return true;
    }
    const auto text_base = static_cast<std::int64_t>(chunk.text.size);
    if (!chunk.text.append(block.text.data, block.text.size)) {
        return false;
    }
    std::int64_t offset_base = text_base;
    if (type == AnswerType::parts) {
        if (!chunk.part_offsets.reserve(chunk.part_offsets.size + block.part_ends.size)) {
            return false;
        }
        const auto *ends = reinterpret_cast<const std::int64_t *>(block.part_ends.data);
        for (std::int64_t part = 0; part < block.part_count; ++part) {
            const std::int64_t end = ends[part] + text_base;
            chunk.part_offsets.append(&end, sizeof end);
        }
        offset_base = chunk.part_count;
        chunk.part_count += block.part_count;
    }
    if (offset_base != 0) {
        std::int64_t *offsets = chunk.offsets + block.first + 1;
        for (std::int64_t i = 0; i < block.rows; ++i) {
            offsets[i] += offset_base;
        }
    }
    pool.give(block.text);
    pool.give(block.part_ends);
    return true;
}

} // namespace domainsuffix
