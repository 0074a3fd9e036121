// The body of a short-text scanner, included once by each of short_scan_*.cpp,
// which are compiled for different x86-64 levels. Everything here has internal
// linkage and calls nothing but intrinsics, so no copy of an inline function
// built for a newer level can be picked by the linker for older code.
//
// Capitals are found by one signed comparison after a shift of the range; a
// byte of 0x80 or more never lands in it, and is reported.
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace {

struct Scanned16 {
    __m128i lowered;
    std::uint32_t dots;
    std::uint32_t high;
};

inline __m128i lower16(__m128i block) noexcept
{
    // One comparison for the range: adding 0x3F moves 'A'..'Z' to the 26
    // lowest signed values, -128..-103, and nothing else there.
    const __m128i capitals = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26),
                                            _mm_add_epi8(block, _mm_set1_epi8(0x3F)));
    return _mm_or_si128(block, _mm_and_si128(capitals, _mm_set1_epi8(0x20)));
}

inline Scanned16 scan16(__m128i block) noexcept
{
    return {lower16(block),
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(block))};
}


#if defined(__AVX2__)
struct Scanned32 {
    __m256i lowered;
    std::uint32_t dots;
    std::uint32_t high;
};

inline __m256i lower32(__m256i block) noexcept
{
    const __m256i capitals = _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26),
                                               _mm256_add_epi8(block, _mm256_set1_epi8(0x3F)));
    return _mm256_or_si256(block, _mm256_and_si256(capitals, _mm256_set1_epi8(0x20)));
}

inline Scanned32 scan32(__m256i block) noexcept
{
    return {lower32(block),
            static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('.')))),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(block))};
}
#endif

inline std::uint32_t count_dots(std::uint64_t dots) noexcept
{
#if defined(__POPCNT__)
    return static_cast<std::uint32_t>(__builtin_popcountll(dots));
#else
    // Without popcnt the builtin is a library call.
    dots -= (dots >> 1) & 0x5555555555555555u;
    dots = (dots & 0x3333333333333333u) + ((dots >> 2) & 0x3333333333333333u);
    dots = (dots + (dots >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((dots * 0x0101010101010101u) >> 56);
#endif
}

inline __m128i load16(const unsigned char *at) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline void store16(unsigned char *at, __m128i bytes) noexcept
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
}

inline std::uint64_t load8(const unsigned char *at) noexcept
{
    std::uint64_t word;
    __builtin_memcpy(&word, at, 8);
    return word;
}

inline std::uint32_t load4(const unsigned char *at) noexcept
{
    std::uint32_t quad;
    __builtin_memcpy(&quad, at, 4);
    return quad;
}

// Texts are read as one or more blocks, the last one ending the text and
// overlapping the one before: bytes read twice are lowered to the same values
// and their bits merge. Every load and store lies inside the text.
inline domainsuffix::ShortScan scan_short_text(const unsigned char *source, std::size_t size,
                                          unsigned char *target) noexcept
{
    std::uint64_t dots = 0;
    std::uint64_t high = 0;
    if (size >= 16) {
#if defined(__AVX2__)
        if (size >= 32) {
            const Scanned32 first = scan32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(source)));
            const Scanned32 last = scan32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + size - 32)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), first.lowered);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + size - 32), last.lowered);
            dots = first.dots | std::uint64_t{last.dots} << (size - 32);
            high = first.high | std::uint64_t{last.high} << (size - 32);
        } else {
            const __m256i both = _mm256_inserti128_si256(
                _mm256_castsi128_si256(load16(source)), load16(source + size - 16), 1);
            const Scanned32 scanned = scan32(both);
            store16(target, _mm256_castsi256_si128(scanned.lowered));
            store16(target + size - 16, _mm256_extracti128_si256(scanned.lowered, 1));
            dots = (scanned.dots & 0xFFFFu) | std::uint64_t{scanned.dots >> 16} << (size - 16);
            high = (scanned.high & 0xFFFFu) | std::uint64_t{scanned.high >> 16} << (size - 16);
        }
