// The ASCII shortcut of the lowering's context: Cased and Case_Ignorable of
// every ASCII character as the generated tables have them.
#include <gtest/gtest.h>

#include "lookup/unicode_case.h"

namespace domainsuffix {
namespace {

TEST(AsciiCaseFlags, AgreeWithTheTablesForEveryAsciiCharacter)
{
    const CaseTables tables = builtin_case_tables();
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        const std::uint8_t in_tables =
            find_case_record(tables, byte).flags & (CASED | CASE_IGNORABLE);
        EXPECT_EQ(ascii_case_flags(static_cast<unsigned char>(byte)), in_tables) << byte;
    }
}

} // namespace
} // namespace domainsuffix
