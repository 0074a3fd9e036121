// skip_labels cuts after the k-th dot and reports a text with too few dots
// instead of reading past it.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "lib/queries.h"

namespace domainsuffix {
namespace {

struct SkipCase {
    std::string_view text;
    std::uint64_t k;
    std::optional<std::string_view> tail;
};

const SkipCase SKIP_CASES[] = {
    // k = 0 keeps the whole text, also without any dot
    {"www.example.co.uk", 0, "www.example.co.uk"},
    {"uk", 0, "uk"},
    // each step drops one label
    {"www.example.co.uk", 1, "example.co.uk"},
    {"www.example.co.uk", 3, "uk"},
    // multi-byte labels are cut at the dot, never inside a character
    {"\xc3\xa9t\xc3\xa9.example.\xe2\x84\xaa", 1, "example.\xe2\x84\xaa"},
    // fewer dots than asked for
    {"www.example.co.uk", 4, std::nullopt},
    {"uk", 1, std::nullopt},
    {"", 1, std::nullopt},
    {"a.b", UINT64_MAX, std::nullopt},
};

class SkipLabels : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipLabels, CutsAfterTheKthDot)
{
    const SkipCase &row = GetParam();
    EXPECT_EQ(skip_labels(row.text, row.k), row.tail);
}

INSTANTIATE_TEST_SUITE_P(Table, SkipLabels, ::testing::ValuesIn(SKIP_CASES));

} // namespace
} // namespace domainsuffix