#else
        for (std::size_t at = 0; at + 16 < size; at += 16) {
            const Scanned16 block = scan16(load16(source + at));
            store16(target + at, block.lowered);
            dots |= std::uint64_t{block.dots} << at;
            high |= std::uint64_t{block.high} << at;
        }
        const Scanned16 last = scan16(load16(source + size - 16));
        store16(target + size - 16, last.lowered);
        dots |= std::uint64_t{last.dots} << (size - 16);
        high |= std::uint64_t{last.high} << (size - 16);
#endif
    } else if (size >= 8) {
        const Scanned16 scanned = scan16(_mm_unpacklo_epi64(
            _mm_cvtsi64_si128(static_cast<long long>(load8(source))),
            _mm_cvtsi64_si128(static_cast<long long>(load8(source + size - 8)))));
        const std::uint64_t first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(scanned.lowered));
        const std::uint64_t last = static_cast<std::uint64_t>(
            _mm_cvtsi128_si64(_mm_unpackhi_epi64(scanned.lowered, scanned.lowered)));
        __builtin_memcpy(target, &first, 8);
        __builtin_memcpy(target + size - 8, &last, 8);
        dots = (scanned.dots & 0xFFu) | std::uint64_t{scanned.dots >> 8} << (size - 8);
        high = (scanned.high & 0xFFu) | std::uint64_t{scanned.high >> 8} << (size - 8);
    } else if (size >= 4) {
        const std::uint64_t both =
            std::uint64_t{load4(source)} | std::uint64_t{load4(source + size - 4)} << 32;
        const Scanned16 scanned = scan16(_mm_cvtsi64_si128(static_cast<long long>(both)));
        const std::uint64_t lowered = static_cast<std::uint64_t>(_mm_cvtsi128_si64(scanned.lowered));
        const auto first = static_cast<std::uint32_t>(lowered);
        const auto last = static_cast<std::uint32_t>(lowered >> 32);
        __builtin_memcpy(target, &first, 4);
        __builtin_memcpy(target + size - 4, &last, 4);
        dots = (scanned.dots & 0xFu) | std::uint64_t{(scanned.dots >> 4) & 0xFu} << (size - 4);
        high = (scanned.high & 0xFu) | std::uint64_t{(scanned.high >> 4) & 0xFu} << (size - 4);
    } else {
        for (std::size_t at = 0; at < size; ++at) {
            const unsigned char byte = source[at];
            target[at] = byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 0x20) : byte;
            dots |= std::uint64_t{byte == '.'} << at;
            high |= std::uint64_t{byte >= 0x80} << at;
        }
    }
    return {dots, high, count_dots(dots), high == 0};
}

#if defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__BMI2__)
inline std::uint32_t first_bits(std::size_t count) noexcept
{
    return static_cast<std::uint32_t>(_bzhi_u32(~0u, static_cast<unsigned>(count)));
}

// Lowered bytes and capitals found as in lower32, the capitals as a mask.
inline __m256i lower32_masked(__m256i block) noexcept
{
    const __mmask32 capitals =
        _mm256_cmplt_epu8_mask(_mm256_sub_epi8(block, _mm256_set1_epi8('A')), _mm256_set1_epi8(26));
    return _mm256_mask_add_epi8(block, capitals, block, _mm256_set1_epi8(0x20));
}

