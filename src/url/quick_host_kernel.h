// The body of the quick reading, included once by each of quick_host_*.cpp,
// which are compiled for different x86-64 levels. Everything here has
// internal linkage and counts bits with the compiler's builtins, not with
// inline functions of the library, so no copy built for a newer level can be
// picked by the linker for older code; what it calls outside is built for
// the baseline.
//
// The usual URL's host is read from masks of its bytes with no branch on its
// form: in a list of URLs whose schemes, userinfo, ports and paths change
// from item to item, each branch of the stepwise reading on them
// mispredicts. Only what is plainly the usual form is answered here;
// anything else is left to find_host's stepwise reading.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <string_view>

#include "url/hostname.h"
#include "url/quick_host.h"

namespace domainsuffix::quick {
namespace {

// The window read: the text's first 64 bytes, of which the first WINDOW
// may hold the authority, so that every shift below stays under 64.
constexpr std::size_t STRETCHES = 4;
constexpr std::size_t WINDOW = 16 * STRETCHES - 1;
static_assert(WINDOW < 64);

// Bit i of each mask stands for byte i of the text: of its first 64 bytes,
// or (Bits of 128) of its first 128.
__extension__ typedef unsigned __int128 WideBits;

template <class Bits>
struct Masks {
    Bits stop = 0;  // '/', '?', '#'
    Bits at = 0;    // '@'
    Bits colon = 0; // ':'
    Bits digit = 0; // '0' to '9'
    Bits dot = 0;   // '.'
    Bits plain = 0; // letters, digits, '-', '.', '/', ':', '@', bytes past ASCII
};
using WindowMasks = Masks<std::uint64_t>;
using WideMasks = Masks<WideBits>;

#if defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__BMI2__)
#define DOMAINSUFFIX_QUICK_WHOLE_WINDOW 1
// The whole window in one load that reads no byte past the text's end
// (masked: bytes not read are zeros, which no mask marks), and each kind's
// bits straight from a compare: no stretches to place, and no text too short.
constexpr bool WHOLE_WINDOW = true;

// The masks of the 64 bytes at `from` (from <= text.size()).
inline WindowMasks window_masks(std::string_view text, std::size_t from = 0) noexcept
{
    const std::size_t left = text.size() - from;
    const std::size_t size = left < 64 ? left : 64;
    const __m512i bytes = _mm512_maskz_loadu_epi8(
        _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)), text.data() + from);
    const auto equal = [bytes](char c) noexcept {
        return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
    };
    // low <= byte <= high, the bytes read as unsigned.
    const auto within = [](__m512i in, char low, char high) noexcept {
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(in, _mm512_set1_epi8(low)),
                                      _mm512_set1_epi8(static_cast<char>(high - low)));
    };
    WindowMasks masks;
    masks.stop = _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x10)),
                                        _mm512_set1_epi8('?')) |
                 equal('#');
    masks.at = equal('@');
    masks.colon = equal(':');
    masks.digit = within(bytes, '0', '9');
    masks.dot = equal('.');
    masks.plain = within(bytes, '-', ':') |
                  within(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), 'a', 'z') | masks.at |
                  _mm512_movepi8_mask(bytes);
    return masks;
}

// The first 128 bytes' masks, the first 64's given: for an authority that
// runs past them, as a long name's does.
inline WideMasks wide_masks(std::string_view text, const WindowMasks &first) noexcept
{
    const WindowMasks second = window_masks(text, 64); // text.size() > 64 here
    const auto join = [](std::uint64_t low, std::uint64_t high) noexcept {
        return static_cast<WideBits>(high) << 64 | low;
    };
    return {join(first.stop, second.stop),   join(first.at, second.at),
            join(first.colon, second.colon), join(first.digit, second.digit),
            join(first.dot, second.dot),     join(first.plain, second.plain)};
}

// The text's first eight bytes, zeros past its end.
inline std::uint64_t first_word(std::string_view text) noexcept
{
    const std::size_t size = text.size() < 8 ? text.size() : 8;
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_maskz_loadu_epi8(
        static_cast<__mmask16>(_bzhi_u32(0xFFu, static_cast<unsigned>(size))), text.data())));
}
#else
// Four stretches of sixteen bytes, each compare's bits moved to its place.

// Where each stretch of sixteen bytes is read: at 16 k, or, where that would
// pass the end, the text's last sixteen bytes (text.size() >= 16), which
// overlap bytes already read: they are marked again alike, and no byte
// outside the text is read. Each place is known before the scheme is, so
// that no load waits for it.
inline std::size_t stretch_at(std::size_t k, std::size_t last) noexcept
{
    return 16 * k < last ? 16 * k : last;
}

