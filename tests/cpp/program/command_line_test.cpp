// The program's reading of its words: what it takes and how, and what it
// leaves to Python (the reading's agreement with cli.py is held by
// tests/python/test_program.py).
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace domainsuffix {
namespace {

// Runs read_command_line over hand-written word lists and checks what it stores and which reading
// it returns. Each test goes through read(), which lends the parser its output arrays and copies
// the names found into strings. Command lines in the supported forms must come back as taken with
// exact domains, files and options. The others must come back as to_python, and for those only the
// verdict is checked.
struct Read {
    Reading reading;
    CommandLine command;
    std::vector<std::string> domains;
    std::vector<std::string> files;
};

// The pointers in result.command lead into the two local vectors and dangle once this returns, so
// tests must compare the string copies, never command.domains or command.files.
Read read(const std::vector<const char *> &words, bool utf8 = true)
{
    // One slot more than there are words, so that data() points at a real element even for an
    // empty word list.
    std::vector<const char *> domains(words.size() + 1);
    std::vector<const char *> files(words.size() + 1);
    Read result{};
    result.command.domains = domains.data();
    result.command.files = files.data();
    result.reading = read_command_line(words.data(), words.size(), utf8, result.command);
    for (std::size_t k = 0; k < result.command.domain_count; ++k) {
        result.domains.emplace_back(domains[k]);
    }
    for (std::size_t k = 0; k < result.command.file_count; ++k) {
        result.files.emplace_back(files[k]);
    }
    return result;
}

// Only the first field_count entries of options.fields are meaningful, so the comparison stops
// there.
std::vector<LineField> fields_of(const CommandLine &command)
{
    return {command.options.fields.begin(),
            command.options.fields.begin() + static_cast<long>(command.options.field_count)};
}

TEST(CommandLine, DomainsAndFilesInTheirOrder)
{
    // The first "--" ends the options: "-b.com", "--json" and the second "--" after it are
    // domains, which is why json stays false. The empty word counts as a domain too, and "-" after
    // -f as a file.
    const Read got = read({"a.com", "-f", "x.txt", "", "--file=y.txt", "-f", "-", "--", "-b.com",
                           "--json", "--"});
    ASSERT_EQ(got.reading, Reading::taken);
    EXPECT_EQ(got.domains, (std::vector<std::string>{"a.com", "", "-b.com", "--json", "--"}));
    EXPECT_EQ(got.files, (std::vector<std::string>{"x.txt", "y.txt", "-"}));
    EXPECT_FALSE(got.command.options.json);
    EXPECT_EQ(fields_of(got.command),
              (std::vector<LineField>{LineField::domain, LineField::publicsuffix,
                                      LineField::privatesuffix}));
}

TEST(CommandLine, SwitchesAndValues)
{
    // Blanks around a field name or number are dropped, "007" is decimal 7, and a leading plus is
    // allowed, so "\t+12 " gives 12.
    const Read got = read({"--json", "--icann-only", "--no-accept-unknown", "--keep-case", "--url",
                           "--no-progress", "--fields", " subdomain ,rule", "--depth=007",
                           "--threads", "\t+12 "});
    ASSERT_EQ(got.reading, Reading::taken);
    const LineOptions &options = got.command.options;
    EXPECT_TRUE(options.json && options.icann_only && options.keep_case && options.url);
    EXPECT_FALSE(options.accept_unknown);
    EXPECT_FALSE(got.command.progress);
    EXPECT_FALSE(got.command.header);
    EXPECT_EQ(fields_of(got.command),
              (std::vector<LineField>{LineField::subdomain, LineField::rule}));
    EXPECT_EQ(options.depth, 7u);
    EXPECT_EQ(got.command.threads, 12u);
}

TEST(CommandLine, NumbersAtTheirBounds)
{
    struct Case {
        std::vector<const char *> words;
        std::uint64_t depth;
        std::uint64_t threads;
    };
    // Depth saturates: 18446744073709551616 is 2^64, one past UINT64_MAX, and still gives
    // UINT64_MAX. A number not given stays 0.
    const std::vector<Case> cases = {
        {{"--fields=subdomain", "--depth", "18446744073709551615"}, UINT64_MAX, 0},
        {{"--fields=subdomain", "--depth", "18446744073709551616"}, UINT64_MAX, 0},
        {{"--fields=subdomain", "--depth=99999999999999999999999999"}, UINT64_MAX, 0},
        {{"--fields=subdomain", "--depth=-0"}, 0, 0},
        {{"--threads", "1"}, 0, 1},
        {{"--threads=1099511627776"}, 0, MOST_THREADS_TAKEN},
        {{"--threads", "3", "--threads=5"}, 0, 5}, // the last one given
    };
    for (const Case &c : cases) {
        const Read got = read(c.words);
        ASSERT_EQ(got.reading, Reading::taken) << c.words[0];
        EXPECT_EQ(got.command.options.depth, c.depth) << c.words[1];
        EXPECT_EQ(got.command.threads, c.threads) << c.words[0];
    }
}

TEST(CommandLine, LeavesTheRestToPython)
{
    // Several cases sit one step from a taken one: 1099511627777 threads is one above the largest
    // count accepted, and --depth 2 lacks the subdomain field. A bad --fields value is not rescued
    // by a good later one.
    const std::vector<std::vector<const char *>> cases = {
        {"-h"}, {"--help"}, {"--info"}, {"-"}, {"-5"}, {"--thr", "4"}, {"-fin.txt"},
        {"-f=in.txt"}, {"-f"}, {"--fields"}, {"-f", "--json"}, {"--extra", "x.example"},
        {"--list", "l.dat"}, {"--list=l.dat"}, {"--extra=x"}, {"--threads", "-1"},
        {"--threads", "0"}, {"--threads", "four"}, {"--threads", "1_0"},
        {"--threads", "1099511627777"}, {"--threads="}, {"--threads", "+"},
        {"--depth", "2"}, {"--depth", "-2", "--fields", "subdomain"},
        {"--fields=subdomain", "--depth=-1"}, {"--fields", "domain,nope"},
        {"--fields", "domain,domain"}, {"--fields="}, {"--fields", "domain,"},
        {"--fields", "a,b", "--fields", "rule"}, {"--json", "--header"}, {"--json=yes"},
        {"--unknown"}, {"--=x"}, {"--fields", "\xc2\xa0" "domain"},
        {"bad\xff.com"}, {"--", "\xed\xa0\x80.com"}, // not UTF-8: an encoded surrogate
    };
    for (const auto &words : cases) {
        EXPECT_EQ(read(words).reading, Reading::to_python) << words[0];
    }
}

TEST(CommandLine, PastAsciiOnlyWhereArgumentsAreReadAsUtf8)
{
    // The literal is split because "c" is a hex digit and would otherwise extend the \xbc escape.
    EXPECT_EQ(read({"b\xc3\xbc" "cher.de"}, true).reading, Reading::taken);
    EXPECT_EQ(read({"b\xc3\xbc" "cher.de"}, false).reading, Reading::to_python);
    EXPECT_EQ(read({"-f", "caf\xc3\xa9.txt"}, false).reading, Reading::to_python);
    EXPECT_EQ(read({"plain.de", "-f", "a.txt"}, false).reading, Reading::taken);
}

} // namespace
} // namespace domainsuffix
