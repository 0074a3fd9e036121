// The lowering held against an independent reading of the UCD files, over
// every code point, and under a Turkish locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>
#include <vector>

#include "lookup/prepare.h"
#include "reference_lowering.h"

namespace domainsuffix {
namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;

bool is_surrogate(char32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Collects disagreements so that a broken table reports a few code points,
// not a million failures.
class Disagreements {
public:
    void check(const std::string &domain, const std::string &expected)
    {
        PreparedDomain prepared;
        const Preparation outcome = prepare_domain(domain, prepared);
        if (outcome != Preparation::ready || prepared.lowered() != expected) {
            if (++count_ <= 10) {
                report_ += "  " + escaped(domain) + " -> " +
                           (outcome == Preparation::ready ? escaped(prepared.lowered())
                                                          : std::string("not ready")) +
                           ", expected " + escaped(expected) + "\n";
            }
        }
    }
    std::size_t count() const { return count_; }
    const std::string &report() const { return report_; }

private:
    static std::string escaped(std::string_view text)
    {
        std::string out;
        for (unsigned char byte : text) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
        return out;
    }

    std::size_t count_ = 0;
    std::string report_;
};

// Each code point as a one-character domain gets its full lowercase mapping
// (a lone capital sigma has nothing cased before it: U+03C3).
TEST(LoweringAgainstUcd, EveryCodePointAlone)
{
    const reference::CaseData &data = reference::case_data();
    Disagreements disagreements;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp) || cp == '.') {
            continue;
        }
        const std::string expected = cp == CAPITAL_SIGMA ? reference::utf8(0x03C3)
                                                         : reference::utf8(data.full_lowercase(cp));
        disagreements.check(reference::utf8(cp), expected);
    }
    EXPECT_EQ(disagreements.count(), 0u) << disagreements.report();
}

// Cased and Case_Ignorable of every code point, seen through Final_Sigma:
// "xΣ" ends in a final sigma only for an x that is Cased and not
// Case_Ignorable, "AxΣ" for one that is Cased or Case_Ignorable, "AΣx" has
// one for an x that is Case_Ignorable or not Cased.
TEST(LoweringAgainstUcd, EveryCodePointAsSigmaContext)
{
    const reference::CaseData &data = reference::case_data();
    const std::string sigma = reference::utf8(CAPITAL_SIGMA);
    const std::string small = reference::utf8(0x03C3);
    const std::string final_small = reference::utf8(0x03C2);
    Disagreements disagreements;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp) || cp == '.' || cp == CAPITAL_SIGMA) {
            continue;
        }
        const std::string x = reference::utf8(cp);
        const std::string lowered_x = reference::utf8(data.full_lowercase(cp));
        const bool cased = data.cased[cp];
        const bool ignorable = data.case_ignorable[cp];
        disagreements.check(x + sigma, lowered_x + (cased && !ignorable ? final_small : small));
        disagreements.check("A" + x + sigma,
                            "a" + lowered_x + (cased || ignorable ? final_small : small));
        disagreements.check("A" + sigma + x,
                            "a" + (ignorable || !cased ? final_small : small) + lowered_x);
    }
    EXPECT_EQ(disagreements.count(), 0u) << disagreements.report();
}

// Restores the locale the test found.
class LocaleGuard {
public:
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

// No locale takes part: the Turkish one must not turn I into a dotless i.
TEST(LoweringAgainstUcd, UnchangedUnderTurkishLocale)
{
    std::vector<std::string> domains = {"ISTANBUL.COM.TR", "\u0130ZM\u0130R.TR", "DIYARBAKIR",
                                        "\u0131\u0130iI",  "I\u0307.tr",         "ΟΔΟΣ.ΟΔΟΣ"};
    for (char32_t cp = 0x20; cp < 0x250; ++cp) {
        if (cp != '.') {
            domains.push_back("I" + reference::utf8(cp) + "I");
        }
    }
    std::vector<std::string> in_c_locale;
    for (const std::string &domain : domains) {
        PreparedDomain prepared;
        ASSERT_EQ(prepare_domain(domain, prepared), Preparation::ready);
        in_c_locale.emplace_back(prepared.lowered());
    }
    LocaleGuard guard;
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no tr_TR.UTF-8 locale on this machine";
    }
    ASSERT_EQ(std::towlower(L'I'), 0x131u) << "the locale does not lower I to a dotless i";
    for (std::size_t i = 0; i < domains.size(); ++i) {
        PreparedDomain prepared;
        ASSERT_EQ(prepare_domain(domains[i], prepared), Preparation::ready);
        EXPECT_EQ(prepared.lowered(), in_c_locale[i]) << domains[i];
        EXPECT_EQ(prepared.lowered(), reference::lower(domains[i])) << domains[i];
    }
}

} // namespace
} // namespace domainsuffix
