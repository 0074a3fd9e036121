// prepare_domain: one trailing dot dropped, the text lowered, empty labels
// rejected, labels counted.
//
// The lowering is Unicode's full toLowercase with no language rules: ASCII by
// arithmetic, everything else through the generated case tables, and the
// capital sigma by the Final_Sigma context of the whole text. Bytes that are
// not well-formed UTF-8 are copied one at a time and count as neither Cased
// nor Case_Ignorable, so any input is safe.
#include "lookup/prepare.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lookup/cpu_path.h"
#include "lookup/unicode_case.h"
#include "lookup/utf8.h"

namespace domainsuffix {
namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr std::string_view SMALL_SIGMA = "\xcf\x83";       // U+03C3
constexpr std::string_view SMALL_FINAL_SIGMA = "\xcf\x82"; // U+03C2

// ---- ASCII ------------------------------------------------------------------

constexpr unsigned char lower_ascii(unsigned char byte) noexcept
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 0x20) : byte;
}

// ---- UTF-8 -------------------------------------------------------------------

// `cp` must be a scalar value; returns the number of bytes written.
std::size_t encode_utf8(char32_t cp, char *out) noexcept
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// ---- the lowered text ----------------------------------------------------------

// The lowered text while it is written: in the record's inline bytes, or on
// the heap, owned here until the record takes it.
//
// Invariant: capacity - size >= the source bytes not yet lowered, so only a
// unit whose lowering is longer than itself can need more room.
struct LoweredBuffer {
    char *bytes;
    std::size_t capacity;
    std::size_t size = 0;
    char *heap = nullptr;

    LoweredBuffer(char *inline_bytes, std::size_t inline_capacity) noexcept
        : bytes(inline_bytes), capacity(inline_capacity)
    {
    }
    LoweredBuffer(const LoweredBuffer &) = delete;
    LoweredBuffer &operator=(const LoweredBuffer &) = delete;
    ~LoweredBuffer()
    {
        if (heap != nullptr) {
            std::free(heap);
        }
    }

    char *take_heap() noexcept
    {
        char *taken = heap;
        heap = nullptr;
        return taken;
    }
};

bool allocate(LoweredBuffer &buffer, std::size_t capacity) noexcept
{
    char *grown = static_cast<char *>(buffer.heap == nullptr ? std::malloc(capacity)
                                                             : std::realloc(buffer.heap, capacity));
    if (grown == nullptr) {
        return false; // the old heap, if any, is still owned and freed with the buffer
    }
    if (buffer.heap == nullptr && buffer.size != 0) {
        std::memcpy(grown, buffer.bytes, buffer.size);
    }
    buffer.heap = grown;
    buffer.bytes = grown;
    buffer.capacity = capacity;
    return true;
}

// Room for `extra` more bytes than the buffer has. Grows by half at least, so
// lengthening mappings cost amortised constant time.
bool grow(LoweredBuffer &buffer, std::size_t extra) noexcept
{
    if (buffer.capacity > SIZE_MAX - extra) {
        return false;
    }
    const std::size_t required = buffer.capacity + extra;
    const std::size_t half = buffer.capacity / 2;
    const std::size_t grown =
        buffer.capacity <= SIZE_MAX - half ? buffer.capacity + half : SIZE_MAX;
    return allocate(buffer, required > grown ? required : grown);
}

// Appends the lowering of one unit; `still_to_lower` counts the source bytes
// after that unit.
inline bool append(LoweredBuffer &buffer, std::string_view piece,
                   std::size_t still_to_lower) noexcept
{
    const std::size_t room = buffer.capacity - buffer.size - still_to_lower;
    if (piece.size() > room && !grow(buffer, piece.size() - room)) {
        return false;
    }
    // Pieces are a few bytes long: a loop beats a call to memcpy.
    char *out = buffer.bytes + buffer.size;
    for (char byte : piece) {
        *out++ = byte;
    }
    buffer.size += piece.size();
    return true;
}

// ---- lowering past the ASCII run ---------------------------------------------------

// Look-ahead of Final_Sigma: whether the first unit from `at` on that is not
// Case_Ignorable is Cased. Each scan stops at the next sigma at the latest (a
// sigma is Cased, not Case_Ignorable), so the scans of a text never overlap.
bool cased_ahead(const CaseTables &tables, const unsigned char *source, std::size_t at,
                 std::size_t size) noexcept
{
    while (at < size) {
        const TextUnit unit = decode_unit(source + at, size - at);
        if (!unit.well_formed) {
            return false;
        }
        const CaseRecord record = find_case_record(tables, unit.cp);
        if ((record.flags & CASE_IGNORABLE) == 0) {
            return (record.flags & CASED) != 0;
        }
        at += unit.length;
    }
    return false;
}

