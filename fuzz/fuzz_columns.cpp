// fuzz_columns: Arrow string columns as a hostile producer would hand them
// over (offsets out of order or at the extremes of their type, views into
// no buffer, missing buffers, counts of nulls that lie, struct fields shorter
// than their struct), checked by read_chunk and answered by answer_chunks.
//
// The interface carries no buffer sizes, so every buffer made here is as long
// as the array's offset and length say, and offsets that would point past the
// data are folded into it (negative ones are kept): a read outside a buffer is
// the reader's fault. A column whose chunks are all accepted is answered on
// one thread and on several: both fail at the same row for the same reason,
// or give the same answers, null wherever the row is null.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "columns/answer_column.h"
#include "columns/column_job.h"
#include "columns/string_column.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "table/builtin_table.h"

namespace {

using namespace domainsuffix;

constexpr std::int64_t EXTREMES[] = {
    std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::min() + 1,
    -1,
    -2,
    std::numeric_limits<std::int64_t>::max(),
    std::numeric_limits<std::int64_t>::max() - 1,
    std::int64_t{1} << 62,
    -(std::int64_t{1} << 62),
    std::numeric_limits<std::int32_t>::max(),
    std::numeric_limits<std::int32_t>::min(),
    std::int64_t{1} << 32,
    -(std::int64_t{1} << 32),
    std::numeric_limits<std::uint32_t>::max(),
    std::int64_t{1} << 31,
    -(std::int64_t{1} << 31) - 1,
    std::numeric_limits<std::int64_t>::max() - (std::int64_t{1} << 31),
};
constexpr unsigned FIRST_EXTREME = 256 - sizeof EXTREMES / sizeof EXTREMES[0];

// Small values mostly; the top bytes stand for the extremes.
std::int64_t value_field(unsigned char byte) noexcept
{
    return byte < FIRST_EXTREME ? byte : EXTREMES[byte - FIRST_EXTREME];
}

// The text of the rows, cycled through: names, then whatever the input holds.
constexpr std::string_view NAMES = "www.example.co.uk.a.b.kawasaki.jp.xn--p1ai..WWW.CK.";

// One hand-made array and the buffers it points to, alive together.
struct MadeArray {
    std::vector<std::uint8_t> validity;
    std::vector<std::int32_t> offsets32;
    std::vector<std::int64_t> offsets64;
    std::vector<char> data;
    std::vector<BinaryView> views;
    std::vector<std::vector<char>> variadic;
    std::vector<std::int64_t> variadic_sizes;
    std::vector<const void *> buffers;
    ArrowArray array{};
    ArrowArray *child = nullptr; // of a struct
};

void release_nothing(ArrowArray *) noexcept {}

std::vector<char> text_of(std::size_t size, std::string_view pool, std::size_t start)
{
    std::vector<char> text(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = pool[(start + i) % pool.size()];
    }
    return text;
}

void fill_bits(std::vector<std::uint8_t> &bits, std::int64_t count, FuzzInput &input)
{
    bits.resize(static_cast<std::size_t>(count + 7) / 8 + 1);
    for (std::uint8_t &byte : bits) {
        byte = input.next() ^ 0xEF; // most rows valid where the input has run out
    }
}

// An offset of the type's width that points at most to the end of the data.
std::int64_t offset_field(std::int64_t value, bool wide, std::int64_t data_size) noexcept
{
    if (!wide) {
        value = static_cast<std::int32_t>(value);
    }
    return value > data_size ? value % (data_size + 1) : value;
}

void make_offsets(MadeArray &made, bool wide, std::int64_t rows, std::string_view pool,
                  FuzzInput &input)
{
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(rows) + 1);
    const unsigned char mode = input.next();
    std::int64_t data_size = 0;
    if (mode % 2 == 0) {
        // Well formed: each row as long as a byte of the pool says.
        for (std::int64_t row = 0; row < rows; ++row) {
            const auto length =
                static_cast<unsigned char>(pool[static_cast<std::size_t>(row) % pool.size()]) %
                24;
            offsets[static_cast<std::size_t>(row) + 1] = offsets[static_cast<std::size_t>(row)] +
                                                         length;
        }
        data_size = offsets.back();
        if (mode % 4 == 2) {
            // One entry out of place.
            offsets[input.next() % offsets.size()] =
                offset_field(value_field(input.next()), wide, data_size);
        }
    } else {
        data_size = input.next();
        for (std::int64_t &offset : offsets) {
            offset = offset_field(value_field(input.next()), wide, data_size);
        }
    }
    made.data = text_of(static_cast<std::size_t>(data_size), pool, mode);
    if (wide) {
        made.offsets64 = offsets;
    } else {
        made.offsets32.assign(offsets.begin(), offsets.end());
    }
}

