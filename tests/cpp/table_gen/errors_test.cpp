// Bad input never yields a table: each case gives one error on the line that
// shows it.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using table_gen_test::error_of;
using table_gen_test::list_text;

// One refused list and the single error expected for it. Refused passes text to error_of and
// compares line and message exactly, so a change to the wording or to the line blamed shows up
// here. Text that reaches no field limit belongs in this struct; LimitCase below holds the lists
// that are only too large.
struct BadCase {
    // Becomes the test's name suffix through case_name, so it must be unique within its suite
    // instantiation and hold just letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::string text;
    std::size_t line;
    std::string message;
};

// Carries the parameter only. The instantiations below split the cases by the kind of fault, and
// all run the same Refused body.
class BadLists : public testing::TestWithParam<BadCase> {};

TEST_P(BadLists, Refused)
{
    // No limits are passed here, unlike in FieldLimitsReached, so the defaults apply and a small
    // list cannot run into them.
    const std::optional<table_gen::ListError> error = error_of(GetParam().text);
    // Stops the test when the list was accepted, since the lines below dereference the optional.
    ASSERT_TRUE(error) << "accepted";
    EXPECT_EQ(error->line, GetParam().line);
    EXPECT_EQ(error->message, GetParam().message);
    // field tells the two sorts of error apart: null for a list that is wrong in itself, the name
    // of a record field for a list that does not fit the table's types.
    EXPECT_EQ(error->field, nullptr) << "a wrong list taken for one too large";
}

// Hands GoogleTest the case's own name in place of a running number, so a failure reads
// Rules/BadLists.Refused/empty_label.
std::string case_name(const testing::TestParamInfo<BadCase> &info)
{
    return info.param.name;
}

// One ICANN rule on line 2 of an otherwise sound list.
std::string with_rule(std::string_view rule)
{
    return list_text("co.uk\n", "")
        .replace(std::string_view("// ===BEGIN ICANN DOMAINS===\n").size(), 0,
                 std::string(rule) + "\n");
}

// The encoding: the whole text, comments included, is UTF-8.
INSTANTIATE_TEST_SUITE_P(Encoding, BadLists,
                         testing::Values(BadCase{"stray_byte", with_rule("a\xFF.com"), 2,
                                                 "invalid UTF-8: byte 0xFF at column 2"},
                                         BadCase{"truncated", with_rule("caf\xC3"), 2,
                                                 "invalid UTF-8: byte 0xC3 at column 4"},
                                         BadCase{"overlong_slash", with_rule("a\xC0\xAF"), 2,
                                                 "invalid UTF-8: byte 0xC0 at column 2"},
                                         BadCase{"surrogate", with_rule("\xED\xA0\x80.com"), 2,
                                                 "invalid UTF-8: byte 0xED at column 1"},
                                         BadCase{"beyond_u10ffff", with_rule("\xF4\x90\x80\x80"), 2,
                                                 "invalid UTF-8: byte 0xF4 at column 1"},
                                         BadCase{"in_a_comment",
                                                 "// caf\xE9\n" + list_text("com\n"), 1,
                                                 "invalid UTF-8: byte 0xE9 at column 7"}),
                         case_name);

