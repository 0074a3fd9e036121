// The copy path of the lowering: characters that lower to themselves are left
// in place or copied as runs, and only the Final_Sigma look-back changes. Each
// case is held against the reference preparation twice: as it is (a short
// text) and after a long ASCII label (the copying loop of long texts).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lookup/prepare.h"
#include "lookup/unicode_case.h"
#include "lookup/utf8.h"
#include "reference_lowering.h"

namespace domainsuffix {
namespace {

struct CopyCase {
    const char *name;
    std::string text;
};

std::ostream &operator<<(std::ostream &out, const CopyCase &c)
{
    return out << c.name;
}

// Ends in an uncased character and a dot, so that the look-back after it is
// false, as at the start of a text.
const std::string LONG_PREFIX = std::string(70, '0') + "-.";

void expect_like_reference(const std::string &text)
{
    const reference::Prepared expected = reference::prepare(text);
    PreparedDomain prepared;
    const Preparation outcome = prepare_domain(text, prepared);
    ASSERT_EQ(outcome == Preparation::ready, expected.valid);
    if (!expected.valid) {
        return;
    }
    EXPECT_EQ(prepared.lowered(), expected.lowered);
    EXPECT_EQ(prepared.label_count(), expected.label_count);
    EXPECT_EQ(prepared.well_formed(), well_formed_utf8(prepared.verbatim()));
    if (prepared.has_dot_bits()) {
        for (std::size_t i = 0; i < prepared.lowered().size(); ++i) {
            EXPECT_EQ((prepared.dot_bits() >> i & 1) != 0, prepared.lowered()[i] == '.') << i;
        }
    }
}

class CopyRun : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyRun, MatchesTheReferenceShortAndLong)
{
    const CopyCase &c = GetParam();
    {
        SCOPED_TRACE("short");
        expect_like_reference(c.text);
    }
    {
        SCOPED_TRACE("long");
        expect_like_reference(LONG_PREFIX + c.text);
    }
}

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::string case_name(const ::testing::TestParamInfo<CopyCase> &info)
{
    return info.param.name;
}

// Runs of each copy class, and the capital sigma before, inside and after
// them: the look-back a run leaves is its last character's, unless that is
// Case_Ignorable.
INSTANTIATE_TEST_SUITE_P(
    SigmaContext, CopyRun,
    ::testing::Values(CopyCase{"CasedRun", "αβγδ"}, CopyCase{"UncasedRun", "中文网"},
                      CopyCase{"FinalAfterCasedRun", "αβΣ"}, CopyCase{"AtStart", "Σαβ"},
                      CopyCase{"Medial", "αΣβ"}, CopyCase{"AfterUncasedRun", "中Σ"},
                      CopyCase{"CasedThenMark", "α\u0301Σ"},
                      CopyCase{"UncasedThenMark", "中\u0301Σ"},
                      CopyCase{"AsciiCasedThenMark", "a\u0301Σ"},
                      CopyCase{"AsciiUncasedThenMark", "1\u0301Σ"},
                      CopyCase{"AsciiApostropheThenMark", "a'\u0301Σ"},
                      CopyCase{"MarkAfterAsciiAfterRun", "α1\u0301Σ"},
                      CopyCase{"CasedIgnorableAlone", "\u02B0Σ"},
                      CopyCase{"CasedIgnorableAfterCased", "a\u02B0Σ"},
                      CopyCase{"AheadThroughMarks", "αΣ\u0301\u0301β"},
                      CopyCase{"AheadToUncased", "αΣ\u0301中"}, CopyCase{"AcrossDot", "αβ.Σ"},
                      CopyCase{"SigmaRun", "ΣΣΣ"}, CopyCase{"SigmaBetweenRuns", "中文Σαβ"}),
    case_name);

// Characters lowered by the tables between runs: of the same length (in
// place), longer or shorter (the rest is lowered anew, the look-back carried).
INSTANTIATE_TEST_SUITE_P(
    NextToLowering, CopyRun,
    ::testing::Values(CopyCase{"SameLengthFirst", "ÀÉαβ"}, CopyCase{"SameLengthInside", "αÉβ"},
                      CopyCase{"LongerFirst", "\u0130中文"},
                      CopyCase{"LongerThenSigma", "中文\u0130αβΣ"},
                      CopyCase{"LongerCasedBehind", "ab\u0130Σ"},
                      CopyCase{"ShorterFirst", "\u2126αβ"}, CopyCase{"ShorterToAscii", "\u212A中"},
                      CopyCase{"ShorterThenSigma", "中\u2126\u0301Σ"},
                      CopyCase{"CapitalsBetweenRuns", "中ΑΒ文"},
                      CopyCase{"FourBytes", "α\U00010400β\U0001F600Σ"},
                      CopyCase{"Dots", "中.文.αβ.Σ"}),
    case_name);

// Ill-formed bytes end a run and count as neither Cased nor Case_Ignorable;
// sequences that only look like copies are decoded.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, CopyRun,
    ::testing::Values(CopyCase{"StrayBeforeRun", "\x80中"}, CopyCase{"StrayAfterRun", "中\x80"},
                      CopyCase{"TruncatedThreeAtEnd", "中\xE4\xB8"},
                      CopyCase{"TruncatedTwoAtEnd", "α\xCE"},
                      CopyCase{"TruncatedThenAscii", "\xE4\xB8" "A.b"},
                      CopyCase{"OverlongTwo", "\xC0\x80α"}, CopyCase{"OverlongC1", "\xC1\xBFα"},
                      CopyCase{"OverlongThree", "\xE0\x80\x80中"},
                      CopyCase{"OverlongThreeOfCapital", "\xE0\x83\x8E"},
                      CopyCase{"OverlongThreeOfCopy", "\xE0\x8E\xB1"},
                      CopyCase{"OverlongThreeBeforeSigma", "\xE0\x8E\xB1Σ"},
                      CopyCase{"Surrogate", "\xED\xA0\x80α"},
                      CopyCase{"SigmaBeforeStray", "αΣ\x80"},
                      CopyCase{"StrayBetweenCasedAndSigma", "α\x80Σ"},
                      CopyCase{"SigmaTruncatedAfter", "αΣ\xCE"},
                      CopyCase{"LeadThenLead", "\xCE\xCE\xB1"}, CopyCase{"Lowest3", "\xE0\xA0\x80"},
                      CopyCase{"Highest3", "\xEF\xBF\xBF"}),
    case_name);

