// Reading UTF-8 one unit at a time, safely on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace domainsuffix {

// One unit of the text: a well-formed UTF-8 character, or a single byte that
// does not begin one (stray continuation, truncated sequence, overlong form,
// surrogate, beyond U+10FFFF).
struct TextUnit {
    char32_t cp; // only for well-formed units
    std::size_t length;
    bool well_formed;
};

// The well-formed sequences of the Unicode Standard, table 3-7.
inline TextUnit decode_unit(const unsigned char *at, std::size_t left) noexcept
{
    constexpr TextUnit MALFORMED{0, 1, false};
    const unsigned lead = at[0];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // Two bytes, the usual length past ASCII (Latin, Greek, Cyrillic, ...):
    // any continuation byte completes it.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || (at[1] & 0xC0) != 0x80) {
            return MALFORMED;
        }
        return {static_cast<char32_t>((lead & 0x1F) << 6 | (at[1] & 0x3F)), 2, true};
    }
    std::size_t length;
    char32_t cp;
    unsigned second_low = 0x80;
    unsigned second_high = 0xBF;
    if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlongs
        second_high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        second_low = lead == 0xF0 ? 0x90 : 0x80;  // no overlongs
        second_high = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    } else {
        return MALFORMED;
    }
    if (left < length || at[1] < second_low || at[1] > second_high) {
        return MALFORMED;
    }
    cp = cp << 6 | (at[1] & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return MALFORMED;
        }
        cp = cp << 6 | (at[i] & 0x3F);
    }
    return {cp, length, true};
}

// True when the whole text is well-formed UTF-8, as a str's text always is.
inline bool well_formed_utf8(std::string_view text) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        // ASCII, nearly all of a URL, a word at a time.
        if (text.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            if ((word & 0x8080808080808080u) == 0) {
                at += 8;
                continue;
            }
        }
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        const TextUnit unit = decode_unit(bytes + at, text.size() - at);
        if (!unit.well_formed) {
            return false;
        }
        at += unit.length;
    }
    return true;
}

} // namespace domainsuffix