std::int32_t view_field(unsigned char byte) noexcept
{
    return byte < FIRST_EXTREME ? static_cast<std::int32_t>(byte % 40)
                                : static_cast<std::int32_t>(EXTREMES[byte - FIRST_EXTREME]);
}

void make_views(MadeArray &made, std::int64_t rows, std::string_view pool, FuzzInput &input)
{
    const unsigned variadic_count = input.next() % 3;
    for (unsigned i = 0; i < variadic_count; ++i) {
        const std::size_t size = input.next();
        made.variadic.push_back(text_of(size, pool, i));
        made.variadic_sizes.push_back(static_cast<std::int64_t>(size));
    }
    made.views.resize(static_cast<std::size_t>(rows));
    for (std::size_t row = 0; row < made.views.size(); ++row) {
        BinaryView &view = made.views[row];
        view.length = view_field(input.next());
        const std::int32_t buffer = view_field(input.next()) % 4 - 1;
        const std::int32_t offset = view_field(input.next());
        const std::vector<char> inline_text = text_of(12, pool, row);
        std::memcpy(view.rest, inline_text.data(), 12);
        if (view.length > VIEW_INLINE_LIMIT) {
            std::memcpy(view.rest + 4, &buffer, 4);
            std::memcpy(view.rest + 8, &offset, 4);
        }
    }
}

// A string array of `layout` with `rows` rows from `offset` on.
void make_strings(MadeArray &made, StringLayout layout, std::int64_t offset, std::int64_t rows,
                  std::string_view pool, FuzzInput &input)
{
    const unsigned char shape = input.next();
    const std::int64_t all = offset + rows;
    made.array.length = rows;
    made.array.offset = offset;
    made.array.release = release_nothing;
    if (shape & 1) {
        fill_bits(made.validity, all, input);
    }
    switch ((shape >> 1) & 3) {
    case 0:
        made.array.null_count = 0;
        break;
    case 1:
        made.array.null_count = -1;
        break;
    case 2:
        made.array.null_count = rows;
        break;
    default:
        made.array.null_count = value_field(input.next());
        break;
    }
    switch (layout) {
    case StringLayout::offsets32:
    case StringLayout::offsets64:
        make_offsets(made, layout == StringLayout::offsets64, all, pool, input);
        made.buffers = {made.validity.empty() ? nullptr : made.validity.data(),
                        layout == StringLayout::offsets64
                            ? static_cast<const void *>(made.offsets64.data())
                            : static_cast<const void *>(made.offsets32.data()),
                        made.data.data()};
        break;
    case StringLayout::views:
        make_views(made, all, pool, input);
        made.buffers = {made.validity.empty() ? nullptr : made.validity.data(),
                        made.views.data()};
        for (const std::vector<char> &buffer : made.variadic) {
            made.buffers.push_back(buffer.data());
        }
        made.buffers.push_back(made.variadic_sizes.data());
        break;
    case StringLayout::nulls:
        made.buffers.assign(shape % 3, nullptr);
        break;
    }
    // Buffers that are missing; every pointer the list holds is to a whole buffer.
    const unsigned char missing = (shape & 0x10) != 0 ? input.next() : 0;
    for (std::size_t i = 1; i < made.buffers.size() && i < 8; ++i) {
        if ((missing >> i) & 1) {
            made.buffers[i] = nullptr;
        }
    }
    made.array.n_buffers = static_cast<std::int64_t>(made.buffers.size());
    if ((shape & 0x20) != 0 && layout != StringLayout::views) {
        made.array.n_buffers += input.next() % 3 == 0 ? 1 : -1; // the list is one longer
        made.buffers.push_back(nullptr);
    }
    made.array.buffers = (shape & 0x40) != 0 ? nullptr : made.buffers.data();
}

