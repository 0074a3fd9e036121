// SHA-256 and Punycode against their published test vectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "builder/punycode.h"
#include "builder/sha256.h"

namespace {

// One known message and its digest. The name ends up as the suffix of the test's name, so it must
// be unique and hold only letters, digits and underscores. The message is a std::string so that
// long inputs can be built by repetition. The digest is 64 hex digits in lower case, since the
// tests compare text exactly.
struct DigestCase {
    const char *name;
    std::string message;
    const char *digest;
};

// Both TEST_P bodies below run for each case, so a vector added to the list is checked through the
// default digest and through each engine by itself.
class Sha256Vectors : public testing::TestWithParam<DigestCase> {};

// Gives the raw bytes of sha256() the same form as the expected text: two lower-case digits per
// byte, first byte first, 64 characters in all.
std::string hex(const std::array<std::uint8_t, 32> &digest)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        // The high half comes first: 0xBA gives DIGITS[11] and DIGITS[10], "ba". Both indexes stay
        // within 0 to 15 because the byte is unsigned, so the shift brings in no sign bits.
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

TEST_P(Sha256Vectors, Digest)
{
    // No engine is named here, so this goes the way ordinary callers do, including the library's
    // own conversion to hex, which the per-engine test replaces with hex() above.
    EXPECT_EQ(table_gen::sha256_hex(GetParam().message), GetParam().digest);
}

// The portable rounds and the processor's SHA instructions, each on its own:
// the default digest tests only the one this machine picks.
TEST_P(Sha256Vectors, DigestByEachEngine)
{
    // Comes before the skip below, so the portable rounds are checked on every machine, whatever
    // its processor offers.
    EXPECT_EQ(hex(table_gen::sha256(GetParam().message, table_gen::Sha256Engine::portable)),
              GetParam().digest);
    // GTEST_SKIP returns from the test body, so the second engine is never requested on a
    // processor that can't run it. A portable mismatch recorded above still counts as a failure,
    // because a failed expectation outweighs a skip.
    if (!table_gen::has_sha_instructions()) {
        GTEST_SKIP() << "this processor has no SHA instructions";
    }
    EXPECT_EQ(
        hex(table_gen::sha256(GetParam().message, table_gen::Sha256Engine::sha_instructions)),
        GetParam().digest);
}

// FIPS 180-2 appendix B and the NIST example messages, then lengths around the
// padding boundaries: 55 bytes still take one block, 56 need a second.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{
            "long_message",
            "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
            "klmnopqrlmnopqrsmnopqrstnopqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        DigestCase{"million_a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"a55", std::string(55, 'a'),
                   "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        DigestCase{"a56", std::string(56, 'a'),
                   "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        DigestCase{"a63", std::string(63, 'a'),
                   "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        DigestCase{"a64", std::string(64, 'a'),
                   "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        DigestCase{"a119", std::string(119, 'a'),
                   "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        DigestCase{"a120", std::string(120, 'a'),
                   "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"}),
    [](const auto &info) { return std::string(info.param.name); });

// One sample: the text as whole code points, one char32_t each, and its bare Punycode, without the
// "xn--" that ace_label's results carry. The name becomes the test's suffix, under the same limits
// as in DigestCase.
struct PunycodeCase {
    const char *name;
    std::u32string code_points;
    const char *encoded;
};

class PunycodeSamples : public testing::TestWithParam<PunycodeCase> {};

// The RFC writes some digits in upper case because its samples carry case
// annotations; the encoder writes every digit in lower case, so the part
// after the last delimiter is compared in lower case.
std::string without_case_annotation(std::string encoded)
{
    // The last hyphen is the delimiter, since the literal part may contain hyphens itself: in
    // "Hello-Another-Way--fc4q..." the one before it belongs to the text. Searching from the front
    // would lower "Another" and "Way" too, and the comparison would fail.
    const std::size_t delimiter = encoded.rfind('-');
    // Without a hyphen there is no literal part and every character is a digit, so lowering starts
    // at 0: "...gefbaDotcw..." becomes "...gefbadotcw...". In "-> $1.00 <--" the delimiter is the
    // last character, so the loop body never runs.
    for (std::size_t i = delimiter == std::string::npos ? 0 : delimiter + 1; i < encoded.size();
         ++i) {
        if (encoded[i] >= 'A' && encoded[i] <= 'Z') {
            encoded[i] = static_cast<char>(encoded[i] - 'A' + 'a');
        }
    }
    return encoded;
}

