// UTF-8 decoding for the list reader and the Punycode encoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace table_gen {

// The well-formed character at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). `length` is 0 when the bytes there are
// not one.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};

Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept;

// Offset of the first byte that does not start a well-formed character, or
// npos when all of `text` is well-formed.
std::size_t find_invalid_utf8(std::string_view text) noexcept;

// Code points of well-formed `text`; false if it is not well-formed.
bool utf8_to_code_points(std::string_view text, std::u32string &out);

bool is_ascii(std::string_view text) noexcept;

} // namespace table_gen