constexpr const char *FORMATS[] = {"u", "U", "vu", "n"};

// Every answer of a chunk's rows, compared between two runs of the same column.
void check_same_chunk(AnswerType type, bool wide, const AnswerChunk &one, const AnswerChunk &many)
{
    FUZZ_CHECK(one.length == many.length, "chunks of the same length");
    FUZZ_CHECK(one.null_count == many.null_count, "the same nulls");
    for (std::int64_t row = 0; row < one.length; ++row) {
        FUZZ_CHECK(bit_set(one.validity, row) == bit_set(many.validity, row), "the same nulls");
        if (type == AnswerType::boolean && bit_set(one.validity, row)) {
            FUZZ_CHECK(bit_set(one.values, row) == bit_set(many.values, row), "the same values");
        }
    }
    if (type == AnswerType::boolean) {
        return;
    }
    const std::size_t width = wide ? 8 : 4;
    FUZZ_CHECK(std::memcmp(one.offsets, many.offsets,
                           (static_cast<std::size_t>(one.length) + 1) * width) == 0,
               "the same offsets");
    FUZZ_CHECK(one.text.size == many.text.size &&
                   (one.text.size == 0 || std::memcmp(one.text.data, many.text.data,
                                                      one.text.size) == 0),
               "the same text");
    FUZZ_CHECK(one.part_count == many.part_count &&
                   one.part_offsets.size == many.part_offsets.size &&
                   (one.part_offsets.size == 0 ||
                    std::memcmp(one.part_offsets.data, many.part_offsets.data,
                                one.part_offsets.size) == 0),
               "the same parts");
}

// Text answer `row` of a chunk of either width.
std::string_view text_answer(const AnswerChunk &chunk, bool wide, std::int64_t row)
{
    std::int64_t start;
    std::int64_t end;
    if (wide) {
        start = chunk.offsets[row];
        end = chunk.offsets[row + 1];
    } else {
        const auto *narrow = reinterpret_cast<const std::int32_t *>(chunk.offsets);
        start = narrow[row];
        end = narrow[row + 1];
    }
    FUZZ_CHECK(0 <= start && start <= end && end <= static_cast<std::int64_t>(chunk.text.size),
               "offsets within the text");
    return {chunk.text.data + start, static_cast<std::size_t>(end - start)};
}

// Text answers whose chunks pass a lowered limit of 32-bit offsets: the
// column is answered again wide, with the same answers.
void check_past_limit(ColumnQuery query, const ColumnSwitches &switches, StringLayout layout,
                      const std::vector<StringChunk> &chunks, bool wide, unsigned threads,
                      const AnswerColumn &plain)
{
    std::size_t most = 0;
    for (std::int64_t i = 0; i < plain.chunk_count; ++i) {
        most = plain.chunks[i].text.size > most ? plain.chunks[i].text.size : most;
    }
    const std::size_t limit = most / 2;
    for (const unsigned count : {1u, threads}) {
        JobOutcome outcome;
        AnswerColumn *limited =
            answer_chunks(query, switches, layout, chunks.data(),
                          static_cast<std::int64_t>(chunks.size()), wide, count, InterruptCheck{},
                          outcome, limit);
        FUZZ_CHECK(limited != nullptr, "a column past the limit is answered");
        FUZZ_CHECK(limited->wide == (wide || most > limit), "wide where the text passes it");
        for (std::int64_t i = 0; i < plain.chunk_count; ++i) {
            const AnswerChunk &expected = plain.chunks[i];
            const AnswerChunk &made = limited->chunks[i];
            FUZZ_CHECK(made.null_count == expected.null_count, "the same nulls");
            for (std::int64_t row = 0; row < expected.length; ++row) {
                FUZZ_CHECK(bit_set(made.validity, row) == bit_set(expected.validity, row) &&
                               text_answer(made, limited->wide, row) ==
                                   text_answer(expected, plain.wide, row),
                           "the same answers past the limit");
            }
        }
        release(limited);
    }
}

