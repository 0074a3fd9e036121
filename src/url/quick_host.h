// The usual URL's host read from masks of its bytes, sixteen at a time, with
// no branch on its form: in a list of URLs whose schemes, userinfo, ports
// and paths change from item to item, each branch of the stepwise reading
// on them mispredicts. Only what is plainly the usual form is answered here;
// anything else, and every text on machines without SSE2, is left to
// find_host's stepwise reading.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace domainsuffix::quick {

// read: the text is of the usual form, and its host is `host`, a name that
// is not empty, without escapes or any byte that needs a closer look. web:
// after a web scheme (its own rules for a name ending in a number).
// numeric: the host's last label starts with a digit, so that the host may
// end in a number; nearly no name's does.
struct QuickHost {
    std::string_view host;
    bool read = false;
    bool web = false;
    bool numeric = false;
};

#if defined(__SSE2__)
inline constexpr bool AVAILABLE = true;

// The window read: the first STRETCHES * 16 bytes of the text, of which the
// first WINDOW may hold the authority, so that every shift below stays
// under 64.
constexpr std::size_t STRETCHES = 4;
constexpr std::size_t WINDOW = 16 * STRETCHES - 1;

// Bit i of each mask stands for byte i of the text.
struct WindowMasks {
    std::uint64_t stop = 0;  // '/', '?', '#'
    std::uint64_t at = 0;    // '@'
    std::uint64_t colon = 0; // ':'
    std::uint64_t digit = 0; // '0' to '9'
    std::uint64_t dot = 0;   // '.'
    std::uint64_t plain = 0; // letters, digits, '-', '.', '/', ':', '@', bytes past ASCII
};

// low <= byte <= high, the bytes read as unsigned: moved so that the range
// starts at -128, one signed compare.
inline __m128i within(__m128i bytes, int low, int high) noexcept
{
    const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + high - low + 1)));
}