// Lowers source[from, size) character by character, after the ASCII run
// source[0, from) that the buffer already holds. `well_formed` is cleared at
// the first byte that does not begin a well-formed character, `same_offsets`
// at the first character whose lowering has another length: until then every
// byte, and so every dot, stands where it stood in the source.
bool lower_from(const unsigned char *source, std::size_t from, std::size_t size,
                LoweredBuffer &buffer, bool &well_formed, bool &same_offsets) noexcept
{
    const CaseTables tables = builtin_case_tables();
    // Look-back of Final_Sigma, carried along: whether the last unit so far
    // that is not Case_Ignorable is Cased. Seeded from the ASCII run.
    bool cased_behind = false;
    for (std::size_t back = from; back > 0; --back) {
        const std::uint8_t flags = ascii_case_flags(source[back - 1]);
        if ((flags & CASE_IGNORABLE) == 0) {
            cased_behind = (flags & CASED) != 0;
            break;
        }
    }
    std::size_t at = from;
    while (at < size) {
        if (source[at] < 0x80) {
            // A run of ASCII keeps its length, so the room is there; the
            // look-back needs only its last byte that is not Case_Ignorable.
            const std::size_t run = at;
            do {
                buffer.bytes[buffer.size++] = static_cast<char>(lower_ascii(source[at]));
                ++at;
            } while (at < size && source[at] < 0x80);
            for (std::size_t back = at; back > run; --back) {
                const std::uint8_t flags = ascii_case_flags(source[back - 1]);
                if ((flags & CASE_IGNORABLE) == 0) {
                    cased_behind = (flags & CASED) != 0;
                    break;
                }
            }
            continue;
        }
        const TextUnit unit = decode_unit(source + at, size - at);
        const std::size_t next = at + unit.length;
        if (!unit.well_formed) {
            well_formed = false;
            if (!append(buffer, {reinterpret_cast<const char *>(source + at), 1}, size - next)) {
                return false;
            }
            cased_behind = false;
            at = next;
            continue;
        }
        const CaseRecord record = find_case_record(tables, unit.cp);
        if (record.lower_delta == 0 && record.special_length == 0 && unit.cp != CAPITAL_SIGMA) {
            // Lowers to itself, the usual case past ASCII: its own bytes, for
            // which the room is there.
            // Two to four bytes, written out: a loop over them costs more than
            // the lookup did.
            char *const out = buffer.bytes + buffer.size;
            out[0] = static_cast<char>(source[at]);
            out[1] = static_cast<char>(source[at + 1]);
            if (unit.length > 2) {
                out[2] = static_cast<char>(source[at + 2]);
                if (unit.length > 3) {
                    out[3] = static_cast<char>(source[at + 3]);
                }
            }
            buffer.size += unit.length;
            if ((record.flags & CASE_IGNORABLE) == 0) {
                cased_behind = (record.flags & CASED) != 0;
            }
            at = next;
            continue;
        }
        char encoded[4];
        std::string_view piece = special_lowering(tables, record);
        if (unit.cp == CAPITAL_SIGMA) {
            const bool final_sigma = cased_behind && !cased_ahead(tables, source, next, size);
            piece = final_sigma ? SMALL_FINAL_SIGMA : SMALL_SIGMA;
        } else if (piece.empty()) {
            piece = {encoded, encode_utf8(simple_lowering(unit.cp, record), encoded)};
        }
        if (!append(buffer, piece, size - next)) {
            return false;
        }
        same_offsets = same_offsets && piece.size() == unit.length;
        if ((record.flags & CASE_IGNORABLE) == 0) {
            cased_behind = (record.flags & CASED) != 0;
        }
        at = next;
    }
    return true;
}

// Adds the dots of text[from, size) to `dots`; false when two stand in a
// row. text[from] must not be a dot. A dot byte is never part of a
// multi-byte sequence, so no decoding is needed.
bool count_dots(const char *text, std::size_t from, std::size_t size, std::size_t &dots) noexcept
{
    const char *const end = text + size;
    const char *label = text + from;
    for (;;) {
        const auto *dot = static_cast<const char *>(
            std::memchr(label, '.', static_cast<std::size_t>(end - label)));
        if (dot == nullptr) {
            return true;
        }
        if (dot == label) {
            return false;
        }
        ++dots;
        label = dot + 1;
    }
}

} // namespace

PreparedDomain::~PreparedDomain()
{
    release();
}

void PreparedDomain::release() noexcept
{
    if (heap_ != nullptr) {
        std::free(heap_);
        heap_ = nullptr;
    }
    lowered_data_ = nullptr;
    lowered_size_ = 0;
    verbatim_ = {};
    label_count_ = 0;
    ascii_ = false;
    well_formed_ = false;
    has_dot_bits_ = false;
    dot_bits_ = 0;
}