// Sections: every rule inside one; markers balanced, not nested, not repeated.
INSTANTIATE_TEST_SUITE_P(
    Sections, BadLists,
    testing::Values(
        BadCase{"rule_before_sections", "com\n" + list_text("net\n"), 1,
                "rule 'com' lies outside the ICANN and private sections"},
        BadCase{"rule_between_sections",
                table_gen_test::lines(
                    {"// ===BEGIN ICANN DOMAINS===", "com", "// ===END ICANN DOMAINS===", "between",
                     "// ===BEGIN PRIVATE DOMAINS===", "// ===END PRIVATE DOMAINS==="}),
                4, "rule 'between' lies outside the ICANN and private sections"},
        BadCase{"rule_after_sections", list_text("com\n") + "after.com\n", 6,
                "rule 'after.com' lies outside the ICANN and private sections"},
        BadCase{"no_markers_at_all", "com\nnet\n", 1,
                "rule 'com' lies outside the ICANN and private sections"},
        BadCase{"end_without_begin", "// ===END ICANN DOMAINS===\n" + list_text("com\n"), 1,
                "'// ===END ICANN DOMAINS===' without an open ICANN section"},
        BadCase{"end_of_the_other_section",
                table_gen_test::lines({"// ===BEGIN ICANN DOMAINS===", "com",
                                       "// ===END PRIVATE DOMAINS==="}),
                3, "'// ===END PRIVATE DOMAINS===' inside the ICANN section opened at line 1"},
        BadCase{
            "nested",
            table_gen_test::lines({"// ===BEGIN ICANN DOMAINS===", "com",
                                   "// ===BEGIN PRIVATE DOMAINS===", "x.com",
                                   "// ===END PRIVATE DOMAINS===", "// ===END ICANN DOMAINS==="}),
            3, "'// ===BEGIN PRIVATE DOMAINS===' inside the ICANN section opened at line 1"},
        BadCase{
            "begun_twice",
            table_gen_test::lines({"// ===BEGIN ICANN DOMAINS===", "// ===BEGIN ICANN DOMAINS===",
                                   "com", "// ===END ICANN DOMAINS==="}),
            2, "'// ===BEGIN ICANN DOMAINS===' inside the ICANN section opened at line 1"},
        BadCase{"second_section", list_text("com\n") + list_text("net\n"), 6,
                "second ICANN section; the first opened at line 1"},
        BadCase{"never_closed",
                table_gen_test::lines({"// ===BEGIN ICANN DOMAINS===", "com", "net", "// end"}), 4,
                "the ICANN section opened at line 1 is never closed"}),
    case_name);

// Whole-list problems name the last line.
INSTANTIATE_TEST_SUITE_P(EmptyLists, BadLists,
                         testing::Values(BadCase{"empty_text", "", 1, "the list holds no rules"},
                                         BadCase{"only_comments", "// nothing\n\n// here\n", 3,
                                                 "the list holds no rules"},
                                         BadCase{"empty_sections", list_text("// none yet\n", "\n"),
                                                 6, "the list holds no rules"}),
                         case_name);