inline __m128i within(__m128i bytes, int low, int high) noexcept
{
    const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + high - low + 1)));
}

// Marks the sixteen bytes at `at` (at + 16 <= text.size()); the masks'
// meaning as above.
inline void mark_stretch(WindowMasks &masks, const char *text, std::size_t at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
    const auto equal = [](__m128i in, char c) noexcept {
        return _mm_cmpeq_epi8(in, _mm_set1_epi8(c));
    };
    const __m128i stop = _mm_or_si128(equal(_mm_or_si128(bytes, _mm_set1_epi8(0x10)), '?'),
                                      equal(bytes, '#'));
    const __m128i at_sign = equal(bytes, '@');
    const __m128i letter = within(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i plain =
        _mm_or_si128(_mm_or_si128(within(bytes, '-', ':'), letter), _mm_or_si128(at_sign, bytes));
    const auto mask = [at](__m128i found) noexcept {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << at;
    };
    masks.stop |= mask(stop);
    masks.at |= mask(at_sign);
    masks.colon |= mask(equal(bytes, ':'));
    masks.digit |= mask(within(bytes, '0', '9'));
    masks.dot |= mask(equal(bytes, '.'));
    masks.plain |= mask(plain);
}

constexpr bool WHOLE_WINDOW = false;

inline WindowMasks window_masks(std::string_view text) noexcept
{
    const std::size_t last = text.size() - 16;
    WindowMasks masks;
    for (std::size_t k = 0; k < STRETCHES; ++k) {
        mark_stretch(masks, text.data(), stretch_at(k, last));
    }
    return masks;
}

// The text's first eight bytes (text.size() >= 16 here).
inline std::uint64_t first_word(std::string_view text) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    return word;
}
#endif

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

#if defined(DOMAINSUFFIX_QUICK_WHOLE_WINDOW)
// The five web prefixes and "//" compared at once, one lane each: none or
// one of them matches, and its lane gives the size.
inline Prefix prefix_of(std::uint64_t word) noexcept
{
    alignas(64) static constexpr std::uint64_t LETTERS[8] = {
        case_bits(5), case_bits(4), case_bits(3), case_bits(3), case_bits(2), 0, 0, 0};
    alignas(64) static constexpr std::uint64_t BYTES[8] = {
        low_bytes(8), low_bytes(7), low_bytes(6), low_bytes(6), low_bytes(5), low_bytes(2), 0, 0};
    alignas(64) static constexpr std::uint64_t PREFIXES[8] = {
        word_of("https://"), word_of("http://"), word_of("ftp://"), word_of("wss://"),
        word_of("ws://"), word_of("//"), 1, 1};
    static constexpr unsigned char SIZES[9] = {8, 7, 6, 6, 5, 2, 0, 0, 0};
    const __m512i words = _mm512_set1_epi64(static_cast<long long>(word));
    const __m512i lowered =
        _mm512_and_si512(_mm512_or_si512(words, _mm512_load_si512(LETTERS)),
                         _mm512_load_si512(BYTES));
    const unsigned matched = _mm512_cmpeq_epi64_mask(lowered, _mm512_load_si512(PREFIXES));
    return {SIZES[__builtin_ctz(matched | 1u << 8)], (matched & 0x1Fu) != 0};
}
#else
inline Prefix prefix_of(std::uint64_t word) noexcept
{
    const auto is = [word](std::string_view prefix, std::size_t letters) noexcept {
        return ((word | case_bits(letters)) & low_bytes(prefix.size())) == word_of(prefix);
    };
    const std::size_t web = 8 * is("https://", 5) + 7 * is("http://", 4) + 6 * is("ftp://", 3) +
                            6 * is("wss://", 3) + 5 * is("ws://", 2);
    return {web + 2 * is("//", 0), web != 0};
}
#endif

template <class Bits>
inline Bits below(std::size_t count) noexcept
{
    return (Bits{1} << count) - 1; // count < the bits of Bits
}

inline std::size_t lowest(std::uint64_t bits) noexcept // bits != 0
{
    return static_cast<std::size_t>(__builtin_ctzll(bits));
}

inline std::size_t lowest(WideBits bits) noexcept
{
    const auto low = static_cast<std::uint64_t>(bits);
    return low != 0 ? lowest(low) : 64 + lowest(static_cast<std::uint64_t>(bits >> 64));
}

