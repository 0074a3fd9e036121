/*
 * Decodes and tests UTF-8 text. decode_utf8 reads one character and reports failure as length 0,
 * and the two loops built on it advance by the length it returns. Runs of ASCII are recognised
 * eight bytes at a time by their clear high bits.
 */
#include "builder/utf8.h"

#include <cstdint>
#include <cstring>

namespace table_gen {

// The bytes C3 A9 give 3 from the lead and 0x29 from the next byte, so 3 * 64 + 0x29 = 0xE9 with
// length 2.
Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept
{
    if (at >= text.size()) {
        return {};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0; // below it the form is overlong
    // C0 and C1 could only begin overlong forms, so they fall through to the failure branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // E0 80 80 yields 0, below 0x800; ED A0 80 yields the surrogate 0xD800; F4 90 80 80 yields
    // 0x110000.
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return {};
    }
    return {code_point, length};
}

namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;

// Needs eight readable bytes from the offset; memcpy permits any alignment.
std::uint64_t word_at(std::string_view text, std::size_t at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

} // namespace

std::size_t find_invalid_utf8(std::string_view text) noexcept
{
    std::size_t at = 0;
    while (at < text.size()) {
        // ASCII, nearly all of any list, eight bytes at a time.
        if (text.size() - at >= 8 && (word_at(text, at) & HIGH_BITS) == 0) {
            at += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char c = decode_utf8(text, at);
        if (c.length == 0) {
            // This is where the bad character starts, not the byte that broke it.
            return at;
        }
        at += c.length;
    }
    return std::string_view::npos;
}

// On failure the output keeps the characters decoded so far.
bool utf8_to_code_points(std::string_view text, std::u32string &out)
{
    out.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.length == 0) {
            return false;
        }
        out += c.code_point;
        at += c.length;
    }
    return true;
}

bool is_ascii(std::string_view text) noexcept
{
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        high |= word_at(text, at);
    }
    if ((high & HIGH_BITS) != 0) {
        return false;
    }
    for (char c : text.substr(at)) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace table_gen
