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
#include "lookup/lowered_buffer.h"
#include "lookup/unicode_case.h"
#include "lookup/utf8.h"

namespace domainsuffix {
namespace {

using lowering::append;
using lowering::allocate;
using lowering::encode_utf8;
using lowering::LoweredBuffer;

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr std::string_view SMALL_SIGMA = "\xcf\x83";       // U+03C3
constexpr std::string_view SMALL_FINAL_SIGMA = "\xcf\x82"; // U+03C2

// ---- ASCII ------------------------------------------------------------------

constexpr unsigned char lower_ascii(unsigned char byte) noexcept
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 0x20) : byte;
}

// ---- lowering past the ASCII run ---------------------------------------------------

// Look-back of Final_Sigma over ASCII: whether the last unit that is not
// Case_Ignorable is Cased, after source[begin, end) and with `behind` before it.
inline bool cased_after_ascii(const unsigned char *source, std::size_t begin, std::size_t end,
                              bool behind) noexcept
{
    for (std::size_t back = end; back > begin; --back) {
        const std::uint8_t flags = ascii_case_flags(source[back - 1]);
        if ((flags & CASE_IGNORABLE) == 0) {
            return (flags & CASED) != 0;
        }
    }
    return behind;
}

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

// A character past ASCII that lowers to itself: its length and copy class.
// Anything else, ill-formed bytes included, is {0, COPY_NOT} and is decoded.
struct CopyUnit {
    std::size_t length;
    unsigned copy;
};

// `word` holds a unit's first three bytes, the first lowest; bytes past the
// text are zero, which no sequence accepts as a continuation.
inline CopyUnit copy_unit(std::uint32_t word) noexcept
{
    // 110xxxxx 10xxxxxx; the overlong leads C0 and C1 decode below U+0080,
    // which is COPY_NOT.
    if ((word & 0xC0E0) == 0x80C0) {
        const char32_t cp = (word & 0x1F) << 6 | (word >> 8 & 0x3F);
        return {2, copy_class(BUILTIN_COPY_CLASSES, cp)};
    }
    // 1110xxxx 10xxxxxx 10xxxxxx; overlong forms decode below U+0800 and are
    // left to the decoder, surrogates are COPY_NOT in the classes.
    if ((word & 0xC0C0F0) == 0x8080E0) {
        const char32_t cp = (word & 0x0F) << 12 | (word >> 2 & 0xFC0) | (word >> 16 & 0x3F);
        if (cp >= 0x800) {
            return {3, copy_class(BUILTIN_COPY_CLASSES, cp)};
        }
    }
    return {0, COPY_NOT};
}

// The first three bytes from `at` of a text of `size` bytes, zero past it.
inline std::uint32_t unit_word(const unsigned char *text, std::size_t at, std::size_t size) noexcept
{
    const std::size_t left = size - at;
    std::uint32_t word = text[at];
    if (left >= 2) {
        word |= std::uint32_t{text[at + 1]} << 8;
    }
    if (left >= 3) {
        word |= std::uint32_t{text[at + 2]} << 16;
    }
    return word;
}

// The lowering of one unit that is no copy: the byte itself when ill-formed,
// else by the tables, the capital sigma by its context.
struct LoweredUnit {
    std::string_view piece;
    std::size_t length; // in the source
    bool well_formed;
    std::uint8_t flags; // CASED / CASE_IGNORABLE; 0 when ill-formed
};

LoweredUnit lower_unit(const CaseTables &tables, const unsigned char *source, std::size_t at,
                       std::size_t size, bool cased_behind, char (&encoded)[4]) noexcept
{
    const TextUnit unit = decode_unit(source + at, size - at);
    if (!unit.well_formed) {
        return {{reinterpret_cast<const char *>(source + at), 1}, 1, false, 0};
    }
    const CaseRecord record = find_case_record(tables, unit.cp);
    std::string_view piece = special_lowering(tables, record);
    if (unit.cp == CAPITAL_SIGMA) {
        const bool final_sigma =
            cased_behind && !cased_ahead(tables, source, at + unit.length, size);
        piece = final_sigma ? SMALL_FINAL_SIGMA : SMALL_SIGMA;
    } else if (piece.empty()) {
        piece = {encoded, encode_utf8(simple_lowering(unit.cp, record), encoded)};
    }
    return {piece, unit.length, true, record.flags};
}

// The look-back after a unit with these flags.
constexpr bool cased_after(std::uint8_t flags, bool behind) noexcept
{
    return (flags & CASE_IGNORABLE) != 0 ? behind : (flags & CASED) != 0;
}

// Lowers source[from, size) unit by unit into the buffer, which holds the
// lowering of source[0, from); `cased_behind` is the look-back there.
// `well_formed` is cleared at the first byte that does not begin a
// well-formed character, `same_offsets` at the first character whose
// lowering has another length: until then every byte, and so every dot,
// stands where it stood in the source.
bool lower_from(const unsigned char *source, std::size_t from, std::size_t size,
                LoweredBuffer &buffer, bool cased_behind, bool &well_formed,
                bool &same_offsets) noexcept
{
    const CaseTables tables = builtin_case_tables();
    std::size_t at = from;
    while (at < size) {
        // Runs of ASCII and of characters that lower to themselves keep their
        // length, so the room is there.
        if (source[at] < 0x80) {
            const std::size_t run = at;
            do {
                buffer.bytes[buffer.size++] = static_cast<char>(lower_ascii(source[at]));
                ++at;
            } while (at < size && source[at] < 0x80);
            cased_behind = cased_after_ascii(source, run, at, cased_behind);
            continue;
        }
        CopyUnit copy = copy_unit(unit_word(source, at, size));
        if (copy.copy != COPY_NOT) {
            const std::size_t run = at;
            do {
                cased_behind = copy.copy >= COPY_UNCASED ? (copy.copy & 1) != 0 : cased_behind;
                at += copy.length;
            } while (at < size && source[at] >= 0x80 &&
                     (copy = copy_unit(unit_word(source, at, size))).copy != COPY_NOT);
            std::memcpy(buffer.bytes + buffer.size, source + run, at - run);
            buffer.size += at - run;
            continue;
        }
        char encoded[4];
        const LoweredUnit unit = lower_unit(tables, source, at, size, cased_behind, encoded);
        at += unit.length;
        if (!append(buffer, unit.piece, size - at)) {
            return false;
        }
        well_formed = well_formed && unit.well_formed;
        same_offsets = same_offsets && unit.piece.size() == unit.length;
        cased_behind = cased_after(unit.flags, cased_behind);
    }
    return true;
}