// View `row` of `made` against the text answer of `plain`'s row, read from
// its offsets: the length, the inline text zero-padded to twelve bytes, or
// the four-byte prefix, buffer 0 and the answer's offset in the text.
void check_view(const AnswerChunk &made, const AnswerChunk &plain, bool wide, std::int64_t row)
{
    const std::string_view answer = text_answer(plain, wide, row);
    const auto *view = reinterpret_cast<const unsigned char *>(made.views + row);
    std::int32_t length;
    std::memcpy(&length, view, 4);
    FUZZ_CHECK(length == static_cast<std::int64_t>(answer.size()), "a view of the answer's length");
    if (answer.size() <= static_cast<std::size_t>(VIEW_INLINE_LIMIT)) {
        unsigned char padded[12] = {};
        if (!answer.empty()) {
            std::memcpy(padded, answer.data(), answer.size());
        }
        FUZZ_CHECK(std::memcmp(view + 4, padded, 12) == 0, "inline text padded with zeros");
        return;
    }
    std::int32_t buffer;
    std::int32_t offset;
    std::memcpy(&buffer, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    FUZZ_CHECK(std::memcmp(view + 4, answer.data(), 4) == 0, "the prefix of the answer");
    FUZZ_CHECK(buffer == 0 && offset == answer.data() - plain.text.data,
               "a view into the one buffer, at the answer's offset");
}

// Text answers with views, on one thread and on several, against `plain`,
// the same column answered as strings: the same nulls and text, and each
// view that of the row's answer. Where the offsets are 32-bit the views are
// written with the answers, in place of offsets; else they are made from the
// offsets afterwards.
void check_views(ColumnQuery query, const ColumnSwitches &switches, StringLayout layout,
                 const std::vector<StringChunk> &chunks, bool wide, unsigned threads,
                 const AnswerColumn &plain)
{
    FUZZ_CHECK(!plain.views, "strings answered without views");
    ColumnSwitches with_views = switches;
    with_views.views = true;
    for (const unsigned count : {1u, threads}) {
        JobOutcome outcome;
        AnswerColumn *viewed =
            answer_chunks(query, with_views, layout, chunks.data(),
                          static_cast<std::int64_t>(chunks.size()), wide, count, InterruptCheck{},
                          outcome);
        FUZZ_CHECK(viewed != nullptr, "views fail no column that answers without them");
        FUZZ_CHECK(viewed->views == !wide, "views with the answers where offsets are 32-bit");
        if (!viewed->views) {
            FUZZ_CHECK(add_views(*viewed), "views made from the offsets");
        }
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const AnswerChunk &made = viewed->chunks[i];
            const AnswerChunk &expected = plain.chunks[i];
            FUZZ_CHECK(made.length == expected.length && made.null_count == expected.null_count,
                       "the same nulls");
            FUZZ_CHECK(made.text.size == expected.text.size &&
                           (made.text.size == 0 ||
                            std::memcmp(made.text.data, expected.text.data, made.text.size) == 0),
                       "the same text");
            FUZZ_CHECK(made.text_size == static_cast<std::int64_t>(made.text.size),
                       "the views' buffer size");
            for (std::int64_t row = 0; row < made.length; ++row) {
                FUZZ_CHECK(bit_set(made.validity, row) == bit_set(expected.validity, row),
                           "the same nulls");
                check_view(made, expected, wide, row);
            }
        }
        release(viewed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(std::string_view(reinterpret_cast<const char *>(data), size));
    const unsigned char kind = input.next();
    const unsigned char switch_bits = input.next();
    const unsigned chunk_count = 1 + input.next() % 3;
    const auto layout = static_cast<StringLayout>(kind & 3);
    const bool in_struct = (kind & 4) != 0;
    const auto query = static_cast<ColumnQuery>((kind >> 3) % COLUMN_QUERY_COUNT);
    ColumnSwitches switches;
    switches.accept_unknown = (switch_bits & 1) == 0;
    switches.icann_only = (switch_bits & 2) != 0;
    switches.keep_case = (switch_bits & 4) != 0;
    switches.url = (switch_bits & 8) != 0;
    switches.depth = (switch_bits >> 4) & 3;
    switches.table = &domainsuffix::builtin_suffix_table();
    const unsigned threads = 2 + (switch_bits >> 6);

    ArrowSchema child_schema{};
    child_schema.format = FORMATS[kind & 3];
    ArrowSchema *children[] = {&child_schema};
    ArrowSchema schema{};
    schema.format = in_struct ? "+s" : FORMATS[kind & 3];
    schema.n_children = in_struct ? 1 : 0;
    schema.children = in_struct ? children : nullptr;
    const ColumnType type = read_column_type(schema);
    FUZZ_CHECK(type.readable && type.layout == layout && type.in_struct == in_struct,
               "every string layout, alone or in a struct, is read");

    std::vector<MadeArray> fields(chunk_count);
    std::vector<MadeArray> structs(chunk_count);
    std::vector<StringChunk> chunks(chunk_count);
    // The text: the input's next bytes, after the names.
    const std::string_view extra = input.take(input.next() % 48);
    std::string pool_text(NAMES);
    pool_text.append(extra);
    const std::string_view pool = pool_text;
    for (unsigned i = 0; i < chunk_count; ++i) {
        const unsigned char size_byte = input.next();
        // Now and then several blocks, for the threads to share.
        const std::int64_t rows =
            size_byte >= 250 ? (size_byte - 249) * (BLOCK_ROWS / 2) + 7 : size_byte % 40;
        const std::int64_t offset = input.next() % 9;
        make_strings(fields[i], layout, offset, rows, pool, input);
        const ArrowArray *given = &fields[i].array;
        if (in_struct) {
            MadeArray &outer = structs[i];
            const std::int64_t outer_offset = input.next() % 4;
            outer.array.offset = outer_offset;
            outer.array.length = rows + 2 - input.next() % 5; // shorter, or longer than its field
            if (outer.array.length < 0) {
                outer.array.length = 0;
            }
            outer.array.release = release_nothing;
            if (input.next() & 1) {
                fill_bits(outer.validity, outer_offset + outer.array.length, input);
                outer.array.null_count = -1;
            }
            outer.buffers = {outer.validity.empty() ? nullptr : outer.validity.data()};
            outer.array.n_buffers = 1;
            outer.array.buffers = outer.buffers.data();
            outer.child = &fields[i].array;
            outer.array.n_children = 1;
            outer.array.children = &outer.child;
            given = &outer.array;
        }
        if (read_chunk(type, *given, chunks[i]) != nullptr) {
            return 0; // refused before any row is read
        }
        FUZZ_CHECK(chunks[i].layout == layout, "a chunk of the column's layout");
    }

    const bool wide = layout == StringLayout::offsets64;
    JobOutcome one_outcome;
    JobOutcome many_outcome;
    AnswerColumn *one = answer_chunks(query, switches, layout, chunks.data(), chunk_count, wide,
                                      1, InterruptCheck{}, one_outcome);
    AnswerColumn *many = answer_chunks(query, switches, layout, chunks.data(), chunk_count, wide,
                                       threads, InterruptCheck{}, many_outcome);
    FUZZ_CHECK((one == nullptr) == (many == nullptr), "one thread fails where several do");
    if (one == nullptr) {
        FUZZ_CHECK(one_outcome.failure == JobFailure::malformed_row ||
                       one_outcome.failure == JobFailure::not_utf8,
                   "only a row fails");
        FUZZ_CHECK(one_outcome.failure == many_outcome.failure &&
                       one_outcome.row == many_outcome.row,
                   "the same row fails for the same reason on any number of threads");
        return 0;
    }
    FUZZ_CHECK(one->type == answer_type(query) && one->chunk_count == chunk_count &&
                   one->wide == many->wide,
               "a column of the query's type with a chunk per input chunk");
    for (unsigned i = 0; i < chunk_count; ++i) {
        const AnswerChunk &answers = one->chunks[i];
        FUZZ_CHECK(answers.length == chunks[i].length, "an answer per row");
        for (std::int64_t row = 0; row < answers.length; ++row) {
            if (row_is_null(chunks[i], row) || layout == StringLayout::nulls) {
                FUZZ_CHECK(!bit_set(answers.validity, row), "a null row has a null answer");
            }
        }
        check_same_chunk(one->type, one->wide, answers, many->chunks[i]);
    }
    if (one->type == AnswerType::text) {
        check_past_limit(query, switches, layout, chunks, wide, threads, *one);
        check_views(query, switches, layout, chunks, wide, threads, *one);
    }
    release(one);
    release(many);
    return 0;
}