// Rule syntax: kinds, labels, characters.
INSTANTIATE_TEST_SUITE_P(
    Rules, BadLists,
    testing::Values(
        BadCase{"empty_label", with_rule("a..com"), 2, "rule 'a..com': empty label"},
        BadCase{"leading_dot", with_rule(".com"), 2, "rule '.com': empty label"},
        BadCase{"trailing_dot", with_rule("com."), 2, "rule 'com.': empty label"},
        BadCase{"exception_of_nothing", with_rule("!"), 2, "rule '!': empty label"},
        BadCase{"wildcard_over_nothing", with_rule("*."), 2, "rule '*.': empty label"},
        BadCase{"bare_asterisk", with_rule("*"), 2,
                "rule '*': a wildcard needs a name to stand under"},
        BadCase{"asterisk_inside", with_rule("a.*.com"), 2,
                "rule 'a.*.com': an asterisk may only be the whole first label"},
        BadCase{"asterisk_in_first_label", with_rule("*a.com"), 2,
                "rule '*a.com': an asterisk may only be the whole first label"},
        BadCase{"two_wildcards", with_rule("*.*.com"), 2,
                "rule '*.*.com': an asterisk may only be the whole first label"},
        BadCase{"asterisk_last", with_rule("com*"), 2,
                "rule 'com*': an asterisk may only be the whole first label"},
        BadCase{"exception_wildcard", with_rule("!*.com"), 2,
                "rule '!*.com': an exception rule cannot be a wildcard"},
        BadCase{"exception_bare_asterisk", with_rule("!*"), 2,
                "rule '!*': an exception rule cannot be a wildcard"},
        BadCase{"wildcard_exception", with_rule("*.!www.com"), 2,
                "rule '*.!www.com': '!' may only start an exception rule"},
        BadCase{"bang_inside", with_rule("a!b.com"), 2,
                "rule 'a!b.com': '!' may only start an exception rule"},
        BadCase{"double_bang", with_rule("!!a.com"), 2,
                "rule '!!a.com': '!' may only start an exception rule"},
        BadCase{"underscore", with_rule("a_b.com"), 2,
                "rule 'a_b.com': '_' cannot stand in a label; labels hold letters, digits, "
                "hyphens and non-ASCII characters"},
        BadCase{"slash_comment_glued", with_rule("com//x"), 2,
                "rule 'com//x': '/' cannot stand in a label; labels hold letters, digits, "
                "hyphens and non-ASCII characters"},
        BadCase{"control_character",
                with_rule("a\x01"
                          "b.com"),
                2, "rule 'a\\x01b.com': control character U+0001 cannot stand in a label"},
        BadCase{"c1_control",
                with_rule("a\xC2\x85"
                          "b"),
                2, "rule 'a\\u0085b': control character U+0085 cannot stand in a label"},
        BadCase{"no_break_space",
                with_rule("a\xC2\xA0"
                          "b.com"),
                2,
                "rule 'a\\u00A0b.com': white space U+00A0 cannot stand in a label"},
        BadCase{"ideographic_space",
                with_rule("a\xE3\x80\x80"
                          "b"),
                2,
                "rule 'a\\u3000b': white space U+3000 cannot stand in a label"},
        BadCase{"ideographic_full_stop",
                with_rule("a\xE3\x80\x82"
                          "com"),
                2,
                "rule 'a\xE3\x80\x82"
                "com': full stop U+3002 cannot stand in a label; only "
                "'.' separates labels"},
        BadCase{"byte_order_mark_inside",
                with_rule("a\xEF\xBB\xBF"
                          "b"),
                2,
                "rule 'a\\uFEFFb': byte order mark U+FEFF cannot stand in a label"},
        // A second byte order mark, as two lists joined with cat leave one.
        BadCase{"byte_order_mark_starting_a_line", with_rule("\xEF\xBB\xBF"
                                                             "com"),
                2, "rule '\\uFEFFcom': byte order mark U+FEFF cannot stand in a label"},
        // Invisible characters are shown as escapes whatever the rule is refused for.
        BadCase{"zero_width_space_shown",
                with_rule("a\xE2\x80\x8B"
                          "b_c"),
                2,
                "rule 'a\\u200Bb_c': '_' cannot stand in a label; labels hold letters, digits, "
                "hyphens and non-ASCII characters"},
        BadCase{"mixed_forms", with_rule("xn--90amc.рус"), 2,
                "rule 'xn--90amc.рус': mixes ACE ('xn--') and Unicode labels; write the name "
                "in one form"},
        BadCase{"mixed_forms_after_lowering", with_rule("биз.XN--p1acf"), 2,
                "rule 'биз.XN--p1acf': mixes ACE ('xn--') and Unicode labels; write the name "
                "in one form"}),
    case_name);

// An ACE name listed with other rules than its Unicode form would break the
// twins' equal flags; the line is that of the ACE rule. Sections count as
// well as kinds, whichever form is in which.
INSTANTIATE_TEST_SUITE_P(
    Twins, BadLists,
    testing::Values(
        BadCase{"ace_icann_unicode_private", list_text("xn--p1ai\n", "рф\n"), 2,
                "the rules for 'xn--p1ai' differ from those for its Unicode form 'рф'; write an "
                "internationalised name in its Unicode form only"},
        BadCase{"unicode_icann_ace_private", list_text("рф\n", "xn--p1ai\n"), 5,
                "the rules for 'xn--p1ai' differ from those for its Unicode form 'рф'; write an "
                "internationalised name in its Unicode form only"},
        BadCase{"unicode_wildcard_icann_ace_private", list_text("*.рф\n", "*.xn--p1ai\n"), 5,
                "the rules for 'xn--p1ai' differ from those for its Unicode form 'рф'; write an "
                "internationalised name in its Unicode form only"},
        BadCase{"ace_rule_with_other_bits", list_text("рф\n", "*.xn--p1ai\n"), 5,
                "the rules for 'xn--p1ai' differ from those for its Unicode form 'рф'; write an "
                "internationalised name in its Unicode form only"},
        BadCase{"ace_intermediate_listed",
                list_text("xn--mre-og-romsdal-qqb.no\nherøy.møre-og-romsdal.no\n"), 2,
                "the rules for 'xn--mre-og-romsdal-qqb.no' differ from those for its Unicode "
                "form 'møre-og-romsdal.no'; write an internationalised name in its Unicode form "
                "only"}),
    case_name);

