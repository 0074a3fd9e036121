/*
 * Holds columns of answers as reference-counted chunks of buffers and exports them through the
 * Arrow C data interface without copying the data. A column is created with buffers sized for its
 * rows, filled by the caller, then passed once through finish_answer_column, which settles offset
 * width and views before anything is exported. Text columns can gain views later through
 * add_views. Exported arrays and streams hold references to the column, so its buffers last until
 * the final release. Large freed buffers go to a small process-wide store that later allocations
 * try first.
 */
#include "columns/answer_column.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace domainsuffix {

namespace {

// The rounding masks below rely on this being a power of two.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Output buffers of megabytes are written once, front to back, often by
// several threads at once: huge pages spare them a fault per 4 KiB. A hint
// only; where the kernel declines, nothing changes.
void prefer_huge_pages(void *memory, std::size_t size) noexcept
{
    // From 4 MiB on, a buffer contains at least one whole aligned huge page wherever it starts.
    if (size < 2 * HUGE_PAGE) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    // Rounds inwards, so the advice covers whole huge pages inside the buffer and leaves its
    // neighbours alone. A 5 MiB buffer starting at 1 MiB gives first at 2 MiB and last at 6 MiB,
    // so 4 MiB are advised.
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    if (last > first) {
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    }
}

// Big buffers of released columns, kept for the next call: malloc maps
// buffers of megabytes afresh, and the kernel zeroes every page of them on
// its first write (about 1 ns a row of answers). Bounded in count and bytes;
// a buffer past the bound is freed as before. The flag that guards them is
// only ever tried (an atomic, not a mutex, whose trylock would bind the module
// to glibc 2.34), so a child forked while another thread held it frees
// instead of waiting.
constexpr std::size_t SPARE_LEAST = std::size_t{1} << 20;
// Bounds both the sum of the kept buffers and, in the range tests, a single one.
constexpr std::size_t SPARE_BYTES = std::size_t{64} << 20;
constexpr std::size_t SPARE_COUNT = 8;

struct SpareBuffer {
    void *data;
    std::size_t capacity;
};

struct SpareBuffers {
    std::atomic<bool> busy{false};
    // The first count entries are owned by the store, in no particular order, and bytes is the sum
    // of their capacities. All three are touched only while busy is held.
    SpareBuffer kept[SPARE_COUNT] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

SpareBuffers spares;

// exchange returns the old value, so false means the flag was free and is now ours. Acquire pairs
// with the release in let_spares_go, making the previous holder's changes visible. A caller that
// fails falls back to malloc or free.
bool try_spares() noexcept
{
    return !spares.busy.exchange(true, std::memory_order_acquire);
}

// For the holder alone: a caller whose try_spares failed must not clear the flag.
void let_spares_go() noexcept
{
    spares.busy.store(false, std::memory_order_release);
}

// A kept buffer of at least `wanted` bytes and at most twice that (the
// smallest such), or null.
SpareBuffer take_spare(std::size_t wanted) noexcept
{
    SpareBuffer taken{nullptr, 0};
    // The size tests come before the flag, so small requests never contend for it.
    if (wanted < SPARE_LEAST || wanted > SPARE_BYTES || !try_spares()) {
        return taken;
    }
    // An index equal to count stands for no match so far.
    std::size_t best = spares.count;
    for (std::size_t i = 0; i < spares.count; ++i) {
        const std::size_t capacity = spares.kept[i].capacity;
        // Limits waste to about half the buffer: for 3 MiB wanted, a kept 6 MiB buffer qualifies
        // but an 8 MiB one does not.
        if (capacity >= wanted && capacity / 2 <= wanted &&
            (best == spares.count || capacity < spares.kept[best].capacity)) {
            best = i;
        }
    }
    if (best < spares.count) {
        taken = spares.kept[best];
        // The last entry fills the gap, which keeps the kept entries contiguous.
        spares.kept[best] = spares.kept[--spares.count];
        spares.bytes -= taken.capacity;
    }
    let_spares_go();
    return taken;
}

// True means the store now owns the buffer; on false the caller still does and has to free it.
bool keep_spare(void *data, std::size_t capacity) noexcept
{
    if (capacity < SPARE_LEAST || capacity > SPARE_BYTES || !try_spares()) {
        return false;
    }
    // The subtraction cannot wrap, since bytes stays within SPARE_BYTES. With 40 MiB kept, another
    // 24 MiB fits and 25 MiB does not.
    const bool kept = spares.count < SPARE_COUNT && capacity <= SPARE_BYTES - spares.bytes;
    if (kept) {
        spares.kept[spares.count++] = SpareBuffer{data, capacity};
        spares.bytes += capacity;
    }
    let_spares_go();
    return kept;
}

// At least `wanted` bytes, their count in `capacity`; null when memory is short.
void *allocate_buffer(std::size_t wanted, std::size_t &capacity) noexcept
{
    // A spare can be larger than wanted, so callers must store the capacity they get back, which
    // decides how the buffer is later kept. Its old contents are not cleared.
    const SpareBuffer spare = take_spare(wanted);
    if (spare.data != nullptr) {
        capacity = spare.capacity;
        return spare.data;
    }
    void *data = std::malloc(wanted);
    if (data != nullptr) {
        prefer_huge_pages(data, wanted);
        capacity = wanted;
    }
    return data;
}

// Accepts null. The capacity must be the buffer's real one, because a later take_spare relies on
// it.
void free_buffer(void *data, std::size_t capacity) noexcept
{
    if (data != nullptr && !keep_spare(data, capacity)) {
        std::free(data);
    }
}

} // namespace

// Grows by doubling from at least 4096: with a capacity of 4096, a request for 10000 ends at
// 16384. On failure it returns false and leaves existing data and capacity as they were; size is
// not changed.
bool Bytes::reserve(std::size_t wanted) noexcept
{
    if (wanted <= capacity) {
        return true;
    }
    std::size_t grown = capacity < 4096 ? 4096 : capacity;
    while (grown < wanted) {
        // Without this test the doubling could wrap around and the loop might never reach wanted.
        if (grown > std::numeric_limits<std::size_t>::max() / 2) {
            return false;
        }
        grown *= 2;
    }
    // Only a first allocation can use a spare. Later growth needs realloc, which carries the bytes
    // already written.
    if (data == nullptr) {
        std::size_t got = 0;
        data = static_cast<char *>(allocate_buffer(grown, got));
        capacity = data != nullptr ? got : 0;
        return data != nullptr;
    }
    // realloc leaves the old block intact when it fails, so its result is checked before data is
    // overwritten.
    void *moved = std::realloc(data, grown);
    if (moved == nullptr) {
        return false;
    }
    data = static_cast<char *>(moved);
    capacity = grown;
    prefer_huge_pages(data, capacity);
    return true;
}

// A failed shrink is harmless, as the old block and capacity stay valid. Size zero is left alone
// because realloc to zero bytes may free the block and return null.
void Bytes::shrink() noexcept
{
    // Room never written is no resident memory; a big buffer keeps it, so
    // that the next column's can be this one.
    if (size == 0 || size == capacity || capacity >= SPARE_LEAST) {
        return;
    }
    if (void *moved = std::realloc(data, size)) {
        data = static_cast<char *>(moved);
        capacity = size;
    }
}

// The reset leaves data null, so freeing again does nothing.
void Bytes::free() noexcept
{
    free_buffer(data, capacity);
    *this = Bytes{};
}

namespace {

// Works on half-allocated chunks too: their unset pointers are null from calloc, and free_buffer
// skips null. The pointers are not reset, so the chunk must not be used afterwards.
void free_chunk(AnswerChunk &chunk) noexcept
{
    free_buffer(chunk.views, chunk.views_capacity);
    free_buffer(chunk.validity, chunk.validity_capacity);
    free_buffer(chunk.values, chunk.values_capacity);
    free_buffer(chunk.offsets, chunk.offsets_capacity);
    chunk.text.free();
    chunk.part_offsets.free();
}

// A bitmap of `rows` bits whose words the blocks write whole; only the byte
// past the last word's may stay unwritten.
std::uint8_t *allocate_bitmap(std::size_t rows, std::size_t &capacity) noexcept
{
    // The added byte means zero rows still get a real buffer. For 64 rows this is 9 bytes: 8 of
    // bits and one past them.
    const std::size_t bytes = rows / 8 + 1;
    auto *bits = static_cast<std::uint8_t *>(allocate_buffer(bytes, capacity));
    if (bits != nullptr) {
        // Memory from malloc or the spares holds arbitrary bytes, so the last one is cleared here.
        bits[bytes - 1] = 0;
    }
    return bits;
}

// The extra entry keeps the request above zero for a chunk with no rows, where malloc could return
// null and look like a failure.
bool allocate_views(AnswerChunk &chunk) noexcept
{
    const std::size_t bytes = (static_cast<std::size_t>(chunk.length) + 1) * sizeof(BinaryView);
    chunk.views = static_cast<BinaryView *>(allocate_buffer(bytes, chunk.views_capacity));
    return chunk.views != nullptr;
}

// On false, the buffers obtained so far stay in the chunk, and new_answer_column's call to release
// frees them.
bool allocate_chunk(AnswerType type, std::int64_t length, bool views, AnswerChunk &chunk) noexcept
{
    chunk.length = length;
    const auto rows = static_cast<std::size_t>(length);
    chunk.validity = allocate_bitmap(rows, chunk.validity_capacity);
    if (chunk.validity == nullptr) {
        return false;
    }
    if (type == AnswerType::boolean) {
        chunk.values = allocate_bitmap(rows, chunk.values_capacity);
        return chunk.values != nullptr;
    }
    if (type == AnswerType::text && views) {
        // Text exported as views has no offsets.
        return allocate_views(chunk);
    }
    // One entry more than rows, since row i spans offsets[i] to offsets[i + 1]. The room is for
    // 64-bit entries even if they end up as 32-bit ones.
    chunk.offsets = static_cast<std::int64_t *>(
        allocate_buffer((rows + 1) * sizeof(std::int64_t), chunk.offsets_capacity));
    if (chunk.offsets == nullptr) {
        return false;
    }
    std::memset(chunk.offsets, 0, sizeof(std::int64_t)); // entry 0 in either width
    if (type == AnswerType::parts) {
        // The list of part boundaries starts with 0, so n parts end up with n + 1 entries.
        const std::int64_t start = 0;
        return chunk.part_offsets.append(&start, sizeof start);
    }
    return true;
}

// int64 entries rewritten as int32 in place, front to back: entry i is
// written to bytes [4i, 4i + 4), which entries up to i have already left.
void narrow_offsets(char *entries, std::size_t count) noexcept
{
    // The direction matters: entry 1 is read from bytes 8 to 15 and written to 4 to 7, after entry
    // 0 was read. Running from the back would overwrite entries not yet read.
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t wide;
        // memcpy avoids accessing the same bytes through pointers of two different types.
        std::memcpy(&wide, entries + 8 * i, 8);
        const auto narrow = static_cast<std::int32_t>(wide);
        std::memcpy(entries + 4 * i, &narrow, 4);
    }
}

// A row's offsets count parts and a part's offsets count text bytes, so the two totals bound every
// entry of both buffers.
bool parts_fit_int32(const AnswerChunk &chunk) noexcept
{
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int32_t>::max();
    return chunk.part_count <= LIMIT && static_cast<std::int64_t>(chunk.text.size) <= LIMIT;
}

// Arrow's format strings for strings with 64-bit and with 32-bit offsets.
const char *text_format(bool wide) noexcept
{
    return wide ? "U" : "u";
}

// ---- schema ---------------------------------------------------------------------

struct SchemaHolder {
    // The child lives in the same allocation as the pointer array that names it, so one free
    // releases both.
    ArrowSchema item;
    ArrowSchema *children[1];
};

void release_item_schema(ArrowSchema *schema) noexcept
{
    schema->release = nullptr; // its strings are constants; its holder is the parent's
}

// The child's release is null for text and boolean columns, whose holder stays zeroed there, and
// once a consumer has taken or released the child.
void release_schema(ArrowSchema *schema) noexcept
{
    auto *holder = static_cast<SchemaHolder *>(schema->private_data);
    if (holder->item.release != nullptr) {
        holder->item.release(&holder->item);
    }
    std::free(holder);
    schema->release = nullptr;
}

// ---- arrays ---------------------------------------------------------------------

struct ArrayHolder {
    AnswerColumn *column;
    // Four entries are for text with views: validity, views, text and the text's size. The other
    // layouts use fewer.
    const void *buffers[4];
    ArrowArray parts;
    ArrowArray *children[1];
    const void *part_buffers[3];
};

void release_parts_array(ArrowArray *array) noexcept
{
    release(static_cast<AnswerColumn *>(array->private_data));
    array->release = nullptr;
}

void release_array(ArrowArray *array) noexcept
{
    auto *holder = static_cast<ArrayHolder *>(array->private_data);
    // Null unless the column is of parts, because export_chunk zeroes the holder.
    if (holder->parts.release != nullptr) {
        holder->parts.release(&holder->parts);
    }
    release(holder->column);
    std::free(holder);
    array->release = nullptr;
}

// ---- streams --------------------------------------------------------------------

struct StreamHolder {
    // An owned reference, dropped by release_stream.
    AnswerColumn *column;
    std::int64_t next;
};

int stream_schema(ArrowArrayStream *stream, ArrowSchema *out) noexcept
{
    auto *holder = static_cast<StreamHolder *>(stream->private_data);
    return export_schema(*holder->column, *out) ? 0 : ENOMEM;
}

// next moves on only after a successful export, so a call that ran out of memory can be repeated
// for the same chunk.
int stream_next(ArrowArrayStream *stream, ArrowArray *out) noexcept
{
    auto *holder = static_cast<StreamHolder *>(stream->private_data);
    if (holder->next >= holder->column->chunk_count) {
        std::memset(out, 0, sizeof *out); // the end: an array with no release
        return 0;
    }
    if (!export_chunk(*holder->column, holder->next, *out)) {
        return ENOMEM;
    }
    ++holder->next;
    return 0;
}

// One constant is enough, since ENOMEM is the only error the callbacks above return.
const char *stream_error(ArrowArrayStream *) noexcept
{
    return "out of memory";
}

// Arrays already handed out keep their own references to the column, so the stream may be released
// before them.
void release_stream(ArrowArrayStream *stream) noexcept
{
    auto *holder = static_cast<StreamHolder *>(stream->private_data);
    release(holder->column);
    std::free(holder);
    stream->release = nullptr;
}

} // namespace

