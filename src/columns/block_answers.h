// One block of rows answered into the block's own buffers. Included by the
// column job only: the loop is instantiated once per query and layout.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "columns/answer_column.h"
#include "columns/block.h"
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

// Bits [bit, bit + count) of a bitmap as the low bits of a word, count <= 64;
// reads only the bytes that hold them.
inline std::uint64_t read_bits(const std::uint8_t *bits, std::int64_t bit,
                               std::int64_t count) noexcept
{
    unsigned char bytes[16] = {};
    const std::int64_t shift = bit & 7;
    __builtin_memcpy(bytes, bits + (bit >> 3), static_cast<std::size_t>((shift + count + 7) >> 3));
    std::uint64_t low;
    std::uint64_t high;
    __builtin_memcpy(&low, bytes, 8);
    __builtin_memcpy(&high, bytes + 8, 8);
    const std::uint64_t word = shift == 0 ? low : (low >> shift) | (high << (64 - shift));
    return count == 64 ? word : word & ((std::uint64_t{1} << count) - 1);
}

// A bit for each of `count` rows from `row` that is not null.
inline std::uint64_t present_rows(const StringChunk &input, std::int64_t row,
                                  std::int64_t count) noexcept
{
    std::uint64_t present = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    if (input.validity != nullptr) {
        present &= read_bits(input.validity, input.validity_bit + row, count);
    }
    if (input.outer != nullptr) {
        present &= read_bits(input.outer, input.outer_bit + row, count);
    }
    return present;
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

// The rows of [first, first + rows) before the first present one whose view
// read_view_row refuses, a word of rows at a time without a branch a row, with
// the text of each in `texts` (rows <= BLOCK_ROWS): the block's loop reads it
// from there unchecked, without a branch on the inline length, which the rows
// leave unpredictable. Null rows' views may hold anything and are not read.
inline std::int64_t views_before_malformed(const StringChunk &input, std::int64_t first,
                                           std::int64_t rows, const char **texts) noexcept
{
    if (rows > BLOCK_ROWS) {
        return 0; // never: a block has at most BLOCK_ROWS rows
    }
    // Without buffers every view that is not inline is refused; the loads
    // below then read these instead.
    static constexpr const char *NO_BUFFER = nullptr;
    static constexpr std::int64_t NO_SIZE = -1;
    const bool buffers = input.variadic_count > 0 && input.variadic != nullptr &&
                         input.variadic_sizes != nullptr;
    const char *const *data = buffers ? input.variadic : &NO_BUFFER;
    const std::int64_t *sizes = buffers ? input.variadic_sizes : &NO_SIZE;
    const std::int64_t count = buffers ? input.variadic_count : 0;
    const BinaryView *views = input.views + first;
    for (std::int64_t word = 0; word < rows; word += 64) {
        const std::int64_t word_rows = rows - word < 64 ? rows - word : 64;
        std::uint64_t refused = 0;
        for (std::int64_t bit = 0; bit < word_rows; ++bit) {
            const BinaryView &view = views[word + bit];
            std::int32_t buffer;
            std::int32_t offset;
            std::memcpy(&buffer, view.rest + 4, 4);
            std::memcpy(&offset, view.rest + 8, 4);
            const bool in_range = buffer >= 0 && buffer < count;
            const std::int64_t at = in_range ? buffer : 0;
            const bool outside = !in_range || offset < 0 || data[at] == nullptr ||
                                 std::int64_t{offset} + view.length > sizes[at];
            const bool pointed = view.length > VIEW_INLINE_LIMIT;
            const bool bad = view.length < 0 || (pointed && outside);
            refused |= std::uint64_t{bad} << bit;
            const char *inline_text = reinterpret_cast<const char *>(view.rest);
            texts[word + bit] = pointed && !outside ? data[at] + offset : inline_text;
        }
        refused &= present_rows(input, first + word, word_rows);
        if (refused != 0) {
            return word + std::countr_zero(refused);
        }
    }
    return rows;
}

template <StringLayout layout>
inline std::int64_t readable_rows(const StringChunk &input, std::int64_t first,
                                  std::int64_t rows, const char **view_texts) noexcept
{
    if constexpr (layout == StringLayout::offsets32) {
        return rows_before_malformed(input.offsets32, input.data == nullptr, first, rows);
    } else if constexpr (layout == StringLayout::offsets64) {
        return rows_before_malformed(input.offsets64, input.data == nullptr, first, rows);
    } else if constexpr (layout == StringLayout::views) {
        return views_before_malformed(input, first, rows, view_texts);
    } else {
        return rows;
    }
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

// What a thread keeps from block to block: the prepared record of a row, and
// the host text that the url switch decodes, which the record's verbatim text
// borrows until the row is written. Rows go one at a time: walks of groups in
// step measured slower (in column_bench groups of four cost about 10 ns a row
// more, of eight about 7), and the loops of groups of one cost about 2 ns a
// row more than this loop, in about as many instructions.
// The text of each row of a block of string_view rows, as readable_rows finds
// them: on the heap, made at the first such block, since a caller's thread may
// have a small stack.
struct ViewTexts {
    const char **at = nullptr;

    ViewTexts() noexcept = default;
    ViewTexts(const ViewTexts &) = delete;
    ViewTexts &operator=(const ViewTexts &) = delete;
    ~ViewTexts() { std::free(at); }

    bool make() noexcept
    {
        if (at == nullptr) {
            at = static_cast<const char **>(std::malloc(BLOCK_ROWS * sizeof *at));
        }
        return at != nullptr;
    }
};

struct RowRecords {
    PreparedDomain domain;
    HostText host;
    HostReader reader; // with url, the reading that suits the rows' forms
    ViewTexts view_texts;
};

// The text of a row that readable_rows has passed; null rows are known from
// present_rows.
template <StringLayout layout>
inline bool read_present_row(const StringChunk &input, std::int64_t row,
                             const char *const *view_texts, std::int64_t i,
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
        return true;
    } else if constexpr (layout == StringLayout::views) {
        // Checked against its buffers, and found, by readable_rows.
        text = std::string_view(view_texts[i], static_cast<std::size_t>(input.views[row].length));
        return true;
    } else {
        return true; // never asked: every row of the null type is null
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

// The block's loop inlines what it calls (the walk over the built-in table,
// the cut, the copies): the calls cost about 40 instructions a row. These
// stay calls, each of one copy for every kernel: preparation, a walk over a
// table read at run time, and the url switch's reading of a host.
[[gnu::noinline]] inline Preparation prepare_row(std::string_view text,
                                                 PreparedDomain &domain) noexcept
{
    return prepare_domain(text, domain);
}

[[gnu::noinline]] inline SuffixMatch match_listed(const SuffixTable &table,
                                                  const PreparedDomain &domain,
                                                  bool accept_unknown, bool icann_only) noexcept
{
    return match_suffix(table, domain, accept_unknown, icann_only);
}

// The host of a url row in `hosts`, or empty when it has none (or an IP
// address); false when memory is short.
[[gnu::noinline]] inline bool read_url_host(HostReader &reader, HostText &host,
                                            std::string_view &text) noexcept
{
    const UrlHost found = reader.find(text);
    if (!found.found || found.is_ip) {
        text = std::string_view{};
        return true;
    }
    return host.read(found, text);
}

// A present row read (and reduced to its host with the url switch) and
// prepared: none, or why not. `ready` when it is a name to match.
template <StringLayout layout>
inline JobFailure prepare_present_row(bool url, const StringChunk &input, std::int64_t row,
                                      std::int64_t i, RowRecords &records, bool &ready) noexcept
{
    ready = false;
    std::string_view text;
    if (!read_present_row<layout>(input, row, records.view_texts.at, i, text)) {
        return JobFailure::malformed_row;
    }
    if (url) {
        // Preparation reads the host only; the rest of the row is read here.
        if (!ascii_row(text) && !well_formed_utf8(text)) {
            return JobFailure::not_utf8;
        }
        if (!read_url_host(records.reader, records.host, text)) {
            return JobFailure::out_of_memory;
        }
    }
    PreparedDomain &domain = records.domain;
    const Preparation prepared = prepare_row(text, domain);
    // Preparation reads a prepared name whole; what it left unread is read here.
    if (prepared == Preparation::ready ? !domain.well_formed() : !well_formed_utf8(text)) {
        return JobFailure::not_utf8;
    }
    if (prepared == Preparation::out_of_memory) {
        return JobFailure::out_of_memory;
    }
    ready = prepared == Preparation::ready;
    return JobFailure::none;
}

// `in_place`: the blocks are answered one after another in row order, so a
// block of text answers writes into its chunk's buffer, offsets and all.
// `as_views`: text answers written as views (the chunk has them) in place of offsets.
template <ColumnQuery query, StringLayout layout, bool as_views>
[[gnu::flatten]] inline void answer_block(const ColumnSwitches &switches,
                                          const StringChunk &input, AnswerChunk &output,
                                          bool wide, std::size_t text_limit, Block &block,
                                          BufferPool &pool, bool in_place,
                                          RowRecords &records) noexcept
{
    constexpr AnswerType type = answer_type(query);
    const SuffixTable &table = *switches.table;
    const bool builtin = &table == &builtin_suffix_table();
    // Read once: the answers' stores could alias them, so the loop would read them every row.
    const bool accept_unknown = switches.accept_unknown;
    const bool icann_only = switches.icann_only;
    const bool keep_case = switches.keep_case;
    const bool url = switches.url;
    const std::uint64_t depth = switches.depth;
    BinaryView *const views = output.views;
    std::int64_t *const wide_offsets = output.offsets;
    std::int32_t *const narrow_offsets = narrow_text_offsets(output);
    std::int64_t nulls = 0;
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
        // Room for answers of a usual length, so the buffer seldom grows row by row.
        if (!block.text.reserve(block.text.size + static_cast<std::size_t>(block.rows) * 24)) {
            return fail_block(block, JobFailure::out_of_memory, 0);
        }
    }
    if constexpr (layout == StringLayout::views) {
        if (!records.view_texts.make()) {
            return fail_block(block, JobFailure::out_of_memory, 0);
        }
    }
    const std::int64_t readable =
        readable_rows<layout>(input, block.first, block.rows, records.view_texts.at);
    // Rows go a word of validity (and of truths) at a time: the block starts
    // on a multiple of 64 rows.
    for (std::int64_t word = 0; word < readable; word += 64) {
        const std::int64_t word_rows = readable - word < 64 ? readable - word : 64;
        std::uint64_t present = 0;
        if constexpr (layout != StringLayout::nulls) {
            present = present_rows(input, block.first + word, word_rows);
        }
        std::uint64_t valid_bits = 0;
        std::uint64_t true_bits = 0;
        for (std::int64_t bit = 0; bit < word_rows; ++bit) {
            const std::int64_t i = word + bit; // from the block's first row
            const std::int64_t row = block.first + i;
            bool answered = false;
            bool truth = false;
            bool ready = false;
            if (((present >> bit) & 1) != 0) {
                const JobFailure failure =
                    prepare_present_row<layout>(url, input, row, i, records, ready);
                if (failure != JobFailure::none) {
                    return fail_block(block, failure, i);
                }
            }
            const PreparedDomain &domain = records.domain;
            std::uint64_t count = 0;
            if (ready) {
                const SuffixMatch match =
                    builtin ? match_builtin(domain, accept_unknown, icann_only)
                            : match_listed(table, domain, accept_unknown, icann_only);
                if (match.fault) {
                    return fail_block(block, JobFailure::fault, i, match.fault);
                }
                count = match.count;
            }
            if constexpr (type == AnswerType::text) {
                // A view reads twelve bytes from the start of each answer, empty or not,
                // and a short answer is copied as SHORT_ANSWER bytes whatever its size.
                static_assert(SHORT_ANSWER >= VIEW_INLINE_LIMIT);
                std::size_t most_text = SHORT_ANSWER;
                if (ready) {
                    most_text += keep_case ? domain.verbatim().size() : domain.lowered().size();
                }
                if (most_text > block.text.capacity - block.text.size &&
                    !block.text.reserve(block.text.size + most_text)) {
                    return fail_block(block, JobFailure::out_of_memory, i);
                }
            }
            const std::size_t answer_start = block.text.size;
            // A view's first bytes are read from the answer's source where it
            // is readable that far, not back from the copy just stored.
            const char *view_bytes = block.text.data + answer_start;
            if (ready) {
                const std::uint64_t n = domain.label_count();
                if constexpr (query == ColumnQuery::is_public) {
                    answered = true;
                    truth = counts_public(n, count);
                } else if constexpr (query == ColumnQuery::is_private) {
                    answered = true;
                    truth = counts_private(n, count);
                } else {
                    const std::optional<std::uint64_t> skip =
                        labels_to_skip<query>(n, count, depth);
                    const std::string_view source =
                        keep_case ? domain.verbatim() : domain.lowered();
                    if (skip) {
                        if constexpr (type == AnswerType::text) {
                            const std::optional<std::string_view> tail =
                                skip_labels(domain, source, *skip);
                            if (!tail) {
                                return fail_block(block, JobFailure::fault, i,
                                                  make_fault(CUT_MISSING_DOT));
                            }
                            // The room is made above: an answer is the end of its source.
                            if (!keep_case && domain.has_dot_bits() &&
                                tail->size() <= SHORT_ANSWER) {
                                copy_short_answer(block.text.data + block.text.size, tail->data());
                                if constexpr (as_views) {
                                view_bytes = tail->data();
                            }
                            } else {
                                copy_answer(block.text.data + block.text.size, tail->data(),
                                            tail->size());
                            }
                            block.text.size += tail->size();
                        } else if (!append_parts(block, source, *skip)) {
                            return fail_block(block, JobFailure::out_of_memory, i);
                        }
                        answered = true;
                    }
                }
            } else if constexpr (type == AnswerType::boolean) {
                // A name that is no name is neither public nor private; a null row is null.
                answered = ((present >> bit) & 1) != 0;
            }
            valid_bits |= std::uint64_t{answered} << bit;
            if constexpr (type == AnswerType::boolean) {
                true_bits |= std::uint64_t{truth} << bit;
            }
            if constexpr (type == AnswerType::text) {
                // Past the limit an offset is cut short; the word's check below sees it.
                // Views stand in for the offsets, which are then never exported.
                if constexpr (as_views) {
                    write_view(views[row], view_bytes,
                               static_cast<std::int64_t>(answer_start),
                               static_cast<std::int64_t>(block.text.size - answer_start));
                } else if (wide) {
                    wide_offsets[row + 1] = static_cast<std::int64_t>(block.text.size);
                } else {
                    narrow_offsets[row + 1] = static_cast<std::int32_t>(block.text.size);
                }
            } else if constexpr (type == AnswerType::parts) {
                wide_offsets[row + 1] = block.part_count;
            }
        }
        if constexpr (type == AnswerType::text) {
            if (block.text.size > text_limit) {
                return fail_block(block, JobFailure::offsets_overflow, word);
            }
        }
        store_bits(output.validity, block.first + word, valid_bits, word_rows);
        if constexpr (type == AnswerType::boolean) {
            store_bits(output.values, block.first + word, true_bits, word_rows);
        }
        nulls += word_rows - std::popcount(valid_bits);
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

} // namespace domainsuffix
