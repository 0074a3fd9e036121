// The first 64 bytes of a text as bit masks, one for each kind of byte that
// shapes a URL's authority: bit i stands for byte i. With them the usual URL
// is read by bit arithmetic instead of a branch for each byte that matters,
// whose outcomes vary from one URL to the next and so mispredict.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace domainsuffix::byte_masks {

inline constexpr std::size_t WINDOW = 64;

struct ByteMasks {
    std::uint64_t slash = 0;     // '/'
    std::uint64_t backslash = 0; // '\'
    std::uint64_t query = 0;     // '?' and '#'
    std::uint64_t at = 0;        // '@'
    std::uint64_t colon = 0;     // ':'
    std::uint64_t digit = 0;     // '0' to '9'
    // A superset of the bytes that the quick reading leaves to the full one:
    // C0 controls, space, DEL, '%', '<' '=' '>', '[' '\' ']' '^' and '|'.
    std::uint64_t unusual = 0;
};

// Byte kinds, one bit each, for the byte-by-byte reading (no SSE2, and the
// tests' reference); bit k of a byte's entry puts it in mask k.
enum Kind : std::uint8_t {
    SLASH = 1,
    BACKSLASH = 2,
    QUERY = 4,
    AT = 8,
    COLON = 16,
    DIGIT = 32,
    UNUSUAL = 64,
};

constexpr std::array<std::uint8_t, 256> make_kinds() noexcept
{
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t byte = 0; byte <= 0x20; ++byte) {
        kinds[byte] = UNUSUAL;
    }
    for (std::size_t byte = '0'; byte <= '9'; ++byte) {
        kinds[byte] = DIGIT;
    }
    for (char byte : std::string_view("%<=>[]^|\x7F")) {
        kinds[static_cast<unsigned char>(byte)] = UNUSUAL;
    }
    kinds['/'] = SLASH;
    kinds['\\'] = BACKSLASH | UNUSUAL;
    kinds['?'] = QUERY;
    kinds['#'] = QUERY;
    kinds['@'] = AT;
    kinds[':'] = COLON;
    return kinds;
}

inline constexpr std::array<std::uint8_t, 256> KINDS = make_kinds();

// The helpers below choose by arithmetic, not by a branch: the compiler
// turns conditional expressions into branches it expects to predict, and
// here the values vary from one text to the next.

// `yes` if `condition`, else `no`.
constexpr std::size_t choose(bool condition, std::size_t yes, std::size_t no) noexcept
{
    return no ^ ((yes ^ no) & (std::size_t{0} - condition));
}

// The lowest set bit's index, 64 when none is.
constexpr std::size_t first_bit(std::uint64_t bits) noexcept
{
    return static_cast<std::size_t>(__builtin_ctzll(bits | std::uint64_t{1} << 63)) + (bits == 0);
}

// One past the highest set bit, 0 when none is.
constexpr std::size_t past_last_bit(std::uint64_t bits) noexcept
{
    return (64 - static_cast<std::size_t>(__builtin_clzll(bits | 1))) & (std::size_t{0} - (bits != 0));
}

// Bits [0, count), count up to 64.
constexpr std::uint64_t below(std::size_t count) noexcept
{
    return ((std::uint64_t{1} << (count & 63)) - 1) | (std::uint64_t{0} - (count >> 6));
}

// Bits [from, to), both up to 64; none when from >= to.
constexpr std::uint64_t span(std::size_t from, std::size_t to) noexcept
{
    return below(to) & ~below(from);
}

// The masks of the `size` bytes at `bytes`, one at a time.
inline ByteMasks read_bytewise(const char *bytes, std::size_t size) noexcept
{
    ByteMasks masks;
    const std::size_t covered = std::min(size, WINDOW);
    for (std::size_t i = 0; i < covered; ++i) {
        const std::uint8_t kind = KINDS[static_cast<unsigned char>(bytes[i])];
        const std::uint64_t bit = std::uint64_t{1} << i;
        masks.slash |= (kind & SLASH) != 0 ? bit : 0;
        masks.backslash |= (kind & BACKSLASH) != 0 ? bit : 0;
        masks.query |= (kind & QUERY) != 0 ? bit : 0;
        masks.at |= (kind & AT) != 0 ? bit : 0;
        masks.colon |= (kind & COLON) != 0 ? bit : 0;
        masks.digit |= (kind & DIGIT) != 0 ? bit : 0;
        masks.unusual |= (kind & UNUSUAL) != 0 ? bit : 0;
    }
    return masks;
}

#if defined(__SSE2__)
// Sixteen bytes' masks in the low bits, one mask a field.
struct StretchMasks {
    std::uint32_t slash, backslash, query, at, colon, digit, unusual;
};

inline StretchMasks read_stretch(const char *at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const auto equal = [&](char c) noexcept { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const auto within = [&](unsigned char low, unsigned char high) noexcept {
        const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(low)));
        const __m128i width = _mm_set1_epi8(static_cast<char>(high - low));
        return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
    };
    const auto bits = [](__m128i found) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
    };
    const __m128i unusual = _mm_or_si128(
        _mm_or_si128(within(0x00, 0x20), within('<', '>')),
        _mm_or_si128(_mm_or_si128(within('[', '^'), equal('|')),
                     _mm_or_si128(equal('%'), equal('\x7F'))));
    return StretchMasks{bits(equal('/')),
                        bits(equal('\\')),
                        bits(_mm_or_si128(equal('?'), equal('#'))),
                        bits(equal('@')),
                        bits(equal(':')),
                        bits(within('0', '9')),
                        bits(unusual)};
}

inline void add_stretch(ByteMasks &masks, const StretchMasks &stretch, std::size_t offset) noexcept
{
    masks.slash |= std::uint64_t{stretch.slash} << offset;
    masks.backslash |= std::uint64_t{stretch.backslash} << offset;
    masks.query |= std::uint64_t{stretch.query} << offset;
    masks.at |= std::uint64_t{stretch.at} << offset;
    masks.colon |= std::uint64_t{stretch.colon} << offset;
    masks.digit |= std::uint64_t{stretch.digit} << offset;
    masks.unusual |= std::uint64_t{stretch.unusual} << offset;
}
#endif

// The masks of the first min(size, 64) bytes at `bytes`; no byte past `size`
// is read. Four stretches of sixteen bytes, the later ones moved back to end
// at the text's end where it is shorter: their overlap sets the same bits
// twice, so there is no branch on the length.
inline ByteMasks read_masks(const char *bytes, std::size_t size) noexcept
{
#if defined(__SSE2__)
    if (size < 16) [[unlikely]] {
        return read_bytewise(bytes, size);
    }
    ByteMasks masks;
    const std::size_t last = size - 16;
    for (std::size_t offset = 0; offset < WINDOW; offset += 16) {
        const std::size_t from = std::min(offset, last);
        add_stretch(masks, read_stretch(bytes + from), from);
    }
    return masks;
#else
    return read_bytewise(bytes, size);
#endif
}

} // namespace domainsuffix::byte_masks