// Only the expected side is lowered. An encoder that wrote an upper-case digit, or changed the
// case of a literal letter such as the "P" of "Proprostnemluvesky", would therefore still fail.
TEST_P(PunycodeSamples, Encode)
{
    std::string encoded;
    ASSERT_TRUE(table_gen::punycode_encode(GetParam().code_points, encoded));
    EXPECT_EQ(encoded, without_case_annotation(GetParam().encoded));
}

// RFC 3492 section 7.1, samples A to S. (S) has no non-basic code point.
INSTANTIATE_TEST_SUITE_P(
    Rfc3492, PunycodeSamples,
    testing::Values(
        PunycodeCase{"A_arabic",
                     U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634"
                     U"\u0639\u0631\u0628\u064A\u061F",
                     "egbpdaj6bu4bxfgehfvwxn"},
        PunycodeCase{"B_chinese_simplified",
                     U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
                     "ihqwcrb4cv8a8dqg056pqjye"},
        PunycodeCase{"C_chinese_traditional",
                     U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587",
                     "ihqwctvzc91f659drss3x8bo0yb"},
        PunycodeCase{"D_czech",
                     U"\u0050\u0072\u006F\u010D\u0070\u0072\u006F\u0073\u0074\u011B\u006E\u0065"
                     U"\u006D\u006C\u0075\u0076\u00ED\u010D\u0065\u0073\u006B\u0079",
                     "Proprostnemluvesky-uyb24dma41a"},
        PunycodeCase{"E_hebrew",
                     U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE"
                     U"\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
                     "4dbcagdahymbxekheh6e0a7fei0b"},
        PunycodeCase{"F_hindi",
                     U"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915"
                     U"\u094D\u092F\u094B\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938"
                     U"\u0915\u0924\u0947\u0939\u0948\u0902",
                     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
        PunycodeCase{"G_japanese",
                     U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066"
                     U"\u304F\u308C\u306A\u3044\u306E\u304B",
                     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        PunycodeCase{"H_korean",
                     U"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4"
                     U"\uB97C\uC774\uD574\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
                     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
        PunycodeCase{"I_russian",
                     U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D"
                     U"\u0435\u0433\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443"
                     U"\u0441\u0441\u043A\u0438",
                     "b1abfaaepdrnnbgefbaDotcwatmq2g4l"},
        PunycodeCase{"J_spanish",
                     U"\u0050\u006F\u0072\u0071\u0075\u00E9\u006E\u006F\u0070\u0075\u0065\u0064"
                     U"\u0065\u006E\u0073\u0069\u006D\u0070\u006C\u0065\u006D\u0065\u006E\u0074"
                     U"\u0065\u0068\u0061\u0062\u006C\u0061\u0072\u0065\u006E\u0045\u0073\u0070"
                     U"\u0061\u00F1\u006F\u006C",
                     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
        PunycodeCase{"K_vietnamese",
                     U"\u0054\u1EA1\u0069\u0073\u0061\u006F\u0068\u1ECD\u006B\u0068\u00F4\u006E"
                     U"\u0067\u0074\u0068\u1EC3\u0063\u0068\u1EC9\u006E\u00F3\u0069\u0074\u0069"
                     U"\u1EBF\u006E\u0067\u0056\u0069\u1EC7\u0074",
                     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
        PunycodeCase{"L_3nen_b_gumi", U"\u0033\u5E74\u0042\u7D44\u91D1\u516B\u5148\u751F",
                     "3B-ww4c5e180e575a65lsy2b"},
        PunycodeCase{"M_super_monkeys",
                     U"\u5B89\u5BA4\u5948\u7F8E\u6075\u002D\u0077\u0069\u0074\u0068\u002D\u0053"
                     U"\u0055\u0050\u0045\u0052\u002D\u004D\u004F\u004E\u004B\u0045\u0059\u0053",
                     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        PunycodeCase{"N_hello_another_way",
                     U"\u0048\u0065\u006C\u006C\u006F\u002D\u0041\u006E\u006F\u0074\u0068\u0065"
                     U"\u0072\u002D\u0057\u0061\u0079\u002D\u305D\u308C\u305E\u308C\u306E\u5834"
                     U"\u6240",
                     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
        PunycodeCase{"O_hitotsu_yane", U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B\u0032",
                     "2-u9tlzr9756bt3uc0v"},
        PunycodeCase{"P_maji_de_koi",
                     U"\u004D\u0061\u006A\u0069\u3067\u004B\u006F\u0069\u3059\u308B\u0035\u79D2"
                     U"\u524D",
                     "MajiKoi5-783gue6qz075azm5e"},
        PunycodeCase{"Q_pafii_de_runba", U"\u30D1\u30D5\u30A3\u30FC\u0064\u0065\u30EB\u30F3\u30D0",
                     "de-jg4avhby1noc0d"},
        PunycodeCase{"R_sono_supiido", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067",
                     "d9juau41awczczp"},
        PunycodeCase{"S_basic_only",
                     U"\u002D\u003E\u0020\u0024\u0031\u002E\u0030\u0030\u0020\u003C\u002D",
                     "-> $1.00 <--"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Punycode, OverflowIsRefused)
{
    // Thousands of handled code points before a far larger one make the
    // first delta exceed 32 bits.
    std::u32string code_points(4000, U'\u00A1');
    // Punycode handles code points in ascending order. After the 4000 equal ones the next
    // candidate is 0xA2, and reaching 0x10FFFF adds (0x10FFFF - 0xA2) * 4001 = 4,456,909,949 to
    // the delta, above the 32-bit limit of 4,294,967,295. With 3,800 of them the product would
    // still fit, so the count can't be cut much.
    code_points += U'\U0010FFFF';
    // A non-empty start value shows that a refused input leaves the caller's string as it was,
    // with no partial encoding in it.
    std::string encoded = "kept";
    EXPECT_FALSE(table_gen::punycode_encode(code_points, encoded));
    EXPECT_EQ(encoded, "kept");
}

// A UTF-8 label and the complete form expected for it, prefix included where there is one.
struct AceCase {
    const char *label;
    const char *ace;
};

// The instantiation passes no name function, so googletest numbers these tests by position; a case
// inserted in the middle renumbers those after it.
class AceLabels : public testing::TestWithParam<AceCase> {};

// Covers the steps around the encoder: decoding UTF-8, choosing whether to encode, and adding the
// prefix. "bücher" keeps "bcher", then gets the delimiter and "kva", giving "xn--bcher-kva"; "рф"
// has no ASCII letters, so no delimiter follows the prefix in "xn--p1ai".
TEST_P(AceLabels, Form)
{
    std::string ace;
    ASSERT_TRUE(table_gen::ace_label(GetParam().label, ace));
    EXPECT_EQ(ace, GetParam().ace);
}

// Labels of the list and their ACE forms as the list's own comments give
// them; ASCII labels, including ones that look like ACE, pass unchanged.
INSTANTIATE_TEST_SUITE_P(ListLabels, AceLabels,
                         testing::Values(AceCase{"рф", "xn--p1ai"}, AceCase{"рус", "xn--p1acf"},
                                         AceCase{"биз", "xn--90amc"},
                                         AceCase{"møre-og-romsdal", "xn--mre-og-romsdal-qqb"},
                                         AceCase{"herøy", "xn--hery-ira"},
                                         AceCase{"bücher", "xn--bcher-kva"}, AceCase{"com", "com"},
                                         AceCase{"xn--p1ai", "xn--p1ai"}));

TEST(AceLabel, MalformedUtf8IsRefused)
{
    std::string ace;
    // 0xC3 opens a two-byte sequence, but the label ends there. The valid "a" before it means that
    // looking at the first byte alone would not be enough to refuse it.
    EXPECT_FALSE(table_gen::ace_label("a\xC3", ace));
    // These bytes have the shape of a proper three-byte sequence and would decode to U+D800, so it
    // takes a check of the value, not just of lead and continuation bytes, to refuse them.
    EXPECT_FALSE(table_gen::ace_label("\xED\xA0\x80", ace)); // a surrogate
}

} // namespace