// The caller owns one reference to the result and gives it up with release. Null means memory ran
// out, with everything allocated so far already freed.
AnswerColumn *new_answer_column(AnswerType type, const std::int64_t *lengths,
                                std::int64_t chunk_count, bool views) noexcept
{
    void *memory = std::malloc(sizeof(AnswerColumn));
    if (memory == nullptr) {
        return nullptr;
    }
    auto *column = new (memory) AnswerColumn{};
    column->type = type;
    // Zeroed memory gives each chunk null pointers, which free_chunk depends on. The extra entry
    // avoids a zero-sized request when there are no chunks.
    column->chunks = static_cast<AnswerChunk *>(
        std::calloc(static_cast<std::size_t>(chunk_count) + 1, sizeof(AnswerChunk)));
    if (column->chunks == nullptr) {
        release(column);
        return nullptr;
    }
    for (std::int64_t i = 0; i < chunk_count; ++i) {
        column->chunk_count = i + 1; // what release must free
        if (!allocate_chunk(type, lengths[i], views, column->chunks[i])) {
            release(column);
            return nullptr;
        }
    }
    return column;
}

// Relaxed order is enough because the caller already holds a reference, so the column cannot
// vanish meanwhile.
void retain(AnswerColumn *column) noexcept
{
    column->references.fetch_add(1, std::memory_order_relaxed);
}

