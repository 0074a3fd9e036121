// The run-time builder: the generator's table for the same text, extra rules
// in the section asked for, failures sorted into their kinds, and the table's
// own rules written out and read back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "builder/run_time.h"
#include "builder/sha256.h"
#include "builder/utf8.h"
#include "table_gen/test_support.h"

namespace {

using table_gen::RunTimeError;
using table_gen::RunTimeFailure;
using table_gen::Section;

// Lets a unique_ptr give a run-time list back through free_run_time_list, the builder's own
// release function. unique_ptr does not call the deleter for a null pointer, so a failed build
// needs no special handling.
struct ListDeleter {
    void operator()(table_gen::RunTimeList *list) const noexcept
    {
        table_gen::free_run_time_list(list);
    }
};
using BuiltList = std::unique_ptr<table_gen::RunTimeList, ListDeleter>;

// Builds a list and takes ownership of it; the result is null when the build fails, and error then
// tells why. The span over extra is valid only during this call, because the array behind an
// initializer_list lives no longer than the caller's expression.
BuiltList build(std::string_view text, std::initializer_list<std::string_view> extra,
                RunTimeError &error, Section section = Section::private_domains,
                table_gen::FieldLimits limits = {})
{
    return BuiltList(table_gen::build_run_time_list(
        text, std::span<const std::string_view>(extra.begin(), extra.size()), section, limits,
        error));
}

// Copies the records as raw memory, so a comparison covers every field, reserved bytes included.
template <class T> std::string bytes_of(std::span<const T> records)
{
    return std::string(reinterpret_cast<const char *>(records.data()), records.size_bytes());
}

// Joins all arrays of a table into one string, meant for equality checks and not for parsing. The
// checksum is left out, so tables built from different texts can still compare equal, as the round
// trip below needs.
std::string arrays_of(const domainsuffix::SuffixTable &table)
{
    return bytes_of(table.nodes) + "|" + bytes_of(table.edges) + "|" +
           std::string(table.label_bytes) + "|" + bytes_of(table.child_index) + "|" +
           bytes_of(table.path_index) + "|" + bytes_of(table.path_edges) + "|" +
           bytes_of(table.path_heads);
}

TEST(RunTimeList, TheRealListGivesTheGeneratorsTable)
{
    const std::string text = table_gen_test::read_file(DOMAINSUFFIX_LIST_FILE);
    const table_gen::Generated generated = table_gen_test::generate(text);
    RunTimeError error;
    const BuiltList list = build(text, {}, error);
    ASSERT_TRUE(list) << error.message;
    const domainsuffix::SuffixTable view = table_gen::run_time_table(*list);
    EXPECT_EQ(arrays_of(view), arrays_of(table_gen::table_view(generated.table)));
    EXPECT_EQ(view.checksum, table_gen::sha256_hex(text));
    const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*list);
    // The first index is the section, ICANN before private, and the second the kind of rule, plain
    // before wildcard.
    EXPECT_EQ(figures.rules[0][0], generated.table.icann.plain);
    EXPECT_EQ(figures.rules[1][1], generated.table.private_domains.wildcard);
    EXPECT_TRUE(figures.version.empty() && figures.commit.empty());

    // Its rules written from the table give the table again.
    std::size_t size = 0;
    // The text comes back in a buffer that the caller must release with std::free; its length is
    // passed on explicitly.
    char *rules = table_gen::table_list_text(view, size);
    ASSERT_NE(rules, nullptr);
    const BuiltList again = build({rules, size}, {}, error);
    // Freed before the new table is read, so the comparison below also relies on the list not
    // pointing into the text it was built from.
    std::free(rules);
    ASSERT_TRUE(again) << error.message;
    EXPECT_EQ(arrays_of(table_gen::run_time_table(*again)), arrays_of(view));
}

