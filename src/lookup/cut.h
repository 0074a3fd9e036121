// Which labels of a prepared domain each query answers with. The rules read
// n, the domain's label count, and c, its public-suffix length (0: none);
// every caller that turns a walk into answers shares them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "lookup/last_dots.h"
#include "lookup/prepare.h"
#include "lookup/short_scan.h"

namespace domainsuffix {

// Labels before the public suffix; none when there is no suffix.
constexpr std::optional<std::uint64_t> publicsuffix_skip(std::uint64_t n, std::uint64_t c) noexcept
{
    return c == 0 ? std::nullopt : std::optional<std::uint64_t>(n - c);
}

// Labels before the private suffix, which is the public suffix and one label
// more; none when the domain is public or has no suffix.
constexpr std::optional<std::uint64_t> privatesuffix_skip(std::uint64_t n, std::uint64_t c) noexcept
{
    return c == 0 || c >= n ? std::nullopt : std::optional<std::uint64_t>(n - c - 1);
}

// Labels before the private suffix with `depth` labels of the subdomain.
// Compared only once c < n holds, so the count does not wrap and any larger
// depth, up to 2^64 - 1, has no answer.
constexpr std::optional<std::uint64_t> subdomain_skip(std::uint64_t n, std::uint64_t c,
                                                      std::uint64_t depth) noexcept
{
    const std::optional<std::uint64_t> s = privatesuffix_skip(n, c);
    return !s || *s < depth ? std::nullopt : std::optional<std::uint64_t>(*s - depth);
}

constexpr bool counts_public(std::uint64_t n, std::uint64_t c) noexcept
{
    return c == n;
}

constexpr bool counts_private(std::uint64_t n, std::uint64_t c) noexcept
{
    return c != 0 && c < n;
}

// The text after its k-th dot; the whole text for k = 0. None when the text
// holds fewer than k dots.
inline std::optional<std::string_view> skip_labels(std::string_view text, std::uint64_t k) noexcept
{
    for (std::uint64_t i = 0; i < k; ++i) {
        const void *dot = text.empty() ? nullptr : std::memchr(text.data(), '.', text.size());
        if (dot == nullptr) {
            return std::nullopt;
        }
        text.remove_prefix(static_cast<std::size_t>(static_cast<const char *>(dot) - text.data()) +
                           1);
    }
    return text;
}

// The same for one of a prepared domain's texts: its lowered text or its
// verbatim one. Where preparation found the dots and the text has the lowered
// text's byte offsets (it is that text, or both are ASCII), the k-th dot is
// read from those bits.
inline std::optional<std::string_view> skip_labels(const PreparedDomain &domain,
                                                   std::string_view text, std::uint64_t k) noexcept
{
    if (!domain.has_dot_bits() || text.size() != domain.lowered().size() ||
        (!domain.ascii() && text.data() != domain.lowered().data())) {
        // A long text: its answer nearly always starts in the last 64 bytes,
        // after the (n - k)-th dot from the end, which its own dots there show.
        const std::uint64_t n = domain.label_count();
        if (text.size() > SHORT_TEXT && k != 0 && k < n) {
            std::uint64_t dots = last_dots(text.data(), text.size());
            for (std::uint64_t keep = n - k; keep > 1 && dots != 0; --keep) {
                dots ^= std::uint64_t{1} << (63 - std::countl_zero(dots));
            }
            if (dots != 0) {
                const std::size_t after =
                    text.size() - 64 + static_cast<std::size_t>(63 - std::countl_zero(dots)) + 1;
                return std::string_view{text.data() + after, text.size() - after};
            }
        }
        return skip_labels(text, k);
    }
    if (k == 0) {
        return text;
    }
    std::uint64_t dots = domain.dot_bits();
    for (; k > 1 && dots != 0; --k) {
        dots &= dots - 1;
    }
    if (dots == 0) {
        return std::nullopt;
    }
    // A dot is never the text's last byte. Not substr: its throw would pull
    // in the C++ runtime.
    const std::size_t after = static_cast<std::size_t>(std::countr_zero(dots)) + 1;
    return std::string_view{text.data() + after, text.size() - after};
}

// Answers are a few bytes long: overlapping words beat a call to memcpy.
inline void copy_answer(char *to, const char *from, std::size_t size) noexcept
{
    if (size > 32) {
        std::memcpy(to, from, size);
        return;
    }
    if (size >= 8) {
        std::uint64_t first;
        std::uint64_t last;
        if (size > 16) {
            std::uint64_t second;
            std::uint64_t before_last;
            std::memcpy(&second, from + 8, 8);
            std::memcpy(&before_last, from + size - 16, 8);
            std::memcpy(to + 8, &second, 8);
            std::memcpy(to + size - 16, &before_last, 8);
        }
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + size - 8, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + size - 8, &last, 8);
        return;
    }
    if (size >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + size - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + size - 4, &last, 4);
        return;
    }
    for (std::size_t at = 0; at < size; ++at) {
        to[at] = from[at];
    }
}

// An answer of at most SHORT_ANSWER bytes copied as that many, with no
// branch on its size, which varies from name to name: the source must have
// that many readable bytes, as an answer cut from a lowered text with dot
// bits has, and the target that much room.
inline constexpr std::size_t SHORT_ANSWER = 32;
static_assert(PreparedDomain::READABLE_AFTER >= SHORT_ANSWER);

inline void copy_short_answer(char *to, const char *from) noexcept
{
    char bytes[SHORT_ANSWER];
    std::memcpy(bytes, from, SHORT_ANSWER);
    std::memcpy(to, bytes, SHORT_ANSWER);
}

// The message of the fault a cut reports when the text has too few dots.
inline constexpr const char *CUT_MISSING_DOT = "domain text holds fewer dots than its label count";

} // namespace domainsuffix