void release(AnswerColumn *column) noexcept
{
    // fetch_sub returns the count before the decrement, so 1 marks the last owner. The
    // acquire-release order makes other threads' use of the column complete before the buffers are
    // freed.
    if (column->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    for (std::int64_t i = 0; i < column->chunk_count; ++i) {
        free_chunk(column->chunks[i]);
    }
    std::free(column->chunks);
    // The column was built by placement new in malloc'd memory, so it is destroyed and freed in
    // two steps.
    column->~AnswerColumn();
    std::free(column);
}

// Call once, after the answers are written and before any export: a second pass would narrow
// entries that are already 32-bit.
void finish_answer_column(AnswerColumn &column) noexcept
{
    if (column.type == AnswerType::boolean) {
        return;
    }
    // Views written with the answers: within 2 GiB a chunk, as 32-bit offsets are.
    column.views = column.type == AnswerType::text && !column.wide && column.chunk_count > 0 &&
                   column.chunks[0].views != nullptr;
    const bool parts = column.type == AnswerType::parts;
    // One chunk that does not fit makes the whole column wide, because all chunks share one
    // schema. Every chunk is therefore checked before any is narrowed.
    for (std::int64_t i = 0; i < column.chunk_count && parts && !column.wide; ++i) {
        column.wide = !parts_fit_int32(column.chunks[i]);
    }
    for (std::int64_t i = 0; i < column.chunk_count; ++i) {
        AnswerChunk &chunk = column.chunks[i];
        if (parts && !column.wide) {
            narrow_offsets(reinterpret_cast<char *>(chunk.offsets),
                           static_cast<std::size_t>(chunk.length) + 1);
            // The size is in bytes: three entries take 24 before narrowing and 12 after, hence the
            // halving below. It comes before shrink, which trims to the new size.
            narrow_offsets(chunk.part_offsets.data, chunk.part_offsets.size / 8);
            chunk.part_offsets.size /= 2;
        }
        chunk.text.shrink();
        chunk.part_offsets.shrink();
        // Kept as a 64-bit field because export_chunk hands out its address as the buffer of
        // variadic sizes.
        chunk.text_size = static_cast<std::int64_t>(chunk.text.size);
        if (!column.views) {
            free_buffer(chunk.views, chunk.views_capacity);
            // Without the null, free_chunk would later free the same buffer again.
            chunk.views = nullptr;
            chunk.views_capacity = 0;
        }
    }
}

std::int64_t total_length(const AnswerColumn &column) noexcept
{
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < column.chunk_count; ++i) {
        total += column.chunks[i].length;
    }
    return total;
}