// A text too long for one scan. Kept out of line so the short road stays small.
[[gnu::noinline]] Preparation prepare_general(std::string_view text, PreparedDomain &out) noexcept
{
    const auto *source = reinterpret_cast<const unsigned char *>(text.data());
    char *const inline_text = out.inline_bytes_ + PreparedDomain::WORD_BEFORE;
    // Room for as many bytes as the text has; only lengthening mappings grow it.
    LoweredBuffer buffer(inline_text, PreparedDomain::INLINE_CAPACITY);
    if (text.size() > PreparedDomain::INLINE_CAPACITY && !allocate(buffer, text.size())) {
        return Preparation::out_of_memory;
    }
    const AsciiRun run =
        lower_ascii_run(source, text.size(), reinterpret_cast<unsigned char *>(buffer.bytes));
    std::size_t dots = run.dots;
    if (run.adjacent_dots) {
        return Preparation::invalid;
    }
    buffer.size = run.length;
    bool well_formed = true;
    if (run.length < text.size()) {
        // The run ends before a byte of 0x80 or more, which is no dot.
        if (!count_dots(text.data(), run.length, text.size(), dots)) {
            return Preparation::invalid;
        }
        bool same_offsets = true; // unused: the text is too long for dot bits
        if (!lower_from(source, run.length, text.size(), buffer, well_formed, same_offsets)) {
            return Preparation::out_of_memory;
        }
    }
    out.heap_ = buffer.take_heap();
    out.lowered_data_ = buffer.bytes;
    out.lowered_size_ = buffer.size;
    out.verbatim_ = text;
    out.label_count_ = dots + 1;
    out.ascii_ = run.length == text.size();
    out.well_formed_ = well_formed;
    return Preparation::ready;
}

// A short text with a byte of 0x80 or more, after its scan: every dot is
// found (a dot is never part of a longer character) and the ASCII run before
// the first such byte is lowered already. The rest goes through the tables.
[[gnu::noinline]] Preparation prepare_short_unicode(std::string_view text, PreparedDomain &out,
                                                    const ShortScan &scan) noexcept
{
    if ((scan.dots & scan.dots >> 1) != 0) {
        return Preparation::invalid;
    }
    const auto *source = reinterpret_cast<const unsigned char *>(text.data());
    LoweredBuffer buffer(out.inline_bytes_ + PreparedDomain::WORD_BEFORE,
                         PreparedDomain::INLINE_CAPACITY);
    buffer.size = static_cast<std::size_t>(std::countr_zero(scan.high));
    bool well_formed = true;
    bool same_offsets = true;
    if (!lower_from(source, buffer.size, text.size(), buffer, well_formed, same_offsets)) {
        return Preparation::out_of_memory;
    }
    out.heap_ = buffer.take_heap();
    out.lowered_data_ = buffer.bytes;
    out.lowered_size_ = buffer.size;
    out.verbatim_ = text;
    out.label_count_ = std::size_t{scan.dot_count} + 1;
    out.ascii_ = false;
    out.well_formed_ = well_formed;
    // The scan's dots hold for the lowered text while every character kept
    // its length, as nearly every one does; otherwise the text is walked.
    if (same_offsets && out.heap_ == nullptr) {
        out.has_dot_bits_ = true;
        out.dot_bits_ = scan.dots;
    }
    return Preparation::ready;
}

Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept
{
    out.release();
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    // Empty labels are judged on the caller's text: lowering maps a dot to
    // itself and every other character to a non-empty text without dots, so
    // the labels of both texts are empty alike and the dots are the same.
    if (text.empty() || text.front() == '.' || text.back() == '.') {
        return Preparation::invalid;
    }
    std::memset(out.inline_bytes_, 0, PreparedDomain::WORD_BEFORE);
    if (text.size() > SHORT_TEXT) {
        return prepare_general(text, out);
    }
    char *const inline_text = out.inline_bytes_ + PreparedDomain::WORD_BEFORE;
    const ShortScan scan = scan_short(reinterpret_cast<const unsigned char *>(text.data()),
                                      text.size(), reinterpret_cast<unsigned char *>(inline_text));
    if (!scan.ascii) {
        return prepare_short_unicode(text, out, scan);
    }
    if ((scan.dots & scan.dots >> 1) != 0) {
        return Preparation::invalid;
    }
    out.lowered_data_ = inline_text;
    out.lowered_size_ = text.size();
    out.verbatim_ = text;
    out.label_count_ = std::size_t{scan.dot_count} + 1;
    out.ascii_ = true;
    out.well_formed_ = true;
    out.has_dot_bits_ = true;
    out.dot_bits_ = scan.dots;
    return Preparation::ready;
}

} // namespace domainsuffix
