// prepare_domain on hand-picked domains: the five steps and the lowering.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lookup/prepare.h"
#include "lookup/utf8.h"

namespace domainsuffix {
namespace {

// Runs prepare_domain on hand-written domains and compares the outcome and the record it fills
// with values spelled out beside each one. A PrepareCase is one row of such a table; a single
// parameterized test body checks every row, and the suites below differ only in the rows they feed
// it. That body starts each row with a fresh PreparedDomain, so the plain tests at the end cover
// what rows can't show: block alignment, a record used again, where the verbatim text points, and
// the well_formed flag. To add an example, add a row to the suite whose rule it shows.
struct PrepareCase {
    const char *name;
    // A view made from a plain literal ends at its first NUL, so a row with a NUL inside has to
    // pass the length itself, as ControlCharacters does with 5.
    std::string_view domain;
    Preparation outcome;
    // Defaults to empty, as do the two fields below, so an INVALID row can stop after its outcome:
    // {"OneDot", ".", INVALID}.
    std::string_view lowered = {};
    // The domain with its case kept and one trailing dot gone: "Example.COM." gives "Example.COM".
    std::string_view verbatim = {};
    std::size_t label_count = 0;
};

// The rows expect just these two outcomes. Preparation also has out_of_memory, which would match
// neither and so fail the row at the outcome check.
constexpr Preparation READY = Preparation::ready;
constexpr Preparation INVALID = Preparation::invalid;

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// output would show a row as a dump of its raw bytes instead of its name.
std::ostream &operator<<(std::ostream &out, const PrepareCase &c)
{
    return out << c.name;
}

class PrepareDomain : public ::testing::TestWithParam<PrepareCase> {};

// The outcome decides which half of the body applies: a row that isn't READY must leave an empty
// record, a READY row must match all three expected fields.
TEST_P(PrepareDomain, GivesTheRecord)
{
    const PrepareCase &c = GetParam();
    PreparedDomain prepared;
    // An ASSERT, because with the wrong outcome the checks below would compare against fields that
    // the row never meant to fill.
    ASSERT_EQ(prepare_domain(c.domain, prepared), c.outcome);
    // A refused domain must leave nothing behind, not even the labels ahead of the fault: for
    // "example..com" the lowered text has to be "", not "example". The literals are used here
    // rather than the row's fields, so a row can't loosen this rule.
    if (c.outcome != READY) {
        EXPECT_EQ(prepared.lowered(), "");
        EXPECT_EQ(prepared.verbatim(), "");
        EXPECT_EQ(prepared.label_count(), 0u);
        return;
    }
    // EXPECT rather than ASSERT from here on, so one run reports every field that differs.
    EXPECT_EQ(prepared.lowered(), c.lowered);
    EXPECT_EQ(prepared.verbatim(), c.verbatim);
    EXPECT_EQ(prepared.label_count(), c.label_count);
}

// Gives each test the row's name in place of an index. GoogleTest requires such names to be unique
// within a suite and free of spaces and punctuation, so a new row needs a name like "OneDot".
std::string case_name(const ::testing::TestParamInfo<PrepareCase> &info)
{
    return info.param.name;
}

// Steps 1, 2 and 4: one trailing dot is dropped; empty texts and empty labels
// are invalid.
INSTANTIATE_TEST_SUITE_P(
    DotsAndEmptyLabels, PrepareDomain,
    ::testing::Values(
        PrepareCase{"TrailingDot", "Example.COM.", READY, "example.com", "Example.COM", 2},
        PrepareCase{"TwoTrailingDots", "example.com..", INVALID}, PrepareCase{"Empty", "", INVALID},
        PrepareCase{"OneDot", ".", INVALID}, PrepareCase{"TwoDots", "..", INVALID},
        PrepareCase{"LeadingDot", ".example.com", INVALID},
        PrepareCase{"DotsInARow", "example..com", INVALID},
        PrepareCase{"OneLabel", "com", READY, "com", "com", 1},
        PrepareCase{"OneLabelTrailingDot", "com.", READY, "com", "com", 1},
        PrepareCase{"SingleCharacterLabels", "a.b.c.d", READY, "a.b.c.d", "a.b.c.d", 4}),
    case_name);

// No rule but the dots: anything else is label content, of any length.
INSTANTIATE_TEST_SUITE_P(
    LabelContent, PrepareDomain,
    ::testing::Values(
        PrepareCase{"Space", "exa mple.com", READY, "exa mple.com", "exa mple.com", 2},
        PrepareCase{"Underscore", "_dmarc.Example.com", READY, "_dmarc.example.com",
                    "_dmarc.Example.com", 3},
        PrepareCase{"Asterisk", "*.Example.com", READY, "*.example.com", "*.Example.com", 3},
        PrepareCase{"Punctuation", "!#$%&.~|", READY, "!#$%&.~|", "!#$%&.~|", 2},
        PrepareCase{"ControlCharacters", std::string_view("\x01\t.\x7f\0", 5), READY,
                    std::string_view("\x01\t.\x7f\0", 5), std::string_view("\x01\t.\x7f\0", 5), 2},
        PrepareCase{"IdeographicFullStop", "example\u3002com", READY, "example\u3002com",
                    "example\u3002com", 1},
        PrepareCase{"FullwidthFullStop", "EXAMPLE\uFF0ECOM", READY, "example\uFF0Ecom",
                    "EXAMPLE\uFF0ECOM", 1},
        PrepareCase{"HalfwidthIdeographicFullStop", "a\uFF61b", READY, "a\uFF61b", "a\uFF61b", 1},
        PrepareCase{
            "LabelOver63Bytes",
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.com", READY,
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com",
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.com", 2}),
    case_name);

// The lowering: ASCII, the full mappings (including the ones that change the
// byte length), no language rules, Unicode 17.0 data.
INSTANTIATE_TEST_SUITE_P(
    Lowering, PrepareDomain,
    ::testing::Values(
        PrepareCase{"AsciiOnly", "WWW.Example.CO.UK", READY, "www.example.co.uk",
                    "WWW.Example.CO.UK", 4},
        PrepareCase{"AsciiAroundUnicode", "AÉB.C", READY, "aéb.c", "AÉB.C", 2},
        PrepareCase{"LatinCapitalE", "ÉXAMPLE.COM", READY, "éxample.com", "ÉXAMPLE.COM", 2},
        // 2 bytes -> 3 bytes, two characters
        PrepareCase{"CapitalIWithDotAbove", "\u0130stanbul.tr", READY, "i\u0307stanbul.tr",
                    "\u0130stanbul.tr", 2},
        // 2 bytes -> 3 bytes
        PrepareCase{"CapitalAWithStroke", "\u023A.b", READY, "\u2C65.b", "\u023A.b", 2},
        // 3 bytes -> 1 byte
        PrepareCase{"KelvinSign", "\u212Aelvin.com", READY, "kelvin.com", "\u212Aelvin.com", 2},
        // 3 bytes -> 2 bytes
        PrepareCase{"OhmSign", "\u2126.com", READY, "\u03C9.com", "\u2126.com", 2},
        PrepareCase{"CapitalSharpS", "STRA\u1E9EE.de", READY, "stra\u00DFe.de", "STRA\u1E9EE.de",
                    2},
        PrepareCase{"SmallSharpSStays", "stra\u00DFe", READY, "stra\u00DFe", "stra\u00DFe", 1},
        PrepareCase{"FullwidthCapitals", "\uFF25\uFF38\uFF21\uFF2D\uFF30\uFF2C\uFF25.com", READY,
                    "\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45.com",
                    "\uFF25\uFF38\uFF21\uFF2D\uFF30\uFF2C\uFF25.com", 2},
        PrepareCase{"NoTurkishDotlessI", "ISPARTA.TR", READY, "isparta.tr", "ISPARTA.TR", 2},
        PrepareCase{"DotlessIStays", "\u0131.tr", READY, "\u0131.tr", "\u0131.tr", 2},
        PrepareCase{"NoLithuanianDot", "\u00CC.lt", READY, "\u00EC.lt", "\u00CC.lt", 2},
        PrepareCase{"TitlecaseDigraph", "\u01C5.x", READY, "\u01C6.x", "\u01C5.x", 2},
        PrepareCase{"Deseret", "\U00010400.x", READY, "\U00010428.x", "\U00010400.x", 2},
        PrepareCase{"NoMappingCjk", "\u4E2D\u56FD.cn", READY, "\u4E2D\u56FD.cn", "\u4E2D\u56FD.cn",
                    2},
        PrepareCase{"PrivateUse", "\U0010FFFD", READY, "\U0010FFFD", "\U0010FFFD", 1},
        // new in Unicode 17.0
        PrepareCase{"DoubleThorn", "\uA7D2.x", READY, "\uA7D3.x", "\uA7D2.x", 2},
        PrepareCase{"PharyngealVoicedFricative", "\uA7CE.x", READY, "\uA7CF.x", "\uA7CE.x", 2},
        PrepareCase{"BeriaErfeArkab", "\U00016EA0.x", READY, "\U00016EBB.x", "\U00016EA0.x", 2}),
    case_name);

// Final_Sigma on the whole text: look back and ahead past Case_Ignorable
// characters (the dot among them) for Cased ones.
INSTANTIATE_TEST_SUITE_P(
    FinalSigma, PrepareDomain,
    ::testing::Values(
        PrepareCase{"WordEnd", "ΟΔΟΣ", READY, "οδο\u03C2", "ΟΔΟΣ", 1},
        PrepareCase{"LookAheadPassesTheDot", "ΟΔΟΣ.COM", READY, "οδο\u03C3.com", "ΟΔΟΣ.COM", 2},
        PrepareCase{"LastLabel", "COM.ΟΔΟΣ", READY, "com.οδο\u03C2", "COM.ΟΔΟΣ", 2},
        PrepareCase{"DigitIsNotCased", "ΟΔΟΣ.1", READY, "οδο\u03C2.1", "ΟΔΟΣ.1", 2},
        PrepareCase{"TrailingDotDropped", "ΟΔΟΣ.", READY, "οδο\u03C2", "ΟΔΟΣ", 1},
        PrepareCase{"Alone", "Σ", READY, "\u03C3", "Σ", 1},
        PrepareCase{"AfterDigit", "1Σ", READY, "1\u03C3", "1Σ", 1},
        PrepareCase{"NothingCasedBefore", "Σ.COM", READY, "\u03C3.com", "Σ.COM", 2},
        PrepareCase{"LookBackPassesTheDot", "A.Σ", READY, "a.\u03C2", "A.Σ", 2},
        PrepareCase{"ApostropheSkipped", "Α'Σ", READY, "α'\u03C2", "Α'Σ", 1},
        PrepareCase{"ModifierHBeforeIsSkipped", "\u02B0Σ", READY, "\u02B0\u03C3", "\u02B0Σ", 1},
        PrepareCase{"ModifierHAfterIsSkipped", "ΑΣ\u02B0", READY, "α\u03C2\u02B0", "ΑΣ\u02B0", 1},
        PrepareCase{"YpogegrammeniSkipped", "\u0345Σ", READY, "\u0345\u03C3", "\u0345Σ", 1},
        PrepareCase{"CasedAfterIgnorables", "ΑΣ':.B", READY, "α\u03C3':.b", "ΑΣ':.B", 2},
        PrepareCase{"SigmaRun", "ΑΣΣΣ", READY, "ασσ\u03C2", "ΑΣΣΣ", 1},
        PrepareCase{"SmallSigmaUnchanged", "ασ", READY, "ασ", "ασ", 1},
        PrepareCase{"AsciiLetterBefore", "AΣ", READY, "a\u03C2", "AΣ", 1},
        PrepareCase{"AsciiIgnorablesBefore", "a.^`:'Σ", READY, "a.^`:'\u03C2", "a.^`:'Σ", 2}),
    case_name);

// Bytes that are not UTF-8 are copied one at a time and count as neither
// Cased nor Case_Ignorable; a broken sequence never swallows what follows.
INSTANTIATE_TEST_SUITE_P(
    MalformedUtf8, PrepareDomain,
    ::testing::Values(
        PrepareCase{"StrayContinuation",
                    "A\x80"
                    "B",
                    READY,
                    "a\x80"
                    "b",
                    "A\x80"
                    "B",
                    1},
        PrepareCase{"TruncatedAtEnd", "A.\xC3", READY, "a.\xC3", "A.\xC3", 2},
        PrepareCase{"TruncatedBeforeDot", "\xE2\x84.COM", READY, "\xE2\x84.com", "\xE2\x84.COM", 2},
        PrepareCase{"TruncatedBeforeCapital", "\xC3\xCE\xA3", READY, "\xC3\xCF\x83", "\xC3\xCE\xA3",
                    1},
        PrepareCase{"OverlongSlash",
                    "\xC0\xAF"
                    "A",
                    READY,
                    "\xC0\xAF"
                    "a",
                    "\xC0\xAF"
                    "A",
                    1},
        PrepareCase{"OverlongDotIsNoSeparator",
                    "A\xE0\x80\xAE"
                    "B",
                    READY,
                    "a\xE0\x80\xAE"
                    "b",
                    "A\xE0\x80\xAE"
                    "B",
                    1},
        PrepareCase{"Surrogate",
                    "\xED\xA0\x80"
                    "A",
                    READY,
                    "\xED\xA0\x80"
                    "a",
                    "\xED\xA0\x80"
                    "A",
                    1},
        PrepareCase{"BeyondMaximum", "\xF4\x90\x80\x80", READY, "\xF4\x90\x80\x80",
                    "\xF4\x90\x80\x80", 1},
        PrepareCase{"NeverALead", "\xF5\xFF\xFE.X", READY, "\xF5\xFF\xFE.x", "\xF5\xFF\xFE.X", 2},
        PrepareCase{"BreaksTheLookBack", "Α\x80Σ", READY, "α\x80\u03C3", "Α\x80Σ", 1},
        PrepareCase{"BreaksTheLookAhead",
                    "ΑΣ\x80"
                    "B",
                    READY,
                    "α\u03C2\x80"
                    "b",
                    "ΑΣ\x80"
                    "B",
                    1},
        PrepareCase{"EmptyLabelStillFound", "\xC3..x", INVALID}),
    case_name);

// Every ASCII byte at every position of a 16-byte block, and in the bytes
// after the last whole block.
TEST(PrepareDomainAscii, EveryByteAtEveryBlockPosition)
{
    // Both strings grow in step, so the byte at an index of one lowers to the byte at the same
    // index of the other.
    std::string bytes;
    std::string lowered;
    for (int byte = 0; byte < 0x80; ++byte) {
        // The dot is left out because it would split the label; the other 127 values, NUL
        // included, are plain label content.
        if (byte != '.') {
            bytes += static_cast<char>(byte);
            // Only 'A' to 'Z' move, by 0x20: 'A' 0x41 becomes 0x61, while the neighbours '@' 0x40
            // and '[' 0x5B stay as they are.
            lowered += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
        }
    }
    // Sixteen shifts carry each byte through all offsets modulo 16: 'A' has index 64, so it opens
    // a block at shift 0 and closes one at shift 15.
    for (std::size_t shift = 0; shift < 16; ++shift) {
        // The second copy starts 128 bytes after the first, a multiple of 16, so both copies have
        // the same alignment. The whole text is 255 + shift bytes, which also takes the length
        // through every remainder modulo 16.
        const std::string domain = std::string(shift, '-') + bytes + "." + bytes;
        PreparedDomain prepared;
        ASSERT_EQ(prepare_domain(domain, prepared), READY);
        EXPECT_EQ(prepared.lowered(), std::string(shift, '-') + lowered + "." + lowered) << shift;
        EXPECT_EQ(prepared.label_count(), 2u);
    }
}

// Takes one record through long, short, long and invalid texts; each result must depend on the
// latest call alone.
TEST(PrepareDomainRecord, ReusedRecordForgetsTheLastDomain)
{
    PreparedDomain prepared;
    // 1004 bytes against the 9 of "Short.Org", so a length or tail kept from the longer text would
    // show in the next comparison.
    const std::string long_domain = std::string(1000, 'X') + ".COM";
    ASSERT_EQ(prepare_domain(long_domain, prepared), READY);
    ASSERT_EQ(prepare_domain("Short.Org", prepared), READY);
    EXPECT_EQ(prepared.lowered(), "short.org");
    EXPECT_EQ(prepared.label_count(), 2u);
    // Going back to the long text shows that the short one in between hasn't left the record too
    // small for it.
    ASSERT_EQ(prepare_domain(long_domain, prepared), READY);
    EXPECT_EQ(prepared.lowered(), std::string(1000, 'x') + ".com");
    // The record holds 1004 lowered bytes at this point, so the empty results below prove that a
    // failing call clears it too.
    ASSERT_EQ(prepare_domain("a..b", prepared), INVALID);
    EXPECT_EQ(prepared.lowered(), "");
    EXPECT_EQ(prepared.verbatim(), "");
    EXPECT_EQ(prepared.label_count(), 0u);
}

// The verbatim text is a view, not a copy, so a caller must keep the domain alive and unchanged
// for as long as it reads verbatim().
TEST(PrepareDomainRecord, VerbatimPointsIntoTheCallersText)
{
    // A named string, because a temporary would be gone at the end of the call, before the
    // pointers are compared.
    const std::string domain = "Example.COM.";
    PreparedDomain prepared;
    ASSERT_EQ(prepare_domain(domain, prepared), READY);
    // Compares addresses, since a comparison of contents would pass for a copy as well.
    EXPECT_EQ(prepared.verbatim().data(), domain.data());
    // The trailing dot goes by shortening the view: 12 bytes given, 11 kept.
    EXPECT_EQ(prepared.verbatim().size(), domain.size() - 1);
}

} // namespace
} // namespace domainsuffix

namespace domainsuffix {
namespace {

// well_formed() agrees with a whole reading of the text by well_formed_utf8,
// also where the malformed byte sits past a long ASCII run or at the end.
TEST(PrepareDomainRecord, WellFormedAgreesWithAWholeReading)
{
    // The first three are well-formed; the others hold a cut-off sequence, a surrogate, an
    // overlong form or a value past U+10FFFF. None has an empty label, which a new entry must also
    // avoid, as the loop expects every text to be ready.
    const std::string_view cases[] = {
        "example.com", "\xc3\xa9t\xc3\xa9.fr", "\xf0\x9f\x98\x80.com",
        "caf\xe9.com", "\xed\xa0\x80.com", "a.b\xc3", "\xc0\xaf.com",
        "abcdefghijklmnopqrstuvwxyz.\xf4\x90\x80\x80", "\xe2\x84\xaa.\xe2\x84",
    };
    PreparedDomain prepared;
    for (std::string_view text : cases) {
        // Malformed bytes don't make a domain invalid; they are reported through well_formed()
        // alone.
        ASSERT_EQ(prepare_domain(text, prepared), Preparation::ready) << text;
        EXPECT_EQ(prepared.well_formed(), well_formed_utf8(text)) << text;
    }
    // The loop goes from well-formed texts to malformed ones and never back, so this pair adds the
    // missing direction: a malformed text, then a well-formed one in the same record.
    ASSERT_EQ(prepare_domain("caf\xe9.com", prepared), Preparation::ready);
    ASSERT_EQ(prepare_domain("example.com", prepared), Preparation::ready);
    EXPECT_TRUE(prepared.well_formed()); // not left over from the text before
}

} // namespace
} // namespace domainsuffix
