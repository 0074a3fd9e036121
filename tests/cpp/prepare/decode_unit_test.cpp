// decode_unit against the definition of well-formed UTF-8: a unit is the
// shortest form of a scalar value, or else one byte. Every lead and second
// byte, with third and fourth bytes on either side of the continuation range,
// and every number of bytes left.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "lookup/utf8.h"
#include "reference_lowering.h"

namespace domainsuffix {
namespace {

// The longest prefix of `bytes` that re-encodes its own decoding, as
// (length, code point); (1, 0) with `well_formed` false when there is none.
TextUnit expected_unit(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    static constexpr unsigned char LEAD_MASK[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
    static constexpr unsigned char LEAD_BITS[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (std::size_t length = 1; length <= 4 && length <= bytes.size(); ++length) {
        if ((lead & LEAD_MASK[length]) != LEAD_BITS[length]) {
            continue;
        }
        char32_t cp = lead & static_cast<unsigned char>(~LEAD_MASK[length]);
        for (std::size_t i = 1; i < length; ++i) {
            cp = cp << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
        }
        const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (scalar && reference::utf8(cp) == bytes.substr(0, length)) {
            return {cp, length, true};
        }
        break;
    }
    return {0, 1, false};
}

TEST(DecodeUnit, AgreesWithTheDefinition)
{
    constexpr std::array<unsigned char, 4> LATER = {0x7F, 0x80, 0xBF, 0xC0};
    for (unsigned lead = 0; lead < 0x100; ++lead) {
        for (unsigned second = 0; second < 0x100; ++second) {
            for (unsigned char third : LATER) {
                for (unsigned char fourth : LATER) {
                    const std::string bytes = {static_cast<char>(lead), static_cast<char>(second),
                                               static_cast<char>(third), static_cast<char>(fourth)};
                    for (std::size_t left = 1; left <= bytes.size(); ++left) {
                        const std::string_view given(bytes.data(), left);
                        const TextUnit expected = expected_unit(given);
                        const TextUnit unit = decode_unit(
                            reinterpret_cast<const unsigned char *>(given.data()), left);
                        ASSERT_EQ(unit.well_formed, expected.well_formed)
                            << std::hex << lead << ' ' << second << ' ' << int{third} << ' '
                            << int{fourth} << " left " << left;
                        ASSERT_EQ(unit.length, expected.length)
                            << std::hex << lead << ' ' << second << " left " << left;
                        if (expected.well_formed) {
                            ASSERT_EQ(unit.cp, expected.cp) << std::hex << lead << ' ' << second;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace domainsuffix
