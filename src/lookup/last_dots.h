// The dots near the end of a text too long for preparation's dot bits, where
// the walk and the answers look: a few vector compares instead of a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace domainsuffix {

// Bit i: byte size - 64 + i is a dot, for size >= 64. SSE2, which every
// x86-64 has.
inline std::uint64_t last_dots(const char *text, std::size_t size) noexcept
{
    const char *const from = text + size - 64;
    const __m128i dot = _mm_set1_epi8('.');
    std::uint64_t dots = 0;
    for (std::size_t block = 0; block < 4; ++block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * block));
        dots |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dot)))}
                << (16 * block);
    }
    return dots;
}

} // namespace domainsuffix