namespace {

// The view of each row's text[start, end) in variadic buffer 0.
template <class Offset>
void fill_views(const Offset *offsets, const char *text, std::int64_t text_size,
                std::int64_t rows, BinaryView *views) noexcept
{
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t start = offsets[row];
        const std::int64_t length = offsets[row + 1] - start;
        char bytes[12] = {};
        // Where 12 bytes remain, a fixed-size copy is used even for shorter rows, so bytes may
        // include the next rows' text and length tells write_view what counts. With 20 bytes of
        // text, a row at 8 copies 12, while a 5-byte row at 15 copies just its 5.
        if (start + 12 <= text_size) {
            std::memcpy(bytes, text + start, 12);
        } else if (length > 0) {
            std::memcpy(bytes, text + start, static_cast<std::size_t>(length < 12 ? length : 12));
        }
        write_view(views[row], bytes, start, length);
    }
}

} // namespace

// True does not promise views: other column types, and text with a chunk above the 32-bit limit,
// keep their present form. False means memory ran out. A chunk should have no views yet, as
// allocate_views overwrites the pointer.
bool add_views(AnswerColumn &column) noexcept
{
    if (column.type != AnswerType::text) {
        return true;
    }
    // Every chunk is checked before any allocation, because the views flag covers the whole
    // column.
    for (std::int64_t i = 0; i < column.chunk_count; ++i) {
        if (static_cast<std::int64_t>(column.chunks[i].text.size) >
            std::numeric_limits<std::int32_t>::max()) {
            return true;
        }
    }
    for (std::int64_t i = 0; i < column.chunk_count; ++i) {
        AnswerChunk &chunk = column.chunks[i];
        if (!allocate_views(chunk)) {
            return false;
        }
        chunk.text_size = static_cast<std::int64_t>(chunk.text.size);
        // The offsets may already have been stored as 32-bit entries in the same buffer, so the
        // column's width chooses how to read them.
        if (column.wide) {
            fill_views(chunk.offsets, chunk.text.data, chunk.text_size, chunk.length, chunk.views);
        } else {
            fill_views(reinterpret_cast<const std::int32_t *>(chunk.offsets), chunk.text.data,
                       chunk.text_size, chunk.length, chunk.views);
        }
    }
    // Set once all chunks have views; until then exports keep using the offsets.
    column.views = true;
    return true;
}

