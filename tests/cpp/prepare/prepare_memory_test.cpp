// The lowered text's memory: the inline bytes for short domains, the heap
// beyond, growth when mappings lengthen the text, and running out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lookup/prepare.h"

namespace domainsuffix {
namespace {

constexpr std::size_t INLINE = PreparedDomain::INLINE_CAPACITY;

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    while (text.size() < piece.size() * times) {
        text.append(text.empty() ? std::string(piece)
                                 : text.substr(0, std::min(text.size(),
                                                           piece.size() * times - text.size())));
    }
    return text;
}

struct LengthCase {
    const char *name;
    std::size_t prefix_length; // an ASCII run ahead of the first label
    std::string_view piece;
    std::string_view lowered_piece;
    std::size_t times;
};

std::ostream &operator<<(std::ostream &out, const LengthCase &c)
{
    return out << c.name;
}

class PrepareLongDomain : public ::testing::TestWithParam<LengthCase> {};

// Two labels of `times` pieces each, around the sizes where the inline bytes
// run out, with mappings that keep, shrink and lengthen the text.
TEST_P(PrepareLongDomain, LowersEveryByte)
{
    const LengthCase &c = GetParam();
    const std::string label = repeated(c.piece, c.times);
    const std::string lowered_label = repeated(c.lowered_piece, c.times);
    const std::string domain = std::string(c.prefix_length, 'X') + label + "." + label;
    PreparedDomain prepared;
    ASSERT_EQ(prepare_domain(domain, prepared), Preparation::ready);
    EXPECT_EQ(prepared.lowered(),
              std::string(c.prefix_length, 'x') + lowered_label + "." + lowered_label);
    EXPECT_EQ(prepared.verbatim(), domain);
    EXPECT_EQ(prepared.label_count(), 2u);
}

// Sizes are of the domain, prefix + 2 * times * piece + 1.
INSTANTIATE_TEST_SUITE_P(
    AroundTheInlineBytes, PrepareLongDomain,
    ::testing::Values(
        LengthCase{"AsciiFillsInline", 1, "A", "a", INLINE / 2 - 1},
        LengthCase{"AsciiJustOnTheHeap", 0, "A", "a", INLINE / 2},
        LengthCase{"AsciiLong", 0, "A", "a", 100000},
        LengthCase{"CapitalIWithDotGrowsOutOfInline", 0, "\u0130", "i\u0307", INLINE / 4 - 1},
        LengthCase{"LastCharactersGrowOutOfInline", INLINE - 5, "\u0130", "i\u0307", 1},
        LengthCase{"CapitalIWithDotGrowsOnTheHeap", 0, "\u0130", "i\u0307", 5000},
        LengthCase{"CapitalAWithStrokeGrowsOutOfInline", 0, "\u023A", "\u2C65", INLINE / 4 - 1},
        LengthCase{"CapitalAWithStrokeGrowsOnTheHeap", 3, "\u023A", "\u2C65", 70001},
        LengthCase{"KelvinShrinks", 0, "\u212A", "k", 1000},
        LengthCase{"SigmasOnTheHeap", 0, "ΣΑ", "\u03C3α", 1000}),
    [](const ::testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

// The record frees its heap text; a run under a leak checker shows it.
TEST(PrepareMemory, HeapTextLivesWithTheRecord)
{
    const std::string domain = repeated("\u0130", 1000) + ".COM";
    auto *prepared = new PreparedDomain;
    ASSERT_EQ(prepare_domain(domain, *prepared), Preparation::ready);
    const std::string copy(prepared->lowered());
    EXPECT_EQ(copy, repeated("i\u0307", 1000) + ".com");
    delete prepared;
}

// Limits the address space of a death-test child to what it uses now plus
// `extra` bytes, so that larger allocations fail.
void limit_address_space(std::size_t extra)
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) {
        std::_Exit(3);
    }
    std::fclose(statm);
    const rlim_t limit = pages * 4096 + extra;
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) {
        std::_Exit(3);
    }
}

// Exit status 0 when the outcome is out_of_memory and the record holds nothing.
[[noreturn]] void prepare_and_exit(const std::string &domain)
{
    PreparedDomain prepared;
    const Preparation outcome = prepare_domain(domain, prepared);
    const bool empty =
        prepared.lowered().empty() && prepared.verbatim().empty() && prepared.label_count() == 0;
    std::_Exit(outcome == Preparation::out_of_memory && empty ? 0 : 1);
}

constexpr std::size_t MIB = 1024 * 1024;

TEST(PrepareMemoryDeathTest, FirstAllocationFails)
{
    const std::string domain(64 * MIB, 'A');
    EXPECT_EXIT(
        {
            limit_address_space(16 * MIB);
            prepare_and_exit(domain);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PrepareMemoryDeathTest, GrowthFails)
{
    // 40 MiB of U+0130 lower to 60 MiB: the first allocation fits, growing it does not.
    const std::string domain = repeated("\u0130", 20 * MIB);
    EXPECT_EXIT(
        {
            limit_address_space(50 * MIB);
            prepare_and_exit(domain);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace domainsuffix
