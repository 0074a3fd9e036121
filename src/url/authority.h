// Reading a URL's authority: where it ends, where its host starts, and what
// the host part holds, with most bytes skipped many at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace domainsuffix::authority {

// What each byte means inside an authority; ordinary bytes, nearly all of a
// host, are skipped without a step. One bit each, so that the reader tests
// bits: equal tests become a jump table, whose one indirect branch
// mispredicts where a few conditional ones learn a URL's usual order.
enum ByteClass : std::uint8_t {
    ORDINARY = 0,
    STOP = 1,
    AT = 2,
    COLON = 4,
    BRACKET = 8,
    BAD = 16,
    ESCAPE = 32,
};

// web: as browsers read the authority of a web scheme, where a backslash
// ends it and a host refuses more bytes than these.
constexpr std::array<std::uint8_t, 256> make_classes(bool web) noexcept
{
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0; byte <= 0x20; ++byte) {
        classes[byte] = BAD; // C0 controls and space
    }
    classes[0x7F] = BAD;
    classes['/'] = STOP;
    classes['?'] = STOP;
    classes['#'] = STOP;
    classes['@'] = AT;
    classes[':'] = COLON;
    classes['['] = BRACKET;
    classes[']'] = BRACKET;
    if (web) {
        classes['\\'] = STOP;
        classes['<'] = BAD;
        classes['>'] = BAD;
        classes['^'] = BAD;
        classes['|'] = BAD;
        classes['%'] = ESCAPE;
    }
    return classes;
}

inline constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = make_classes(false);
inline constexpr std::array<std::uint8_t, 256> WEB_BYTE_CLASSES = make_classes(true);

// The authority from `from` on: where it ends, where its host starts (past
// the last '@'), and what its host part holds.
struct Authority {
    std::size_t end;
    std::size_t host_start;
    std::size_t colon = std::string_view::npos; // the first after host_start
    bool bracket = false;                       // seen after host_start
    bool refused = false;                       // a byte that means no host
    bool escaped = false;                       // '%' after host_start
};

#if defined(__SSE2__)
constexpr std::size_t CANDIDATE_STRETCH = 16;

// Bit i is set when byte i of the sixteen at `at` may be other than
// ORDINARY in either table: a superset, in a few ranges, that the table then
// decides ('$', ';' and '=' among them).
inline std::uint32_t candidate_bytes(const char *at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const auto within = [&](char low, char high) noexcept {
        const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
        const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
        return _mm_cmpeq_epi8(_mm_min_epu8(above, span), above);
    };
    const auto equal = [&](char c) noexcept { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(controls, within('#', '%')),
                                  _mm_or_si128(equal('/'), within(':', '@'))),
                     _mm_or_si128(_mm_or_si128(within('[', '^'), equal('|')), equal('\x7F')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}
#else
constexpr std::size_t CANDIDATE_STRETCH = 1;

inline std::uint32_t candidate_bytes(const char *) noexcept
{
    return 1;
}
#endif

// Each byte that may not be ordinary takes a step, by the table; the others
// are skipped sixteen at a time where the machine can.
inline Authority read_authority(std::string_view text, std::size_t from, std::size_t host_start,
                         const std::array<std::uint8_t, 256> &classes, bool web) noexcept
{
    Authority found{from, host_start};
    std::size_t &end = found.end;
    while (end < text.size()) {
        const std::size_t left = text.size() - end;
        std::uint32_t candidates;
        std::size_t taken;
        if (left >= CANDIDATE_STRETCH) {
            candidates = candidate_bytes(text.data() + end);
            taken = CANDIDATE_STRETCH;
        } else if (text.size() >= CANDIDATE_STRETCH) {
            // The text's last stretch, less the bytes already read.
            candidates = candidate_bytes(text.data() + text.size() - CANDIDATE_STRETCH) >>
                         (CANDIDATE_STRETCH - left);
            taken = left;
        } else {
            candidates = (std::uint32_t{1} << left) - 1;
            taken = left;
        }
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t at = end + static_cast<std::size_t>(std::countr_zero(candidates));
            const std::uint8_t kind = classes[static_cast<unsigned char>(text[at])];
            if ((kind & STOP) != 0) {
                end = at;
                return found;
            }
            if ((kind & COLON) != 0) {
                found.colon = found.colon == std::string_view::npos ? at : found.colon;
            } else if ((kind & AT) != 0) {
                found = Authority{end, at + 1};
            } else if ((kind & (BRACKET | ESCAPE)) != 0) {
                found.bracket = found.bracket || kind == BRACKET;
                found.escaped = found.escaped || kind == ESCAPE;
            } else if ((kind & BAD) != 0) {
                // Userinfo of a web URL may hold it, as browsers escape it there.
                found.refused = true;
                if (!web) {
                    return found;
                }
            }
        }
        end += taken;
    }
    return found;
}

} // namespace domainsuffix::authority
