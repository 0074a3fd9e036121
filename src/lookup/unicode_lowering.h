// The lowering past ASCII: characters that lower to themselves classed by the
// copy classes, everything else through the case tables, the capital sigma by
// its Final_Sigma context; short texts in place over their scan's copy, the
// rest into a buffer. Used by prepare.cpp alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lookup/lowered_buffer.h"
#include "lookup/prepare.h"
#include "lookup/unicode_case.h"
#include "lookup/utf8.h"

namespace domainsuffix::lowering {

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
inline bool cased_ahead(const CaseTables &tables, const unsigned char *source, std::size_t at,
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

// The bytes of a unit of a text followed by zeros, read as one word with no
// test of the length: the first three in its low bytes, as unit_word has them.
inline std::uint32_t padded_unit_word(const unsigned char *at) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, at, 4);
        return word;
    } else {
        return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16;
    }
}

// The lowering of one unit that is no copy: the byte itself when ill-formed,
// else by the tables, the capital sigma by its context.
struct LoweredUnit {
    std::string_view piece;
    std::size_t length; // in the source
    bool well_formed;
    std::uint8_t flags; // CASED / CASE_IGNORABLE; 0 when ill-formed
};

inline LoweredUnit lower_unit(const CaseTables &tables, const unsigned char *source, std::size_t at,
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
inline bool lower_from(const unsigned char *source, std::size_t from, std::size_t size,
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

[[gnu::noinline]] inline InPlaceStep lower_one_in_place(const unsigned char *source, std::size_t at,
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

// The look-back after source[0, end), which holds ASCII and copies alone, as
// first_to_lower leaves it: well-formed, so a unit begins at the last byte
// before `end` that is no continuation byte, and the walk back stops at the
// first unit that is not Case_Ignorable, nearly always the last.
inline bool cased_before_copies(const unsigned char *source, std::size_t end) noexcept
{
    while (end > 0) {
        std::size_t start = end - 1;
        if (source[start] < 0x80) {
            const std::uint8_t flags = ascii_case_flags(source[start]);
            if ((flags & CASE_IGNORABLE) == 0) {
                return (flags & CASED) != 0;
            }
        } else {
            while (start > 0 && (source[start] & 0xC0) == 0x80) {
                --start;
            }
            const unsigned copy = copy_unit(unit_word(source, start, end)).copy;
            if (copy != COPY_IGNORABLE) {
                return copy == COPY_CASED;
            }
        }
        end = start;
    }
    return false;
}

// Marks the end of a short text where no unit is left to lower.
inline constexpr std::size_t ALL_COPIES = SHORT_TEXT;

// The first unit of a short text left in the buffer by its scan that must be
// lowered, or ALL_COPIES; `high` marks its bytes of 0x80 or more, and zeros
// follow the text. A copy changes no byte, and the look-back is wanted only
// by a unit to lower, so this loop keeps none: each character is its shape
// and one or two loads.
inline std::size_t first_to_lower(const unsigned char *bytes, std::uint64_t high) noexcept
{
    std::size_t at = static_cast<std::size_t>(std::countr_zero(high));
    for (;;) {
        const std::uint32_t word = padded_unit_word(bytes + at);
        if ((word & 0xC0E0) == 0x80C0 && two_byte_copy(BUILTIN_COPY_CLASSES, word)) {
            at += 2;
        } else if ((word & 0xC0C0F0) == 0x8080E0 && three_byte_copy(BUILTIN_COPY_CLASSES, word)) {
            at += 3;
        } else {
            return at;
        }
        if (bytes[at] >= 0x80) {
            continue;
        }
        // Past the bits of this unit and all before it; `at` is 2 to 64.
        high &= ~((std::uint64_t{2} << (at - 1)) - 1);
        if (high == 0) {
            return ALL_COPIES;
        }
        at = static_cast<std::size_t>(std::countr_zero(high));
    }
}

// The lowering of a short text whose bytes the scan has left in the buffer,
// its ASCII lowered, from `from` on, the first unit first_to_lower found;
// `high` marks its bytes of 0x80 or more and zeros follow it. Characters that
// lower to themselves are in place already, and so is ASCII, which matters to
// the look-back only before a Case_Ignorable character or one lowered here.
inline bool lower_in_place(const unsigned char *source, std::size_t size, std::uint64_t high,
                           std::size_t from, LoweredBuffer &buffer, bool &well_formed,
                           bool &same_offsets) noexcept
{
    auto *const bytes = reinterpret_cast<unsigned char *>(buffer.bytes);
    bool cased_behind = cased_before_copies(source, from);
    std::size_t after = from; // the end of the last unit past ASCII
    std::size_t at = from;
    for (;;) {
        // The buffer's bytes past ASCII are the source's, but for units
        // lowered here already, and those lie before `at`.
        const std::uint32_t word = padded_unit_word(bytes + at);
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

} // namespace domainsuffix::lowering