// The short texts' last bytes, and the first long ones.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, CopyRun,
    ::testing::Values(CopyCase{"TwoEndsAt64", std::string(62, 'x') + "α"},
                      CopyCase{"ThreeEndsAt64", std::string(61, 'x') + "中"},
                      CopyCase{"SigmaEndsAt64", std::string(60, 'x') + "αΣ"},
                      CopyCase{"CutAt64", std::string(63, 'x') + "\xCE"},
                      CopyCase{"ThreeCutAt64", std::string(62, 'x') + "\xE4\xB8"},
                      CopyCase{"RunOf64", std::string("αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ")},
                      CopyCase{"RunOver64", std::string(3, 'x') + "αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ"},
                      CopyCase{"LongerAt63", std::string(62, 'x') + "\u0130"},
                      CopyCase{"TrailingDot", "中文Σ."}),
    case_name);

// The copy bits by bytes end a run at the first character of a range that
// lowers to other text; a run of copies leaves no look-back behind it, so the
// first unit lowered after one (a sigma most of all) finds it from the start.
INSTANTIATE_TEST_SUITE_P(
    CopyRanges, CopyRun,
    ::testing::Values(CopyCase{"TwoToThree", "\u07FF\u0800\u07FFΣ"},
                      CopyCase{"AcrossThreeByteLeads", "\u0FFF\u1000\u4DBF\u4DC0\u9FFF\uA000"},
                      CopyCase{"CapitalInTwoByteRange", "жЖж"},
                      CopyCase{"CapitalInThreeByteRange", "\u1E01\u1E00\u1E01"},
                      CopyCase{"CapitalAtRunEnd", std::string(40, 'a') + "中文Ж"},
                      CopyCase{"UncasedRunThenSigma", "αβ中文Σ"},
                      CopyCase{"CasedAfterUncasedThenSigma", "中文αΣ"},
                      CopyCase{"SigmaBeforeUncasedRun", "αΣ中文"},
                      CopyCase{"MarksThenSigma", "α\u0301\u0301Σ"},
                      CopyCase{"ThreeByteIgnorableThenSigma", "α\u30FCΣ"},
                      CopyCase{"UncasedThenIgnorableThenSigma", "中\u3005Σ"},
                      CopyCase{"OnlyIgnorablesThenSigma", "\u30FC\u0301Σ"},
                      CopyCase{"AsciiIgnorablesThenSigma", "ab'.\u0301Σ"},
                      CopyCase{"AsciiBetweenRunsThenSigma", "中a文\u0301.αΣ"},
                      CopyCase{"SigmaAfterRunAndCapitals", "中ΑΒΣ"},
                      CopyCase{"ArabicWithMarks", "\u0628\u064E\u0640\u0629Σ"},
                      CopyCase{"DevanagariThenSigma", "a\u0915\u093FΣ"}),
    case_name);

