// Small readings of URL text shared by the full reader (hostname.cpp) and the
// one-scan reader of the usual forms (prepared_host.cpp).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace domainsuffix::url_words {

// Bytes of a little-endian word, the first in the lowest byte.
constexpr std::uint64_t word_of(std::string_view bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

// The eight bytes at `at`, the first in the lowest byte; at + 8 <= size.
inline std::uint64_t word_at(std::string_view text, std::size_t at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Nearly every URL starts so: two compares instead of the scheme's bytes
// one by one. The case bit is set on the letters only, which makes no other
// byte one of theirs.
inline constexpr std::uint64_t HTTPS_PREFIX = word_of("https://");
inline constexpr std::uint64_t HTTPS_CASE = word_of("\x20\x20\x20\x20\x20");
inline constexpr std::uint64_t HTTP_PREFIX = word_of("http://");
inline constexpr std::uint64_t HTTP_MASK = word_of("\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
inline constexpr std::uint64_t HTTP_CASE = word_of("\x20\x20\x20\x20");

// Nearly every host ends in a letter past 'f' (one trailing dot aside), so it
// ends in no number: a test without the call. `host` is not empty.
inline bool may_end_in_number(std::string_view host) noexcept
{
    auto last = static_cast<unsigned char>(host[host.size() - 1]);
    if (last == '.' && host.size() > 1) {
        last = static_cast<unsigned char>(host[host.size() - 2]);
    }
    return (last | 0x20) <= 'f' || (last | 0x20) == 'x';
}

// Empty, or a decimal number up to 65535 (leading zeros aside).
inline bool valid_port(std::string_view port) noexcept
{
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

} // namespace domainsuffix::url_words
