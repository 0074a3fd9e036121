/*
 * Computes SHA-256 digests with one of two block compressors that take the same arguments and
 * update the hash in place. The one-argument sha256 asks the processor which engine to use and
 * calls the other overload, which compresses the whole blocks straight from the input, then one or
 * two padded blocks from a local buffer, and writes the hash words out big-endian. sha256_hex
 * turns that digest into text. The hardware path is compiled only for x86-64 with a GNU-compatible
 * compiler; elsewhere the portable rounds do the work.
 */
#include "builder/sha256.h"

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define DOMAINSUFFIX_SHA_INSTRUCTIONS 1
#endif

namespace table_gen {
namespace {

constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> INITIAL_HASH = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t BLOCK_BYTES = 64;

// `n` must be from 1 to 31: with 0 the left shift would be by 32, which is undefined. The callers
// pass fixed amounts between 2 and 25.
constexpr std::uint32_t rotate_right(std::uint32_t x, unsigned n) noexcept
{
    return (x >> n) | (x << (32 - n));
}

void compress(std::array<std::uint32_t, 8> &hash, const std::uint8_t *block) noexcept
{
    std::array<std::uint32_t, 64> schedule{};
    for (std::size_t t = 0; t < 16; ++t) {
        // Putting the word together by shifts makes it independent of the host's byte order and of
        // the block's alignment. Each byte is widened to 32 bits unsigned first, so that the shift
        // by 24 cannot overflow an int.
        schedule[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
                      std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
    }
    for (std::size_t t = 16; t < 64; ++t) {
        const std::uint32_t w15 = schedule[t - 15];
        const std::uint32_t w2 = schedule[t - 2];
        const std::uint32_t s0 = rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3);
        const std::uint32_t s1 = rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10);
        // Unsigned addition wraps modulo 2^32, which is the addition SHA-256 is defined with.
        schedule[t] = schedule[t - 16] + s0 + schedule[t - 7] + s1;
    }
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (std::size_t t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + ROUND_CONSTANTS[t] + schedule[t];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        // The values move along by one place, starting from h so that each is copied before it is
        // overwritten; a must come last, since b still takes its old value.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds' result is added to the hash the block started from, which chains each block to
    // those before it.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

void compress_portable(std::array<std::uint32_t, 8> &hash, const std::uint8_t *blocks,
                       std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        compress(hash, blocks + i * BLOCK_BYTES);
    }
}

#ifdef DOMAINSUFFIX_SHA_INSTRUCTIONS

// The rounds four at a time; the state is held as ABEF and CDGH, the order
// the instructions take it in.
__attribute__((target("sha,sse4.1"))) void
compress_sha(std::array<std::uint32_t, 8> &hash, const std::uint8_t *blocks,
             std::size_t count) noexcept
{
    // Each 32-bit word of the block is big-endian.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The vector names list the lanes from highest to lowest, so loading hash[0] to hash[3] gives
    // dcba, with a in the lowest lane. The shuffles, alignment and blend below regroup the two
    // halves into abef and cdgh.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&hash[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&hash[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *block = blocks + i * BLOCK_BYTES;
        // Kept for the addition after the rounds, as compress does with hash itself.
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i words[4]; // the schedule's words 4g to 4g + 3 in words[g % 4]
#pragma GCC unroll 16
        for (std::size_t g = 0; g < 16; ++g) {
            if (g < 4) {
                words[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * g)),
                    byte_order);
            }
            __m128i sums = _mm_add_epi32(
                words[g % 4],
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(&ROUND_CONSTANTS[4 * g])));
            // Runs two rounds on the two low lanes of sums. The result is the new ABEF while the
            // old ABEF becomes the new CDGH, so the variables swap roles here and the second call
            // swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
            // Finishes the words of group g + 1, the last being group 15. At g = 3, words[0]
            // already holds W0 to W3 plus the sigma of W1 to W4; the alignment picks W9 to W12 as
            // the terms seven back, and msg2 adds the sigma of the words two back, giving W16 to
            // W19.
            if (g >= 3 && g <= 14) {
                __m128i &next = words[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(words[g % 4], words[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, words[g % 4]);
            }
            // Brings the two high lanes down, where the next two rounds read them.
            sums = _mm_shuffle_epi32(sums, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sums);
            // Starts group g + 3 in the slot of group g - 1, whose words are no longer needed as
            // they are. It must follow the step above, which still reads that slot unchanged for
            // its terms seven back.
            if (g >= 1 && g <= 12) {
                words[(g + 3) % 4] = _mm_sha256msg1_epu32(words[(g + 3) % 4], words[g % 4]);
            }
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    // Undoes the regrouping done before the loop, so that hash is stored in its plain order a to
    // h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&hash[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&hash[4]), hgfe);
}

bool processor_has_sha() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    // Both bits are taken out before the second query overwrites the same registers. SSSE3 is
    // needed for the byte shuffle and the alignment in compress_sha, SSE4.1 for the blend.
    const bool sse41 = (ecx & (1u << 19)) != 0;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool sha = (ebx & (1u << 29)) != 0;
    return sse41 && ssse3 && sha;
}

#endif

} // namespace

bool has_sha_instructions() noexcept
{
#ifdef DOMAINSUFFIX_SHA_INSTRUCTIONS
    // Asked again each time, once a list: a guarded static would bring in
    // the C++ runtime's guard, whose code needs a newer C library than the
    // wheel's manylinux policy allows.
    return processor_has_sha();
#else
    return false;
#endif
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) noexcept
{
    return sha256(bytes, has_sha_instructions() ? Sha256Engine::sha_instructions
                                                : Sha256Engine::portable);
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes, Sha256Engine engine) noexcept
{
    auto compress_blocks = compress_portable;
#ifdef DOMAINSUFFIX_SHA_INSTRUCTIONS
    // The processor is asked even when the caller names this engine, so that a request it cannot
    // meet falls back to the portable rounds instead of hitting an illegal instruction.
    if (engine == Sha256Engine::sha_instructions && has_sha_instructions()) {
        compress_blocks = compress_sha;
    }
#else
    (void)engine;
#endif
    std::array<std::uint32_t, 8> hash = INITIAL_HASH;
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    // The largest multiple of 64 within the size: 150 bytes give 128, so two blocks and a tail of
    // 22.
    std::size_t whole = bytes.size() - bytes.size() % BLOCK_BYTES;
    compress_blocks(hash, data, whole / BLOCK_BYTES);

    // The tail, the 0x80 marker, zeros, and the bit length big-endian: one
    // block, or two when fewer than 9 bytes remain after the tail.
    std::array<std::uint8_t, 2 * BLOCK_BYTES> last{};
    const std::size_t tail = bytes.size() - whole;
    for (std::size_t i = 0; i < tail; ++i) {
        last[i] = data[whole + i];
    }
    last[tail] = 0x80;
    // The marker and the length take 9 bytes: a tail of 55 just fits one block (55 + 9 = 64), one
    // of 56 needs two.
    const std::size_t padded = tail + 9 <= BLOCK_BYTES ? BLOCK_BYTES : 2 * BLOCK_BYTES;
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        // The lowest byte of the length goes last, the others before it.
        last[padded - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    }
    compress_blocks(hash, last.data(), padded / BLOCK_BYTES);

    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < hash.size(); ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(hash[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

// Unlike sha256 this can throw, as the string may need memory.
std::string sha256_hex(std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : sha256(bytes)) {
        // The high half comes first and zeros are kept, so byte 0x05 gives "05" and the text has a
        // fixed length.
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

} // namespace table_gen