// Marks the sixteen bytes at `at` (at + 16 <= text.size()).
inline void mark_stretch(WindowMasks &masks, const char *text, std::size_t at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
    const auto equal = [](__m128i in, char c) noexcept {
        return _mm_cmpeq_epi8(in, _mm_set1_epi8(c));
    };
    // '/' and '?' differ in one bit, which no other byte sets to either.
    const __m128i stop = _mm_or_si128(equal(_mm_or_si128(bytes, _mm_set1_epi8(0x10)), '?'),
                                      equal(bytes, '#'));
    const __m128i at_sign = equal(bytes, '@');
    const __m128i digit = within(bytes, '0', '9');
    // '-' to ':' holds '/' too, which ends the authority before it is read
    // as part of one. The bytes' own top bit marks those past ASCII.
    const __m128i letter = within(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i plain =
        _mm_or_si128(_mm_or_si128(within(bytes, '-', ':'), letter), _mm_or_si128(at_sign, bytes));
    const auto mask = [at](__m128i found) noexcept {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << at;
    };
    masks.stop |= mask(stop);
    masks.at |= mask(at_sign);
    masks.colon |= mask(equal(bytes, ':'));
    masks.digit |= mask(digit);
    masks.dot |= mask(equal(bytes, '.'));
    masks.plain |= mask(plain);
}

// The first WINDOW bytes of `text` (text.size() >= 16), or all of a shorter
// one. Each stretch's place is known before the scheme is: its load waits
// for nothing. One that would pass the end is the text's last sixteen
// bytes, which overlap bytes already read: they are marked again alike, and
// no byte outside the text is read.
inline WindowMasks window_masks(std::string_view text) noexcept
{
    const std::size_t last = text.size() - 16;
    WindowMasks masks;
    for (std::size_t k = 0; k < STRETCHES; ++k) {
        mark_stretch(masks, text.data(), 16 * k < last ? 16 * k : last);
    }
    return masks;
}

// Bytes of a little-endian word, the first in the lowest byte.
constexpr std::uint64_t word_of(std::string_view bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

constexpr std::uint64_t low_bytes(std::size_t count) noexcept
{
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// The scheme's letters of a prefix, whose case bit is set before the compare:
// setting it on a letter lowers it and makes no other byte one.
constexpr std::uint64_t case_bits(std::size_t letters) noexcept
{
    return word_of("\x20\x20\x20\x20\x20\x20\x20\x20") & low_bytes(letters);
}

// Where the authority starts: past "scheme://" for the usual web schemes,
// past a leading "//", or 0; each compare a value, none a branch.
struct Prefix {
    std::size_t size;
    bool web;
};

inline Prefix prefix_of(std::uint64_t word) noexcept
{
    const auto is = [word](std::string_view prefix, std::size_t letters) noexcept {
        return ((word | case_bits(letters)) & low_bytes(prefix.size())) == word_of(prefix);
    };
    const std::size_t web = 8 * is("https://", 5) + 7 * is("http://", 4) + 6 * is("ftp://", 3) +
                            6 * is("wss://", 3) + 5 * is("ws://", 2);
    return {web + 2 * is("//", 0), web != 0};
}

inline std::uint64_t below(std::size_t count) noexcept
{
    return (std::uint64_t{1} << count) - 1; // count < 64
}

// The usual form: a text of 16 bytes or more; "https://", "http://",
// "ftp://", "wss://", "ws://" (any case) or "//" or nothing before the
// authority, which ends within WINDOW bytes at '/', '?', '#' or the text's
// end; after a web scheme no further slash; userinfo up to the last '@';
// a name of letters, digits, '.', '-' and bytes past ASCII, not empty; then
// nothing or ':' and at most four digits. Without a prefix, a first ':' in
// the first six bytes or just before the end may be a scheme's: not usual.
inline QuickHost quick_host(std::string_view text) noexcept
{
    if (text.size() < 16) {
        return {};
    }
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    const Prefix prefix = prefix_of(word);
    const std::size_t from = prefix.size;
    const WindowMasks masks = window_masks(text);

    const std::size_t limit = text.size() < WINDOW ? text.size() : WINDOW;
    const std::uint64_t after_prefix = ~below(from);
    const auto end = static_cast<std::size_t>(
        std::countr_zero((masks.stop & after_prefix) | std::uint64_t{1} << limit));
    const std::uint64_t authority = below(end) & after_prefix;
    // Past the last '@', else the prefix's end: the byte before that end
    // marked as if an '@', and the whole moved up a bit so that the count
    // has a bit to find (no branch for a text without userinfo).
    const std::uint64_t ats = (masks.at & authority) | (std::uint64_t{1} << from) >> 1;
    const auto start = static_cast<std::size_t>(63 - __builtin_clzll(ats << 1 | 1));
    const std::uint64_t colons = masks.colon & authority;
    const auto host_end = static_cast<std::size_t>(
        std::countr_zero((colons & ~below(start)) | std::uint64_t{1} << end));
    const auto first_colon =
        static_cast<std::size_t>(std::countr_zero(colons | std::uint64_t{1} << end));
    const auto after_scheme = static_cast<unsigned char>(text[from]);

    bool usual = (end < limit) | (text.size() == limit);
    usual &= (~masks.plain & authority) == 0;
    usual &= host_end > start;
    usual &= (~masks.digit & authority & ~below(host_end) << 1) == 0;
    usual &= end - host_end <= 5;
    usual &= !(prefix.web & ((after_scheme == '/') | (after_scheme == '\\')));
    usual &= !((from == 0) & (first_colon < end) & ((first_colon <= 5) | (first_colon + 1 == end)));
    if (!usual) {
        return {};
    }
    // The last label starts past the last dot before the host's last byte
    // (one trailing dot is no label's end), else at the host's start.
    const std::uint64_t dots =
        (masks.dot & below(host_end - 1) & ~below(start)) | (std::uint64_t{1} << start) >> 1;
    const auto label = static_cast<std::size_t>(63 - __builtin_clzll(dots << 1 | 1));
    const auto first = static_cast<unsigned char>(text[label]);
    return {std::string_view(text.data() + start, host_end - start), true, prefix.web,
            first >= '0' && first <= '9'};
}
#else
inline constexpr bool AVAILABLE = false;

inline QuickHost quick_host(std::string_view) noexcept
{
    return {};
}
#endif

} // namespace domainsuffix::quick
