// The marked scan of a URL's first bytes, included by each of short_scan_*.cpp
// after short_scan_kernel.h: the short scan's lowering, dots and high bytes,
// and besides them the bytes that may end or complicate an authority. A scan
// of its own, so that the short scan of every lookup stays as it is.
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace {

// One block's findings, bit i standing for byte i of the block. The block functions fill it, and
// scan_marked_text passes it to put_bits, which moves the bits to the block's offset in the 64-bit
// masks of the whole text.
struct UrlBits {
    std::uint32_t dots;
    std::uint32_t high;
    std::uint32_t marks;
};

// Controls and space, '#'..'%', '/', ':'..'@', '['..'^', '|' and DEL: every
// byte that is not ordinary in an authority of any scheme, and '$', ';' and
// '=' besides, which the reader then leaves to the full reading.
constexpr bool url_marked(unsigned char byte) noexcept
{
    // Must accept the same bytes as url_bits16 and url_bits32: it decides only for texts under
    // four bytes, so a difference would make a byte's mark depend on the text's length. Bytes of
    // 0x80 or more are not marked here; they show in the high bits.
    return byte <= 0x20 || (byte >= '#' && byte <= '%') || byte == '/' ||
           (byte >= ':' && byte <= '@') || (byte >= '[' && byte <= '^') || byte == '|' ||
           byte == 0x7F;
}

inline UrlBits url_bits16(__m128i block) noexcept
{
    // An unsigned range test made of a wrapping subtraction and a minimum. For ':' to '@' the span
    // is 6: '@' becomes 6 and is its own minimum, while '9' wraps to 0xFF, is cut to 6 and no
    // longer matches.
    const auto within = [&](char low, char high) noexcept {
        const __m128i above = _mm_sub_epi8(block, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(static_cast<char>(high - low))),
                              above);
    };
    const auto equal = [&](char c) noexcept { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    const auto mask = [](__m128i bytes) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
    };
    // The minimum is unsigned, so bytes of 0x80 or more stay out; a signed comparison would take
    // them for values below the space.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x20)), block);
    const __m128i marked =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(controls, within('#', '%')),
                                  _mm_or_si128(equal('/'), within(':', '@'))),
                     _mm_or_si128(_mm_or_si128(within('[', '^'), equal('|')), equal('\x7F')));
    return {mask(equal('.')), mask(block), mask(marked)};
}

#if defined(__AVX2__)
// Every test works on single bytes, so the two 16-byte halves need not be neighbours in the text.
inline UrlBits url_bits32(__m256i block) noexcept
{
    const auto within = [&](char low, char high) noexcept {
        const __m256i above = _mm256_sub_epi8(block, _mm256_set1_epi8(low));
        return _mm256_cmpeq_epi8(
            _mm256_min_epu8(above, _mm256_set1_epi8(static_cast<char>(high - low))), above);
    };
    const auto equal = [&](char c) noexcept {
        return _mm256_cmpeq_epi8(block, _mm256_set1_epi8(c));
    };
    const auto mask = [](__m256i bytes) noexcept {
        // The intrinsic returns an int, negative when byte 31 matches; as unsigned it later widens
        // to 64 bits with zeros above.
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    };
    const __m256i controls =
        _mm256_cmpeq_epi8(_mm256_min_epu8(block, _mm256_set1_epi8(0x20)), block);
    const __m256i marked = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(controls, within('#', '%')),
                        _mm256_or_si256(equal('/'), within(':', '@'))),
        _mm256_or_si256(_mm256_or_si256(within('[', '^'), equal('|')), equal('\x7F')));
    return {mask(equal('.')), mask(block), mask(marked)};
}
#endif

// Brings the second part of a packed block down to bit 0, so that put_bits can place it by its own
// offset in the text.
inline UrlBits shifted_bits(const UrlBits &bits, unsigned by) noexcept
{
    return {bits.dots >> by, bits.high >> by, bits.marks >> by};
}

// The bits of `keep` from a block, placed at `at` in the text's masks.
inline void put_bits(domainsuffix::MarkedScan &into, const UrlBits &bits, std::uint32_t keep,
                     std::size_t at) noexcept
{
    // Widened before the shift, since an offset can reach 48, past the width of a 32-bit mask.
    // Bits are only ever added, so a byte covered by two blocks sets the same bit twice.
    into.scan.dots |= std::uint64_t{bits.dots & keep} << at;
    into.scan.high |= std::uint64_t{bits.high & keep} << at;
    into.marks |= std::uint64_t{bits.marks & keep} << at;
}

