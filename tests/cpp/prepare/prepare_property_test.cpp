// prepare_domain over many generated domains: the record's invariants, and
// agreement with the slow reference preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lookup/prepare.h"
#include "reference_lowering.h"

namespace domainsuffix {
namespace {

// Pieces chosen to meet at the places where preparation can go wrong: dots,
// sigmas and their context, length-changing mappings, broken sequences.
const std::vector<std::string> &pieces()
{
    // The dot and the capital sigma are listed twice, so an even draw picks them twice as often.
    // Neighbouring pieces can join: "\xC3" followed by "\x80" is no longer two broken bytes but
    // U+00C0, a capital letter, and "\xE2\x84" before "\x80" becomes U+2100.
    static const std::vector<std::string> all = {
        "A",
        "z",
        "Q",
        "0",
        "-",
        "_",
        " ",
        ".",
        ".",
        "..",
        "'",
        ":",
        "^",
        "`",
        "É",
        "ß",
        "\u1E9E",
        "\u0130",
        "\u023A",
        "\u212A",
        "\u2126",
        "\uFF25",
        "\u3002",
        "Σ",
        "Σ",
        "σ",
        "ς",
        "Α",
        "\u02B0",
        "\u0345",
        "\u0301",
        "\u00AD",
        "\uA7D2",
        "\uA7CE",
        "\U00016EA0",
        "\U00010400",
        "\u4E2D",
        "\x80",
        "\xC3",
        "\xE2\x84",
        "\xF0\x9F\x98",
        "\xED\xA0\x80",
        "\xC0\xAE",
        "\xFF",
        "αβγ",
        "中文",
        "\u0915\u094D",
        "\xE0\x80\x80",
        "\xC1\xBF",
    };
    return all;
}

// All generators draw from one engine, so the seed and the order of calls fix every domain. One
// more draw anywhere changes all domains after it.
class DomainSource {
public:
    explicit DomainSource(std::uint64_t seed) : random_(seed) {}

    // Joins 0 to 23 parts, so the empty domain turns up too. One part in eight is a random scalar
    // value, one in eight a raw byte, and the rest come from pieces().
    std::string mixed()
    {
        std::string domain;
        const std::size_t count = pick(24);
        for (std::size_t i = 0; i < count; ++i) {
            switch (pick(8)) {
            case 0:
                domain += reference::utf8(any_scalar());
                break;
            case 1:
                domain += static_cast<char>(pick(256));
                break;
            default:
                domain += pieces()[pick(pieces().size())];
            }
        }
        return domain;
    }

    // At least a quarter of the characters are dots, so longer strings often hold an empty label
    // and are not ready.
    std::string ascii()
    {
        std::string domain(pick(80), ' ');
        for (char &c : domain) {
            c = pick(4) == 0 ? '.' : static_cast<char>(pick(0x80));
        }
        return domain;
    }

    // Half of the byte values are 0x80 or above, so most of what is drawn there is malformed
    // UTF-8.
    std::string bytes()
    {
        std::string domain(pick(64), ' ');
        for (char &c : domain) {
            c = static_cast<char>(pick(256));
        }
        return domain;
    }

private:
    // Both bounds of the distribution are inclusive, hence below - 1. Zero must not be passed: the
    // subtraction would wrap to the largest size_t.
    std::size_t pick(std::size_t below)
    {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_);
    }
    char32_t any_scalar()
    {
        // Draws again on a surrogate, which leaves the other code points equally likely.
        // reference::utf8 does not reject surrogates, so one let through here would become three
        // malformed bytes.
        for (;;) {
            const auto cp = static_cast<char32_t>(pick(0x110000));
            if (cp < 0xD800 || cp > 0xDFFF) {
                return cp;
            }
        }
    }