// The holder is allocated first, so on failure out is left untouched.
bool export_schema(const AnswerColumn &column, ArrowSchema &out) noexcept
{
    auto *holder = static_cast<SchemaHolder *>(std::calloc(1, sizeof(SchemaHolder)));
    if (holder == nullptr) {
        return false;
    }
    out = ArrowSchema{};
    out.name = "";
    out.flags = ARROW_FLAG_NULLABLE;
    out.release = release_schema;
    out.private_data = holder;
    switch (column.type) {
    case AnswerType::text:
        // "vu" is Arrow's string view format; otherwise the offset width picks "U" or "u".
        out.format = column.views ? "vu" : text_format(column.wide);
        break;
    case AnswerType::boolean:
        out.format = "b";
        break;
    case AnswerType::parts:
        // Lists with 64-bit or 32-bit offsets. The item below takes the same width, since both
        // offset buffers are narrowed together.
        out.format = column.wide ? "+L" : "+l";
        holder->item = ArrowSchema{};
        holder->item.format = text_format(column.wide);
        holder->item.name = "item";
        holder->item.flags = ARROW_FLAG_NULLABLE; // none is null, but list<string> is the usual type
        holder->item.release = release_item_schema;
        holder->children[0] = &holder->item;
        out.n_children = 1;
        out.children = holder->children;
        break;
    }
    return true;
}