// Ill-formed bytes inside a run of copies or at its end, and sequences of a
// copy's shape that are no character.
INSTANTIATE_TEST_SUITE_P(
    IllFormedInRun, CopyRun,
    ::testing::Values(CopyCase{"TruncatedInsideRun", "中\xE4\xB8文"},
                      CopyCase{"TruncatedAtRunEnd", "中文\xE4"},
                      CopyCase{"StraysInsideRun", "中\xB8\xAD文Σ"},
                      CopyCase{"CasedRunThenStrayThenSigma", "αβ\x80Σ"},
                      CopyCase{"OverlongAtRangeEdge", "中\xE0\x9F\xBF文"},
                      CopyCase{"OverlongTwoInRun", "α\xC1\x81β"},
                      CopyCase{"SurrogateInRun", "中\xED\xB0\x80文"},
                      CopyCase{"HighestBeforeSurrogates", "\uD7FF\uE000Σ"},
                      CopyCase{"LeadOfFourInRun", "中\xF0\x9F文"}),
    case_name);

// Runs that reach the last byte of a short text, or cross into a long one.
INSTANTIATE_TEST_SUITE_P(
    RunBoundaries, CopyRun,
    ::testing::Values(CopyCase{"ThreeRunTo64", "x" + repeated("中", 21)},
                      CopyCase{"TwoRunThenCapitalAt62", repeated("α", 31) + "Α"},
                      CopyCase{"TwoRunThenSigmaAt62", repeated("α", 31) + "Σ"},
                      CopyCase{"RunThenSigmaAt61", std::string(58, 'x') + "中Σ"},
                      CopyCase{"ThreeRunTo65", "xx" + repeated("中", 21)}),
    case_name);

// The generated classes against an independent reading of the UCD files.
TEST(CopyClasses, AgreeWithTheReferenceData)
{
    const reference::CaseData &data = reference::case_data();
    std::size_t disagreements = 0;
    for (char32_t cp = 0; cp <= MAX_CODE_POINT; ++cp) {
        unsigned expected = COPY_NOT;
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (cp >= 0x80 && cp < 0x10000 && !surrogate && cp != 0x03A3 &&
            data.full_lowercase(cp) == std::u32string(1, cp)) {
            expected = data.case_ignorable[cp] ? COPY_IGNORABLE
                       : data.cased[cp]        ? COPY_CASED
                                               : COPY_UNCASED;
        }
        if (copy_class(BUILTIN_COPY_CLASSES, cp) != expected && ++disagreements <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp);
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

// The copy bits by bytes against the same data, for every sequence of the
// two shapes: overlong forms and surrogates are no copies.
TEST(CopyClasses, BitsByBytesAgreeWithTheReferenceData)
{
    const reference::CaseData &data = reference::case_data();
    const auto is_copy = [&](char32_t cp) {
        return cp >= 0x80 && cp != 0x03A3 && !(cp >= 0xD800 && cp <= 0xDFFF) &&
               data.full_lowercase(cp) == std::u32string(1, cp);
    };
    std::size_t disagreements = 0;
    for (std::uint32_t lead = 0xC0; lead <= 0xEF; ++lead) {
        const bool three = lead >= 0xE0;
        for (std::uint32_t second = 0x80; second <= 0xBF; ++second) {
            for (std::uint32_t third = 0x80; third <= (three ? 0xBFu : 0x80u); ++third) {
                const std::uint32_t word = lead | second << 8 | third << 16;
                const char32_t cp = three ? (lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F)
                                          : (lead & 0x1F) << 6 | (second & 0x3F);
                const bool expected = is_copy(cp) && (!three || cp >= 0x800);
                const bool read = three ? three_byte_copy(BUILTIN_COPY_CLASSES, word)
                                        : two_byte_copy(BUILTIN_COPY_CLASSES, word);
                if (read != expected && ++disagreements <= 10) {
                    ADD_FAILURE() << std::hex << lead << ' ' << second << ' ' << third;
                }
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

} // namespace
} // namespace domainsuffix
