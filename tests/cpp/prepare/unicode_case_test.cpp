// The case-table reader on tiny handwritten tables, including broken ones:
// whatever the arrays hold, it reads inside them and answers "no case".
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "lookup/unicode_case.h"

namespace domainsuffix {
namespace {

// Shift 2: blocks of four code points. U+0000..U+0003 in block 0,
// U+0004..U+0007 in block 1, nothing from U+0008 on.
constexpr std::array<std::uint8_t, 2> BLOCK_INDEX = {0, 1};
// U+0004 lies in block 1 at position 0, so its entry is number 1 * 4 + 0 = 4, which names record
// 3. U+0005 has entry 5, which names the empty record 0.
constexpr std::array<std::uint8_t, 8> RECORD_INDEX = {0, 1, 2, 0, 3, 0, 0, 0};
// The values are the lowering delta, the flags, and the length and start of the special lowering.
// Record 3 takes 2 bytes from position 1 of SPECIAL, "yz".
constexpr std::array<CaseRecord, 4> RECORDS = {{
    {0, 0, 0, 0},
    {2, CASED, 0, 0},
    {0, CASE_IGNORABLE, 0, 0},
    {0, CASED, 2, 1},
}};
constexpr std::string_view SPECIAL = "xyz";

constexpr CaseTables TINY{2, BLOCK_INDEX, RECORD_INDEX, RECORDS, SPECIAL};

bool same(const CaseRecord &a, const CaseRecord &b)
{
    return a.lower_delta == b.lower_delta && a.flags == b.flags &&
           a.special_length == b.special_length && a.special_start == b.special_start;
}

TEST(FindCaseRecord, ReadsBothStages)
{
    EXPECT_TRUE(same(find_case_record(TINY, 1), RECORDS[1]));
    EXPECT_TRUE(same(find_case_record(TINY, 2), RECORDS[2]));
    EXPECT_TRUE(same(find_case_record(TINY, 4), RECORDS[3]));
    EXPECT_TRUE(same(find_case_record(TINY, 5), NO_CASE));
    EXPECT_EQ(special_lowering(TINY, RECORDS[3]), "yz");
    // Code point 1 plus the delta 2.
    EXPECT_EQ(simple_lowering(1, RECORDS[1]), 3u);
}

TEST(FindCaseRecord, PastTheBlockIndexIsNoCase)
{
    // 8 >> 2 is 2, the first position past the two-entry block index. The last two values are not
    // code points at all.
    for (char32_t cp :
         {char32_t{8}, char32_t{0x10FFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_TRUE(same(find_case_record(TINY, cp), NO_CASE)) << static_cast<unsigned long>(cp);
    }
}

TEST(FindCaseRecord, BrokenTablesAreReadInsideTheirArrays)
{
    // Block 7 puts U+0005 at entry 7 * 4 + 1 = 29, far past the eight in RECORD_INDEX.
    constexpr std::array<std::uint8_t, 2> block_past_records = {0, 7};
    // Record number 200 is past the four in RECORDS.
    constexpr std::array<std::uint8_t, 4> record_past_records = {0, 200, 0, 0};
    const CaseTables block_beyond{2, block_past_records, RECORD_INDEX, RECORDS, SPECIAL};
    const CaseTables record_beyond{2, BLOCK_INDEX, record_past_records, RECORDS, SPECIAL};
    // A shift of 40 is wider than a 32-bit code point, and C++ leaves such a shift undefined.
    const CaseTables huge_shift{40, BLOCK_INDEX, RECORD_INDEX, RECORDS, SPECIAL};
    const CaseTables empty{0, {}, {}, {}, {}};
    EXPECT_TRUE(same(find_case_record(block_beyond, 5), NO_CASE));
    EXPECT_TRUE(same(find_case_record(record_beyond, 1), NO_CASE));
    EXPECT_TRUE(same(find_case_record(huge_shift, 1), NO_CASE));
    EXPECT_TRUE(same(find_case_record(empty, 0), NO_CASE));
}

struct SpecialCase {
    std::uint16_t start;
    std::uint8_t length;
    std::string_view lowering;
};

class SpecialLowering : public ::testing::TestWithParam<SpecialCase> {};

// Bytes outside special_lowercase give no special lowering, never a read past it.
TEST_P(SpecialLowering, StaysInsideTheBytes)
{
    const SpecialCase &c = GetParam();
    EXPECT_EQ(special_lowering(TINY, CaseRecord{0, 0, c.length, c.start}), c.lowering);
}

// {2, 1} ends exactly at the last byte. {2, 2} runs one byte over and gives nothing rather than a
// shortened "z". {3, 1} starts at the end, and the last case holds the largest values both fields
// can take.
INSTANTIATE_TEST_SUITE_P(Bounds, SpecialLowering,
                         ::testing::Values(SpecialCase{0, 3, "xyz"}, SpecialCase{2, 1, "z"},
                                           SpecialCase{0, 0, ""}, SpecialCase{2, 2, ""},
                                           SpecialCase{3, 1, ""}, SpecialCase{65535, 255, ""}));

// When the sum is not a scalar value, the code point comes back unchanged: 0xD7FF + 1 would be the
// surrogate 0xD800, and 0xFFFFFFFF + 1 would wrap to 0.
TEST(SimpleLowering, StaysAmongScalarValues)
{
    EXPECT_EQ(simple_lowering(0x41, CaseRecord{32, 0, 0, 0}), 0x61u);
    EXPECT_EQ(simple_lowering(0x41, CaseRecord{-0x42, 0, 0, 0}), 0x41u);         // below 0
    EXPECT_EQ(simple_lowering(0xD7FF, CaseRecord{1, 0, 0, 0}), 0xD7FFu);         // a surrogate
    EXPECT_EQ(simple_lowering(0x10FFFF, CaseRecord{1, 0, 0, 0}), 0x10FFFFu);     // past the last
    EXPECT_EQ(simple_lowering(0xFFFFFFFF, CaseRecord{1, 0, 0, 0}), 0xFFFFFFFFu); // wraps
}

} // namespace
} // namespace domainsuffix