// The short scan with masked loads: a text of up to 32 bytes is one load
// whatever its size, a longer one a whole block and a masked one, so the
// only branch on the size is at 32 bytes, where the scan of the others
// branched on it three times. Masked-off bytes are not read (nor can they
// fault) and load as zero, which is no capital, dot or high byte. The
// lowered text is stored in whole blocks of 32 bytes, zeros after the text:
// the walk's loads of its words are then served from those stores, which
// masked stores, or stores of 64 bytes, did not do as fast.
inline domainsuffix::ShortScan scan_short_blocks(const unsigned char *source, std::size_t size,
                                                 unsigned char *target) noexcept
{
    const __m256i dot = _mm256_set1_epi8('.');
    if (size <= 32) {
        const __m256i block = _mm256_maskz_loadu_epi8(first_bits(size), source);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), lower32_masked(block));
        const std::uint64_t dots = _mm256_cmpeq_epi8_mask(block, dot);
        const std::uint64_t high = _mm256_movepi8_mask(block);
        return {dots, high, count_dots(dots), high == 0};
    }
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source));
    const __m256i second = _mm256_maskz_loadu_epi8(first_bits(size - 32), source + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), lower32_masked(first));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + 32), lower32_masked(second));
    const std::uint64_t dots = std::uint64_t{_mm256_cmpeq_epi8_mask(first, dot)} |
                               std::uint64_t{_mm256_cmpeq_epi8_mask(second, dot)} << 32;
    const std::uint64_t high = std::uint64_t{_mm256_movepi8_mask(first)} |
                               std::uint64_t{_mm256_movepi8_mask(second)} << 32;
    return {dots, high, count_dots(dots), high == 0};
}

// The short scanner of this level: it writes SHORT_TEXT bytes of its target.
inline constexpr domainsuffix::ShortScanner LEVEL_SHORT_SCANNER = &scan_short_blocks;
#else
inline constexpr domainsuffix::ShortScanner LEVEL_SHORT_SCANNER = &scan_short_text;
#endif

// The blocks of the ASCII run: 32 bytes, in one AVX2 register or two SSE ones.
struct RunBlocks {
#if defined(__AVX2__)
    static constexpr std::size_t SIZE = 32;
    using Vector = __m256i;
    static Vector load(const unsigned char *at) noexcept
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    }
    static void store(unsigned char *at, Vector bytes) noexcept
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), bytes);
    }
    static Vector lower(Vector block) noexcept { return lower32(block); }
    static std::uint64_t high(Vector block) noexcept
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
    }
    static Vector dot_bytes(Vector block) noexcept
    {
        return _mm256_cmpeq_epi8(block, _mm256_set1_epi8('.'));
    }
    static std::uint64_t mask(Vector bytes) noexcept
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    }
    static Vector no_sums() noexcept { return _mm256_setzero_si256(); }
    // Four lanes of sums, one for each eight bytes.
    static Vector add_dots(Vector sums, Vector dots) noexcept
    {
        return _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_and_si256(dots, _mm256_set1_epi8(1)),
                                                      _mm256_setzero_si256()));
    }
    static std::size_t total(Vector sums) noexcept
    {
        const __m128i two =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_add_epi64(two, _mm_unpackhi_epi64(two, two))));
    }
#else
    // Two SSE registers a block, so that the loop's bookkeeping (the dot
    // before, the adjacent dots, the step) is paid once per 32 bytes.
    static constexpr std::size_t SIZE = 32;
    struct Vector {
        __m128i low;
        __m128i high;
    };
    static Vector load(const unsigned char *at) noexcept { return {load16(at), load16(at + 16)}; }
    static void store(unsigned char *at, Vector bytes) noexcept
    {
        store16(at, bytes.low);
        store16(at + 16, bytes.high);
    }
    static Vector lower(Vector block) noexcept { return {lower16(block.low), lower16(block.high)}; }
    static std::uint64_t mask(Vector bytes) noexcept
    {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes.low)) |
               std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(bytes.high))} << 16;
    }
    static std::uint64_t high(Vector block) noexcept { return mask(block); }
    static Vector dot_bytes(Vector block) noexcept
    {
        const __m128i dot = _mm_set1_epi8('.');
        return {_mm_cmpeq_epi8(block.low, dot), _mm_cmpeq_epi8(block.high, dot)};
    }
    // The sums in the low register, two lanes; the high one stays zero.
    static Vector no_sums() noexcept { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
    static Vector add_dots(Vector sums, Vector dots) noexcept
    {
        // A dot byte is -1: the two halves' bytes added and negated count 0 to 2.
        const __m128i counts =
            _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(dots.low, dots.high));
        return {_mm_add_epi64(sums.low, _mm_sad_epu8(counts, _mm_setzero_si128())), sums.high};
    }
    static std::size_t total(Vector sums) noexcept
    {
        return static_cast<std::size_t>(
            _mm_cvtsi128_si64(_mm_add_epi64(sums.low, _mm_unpackhi_epi64(sums.low, sums.low))));
    }