// Exports pointers into the column, so the column must be finished and index must lie below
// chunk_count.
bool export_chunk(AnswerColumn &column, std::int64_t index, ArrowArray &out) noexcept
{
    auto *holder = static_cast<ArrayHolder *>(std::calloc(1, sizeof(ArrayHolder)));
    if (holder == nullptr) {
        return false;
    }
    const AnswerChunk &chunk = column.chunks[index];
    // Taken after the holder exists, so a failed allocation has no reference to undo.
    retain(&column);
    holder->column = &column;
    out = ArrowArray{};
    out.length = chunk.length;
    out.null_count = chunk.null_count;
    out.buffers = holder->buffers;
    out.release = release_array;
    out.private_data = holder;
    holder->buffers[0] = chunk.validity;
    switch (column.type) {
    case AnswerType::text:
        // Never null, even when every answer is empty or null.
        holder->buffers[2] = chunk.text.data != nullptr ? chunk.text.data : "";
        if (column.views) {
            // Views, their one variadic buffer, and that buffer's size.
            out.n_buffers = 4;
            holder->buffers[1] = chunk.views;
            holder->buffers[3] = &chunk.text_size;
        } else {
            // The classic layout: validity, offsets, text.
            out.n_buffers = 3;
            holder->buffers[1] = chunk.offsets;
        }
        break;
    case AnswerType::boolean:
        out.n_buffers = 2;
        holder->buffers[1] = chunk.values;
        break;
    case AnswerType::parts:
        out.n_buffers = 2;
        holder->buffers[1] = chunk.offsets;
        // A second reference, for the child array: release_parts_array drops this one and
        // release_array the holder's.
        retain(&column);
        // A null validity buffer, together with the zero null_count below, tells Arrow that no
        // part is null.
        holder->part_buffers[0] = nullptr;
        holder->part_buffers[1] = chunk.part_offsets.data;
        holder->part_buffers[2] = chunk.text.data != nullptr ? chunk.text.data : "";
        holder->parts = ArrowArray{};
        holder->parts.length = chunk.part_count;
        holder->parts.n_buffers = 3;
        holder->parts.buffers = holder->part_buffers;
        holder->parts.release = release_parts_array;
        holder->parts.private_data = &column;
        holder->children[0] = &holder->parts;
        out.n_children = 1;
        out.children = holder->children;
        break;
    }
    return true;
}

bool export_stream(AnswerColumn &column, ArrowArrayStream &out) noexcept
{
    auto *holder = static_cast<StreamHolder *>(std::malloc(sizeof(StreamHolder)));
    if (holder == nullptr) {
        return false;
    }
    // The stream's own reference lets the caller release the column right after this. Each stream
    // counts its own position, so several can read one column independently.
    retain(&column);
    *holder = StreamHolder{&column, 0};
    out = ArrowArrayStream{};
    out.get_schema = stream_schema;
    out.get_next = stream_next;
    out.get_last_error = stream_error;
    out.release = release_stream;
    out.private_data = holder;
    return true;
}

} // namespace domainsuffix
