// Dots found while the ASCII run is lowered: every arrangement of dots and
// letters over the word boundaries of the run, its last partial word, and
// the switch to the character-by-character part, held against the reference
// preparation.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "lookup/prepare.h"
#include "reference_lowering.h"

namespace domainsuffix {
namespace {

void expect_as_reference(const std::string &domain)
{
    const reference::Prepared expected = reference::prepare(domain);
    PreparedDomain prepared;
    const Preparation outcome = prepare_domain(domain, prepared);
    ASSERT_EQ(outcome, expected.valid ? Preparation::ready : Preparation::invalid) << domain;
    if (outcome == Preparation::ready) {
        ASSERT_EQ(prepared.lowered(), expected.lowered) << domain;
        ASSERT_EQ(prepared.label_count(), expected.label_count) << domain;
        if (prepared.has_dot_bits()) {
            // The walk reads labels by these bits alone.
            std::uint64_t dots = 0;
            const std::string_view lowered = prepared.lowered();
            ASSERT_LE(lowered.size(), 64u) << domain;
            for (std::size_t at = 0; at < lowered.size(); ++at) {
                dots |= std::uint64_t{lowered[at] == '.'} << at;
            }
            ASSERT_EQ(prepared.dot_bits(), dots) << domain;
        }
    }
}

// Every text of up to 11 characters over "a", "B" and "." (one trailing dot
// dropped, empty labels at the start, the end and between), so each pair of
// neighbouring bytes sits on either side of a word boundary.
TEST(PrepareDots, EveryShortArrangement)
{
    const char alphabet[] = {'a', 'B', '.'};
    for (std::size_t length = 1; length <= 11; ++length) {
        std::size_t total = 1;
        for (std::size_t i = 0; i < length; ++i) {
            total *= 3;
        }
        for (std::size_t code = 0; code < total; ++code) {
            std::string domain;
            for (std::size_t rest = code, i = 0; i < length; ++i, rest /= 3) {
                domain += alphabet[rest % 3];
            }
            expect_as_reference(domain);
        }
    }
}

// Longer texts: single dots, dots in a row and dots in the last partial word
// at every offset, with and without a non-ASCII letter that ends the run.
TEST(PrepareDots, DotsAtEveryOffsetOfLongerTexts)
{
    for (std::size_t length = 8; length <= 40; ++length) {
        for (std::size_t at = 1; at + 1 < length; ++at) {
            for (const char *dots : {".", ".."}) {
                std::string domain(length, 'x');
                domain.replace(at, 1, dots);
                expect_as_reference(domain);
                for (std::size_t letter = 1; letter < domain.size(); letter += 5) {
                    std::string mixed = domain;
                    mixed.insert(letter, "É");
                    expect_as_reference(mixed);
                }
            }
        }
    }
}

TEST(PrepareDots, RandomDottedTexts)
{
    std::mt19937 random(20240611);
    const std::string alphabet = "aZ09-._.\xC3\x89";
    for (int round = 0; round < 20000; ++round) {
        std::string domain;
        const std::size_t length = random() % 48;
        for (std::size_t i = 0; i < length; ++i) {
            domain += alphabet[random() % alphabet.size()];
        }
        expect_as_reference(domain);
    }
}

// Characters whose lowering is longer (İ, Ⱥ) or shorter (ẞ) than they are
// move every dot after them; Σ lowers by its neighbours. Short texts of them
// among ASCII letters and dots, whose dot bits must follow the lowered text.
TEST(PrepareDots, LoweringsOfAnotherLengthMoveTheDots)
{
    std::mt19937 random(20261219);
    const char *const pieces[] = {"a", "B", ".", "\xC3\x89", "\xC4\xB0", "\xC8\xBA", "\xE1\xBA\x9E",
                                  "\xCE\xA3"};
    for (int round = 0; round < 20000; ++round) {
        std::string domain;
        const std::size_t count = 1 + random() % 30;
        for (std::size_t i = 0; i < count && domain.size() < 60; ++i) {
            domain += pieces[random() % std::size(pieces)];
        }
        expect_as_reference(domain);
    }
}

} // namespace
} // namespace domainsuffix