// Punycode encodes the gap between successive code points multiplied by the number of characters
// already handled plus one. After 4,000 times U+00A1, the step to U+10FFFF is about 1,113,949 *
// 4,001, or 4.457 billion, which is more than the 4,294,967,295 that 32 bits hold. A much shorter
// label would not get there: the product passes that bound only from 3,855 handled characters on.
TEST(BadLists, PunycodeOverflowIsRefused)
{
    std::string label;
    for (int i = 0; i < 4000; ++i) {
        // Two bytes of UTF-8 each, so the loop makes 8,000 bytes.
        label += "\xC2\xA1"; // U+00A1
    }
    // The highest code point there is, for the widest possible gap; its four bytes bring the label
    // to 8,004.
    label += "\xF4\x8F\xBF\xBF"; // U+10FFFF
    const std::optional<table_gen::ListError> error = error_of(with_rule(label + ".com"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->line, 2u);
    std::string shown;
    // A long name is cut to QUOTED_WIDTH characters in the message. The width counts characters
    // and not bytes, as each turn adds one two-byte character.
    for (std::size_t i = 0; i < table_gen::QUOTED_WIDTH; ++i) {
        shown += "\xC2\xA1";
    }
    // The rule and its label begin with the same run of characters, so both quotations shorten to
    // the same text. The sizes are those of the uncut strings: 8,004 bytes for the label, and
    // 8,008 with ".com". The ellipsis stands outside the quotes, so it cannot be taken for a part
    // of the name.
    EXPECT_EQ(error->message, "rule '" + shown + "'\u2026 (8,008 bytes): label '" + shown +
                                  "'\u2026 (8,004 bytes) has no ACE form: its Punycode overflows");
}

// The counterpart of the Twins cases above: there the two forms carry different rules and the list
// is refused, here both are plain ICANN rules and it is accepted.
TEST(AcceptedLists, TheSameNameInBothFormsWithTheSameRules)
{
    // Listing an ACE name alongside its Unicode form is harmless when the
    // rules agree; the twin then adds nothing new.
    const table_gen::Generated generated = table_gen_test::generate(list_text("рф\nxn--p1ai\n"));
    // Nothing had to be added, because the ACE name is already in the list. When рф is listed
    // alone its twin is added and even takes up a child, as twins_count_as_children below shows.
    EXPECT_EQ(generated.table.ace_twins, 0u);
    // Both lines count as rules of their own, although they name the same domain.
    EXPECT_EQ(generated.table.icann.plain, 2u);
}

// Field limits, lowered so that small lists reach them; the real limits
// appear in the messages of the default build.
struct LimitCase {
    // Serves as the test's name suffix, under the same rules as BadCase's name.
    const char *name;
    std::string text;
    // The order matters in the braced values below. The first number bounds the children of one
    // node, the second bounds both first_edge and the label offsets, and the third bounds a child
    // index. Each case lowers one of them and leaves the others at 100, so that only one limit can
    // be met.
    table_gen::FieldLimits limits;
    // The rule that goes over the limit where one can be blamed, as for children and nodes; the
    // last line of the text where the total is too large, as for edges and label bytes.
    std::size_t line;
    std::string message;
    const char *field; // the record field named as overflowing
};

// Apart from BadLists because every case here needs its own limits and names a field.
class FieldLimitsReached : public testing::TestWithParam<LimitCase> {};

TEST_P(FieldLimitsReached, Refused)
{
    // The lowered limits go in with the text, so the lists stay a few lines long.
    const std::optional<table_gen::ListError> error = error_of(GetParam().text, GetParam().limits);
    ASSERT_TRUE(error) << "accepted";
    EXPECT_EQ(error->line, GetParam().line);
    EXPECT_EQ(error->message, GetParam().message);
    // The reverse of BadLists: a list that is merely too large must say which record field it
    // overflows.
    ASSERT_NE(error->field, nullptr);
    // Compares the characters, since the two pointers need not be equal for equal names.
    EXPECT_STREQ(error->field, GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(
    Small, FieldLimitsReached,
    testing::Values(LimitCase{"children_of_the_root",
                              list_text("a\nb\nc\n"),
                              {2, 100, 100},
                              4,
                              "more than 2 children under the root",
                              "edge_count"},
                    LimitCase{"children_of_a_node",
                              list_text("no\na.no\nb.no\nc.x.no\n"),
                              {2, 100, 100},
                              5,
                              "more than 2 children under 'no'",
                              "edge_count"},
                    LimitCase{"twins_count_as_children",
                              list_text("рф\nbiz\n"),
                              {2, 100, 100},
                              3,
                              "more than 2 children under the root",
                              "edge_count"},
                    LimitCase{"child_index",
                              list_text("a\nb\nc\nd\n"),
                              {100, 100, 3},
                              5,
                              "more than 4 nodes; a child index holds at most 3",
                              "child"},
                    LimitCase{"first_edge",
                              list_text("a\na.a\na.a.a\n"),
                              {100, 2, 100},
                              7,
                              "more than 2 edges; first_edge holds at most 2",
                              "first_edge"},
                    LimitCase{"label_offsets",
                              list_text("abc\ndef\n"),
                              {100, 5, 100},
                              6,
                              "more than 5 bytes of labels; a label offset holds at most 5",
                              "label_start"}),
    [](const auto &info) { return std::string(info.param.name); });

// At the real limit: 65,535 children fit in edge_count, one more does not.
TEST(FieldLimitsReached, SixtyFiveThousandChildren)
{
    std::string rules = "no\n";
    for (int i = 0; i < 65535; ++i) {
        rules += 'n';
        rules += std::to_string(i);
        rules += ".no\n";
    }
    // No limits are passed, so this is the default build's own bound. The list is accepted with
    // the count exactly at its maximum.
    const table_gen::Generated fits = table_gen_test::generate(list_text(rules));
    const domainsuffix::SuffixTable view = table_gen::table_view(fits.table);
    const std::optional<std::uint32_t> no = table_gen_test::node_named(view, "no");
    // The node number is used as an index just below, so the test has to stop here if the name was
    // not found.
    ASSERT_TRUE(no);
    // 65,535 is the largest value of an unsigned 16-bit integer. The names are ASCII, so no twin
    // adds to the count.
    EXPECT_EQ(fits.table.nodes[*no].edge_count, 65535u);
    // 65,536 edges: more than a child index entry names, so none is built and
    // the children are binary-searched.
    EXPECT_TRUE(fits.table.child_index.empty());
    // The path arrays are left out together with the child index, so a reader has to manage with
    // neither.
    EXPECT_TRUE(fits.table.path_index.empty() && fits.table.path_edges.empty());
    // A child of 0 or more means that the label was found, so lookups still work on a table
    // without an index.
    EXPECT_GE(domainsuffix::find_child(view, *no, "n65534").child, 0);

    rules += "one-more.no\n";
    const std::optional<table_gen::ListError> error = error_of(list_text(rules));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->line, 65538u);
    // The message groups the digits by thousands, unlike those for the small limits above, which
    // have none to group.
    EXPECT_EQ(error->message, "more than 65,535 children under 'no'");
    EXPECT_STREQ(error->field, "edge_count");
}

} // namespace
