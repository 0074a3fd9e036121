// fuzz_table_gen: arbitrary list text through the generator's reader and
// builder. Every text ends in one of two ways: a clear error for one line of
// the list (a one-line message that suffix_table_gen prints as
// "LIST:LINE: message"), or a table that holds every invariant readers rely
// on. The table is checked by the generator's own validator and again by the
// tests' independent oracles, which share no code with it. The run-time
// builder (lists read by the package) must answer each text as the generator
// does, with the same arrays or the same line and message, and must rebuild
// a table from the rules it holds; with the text's last line as an extra
// rule it must fail only for a line or that rule, or build a sound table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "support/suffix_list.h"
#include "support/table_invariants.h"
#include "builder/generate.h"
#include "builder/run_time.h"
#include "builder/sha256.h"
#include "builder/utf8.h"

namespace {

using domainsuffix::SuffixTable;
using table_gen::FieldLimits;
using table_gen::Generated;
using table_gen::ListError;

// Limits small enough for a short input to reach each one.
constexpr FieldLimits TINY_LIMITS{.max_edge_count = 3, .max_offset = 40, .max_child = 12};

constexpr std::string_view INTERNAL_ERROR = "internal error";

std::size_t line_count(std::string_view text)
{
    std::size_t lines = 1;
    for (char byte : text) {
        lines += byte == '\n' ? 1 : 0;
    }
    return lines;
}

// One line of readable text: well-formed UTF-8 without control characters or
// line and paragraph separators.
bool printable_line(std::string_view message)
{
    if (table_gen::find_invalid_utf8(message) != std::string_view::npos) {
        return false;
    }
    for (std::size_t at = 0; at < message.size();) {
        const table_gen::Utf8Char c = table_gen::decode_utf8(message, at);
        if (c.code_point < 0x20 || c.code_point == 0x7F ||
            (c.code_point >= 0x80 && c.code_point <= 0x9F) || c.code_point == 0x2028 ||
            c.code_point == 0x2029) {
            return false;
        }
        at += c.length;
    }
    return true;
}

void check_error(const ListError &error, std::string_view text)
{
    FUZZ_CHECK(!error.message.starts_with(INTERNAL_ERROR), "the builder made a broken table");
    FUZZ_CHECK(error.line >= 1 && error.line <= line_count(text),
               "the error names a line of the list");
    FUZZ_CHECK(!error.message.empty() && error.message.front() != ' ' &&
                   error.message.back() != ' ',
               "the error says something");
    FUZZ_CHECK(printable_line(error.message), "the error is one printable line");
}

// The names the rules put in the trie, with their bits, by the tests' plain
// reading: every rule and its ACE twin as whole names.
std::map<std::string, std::uint8_t> expected_names(const Generated &generated)
{
    std::vector<domainsuffix::testing::ListRule> rules;
    for (const table_gen::ListRule &rule : generated.list.rules) {
        const std::uint8_t kind = rule.kind == table_gen::RuleKind::plain ? domainsuffix::RULE
                                  : rule.kind == table_gen::RuleKind::wildcard
                                      ? domainsuffix::WILDCARD
                                      : domainsuffix::EXCEPTION;
        rules.push_back({rule.name, kind, rule.section == table_gen::Section::icann});
    }
    return domainsuffix::testing::list_names(rules);
}

void check_table(const Generated &generated, std::string_view text, const FieldLimits &limits)
{
    const SuffixTable table = table_gen::table_view(generated.table);
    FUZZ_CHECK(!table_gen::validate_table(table), "the validator accepts what generate returns");
    const std::vector<domainsuffix::testing::Violation> violations =
        domainsuffix::testing::check_invariants(table);
    if (!violations.empty()) {
        std::fprintf(stderr, "invariant %d: %s\n", violations.front().invariant,
                     violations.front().what.c_str());
    }
    FUZZ_CHECK(violations.empty(), "the table holds every invariant");
    FUZZ_CHECK(generated.table.checksum == table_gen::sha256_hex(text),
               "LIST_CHECKSUM is the text's");

    std::map<std::string, std::uint8_t> present;
    const std::vector<std::string> names = domainsuffix::testing::node_names(table);
    for (std::size_t n = 1; n < names.size(); ++n) {
        FUZZ_CHECK(present.emplace(names[n], table.nodes[n].flags).second, "each name once");
    }
    FUZZ_CHECK(present == expected_names(generated), "exactly the rules' names and bits");

    for (const domainsuffix::SuffixNode &node : table.nodes) {
        FUZZ_CHECK(node.edge_count <= limits.max_edge_count && node.first_edge <= limits.max_offset,
                   "node fields within their limits");
    }
    for (const domainsuffix::SuffixEdge &edge : table.edges) {
        FUZZ_CHECK(edge.label_end <= limits.max_offset &&
                       static_cast<std::uint64_t>(edge.child) <= limits.max_child,
                   "edge fields within their limits");
    }
}

bool same_arrays(const Generated &a, const Generated &b)
{
    const SuffixTable x = table_gen::table_view(a.table);
    const SuffixTable y = table_gen::table_view(b.table);
    auto same_node = [](const domainsuffix::SuffixNode &p, const domainsuffix::SuffixNode &q) {
        return p.first_edge == q.first_edge && p.edge_count == q.edge_count && p.flags == q.flags &&
               p.reserved == q.reserved;
    };
    auto same_edge = [](const domainsuffix::SuffixEdge &p, const domainsuffix::SuffixEdge &q) {
        return p.label_start == q.label_start && p.label_end == q.label_end && p.child == q.child;
    };
    return x.label_bytes == y.label_bytes && x.checksum == y.checksum &&
           std::equal(x.nodes.begin(), x.nodes.end(), y.nodes.begin(), y.nodes.end(), same_node) &&
           std::equal(x.edges.begin(), x.edges.end(), y.edges.begin(), y.edges.end(), same_edge);
}

template <class T> bool same_records(std::span<const T> a, std::span<const T> b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Every array a reader walks, byte for byte.
bool same_views(const SuffixTable &x, const SuffixTable &y)
{
    return x.label_bytes == y.label_bytes && same_records(x.nodes, y.nodes) &&
           same_records(x.edges, y.edges) && same_records(x.child_index, y.child_index) &&
           same_records(x.path_index, y.path_index) && same_records(x.path_edges, y.path_edges) &&
           same_records(x.path_heads, y.path_heads);
}

struct RunTimeResult {
    table_gen::RunTimeList *list = nullptr;
    table_gen::RunTimeError error;
    ~RunTimeResult() { table_gen::free_run_time_list(list); }
};

void check_run_time_error(const table_gen::RunTimeError &error, std::string_view text,
                          std::size_t extra_count)
{
    using table_gen::RunTimeFailure;
    FUZZ_CHECK(error.failure == RunTimeFailure::bad_list ||
                   error.failure == RunTimeFailure::too_large,
               "a run-time list fails for its text, never for the builder");
    FUZZ_CHECK(error.line <= line_count(text), "the error names a line of the text");
    FUZZ_CHECK(error.line != 0 || error.extra < extra_count, "or one of the extra rules");
    FUZZ_CHECK(error.message[0] != '\0' && printable_line(error.message),
               "the error is one printable line");
}

void check_run_time(std::string_view text, const std::optional<ListError> &error,
                    const Generated &generated)
{
    RunTimeResult built;
    built.list = table_gen::build_run_time_list(text, {}, table_gen::Section::private_domains,
                                                built.error);
    if (error) {
        FUZZ_CHECK(built.list == nullptr, "the run-time builder refuses what the generator does");
        check_run_time_error(built.error, text, 0);
        FUZZ_CHECK(built.error.line == error->line &&
                       std::string_view(error->message).starts_with(built.error.message),
                   "with the generator's line and message");
        FUZZ_CHECK((built.error.failure == table_gen::RunTimeFailure::too_large) ==
                       (error->field != nullptr),
                   "too large exactly when a field overflows");
    } else {
        FUZZ_CHECK(built.list != nullptr, "the run-time builder accepts what the generator does");
        const SuffixTable view = table_gen::run_time_table(*built.list);
        FUZZ_CHECK(same_views(view, table_gen::table_view(generated.table)) &&
                       view.checksum == generated.table.checksum,
                   "with the generator's arrays");
        std::size_t size = 0;
        char *rules = table_gen::table_list_text(view, size);
        FUZZ_CHECK(rules != nullptr, "the table's rules can be written");
        RunTimeResult again;
        again.list = table_gen::build_run_time_list({rules, size}, {},
                                                    table_gen::Section::private_domains,
                                                    again.error);
        std::free(rules);
        FUZZ_CHECK(again.list != nullptr &&
                       same_views(table_gen::run_time_table(*again.list), view),
                   "the table's rules give the table again");
    }
    // The last line as an extra rule, in the section the text's size picks.
    const std::size_t newline = text.rfind('\n');
    const std::string_view last =
        newline == std::string_view::npos ? text : text.substr(newline + 1);
    const std::string_view extra[] = {last};
    RunTimeResult extended;
    extended.list = table_gen::build_run_time_list(
        text, extra,
        text.size() % 2 == 0 ? table_gen::Section::private_domains : table_gen::Section::icann,
        extended.error);
    if (extended.list == nullptr) {
        check_run_time_error(extended.error, text, 1);
    } else {
        FUZZ_CHECK(!table_gen::validate_table(table_gen::run_time_table(*extended.list)),
                   "the validator accepts the extended table");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    Generated full;
    const std::optional<ListError> full_error =
        table_gen::generate_table(text, FieldLimits{}, full);
    if (full_error) {
        check_error(*full_error, text);
    } else {
        check_table(full, text, FieldLimits{});
    }
    check_run_time(text, full_error, full);

    // Lower limits can only add errors, never change a table.
    Generated tiny;
    const std::optional<ListError> tiny_error = table_gen::generate_table(text, TINY_LIMITS, tiny);
    if (tiny_error) {
        check_error(*tiny_error, text);
    } else {
        FUZZ_CHECK(!full_error, "a list refused under the real limits is refused under lower ones");
        check_table(tiny, text, TINY_LIMITS);
        FUZZ_CHECK(same_arrays(full, tiny), "the limits never change a table");
    }
    return 0;
}