    std::mt19937_64 random_;
};

// Each test adds its own offset to the seed, so the three tests do not walk through the same
// random stream.
constexpr std::uint64_t SEED = 20250917;
constexpr int ROUNDS = 20000;

// The invariants every ready record keeps, whatever the input.
void expect_invariants(std::string_view domain, const PreparedDomain &prepared)
{
    const auto dots = [](std::string_view text) {
        return std::count(text.begin(), text.end(), '.');
    };
    // A failed ASSERT returns from this helper only; the calling test goes on with its own checks.
    ASSERT_FALSE(prepared.lowered().empty());
    ASSERT_FALSE(prepared.verbatim().empty());
    // Dots separate labels, so "a.b.c" has two dots and three labels.
    EXPECT_EQ(prepared.label_count(), static_cast<std::size_t>(dots(prepared.lowered())) + 1);
    // Lowering must neither make nor lose a dot, or the two forms would split into different
    // labels.
    EXPECT_EQ(dots(prepared.lowered()), dots(prepared.verbatim()));
    // Just one trailing dot is dropped: "a.b." is kept as "a.b".
    EXPECT_EQ(prepared.verbatim(),
              domain.ends_with('.') ? domain.substr(0, domain.size() - 1) : domain);
    EXPECT_FALSE(prepared.lowered().starts_with('.') || prepared.lowered().ends_with('.') ||
                 prepared.lowered().find("..") != std::string_view::npos);
}

TEST(PrepareProperties, MixedDomainsMatchTheReference)
{
    DomainSource source(SEED);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string domain = source.mixed();
        const reference::Prepared expected = reference::prepare(domain);
        PreparedDomain prepared;
        const Preparation outcome = prepare_domain(domain, prepared);
        // The reference knows only valid or not, so any third outcome fails here as well.
        ASSERT_EQ(outcome, expected.valid ? Preparation::ready : Preparation::invalid) << domain;
        if (outcome != Preparation::ready) {
            continue;
        }
        expect_invariants(domain, prepared);
        ASSERT_EQ(prepared.lowered(), expected.lowered) << domain;
        ASSERT_EQ(prepared.verbatim(), expected.verbatim) << domain;
        ASSERT_EQ(prepared.label_count(), expected.label_count) << domain;
    }
}

// Outcomes are not compared here, and domains that are not ready are skipped; the other two random
// tests compare the outcomes.
TEST(PrepareProperties, AsciiLoweringIsRightAndIdempotent)
{
    DomainSource source(SEED + 1);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string domain = source.ascii();
        PreparedDomain once;
        if (prepare_domain(domain, once) != Preparation::ready) {
            continue;
        }
        expect_invariants(domain, once);
        ASSERT_EQ(once.lowered(), reference::prepare(domain).lowered) << domain;
        const std::string lowered(once.lowered());
        PreparedDomain twice;
        ASSERT_EQ(prepare_domain(lowered, twice), Preparation::ready) << domain;
        ASSERT_EQ(twice.lowered(), lowered) << domain;
        // ASCII letters lower byte for byte, so the length stays that of the verbatim form, which
        // has already lost its trailing dot.
        ASSERT_EQ(lowered.size(), once.verbatim().size()) << domain;
    }
}

TEST(PrepareProperties, RandomBytesMatchTheReference)
{
    DomainSource source(SEED + 2);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string domain = source.bytes();
        const reference::Prepared expected = reference::prepare(domain);
        PreparedDomain prepared;
        const Preparation outcome = prepare_domain(domain, prepared);
        ASSERT_EQ(outcome, expected.valid ? Preparation::ready : Preparation::invalid) << domain;
        if (outcome == Preparation::ready) {
            expect_invariants(domain, prepared);
            ASSERT_EQ(prepared.lowered(), expected.lowered) << domain;
        }
    }
}

// Long runs between sigmas: the context scans must neither stop early nor
// leave their run.
TEST(PrepareProperties, LongIgnorableRunsAroundSigmas)
{
    // The apostrophe is Case_Ignorable, so a sigma's context scan has to cross all 5000 of them to
    // find its answer.
    const std::string run(5000, '\'');
    // In the first domain the sigma is final; in the second the B after the run makes it an
    // ordinary one. In the fourth, the scans cross the dot, which is Case_Ignorable, but stop at
    // "\x80", which is neither ignorable nor cased: the sigma before that byte is final and the
    // last one is not. In the fifth, U+0130 grows from two bytes to three ahead of the sigma.
    const std::vector<std::string> domains = {
        "A" + run + "Σ" + run,
        "A" + run + "Σ" + run + "B",
        run + "Σ" + run + "Σ" + run + "Σ",
        "ΑΣ" + run + "." + run + "ΣΣ" + run + "\x80" + run + "Σ",
        std::string(3000, 'A') + "\u0130" + run + "Σ" + run,
    };
    for (const std::string &domain : domains) {
        PreparedDomain prepared;
        ASSERT_EQ(prepare_domain(domain, prepared), Preparation::ready);
        // reference::lower keeps a trailing dot, so this comparison needs domains that do not end
        // in one.
        EXPECT_EQ(prepared.lowered(), reference::lower(domain));
    }
}

} // namespace
} // namespace domainsuffix
