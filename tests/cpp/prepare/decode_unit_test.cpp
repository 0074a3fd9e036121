// decode_unit against the reference's reading of well-formed UTF-8: a unit is the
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
                        const reference::Unit expected = reference::unit_at(given, 0);
                        const TextUnit unit = decode_unit(
                            reinterpret_cast<const unsigned char *>(given.data()), left);
                        ASSERT_EQ(unit.well_formed, expected.character)
                            << std::hex << lead << ' ' << second << ' ' << int{third} << ' '
                            << int{fourth} << " left " << left;
                        ASSERT_EQ(unit.length, expected.length)
                            << std::hex << lead << ' ' << second << " left " << left;
                        if (expected.character) {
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