TEST(RunTimeList, ExtraRulesGoToTheirSection)
{
    const std::string text = table_gen_test::list_text("com\n");
    for (const Section section : {Section::private_domains, Section::icann}) {
        RunTimeError error;
        const BuiltList list = build(text, {"example.com", "*.dev.example.com"}, error, section);
        ASSERT_TRUE(list) << error.message;
        const domainsuffix::SuffixTable view = table_gen::run_time_table(*list);
        const std::optional<std::uint32_t> node = table_gen_test::node_named(view, "example.com");
        ASSERT_TRUE(node);
        const std::uint8_t bits = domainsuffix::RULE;
        // A private plain rule gives 1, an ICANN one 1 | 1 << 3 = 9. The shift binds tighter than
        // the bitwise or.
        EXPECT_EQ(view.nodes[*node].flags,
                  section == Section::icann ? bits | bits << domainsuffix::ICANN_SHIFT : bits);
        const table_gen::RunTimeFigures figures = table_gen::run_time_figures(*list);
        EXPECT_EQ(figures.rules[section == Section::icann ? 0 : 1][1], 1u); // the wildcard
        // The text, then for each extra rule NUL, the section's name, NUL, the rule.
        using namespace std::string_literals;
        const std::string word = section == Section::icann ? "icann" : "private";
        // The s suffix matters: "\0"s is a string of one NUL byte, whereas a plain "\0" would be
        // appended as an empty C string and the separators would vanish.
        EXPECT_EQ(view.checksum,
                  table_gen::sha256_hex(text + "\0"s + word + "\0"s + "example.com" + "\0"s + word +
                                        "\0"s + "*.dev.example.com"));
    }
}

struct FailureCase {
    const char *name;
    std::string text;
    // The views refer to string literals, so they stay valid when gtest copies the case.
    std::vector<std::string_view> extra;
    // An empty initialiser takes the default limits. In the cases below the first number bounds
    // the children of a node and the second the bytes of labels.
    table_gen::FieldLimits limits;
    RunTimeFailure failure;
    std::size_t line;  // 0: an extra rule
    // Index into extra, counted from 0; compared only when line is 0.
    std::size_t extra_at;
    const char *field;
    std::string message;
};

class RunTimeFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RunTimeFailures, AreSortedAndPlaced)
{
    const FailureCase &c = GetParam();
    RunTimeError error;
    // Calls the builder directly because the extra rules are in a vector here, while build() takes
    // an initializer_list.
    const BuiltList list(table_gen::build_run_time_list(
        c.text, std::span<const std::string_view>(c.extra), Section::private_domains, c.limits,
        error));
    ASSERT_FALSE(list);
    EXPECT_EQ(error.failure, c.failure);
    EXPECT_EQ(error.line, c.line);
    if (c.line == 0) {
        EXPECT_EQ(error.extra, c.extra_at);
    }
    // Compares the characters, not the pointers; a rule that can't be parsed has an empty field
    // name.
    EXPECT_STREQ(error.field, c.field);
    EXPECT_EQ(std::string(error.message), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunTimeFailures,
    testing::Values(
        FailureCase{"bad_line", table_gen_test::list_text("a..b\n"), {}, {},
                    RunTimeFailure::bad_list, 2, 0, "", "rule 'a..b': empty label"},
        FailureCase{"bad_extra", table_gen_test::list_text("com\n"), {"x.com", "a..b"}, {},
                    RunTimeFailure::bad_list, 0, 1, "", "rule 'a..b': empty label"},
        FailureCase{"extra_too_many_children", table_gen_test::list_text("a\nb\n"), {"c"},
                    {2, 100, 100}, RunTimeFailure::too_large, 0, 0, "edge_count",
                    "more than 2 children under the root"},
        FailureCase{"text_too_many_bytes", table_gen_test::list_text("abc\ndef\n"), {},
                    {100, 5, 100}, RunTimeFailure::too_large, 6, 0, "label_start",
                    "more than 5 bytes of labels; a label offset holds at most 5"}),
    [](const auto &info) { return std::string(info.param.name); });

// A message longer than the buffer is cut at a character boundary.
TEST(RunTimeList, LongMessagesAreCutWhole)
{
    std::string rule = "\xD1\x84";
    for (int i = 0; i < 600; ++i) {
        rule += "\xD1\x84";
    }
    // After 601 two-byte letters, the double dot adds the empty label that makes the rule fail.
    rule += "..x";
    RunTimeError error;
    const BuiltList list = build(table_gen_test::list_text("com\n"), {rule}, error);
    ASSERT_FALSE(list);
    const std::string_view message = error.message;
    EXPECT_LT(message.size(), table_gen::FAILURE_MESSAGE_SIZE);
    // A cut in the middle of a two-byte letter would leave a lone lead byte, which this check
    // would find.
    EXPECT_EQ(table_gen::find_invalid_utf8(message), std::string_view::npos);
}

} // namespace