inline std::size_t highest(std::uint64_t bits) noexcept // bits != 0
{
    return static_cast<std::size_t>(63 - __builtin_clzll(bits));
}

inline std::size_t highest(WideBits bits) noexcept
{
    const auto high = static_cast<std::uint64_t>(bits >> 64);
    return high != 0 ? 64 + highest(high) : highest(static_cast<std::uint64_t>(bits));
}

// The host in a window of `window` bytes (one less than the masks' bits, so
// that every shift stays within them), or none; `longer`: no stop in the
// window, and the text runs on past it.
template <class Bits>
[[gnu::always_inline]] inline QuickHost host_in_window(std::string_view text, Prefix prefix,
                                                       const Masks<Bits> &masks,
                                                       std::size_t window, bool &longer) noexcept
{
    const Bits one = 1;
    const std::size_t from = prefix.size;
    const std::size_t limit = text.size() < window ? text.size() : window;
    const Bits after_prefix = ~below<Bits>(from);
    const std::size_t end = lowest((masks.stop & after_prefix) | one << limit);
    const Bits authority = below<Bits>(end) & after_prefix;
    // Past the last '@', else the prefix's end: the byte before that end
    // marked as if an '@', and the whole moved up a bit so that the count
    // has a bit to find (no branch for a text without userinfo).
    const Bits ats = (masks.at & authority) | (one << from) >> 1;
    const std::size_t start = highest(ats << 1 | one);
    const Bits colons = masks.colon & authority;
    const std::size_t host_end = lowest((colons & ~below<Bits>(start)) | one << end);
    const std::size_t first_colon = lowest(colons | one << end);

    longer = (end == limit) & (text.size() > limit);
    bool usual = (end < limit) | (text.size() == limit);
    usual &= (~masks.plain & authority) == 0;
    usual &= host_end > start;
    usual &= (~masks.digit & authority & ~below<Bits>(host_end) << 1) == 0;
    usual &= end - host_end <= 5;
    usual &= !((from == 0) & (first_colon < end) & ((first_colon <= 5) | (first_colon + 1 == end)));
    if (!usual) {
        return {};
    }
    // The last label starts past the last dot before the host's last byte
    // (one trailing dot is no label's end), else at the host's start.
    const Bits dots =
        (masks.dot & below<Bits>(host_end - 1) & ~below<Bits>(start)) | (one << start) >> 1;
    const std::size_t label = highest(dots << 1 | one);
    return {std::string_view(text.data() + start, host_end - start), true, prefix.web,
            (masks.digit >> label & 1) != 0};
}

// The usual form: "https://", "http://", "ftp://", "wss://", "ws://" (any
// case) or "//" or nothing before the authority, which ends within the
// window at '/', '?', '#' or the text's end; userinfo up to the last '@'; a
// name of letters, digits, '.', '-' and bytes past ASCII, not empty; then
// nothing or ':' and at most four digits. A slash or backslash right after a
// web scheme (more slashes than two) is refused on the way: the first makes
// the host empty, the second is no plain byte. Without a prefix, a first ':'
// in the first six bytes or just before the end may be a scheme's: not
// usual. The window: 63 bytes of a text of 16 or more; with the whole
// window read at once, of any text, and 127 bytes where no stop ends the
// authority within the first 63 (a long name's: a few in a hundred URLs).
inline QuickHost quick_host_text(std::string_view text) noexcept
{
    if (!WHOLE_WINDOW && text.size() < 16) {
        return {};
    }
    std::uint64_t word = first_word(text);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    const Prefix prefix = prefix_of(word);
    const WindowMasks masks = window_masks(text);
    bool longer = false;
    const QuickHost found = host_in_window(text, prefix, masks, WINDOW, longer);
#if defined(DOMAINSUFFIX_QUICK_WHOLE_WINDOW)
    if (longer) [[unlikely]] {
        return host_in_window(text, prefix, wide_masks(text, masks), 2 * WINDOW + 1, longer);
    }
#endif
    return found;
}

inline UrlHost find_host_quickly_text(std::string_view text) noexcept
{
    const QuickHost usual = quick_host_text(text);
    if (usual.read) [[likely]] {
        if (!usual.numeric) [[likely]] {
            return UrlHost{usual.host, true, false, false};
        }
        return detail::numeric_name_host(usual.host, usual.web);
    }
    return find_host(text);
}

} // namespace
} // namespace domainsuffix::quick
