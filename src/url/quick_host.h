// The usual URL read from the byte masks of its first 64 bytes: a web scheme,
// a leading "//" or no scheme, then an authority that ends inside the window
// and holds none of the bytes that need a closer look. Whatever else a text
// is, the quick reading declines it and the full reading (hostname.cpp)
// decides; where it decides, it must agree with the full reading.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "url/byte_masks.h"

namespace domainsuffix {

// decided false: the full reading must decide. Else found tells whether the
// text has a host, and `host` is its slice (no escapes, no brackets), still
// to be checked for a number at its end; web: after a web scheme other than
// file.
struct QuickHost {
    std::string_view host;
    bool decided = false;
    bool found = false;
    bool web = false;
};

namespace quick_host {

// Little-endian words of the web schemes' names by length (the scheme's
// bytes with the case bit set), two a length; NONE matches no such word,
// whose top byte is always clear.
inline constexpr std::uint64_t NONE = ~std::uint64_t{0};

constexpr std::uint64_t word_of(std::string_view bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

struct SchemeWords {
    std::uint64_t first;
    std::uint64_t second;
};

// file is left to the full reading (no userinfo, no port, and localhost).
inline constexpr SchemeWords WEB_SCHEMES[6] = {
    {NONE, NONE},
    {NONE, NONE},
    {word_of("ws"), NONE},
    {word_of("wss"), word_of("ftp")},
    {word_of("http"), NONE},
    {word_of("https"), NONE},
};
inline constexpr std::uint64_t FILE_WORD = word_of("file");

} // namespace quick_host

// Branches on what varies from one URL to the next (the scheme, a port, where
// the authority ends) mispredict often, so the reading computes every case
// and chooses by value; the branches left are taken seldom.
inline QuickHost read_quickly(std::string_view text) noexcept
{
    using byte_masks::below;
    using byte_masks::choose;
    using byte_masks::first_bit;
    using byte_masks::span;
    using byte_masks::WINDOW;
    const std::size_t size = text.size();
    if (size < 8) [[unlikely]] {
        return QuickHost{};
    }
    const byte_masks::ByteMasks masks = byte_masks::read_masks(text.data(), size);

    // A web scheme: its name and colon are the first bytes. Setting the case
    // bit maps letters, and only letters, to lowercase letters, so other
    // bytes never match a name.
    const std::size_t first_colon = first_bit(masks.colon);
    const std::size_t scheme = choose(first_colon < 6, first_colon, 0);
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    word = (word | 0x2020202020202020u) & below(scheme * 8);
    const quick_host::SchemeWords &names = quick_host::WEB_SCHEMES[scheme];
    const bool web = (word == names.first) | (word == names.second);
    const bool file = word == quick_host::FILE_WORD;
    // After it, any run of slashes either way round; else "//" or nothing.
    const std::size_t web_start =
        scheme + 1 +
        first_bit(~((masks.slash | masks.backslash) >> (scheme + 1)));
    const bool two_slashes = (masks.slash & 3) == 3;
    const std::size_t start = choose(web, web_start, choose(two_slashes, 2, 0));
    // "name://" may be another scheme (or no scheme, read in full): declined
    // when its colon comes before the first '/', '?' or '#', and also when the
    // colon is too near the window's end to tell.
    const std::uint64_t colon_bit = masks.colon & (~masks.colon + 1);
    const std::uint64_t two_in_a_row = masks.slash & masks.slash >> 1;
    const bool other_scheme =
        (((two_in_a_row & colon_bit << 1) != 0) | ((first_colon >= WINDOW - 2) & (first_colon < WINDOW))) &
        (((masks.slash | masks.query) & (colon_bit - 1)) == 0);
    bool declined = file | (start >= WINDOW) | (!web & !two_slashes & other_scheme);

    // The authority: up to its first stop, or the text's end within the
    // window. The host: past the last '@', up to the first ':' after it.
    const std::uint64_t stops =
        (masks.slash | masks.query | (masks.backslash & -std::uint64_t{web})) & ~below(start);
    const std::size_t end = std::min(first_bit(stops), size);
    declined |= (stops == 0) & (size > WINDOW);
    const std::uint64_t ats = masks.at & span(start, end);
    const std::size_t host_start = std::max(start, byte_masks::past_last_bit(ats));
    // Userinfo of a web URL may hold anything; the host, and all of any other
    // authority, nothing unusual.
    declined |= (masks.unusual & span(choose(web, host_start, start), end)) != 0;
    const std::size_t host_end = std::min(first_bit(masks.colon & span(host_start, end)), end);
    // The port: empty, or digits up to 65535; past four digits (which may be
    // leading zeros) the full reading counts.
    const std::size_t port_start = std::min(host_end + 1, end);
    declined |= end - port_start > 4;
    if (declined) [[unlikely]] {
        return QuickHost{};
    }
    if ((~masks.digit & span(port_start, end)) != 0 || host_end == host_start) [[unlikely]] {
        return QuickHost{.host = {}, .decided = true};
    }
    return QuickHost{std::string_view(text.data() + host_start, host_end - host_start), true, true,
                     web};
}

} // namespace domainsuffix