#endif
};

// Where the run ends: the block with the first byte of 0x80 or more at `at`,
// or the block that ends the text, which overlaps the one before (the text
// has at least a block, so it starts inside it); the bytes before `at` were
// counted already. Out of line without AVX: inlined, its constants were
// copied in every round of the loop, as two-operand SSE overwrites its inputs.
#if defined(__AVX__)
inline
#else
[[gnu::noinline]]
#endif
domainsuffix::AsciiRun end_run(const unsigned char *source, std::size_t size,
                                                 unsigned char *target, std::size_t at,
                                                 std::uint64_t dot_before, std::uint64_t adjacent,
                                                 std::size_t dots_before) noexcept
{
    using B = RunBlocks;
    const std::size_t from = size - at < B::SIZE ? size - B::SIZE : at;
    const std::size_t seen = at - from;
    const B::Vector block = B::load(source + from);
    const std::uint64_t fresh = ~std::uint64_t{0} << seen;
    const std::uint64_t high = B::high(block) & fresh;
    std::uint64_t dots = B::mask(B::dot_bytes(block)) & fresh;
    std::size_t end = B::SIZE; // of the run within the block
    if (high != 0) {
        end = static_cast<std::size_t>(__builtin_ctzll(high));
        dots &= (std::uint64_t{1} << end) - 1;
    }
    B::store(target + from, B::lower(block));
    adjacent |= dots & (dots << 1 | dot_before << seen);
    domainsuffix::AsciiRun run;
    run.length = from + end;
    run.dots = dots_before + count_dots(dots);
    run.adjacent_dots = adjacent != 0;
    return run;
}

// The leading ASCII run of a text of any length, a block at a time. Whole
// ASCII blocks are lowered with their dots summed in the vector, so no block
// needs a popcount.
inline domainsuffix::AsciiRun lower_run_text(const unsigned char *source, std::size_t size,
                                             unsigned char *target) noexcept
{
    using B = RunBlocks;
    if (size < B::SIZE) {
        // One scan of the whole text, its run cut at the first high byte.
        const domainsuffix::ShortScan scanned = scan_short_text(source, size, target);
        const std::size_t length =
            scanned.ascii ? size : static_cast<std::size_t>(__builtin_ctzll(scanned.high));
        const std::uint64_t dots =
            length == 64 ? scanned.dots : scanned.dots & ((std::uint64_t{1} << length) - 1);
        domainsuffix::AsciiRun run;
        run.length = length;
        run.dots = count_dots(dots);
        run.adjacent_dots = (dots & dots >> 1) != 0;
        return run;
    }
    B::Vector sums = B::no_sums();
    std::uint64_t dot_before = 0; // bit 0: the byte before the block is a dot
    std::uint64_t adjacent = 0;
    std::size_t at = 0;
    for (; size - at >= B::SIZE; at += B::SIZE) {
        const B::Vector block = B::load(source + at);
        if (B::high(block) != 0) {
            break;
        }
        const B::Vector dots = B::dot_bytes(block);
        const std::uint64_t mask = B::mask(dots);
        // The bit of the byte before moves onto the block's first byte.
        adjacent |= mask & (mask << 1 | dot_before);
        dot_before = mask >> (B::SIZE - 1);
        sums = B::add_dots(sums, dots);
        B::store(target + at, B::lower(block));
    }
    if (at == size) {
        domainsuffix::AsciiRun run;
        run.length = size;
        run.dots = B::total(sums);
        run.adjacent_dots = adjacent != 0;
        return run;
    }
    return end_run(source, size, target, at, dot_before, adjacent, B::total(sums));
}

} // namespace