// As scan_short_text reads a text of 1 to SHORT_TEXT bytes: blocks, the last
// ending the text and overlapping the one before, every load and store inside
// the text and the target.
inline domainsuffix::MarkedScan scan_marked_text(const unsigned char *source, std::size_t size,
                                                 unsigned char *target) noexcept
{
    domainsuffix::MarkedScan found;
    if (size >= 16) {
#if defined(__AVX2__)
        if (size >= 32) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source));
            const __m256i last =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + size - 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), lower32(first));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + size - 32), lower32(last));
            put_bits(found, url_bits32(first), ~0u, 0);
            // For 40 bytes this block covers bytes 8 to 39 and its bits move up by 8; for exactly
            // 32 it repeats the first block.
            put_bits(found, url_bits32(last), ~0u, size - 32);
        } else {
            const __m256i both = _mm256_inserti128_si256(
                _mm256_castsi128_si256(load16(source)), load16(source + size - 16), 1);
            const __m256i lowered = lower32(both);
            store16(target, _mm256_castsi256_si128(lowered));
            store16(target + size - 16, _mm256_extracti128_si256(lowered, 1));
            const UrlBits bits = url_bits32(both);
            // The upper half belongs to the second load: for 20 bytes, bit 16 of the block is byte
            // 4 of the text, so it is cut here and placed at offset 4 below.
            put_bits(found, bits, 0xFFFFu, 0);
            put_bits(found, shifted_bits(bits, 16), 0xFFFFu, size - 16);
        }
#else
        // The comparison is strict so that the closing block always has bytes left to cover: 32
        // bytes take one round and the closing block, 40 take two rounds and a block at 24.
        for (std::size_t at = 0; at + 16 < size; at += 16) {
            const __m128i block = load16(source + at);
            store16(target + at, lower16(block));
            put_bits(found, url_bits16(block), 0xFFFFu, at);
        }
        const __m128i last = load16(source + size - 16);
        store16(target + size - 16, lower16(last));
        put_bits(found, url_bits16(last), 0xFFFFu, size - 16);
#endif
    } else if (size >= 8) {
        const __m128i both =
            _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(load8(source))),
                               _mm_cvtsi64_si128(static_cast<long long>(load8(source + size - 8))));
        const __m128i lowered = lower16(both);
        const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lowered));
        const auto last =
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lowered, lowered)));
        __builtin_memcpy(target, &first, 8);
        __builtin_memcpy(target + size - 8, &last, 8);
        const UrlBits bits = url_bits16(both);
        put_bits(found, bits, 0xFFu, 0);
        put_bits(found, shifted_bits(bits, 8), 0xFFu, size - 8);
    } else if (size >= 4) {
        const std::uint64_t both =
            std::uint64_t{load4(source)} | std::uint64_t{load4(source + size - 4)} << 32;
        const __m128i block = _mm_cvtsi64_si128(static_cast<long long>(both));
        const auto lowered = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lower16(block)));
        const auto first = static_cast<std::uint32_t>(lowered);
        const auto last = static_cast<std::uint32_t>(lowered >> 32);
        __builtin_memcpy(target, &first, 4);
        __builtin_memcpy(target + size - 4, &last, 4);
        const UrlBits bits = url_bits16(block);
        put_bits(found, bits, 0xFu, 0);
        // The eight bytes above the two quads are zero, which the control test marks. Without the
        // cut to four bits, a text of 5 bytes would get marks at bits 5 to 12, past its end.
        put_bits(found, shifted_bits(bits, 4), 0xFu, size - 4);
    } else {
        for (std::size_t at = 0; at < size; ++at) {
            const unsigned char byte = source[at];
            target[at] = byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 0x20) : byte;
            const UrlBits bits{byte == '.', byte >= 0x80, url_marked(byte)};
            put_bits(found, bits, 1u, at);
        }
    }
    // Counted from the merged mask, after the last put_bits: adding up counts per block would
    // count a dot in the overlap twice.
    found.scan.dot_count = count_dots(found.scan.dots);
    found.scan.ascii = found.scan.high == 0;
    return found;
}

} // namespace