// One unit of an in-place lowering that is no copy: lowered in place when
// its lowering keeps its length, else the rest of the text is handed to
// lower_from. Out of line, so that the loop of copies keeps its registers.
struct InPlaceStep {
    std::size_t after; // the end of the unit; 0 once the rest is lowered
    bool cased_behind;
    bool lowered; // false: out of memory
};

[[gnu::noinline]] InPlaceStep lower_one_in_place(const unsigned char *source, std::size_t at,
                                                 std::size_t size, LoweredBuffer &buffer,
                                                 bool cased_behind, bool &well_formed,
                                                 bool &same_offsets) noexcept
{
    const CaseTables tables = builtin_case_tables();
    char encoded[4];
    const LoweredUnit unit = lower_unit(tables, source, at, size, cased_behind, encoded);
    cased_behind = cased_after(unit.flags, cased_behind);
    if (unit.piece.size() != unit.length) {
        buffer.size = at;
        return {0, cased_behind,
                lower_from(source, at, size, buffer, cased_behind, well_formed, same_offsets)};
    }
    for (std::size_t i = 0; i < unit.length; ++i) {
        buffer.bytes[at + i] = unit.piece[i];
    }
    well_formed = well_formed && unit.well_formed;
    return {at + unit.length, cased_behind, true};
}

// The lowering of a short text whose bytes the scan has left in the buffer,
// its ASCII lowered; `high` marks its bytes of 0x80 or more. Characters that
// lower to themselves are in place already, and so is ASCII, which matters to
// the look-back only before a Case_Ignorable character or one lowered here.
bool lower_in_place(const unsigned char *source, std::size_t size, std::uint64_t high,
                    LoweredBuffer &buffer, bool &well_formed, bool &same_offsets) noexcept
{
    // Zeros after the text: each unit is read as one word with no test of
    // its length, and the run of units past ASCII stops at the end.
    static_assert(PreparedDomain::INLINE_CAPACITY >= SHORT_TEXT + 4);
    auto *const bytes = reinterpret_cast<unsigned char *>(buffer.bytes);
    std::memset(bytes + size, 0, 4);
    bool cased_behind = false;
    std::size_t after = 0; // the end of the last unit past ASCII
    std::size_t at = static_cast<std::size_t>(std::countr_zero(high));
    for (;;) {
        // The buffer's bytes past ASCII are the source's, but for units
        // lowered here already, and those lie before `at`.
        std::uint32_t word;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, bytes + at, 4);
        } else {
            word = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                   std::uint32_t{bytes[at + 2]} << 16;
        }
        const CopyUnit copy = copy_unit(word);
        if (copy.copy >= COPY_UNCASED) {
            cased_behind = (copy.copy & 1) != 0;
            after = at + copy.length;
        } else {
            cased_behind = cased_after_ascii(source, after, at, cased_behind);
            if (copy.copy == COPY_IGNORABLE) {
                after = at + copy.length;
            } else {
                const InPlaceStep step = lower_one_in_place(source, at, size, buffer, cased_behind,
                                                            well_formed, same_offsets);
                if (step.after == 0) {
                    return step.lowered;
                }
                after = step.after;
                cased_behind = step.cased_behind;
            }
        }
        if (bytes[after] >= 0x80) {
            at = after; // the next unit is past ASCII too
            continue;
        }
        // Past the bits of this unit and all before it; `after` is 1 to 64.
        high &= ~((std::uint64_t{2} << (after - 1)) - 1);
        if (high == 0) {
            break;
        }
        at = static_cast<std::size_t>(std::countr_zero(high));
    }
    buffer.size = size;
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

void PreparedDomain::hold(char *heap, std::string_view lowered, std::string_view verbatim,
                          std::size_t label_count, bool ascii, bool well_formed) noexcept
{
    heap_ = heap;
    lowered_data_ = lowered.data();
    lowered_size_ = lowered.size();
    verbatim_ = verbatim;
    label_count_ = label_count;
    ascii_ = ascii;
    well_formed_ = well_formed;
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
        const bool cased_behind = cased_after_ascii(source, 0, run.length, false);
        if (!lower_from(source, run.length, text.size(), buffer, cased_behind, well_formed,
                        same_offsets)) {
            return Preparation::out_of_memory;
        }
    }
    out.hold(buffer.take_heap(), {buffer.bytes, buffer.size}, text, dots + 1,
             run.length == text.size(), well_formed);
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
    bool well_formed = true;
    bool same_offsets = true;
    if (!lower_in_place(source, text.size(), scan.high, buffer, well_formed, same_offsets)) {
        return Preparation::out_of_memory;
    }
    out.hold(buffer.take_heap(), {buffer.bytes, buffer.size}, text,
             std::size_t{scan.dot_count} + 1, false, well_formed);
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
