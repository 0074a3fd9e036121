// Finding the lines of a piece and reading each once: where it ends,
// whether it is UTF-8, and whether any value cut from it may need escaping.
#pragma once

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cli/line_answers.h"
#include "lookup/utf8.h"

namespace domainsuffix {

inline constexpr std::size_t NO_BAD_BYTE = SIZE_MAX;

// What every line of a piece needs, worked out once.
struct Plan {
    bool prepare = false;   // some field is an answer
    bool rule_kind = false; // section or rule: the walk's deciding rule too
    // A byte that, in a line, may make a value need escaping. Of the
    // characters either format escapes, the ASCII ones are named; the others
    // (U+0080 to U+009F, U+2028, U+2029) all start with 0xC2 or 0xE2, and any
    // character starting so sends its line the escaping way. Answers are cut
    // from the line and lowered, and lowering makes no escaped character from
    // one these bytes let through, so the line alone decides.
    std::array<bool, 256> escaped{};
    unsigned char extra = '\\'; // the format's own ASCII byte to escape: '"', ' ', or none more
};

inline Plan make_plan(const LineOptions &options) noexcept
{
    Plan plan;
    bool parts = false;
    for (std::size_t i = 0; i < options.field_count; ++i) {
        const LineField field = options.fields[i];
        plan.prepare = plan.prepare || (field != LineField::domain && field != LineField::host);
        plan.rule_kind = plan.rule_kind || field == LineField::section || field == LineField::rule;
        parts = parts || field == LineField::privateparts;
    }
    for (unsigned byte = 0; byte < 0x20; ++byte) {
        plan.escaped[byte] = true;
    }
    plan.escaped[0x7F] = plan.escaped['\\'] = plan.escaped[0xC2] = plan.escaped[0xE2] = true;
    if (options.json) {
        plan.extra = '"';
    } else if (parts) {
        plan.extra = ' ';
    }
    plan.escaped[plan.extra] = true;
    return plan;
}

inline constexpr std::uint64_t ONES = 0x0101010101010101u;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// A word's bytes that may be past ASCII or may need escaping: each such
// byte, and perhaps a byte after one, has its high bit set in the answer.
// Exact enough to skip clean words; the bytes of any other are read one by one.
inline std::uint64_t suspect_bytes(std::uint64_t word, unsigned extra) noexcept
{
    const auto zero_in = [](std::uint64_t x) { return (x - ONES) & ~x; };
    return (word | ((word - ONES * 0x20) & ~word) | zero_in(word ^ (ONES * 0x7F)) |
            zero_in(word ^ (ONES * '\\')) | zero_in(word ^ (ONES * extra))) &
           HIGHS;
}

// The offset of the line's first byte that begins no well-formed character
// (NO_BAD_BYTE: none), and whether any byte of it is one to escape.
inline std::size_t scan_line(const Plan &plan, std::string_view line, bool &clean) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
    const std::size_t size = line.size();
    clean = true;
    std::size_t at = 0;
    if (size >= 8) {
        // Whole words, the last one overlapping the one before.
        for (;;) {
            const std::size_t word_at = at + 8 <= size ? at : size - 8;
            std::uint64_t word;
            std::memcpy(&word, bytes + word_at, 8);
            if (suspect_bytes(word, plan.extra) != 0) {
                break;
            }
            at = word_at + 8;
            if (at == size) {
                return NO_BAD_BYTE;
            }
        }
    }
    while (at < size) {
        const unsigned byte = bytes[at];
        clean = clean && !plan.escaped[byte];
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const TextUnit unit = decode_unit(bytes + at, size - at);
        if (!unit.well_formed) {
            return at;
        }
        at += unit.length;
    }
    return NO_BAD_BYTE;
}

// A line of the data: its bytes without the ending, the bytes to the next
// line's start, and whether any of its bytes may be past ASCII or need
// escaping (then scan_line reads it byte by byte).
struct FoundLine {
    std::size_t size;
    std::size_t next;
    bool suspect;
};

// The line that starts at `at`, 16 bytes at a time: the end found and the
// bytes before it checked in the same pass.
inline FoundLine find_line(const Plan &plan, const char *at, std::size_t left) noexcept
{
    const __m128i lf = _mm_set1_epi8('\n');
    // Signed, so that a byte past ASCII counts as below 0x20 too.
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i extra = _mm_set1_epi8(static_cast<char>(plan.extra));
    std::size_t offset = 0;
    bool suspect = false;
    for (; left - offset >= 16; offset += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + offset));
        const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
        auto odd = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, below), _mm_cmpeq_epi8(bytes, del)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash),
                                      _mm_cmpeq_epi8(bytes, extra)))));
        if (ends == 0) {
            suspect = suspect || odd != 0;
            continue;
        }
        const auto lf_at = static_cast<unsigned>(std::countr_zero(ends));
        std::size_t size = offset + lf_at;
        odd &= (1u << lf_at) - 1;
        if (size > 0 && at[size - 1] == '\r') {
            --size;
            // A CR in the vector before stays counted: the line is only read again.
            odd &= lf_at > 0 ? ~(1u << (lf_at - 1)) : ~0u;
        }
        return FoundLine{size, offset + lf_at + 1, suspect || odd != 0};
    }
    // The last bytes of the data.
    const void *end = std::memchr(at + offset, '\n', left - offset);
    if (end == nullptr) {
        return FoundLine{left, left, true};
    }
    std::size_t size = static_cast<std::size_t>(static_cast<const char *>(end) - at);
    const std::size_t next = size + 1;
    if (size > 0 && at[size - 1] == '\r') {
        --size;
    }
    return FoundLine{size, next, true};
}

} // namespace domainsuffix
