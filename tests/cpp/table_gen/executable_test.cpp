// The real suffix_table_gen: exit status, the one-line messages, no output
// left behind on failure, the summary line and --stats.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>

#include "table_gen/table_unit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using table_gen_test::list_text;
using table_gen_test::read_file;
using table_gen_test::run_generator;
using table_gen_test::TempDir;
using table_gen_test::write_file;

// A small JSON reader, strict enough to reject what a JSON parser would:
// objects, strings without escapes, and integers.
struct Json {
    // Meaningful only when kind is number. The reader accepts no sign, so a parsed value is never
    // negative.
    long long number = 0;
    std::string text;
    // Nested values are held by value, so the root owns the whole tree. A key can occur once:
    // read_value refuses a repeat.
    std::map<std::string, Json> members;
    enum class Kind { number, text, object } kind = Kind::number;
};

// A recursive-descent reader: read_document calls read_value, which calls itself for the members
// of an object, and each moves at_ forward over input_. A false result ends the reading; at_ and
// the value are then left part-way, so a reader serves for one document. Arrays, negative numbers,
// true, false and null are refused.
class JsonReader {
public:
    // Keeps a view, not a copy: the text must outlive the reader.
    explicit JsonReader(std::string_view input) : input_(input) {}

    bool read_document(Json &value)
    {
        // The comma operator skips trailing space before the end is tested, so a final newline is
        // accepted while '{} x' is refused.
        return read_value(value) && (skip_space(), at_ == input_.size());
    }

private:
    void skip_space()
    {
        // The cast matters: std::isspace is undefined for the negative values a plain char can
        // have.
        while (at_ < input_.size() && std::isspace(static_cast<unsigned char>(input_[at_]))) {
            ++at_;
        }
    }
    // Skips space and then consumes c only if it comes next, so callers can use it both for a
    // required token and to ask whether an optional one, such as a comma, follows.
    bool take(char c)
    {
        skip_space();
        if (at_ < input_.size() && input_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool read_string(std::string &out)
    {
        if (!take('"')) {
            return false;
        }
        const std::size_t end = input_.find('"', at_);
        // A backslash is refused because the quote found may be an escaped one: in "a\"b" the
        // search stops at the middle quote, and the text before it holds the backslash.
        if (end == std::string_view::npos ||
            input_.substr(at_, end - at_).find('\\') != std::string_view::npos) {
            return false;
        }
        out.assign(input_.substr(at_, end - at_));
        at_ = end + 1;
        return true;
    }
    bool read_value(Json &value)
    {
        skip_space();
        if (at_ >= input_.size()) {
            return false;
        }
        if (input_[at_] == '"') {
            value.kind = Json::Kind::text;
            return read_string(value.text);
        }
        if (input_[at_] == '{') {
            value.kind = Json::Kind::object;
            ++at_;
            // An empty object has to be caught first, because the loop below demands a key.
            if (take('}')) {
                return true;
            }
            do {
                std::string key;
                // The order counts: the repeat test must run before members[key], which inserts
                // the key. After a comma the loop comes back here, so '{"a":1,}' fails for want of
                // a key.
                if (!read_string(key) || !take(':') || value.members.count(key) ||
                    !read_value(value.members[key])) {
                    return false;
                }
            } while (take(','));
            return take('}');
        }
        const std::size_t start = at_;
        while (at_ < input_.size() && std::isdigit(static_cast<unsigned char>(input_[at_]))) {
            ++at_;
        }
        // No digit at all covers every value of another kind, such as '[' or '-'. A leading zero
        // passes only alone: '0' is read and '007' is refused. '12.5' ends after 12, and the
        // caller then fails on the point.
        if (at_ == start || (input_[start] == '0' && at_ - start > 1)) {
            return false;
        }
        value.kind = Json::Kind::number;
        // The text is digits only, so stoll can fail only on a value too large for long long; it
        // then throws, and the test fails.
        value.number = std::stoll(std::string(input_.substr(start, at_ - start)));
        return true;
    }

    std::string_view input_;
    std::size_t at_ = 0;
};

// Uses EXPECT throughout because the fatal ASSERT macros need a function that returns void. A
// missing key gives -1, which no parsed number can equal, so the caller's comparison fails as
// well.
long long number_at(const Json &object, const std::string &key)
{
    const auto found = object.members.find(key);
    EXPECT_TRUE(found != object.members.end()) << key;
    if (found == object.members.end()) {
        return -1;
    }
    EXPECT_EQ(found->second.kind, Json::Kind::number) << key;
    return found->second.number;
}

const Json &object_at(const Json &object, const std::string &key)
{
    // Static, so that the reference returned for a missing key stays valid after the call; its
    // empty members then make the later lookups report their keys too.
    static const Json missing;
    const auto found = object.members.find(key);
    EXPECT_TRUE(found != object.members.end() && found->second.kind == Json::Kind::object) << key;
    return found == object.members.end() ? missing : found->second;
}

struct FailingCase {
    const char *name;
    std::string text;
    std::string message; // after "LIST:"
};

class FailingRuns : public testing::TestWithParam<FailingCase> {};

TEST_P(FailingRuns, OneLineAndNoOutput)
{
    TempDir dir;
    // Handed to run_generator as a separate directory, so that whatever the harness writes there
    // stays out of the listing of dir.
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    const fs::path out = dir.path() / "table.cpp";
    write_file(list, GetParam().text);
    // An output file is in place beforehand, so the test can see that a failed run removes it and
    // leaves no outdated table to be built.
    write_file(out, "// a table from an earlier, sound list\n");

    const table_gen_test::RunResult run =
        run_generator({"--output", out.string(), list.string()}, scratch.path());
    // 1 stands for a failed run; 2 is kept for refused arguments, as the Usage and Clashes tests
    // check.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, list.string() + ":" + GetParam().message + "\n");
    EXPECT_EQ(run.out, "");
    // Neither the temporary file nor the earlier table survives.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"list.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    BadLists, FailingRuns,
    testing::Values(FailingCase{"invalid_utf8", list_text("co\xFF\n"),
                                "2: invalid UTF-8: byte 0xFF at column 3"},
                    FailingCase{"outside_sections", "com\n",
                                "1: rule 'com' lies outside the ICANN and "
                                "private sections"},
                    FailingCase{"exception_wildcard", list_text("com\n", "!*.x.com\n"),
                                "5: rule '!*.x.com': an exception rule cannot be a wildcard"},
                    FailingCase{"empty_list", list_text(""), "4: the list holds no rules"},
                    FailingCase{"never_closed", "// ===BEGIN PRIVATE DOMAINS===\nx.com\n",
                                "2: the private section opened at line 1 is never closed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FailingRuns, UnreadableList)
{
    TempDir dir;
    TempDir scratch;
    const fs::path out = dir.path() / "table.cpp";
    const table_gen_test::RunResult run = run_generator(
        {"--output", out.string(), (dir.path() / "missing.dat").string()}, scratch.path());
    EXPECT_EQ(run.status, 1);
    // The message starts with the program's name and not with the list and a line, since no line
    // was read. The wording after the colon is the system's text for the error.
    EXPECT_EQ(run.err, "suffix_table_gen: cannot read " + (dir.path() / "missing.dat").string() +
                           ": No such file or directory\n");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(FailingRuns, UnwritableOutput)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    write_file(list, list_text("com\n"));
    const fs::path out = dir.path() / "no-such-dir" / "table.cpp";
    const table_gen_test::RunResult run =
        run_generator({"--output", out.string(), list.string()}, scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "suffix_table_gen: cannot write " + out.string() + ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

// Removing the outputs of a failed run removes files only: an output path
// that names a directory (even an empty one) leaves it in place.
TEST(FailingRuns, OutputNamingADirectoryIsKept)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    write_file(list, list_text("a..b\n"));
    // Empty, because std::filesystem::remove deletes an empty directory but fails on one with
    // content; only this case shows whether the cleanup looks at the file's type.
    fs::create_directory(dir.path() / "out");
    const table_gen_test::RunResult run =
        run_generator({"--output", (dir.path() / "out").string(), list.string()}, scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "out"));
}

TEST(FailingRuns, Usage)
{
    TempDir scratch;
    const std::string usage =
        "usage: suffix_table_gen --output OUT.cpp [--python-info OUT.py] LIST | --stats LIST\n";
    // The first element spells out its type, from which the type of the list is deduced; the
    // braces after it would not compile without that.
    for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                                 {"list.dat"},
                                                 {"--output", "out.cpp"},
                                                 {"--stats"},
                                                 {"--stats", "--output", "out.cpp", "list.dat"},
                                                 {"--bogus", "list.dat"},
                                                 {"--stats", "a.dat", "b.dat"}}) {
        const table_gen_test::RunResult run = run_generator(args, scratch.path());
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.err, usage) << testing::PrintToString(args);
    }
}

// Outputs that would write over the list, or over each other, however they
// are spelled; each refused before anything is written.
struct ClashCase {
    const char *name;
    std::vector<std::string> args; // LIST, OUT and DIR stand for paths in the test directory
    std::string message;
};

class Clashes : public testing::TestWithParam<ClashCase> {};

TEST_P(Clashes, RefusedAsUsage)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    const std::string text = list_text("com\n");
    write_file(list, text);
    // A second name for the same file: no comparison of paths alone, even resolved ones, would
    // find this clash.
    fs::create_hard_link(list, dir.path() / "hard.dat");
    fs::create_symlink(list, dir.path() / "soft.dat");
    // Has to exist for 'DIR/sub/../list.dat' to resolve.
    fs::create_directory(dir.path() / "sub");
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        for (const auto &[name, path] : {std::pair<std::string, fs::path>{"LIST", list},
                                         {"DIR", dir.path()}}) {
            // Only a leading placeholder is replaced and the rest is kept: 'DIR/sub/../list.dat'
            // becomes the directory's path and '/sub/../list.dat'. Options start with hyphens and
            // pass unchanged.
            if (arg.starts_with(name)) {
                arg = path.string() + arg.substr(name.size());
            }
        }
        args.push_back(arg);
    }
    const std::vector<std::string> before = dir.entries();

    const table_gen_test::RunResult run = run_generator(args, scratch.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "suffix_table_gen: " + GetParam().message +
                           "\nusage: suffix_table_gen --output OUT.cpp [--python-info OUT.py] "
                           "LIST | --stats LIST\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(list), text);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

// In 'both_outputs_existing' hard.dat and soft.dat both lead to list.dat, while the list argument,
// other.dat, does not exist: the clash is reported before the list is read.
INSTANTIATE_TEST_SUITE_P(
    SameFile, Clashes,
    testing::Values(
        ClashCase{"output_is_the_list", {"--output", "LIST", "LIST"},
                  "--output names the list file itself"},
        ClashCase{"output_spelled_otherwise", {"--output", "DIR/sub/../list.dat", "LIST"},
                  "--output names the list file itself"},
        ClashCase{"output_hard_link", {"--output", "DIR/hard.dat", "LIST"},
                  "--output names the list file itself"},
        ClashCase{"output_symbolic_link", {"--output", "DIR/soft.dat", "LIST"},
                  "--output names the list file itself"},
        ClashCase{"python_info_is_the_list",
                  {"--output", "DIR/table.cpp", "--python-info", "DIR/./list.dat", "LIST"},
                  "--python-info names the list file itself"},
        // Outputs that do not exist yet are the same directory entry.
        ClashCase{"both_outputs_new",
                  {"--output", "DIR/table.cpp", "--python-info", "DIR/sub/../table.cpp", "LIST"},
                  "--output and --python-info name one file"},
        ClashCase{"both_outputs_existing",
                  {"--output", "DIR/hard.dat", "--python-info", "DIR/soft.dat", "DIR/other.dat"},
                  "--output and --python-info name one file"}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs the generator with standard output redirected by `redirect` (shell
// syntax) and standard error captured.
table_gen_test::RunResult run_with_stdout(const std::vector<std::string> &args,
                                          const std::string &redirect, const fs::path &scratch)
{
    const fs::path err = scratch / "stderr.txt";
    // The command goes through a shell, so the program and its arguments are quoted; redirect is
    // not, since it must act as shell syntax.
    std::string command = table_gen_test::shell_quoted(SUFFIX_TABLE_GEN_EXE);
    for (const std::string &arg : args) {
        command += " " + table_gen_test::shell_quoted(arg);
    }
    command += " " + redirect + " 2>" + table_gen_test::shell_quoted(err.string());
    const int raw = std::system(command.c_str());
    table_gen_test::RunResult result;
    // std::system gives a wait status, not an exit code. An abnormal end becomes -1, which equals
    // none of the expected codes.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.err = read_file(err);
    return result;
}

// Standard output appended to the list would change it: refused like an
// output naming it.
TEST(FailingRuns, StandardOutputIsTheList)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    const std::string text = list_text("com\n");
    write_file(list, text);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--stats", list.string()},
          {"--output", (dir.path() / "table.cpp").string(), list.string()}}) {
        // Appending leaves the list's bytes as they are until the program writes; with '>' the
        // shell would empty the list before the program started.
        const table_gen_test::RunResult run = run_with_stdout(
            args, ">>" + table_gen_test::shell_quoted(list.string()), scratch.path());
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                  "suffix_table_gen: standard output is the list file itself")
            << args[0];
        EXPECT_EQ(read_file(list), text) << args[0];
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"list.dat"}) << args[0];
    }
}

// A summary line or --stats object that cannot be written is a failure with
// its reason; the unit written before it is sound and stays.
TEST(FailingRuns, StandardOutputUnwritable)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    const fs::path out = dir.path() / "table.cpp";
    write_file(list, list_text("com\n"));
    // /dev/full can be opened but fails each write with ENOSPC; '>&-' starts the program with
    // descriptor 1 closed, so writing gives EBADF.
    const std::vector<std::pair<std::string, std::string>> redirects = {
        {">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto &[redirect, reason] : redirects) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--stats", list.string()},
              {"--output", out.string(), list.string()}}) {
            const table_gen_test::RunResult run = run_with_stdout(args, redirect, scratch.path());
            EXPECT_EQ(run.status, 1) << redirect << " " << args[0];
            EXPECT_EQ(run.err, "suffix_table_gen: cannot write standard output: " + reason + "\n")
                << redirect << " " << args[0];
        }
        // Read after both runs: the --output run has written the whole unit although its summary
        // line was lost. write_unit takes the list's file name without its directory.
        EXPECT_EQ(read_file(out), table_gen::write_unit(table_gen_test::generate(
                                                            list_text("com\n")),
                                                        "list.dat"));
        // Removed so that the next redirection cannot pass on this round's file.
        fs::remove(out);
    }
}

TEST(SucceedingRuns, WritesTheUnitAndOneSummaryLine)
{
    TempDir dir;
    TempDir scratch;
    // The figures below can be counted from this text: the root, ck, www, co, рф and its twin
    // xn--p1ai are six nodes; ck, рф and the twin are top-level; and the labels take 2 + 3 + 2 + 4
    // + 8 = 19 bytes.
    const std::string text = list_text("*.ck\n!www.ck\nрф\n", "co.ck\n");
    const fs::path list = dir.path() / "small.dat";
    const fs::path out = dir.path() / "table.cpp";
    write_file(list, text);
    write_file(out, "stale");

    const table_gen_test::RunResult run =
        run_generator({"--output", out.string(), list.string()}, scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const table_gen::Generated generated = table_gen_test::generate(text);
    EXPECT_EQ(run.out, table_gen::summary_line(generated) + "\n");
    // rfind with position 0 can match only at the start, so this tests a prefix; it pins the
    // figures as literals, which the comparison above, made with the generator's own functions,
    // cannot.
    EXPECT_EQ(run.out.rfind("suffix_table_gen: 6 nodes, 5 edges, 3 top-level labels, 19 label "
                            "bytes (5 distinct labels), 127 table bytes; max children 3 under "
                            "the root (capacity 65,535)",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(read_file(out), table_gen::write_unit(generated, "small.dat"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"small.dat", "table.cpp"}));
    // A temporary file created for its owner alone and then renamed would keep its narrow
    // permissions and fail here.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(SucceedingRuns, StatsOfTheRealList)
{
    TempDir scratch;
    const table_gen_test::RunResult run =
        run_generator({"--stats", DOMAINSUFFIX_LIST_FILE}, scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
    Json stats;
    ASSERT_TRUE(JsonReader(run.out).read_document(stats)) << run.out;
    ASSERT_EQ(stats.kind, Json::Kind::object);

    // Building the same list in-process gives the expected figures, so these checks hold for
    // whatever list is configured.
    const table_gen::Generated generated =
        table_gen_test::generate(read_file(DOMAINSUFFIX_LIST_FILE));
    const table_gen::TableFigures &f = generated.figures;
    EXPECT_EQ(number_at(stats, "nodes"), static_cast<long long>(f.nodes));
    EXPECT_EQ(number_at(stats, "edges"), static_cast<long long>(f.edges));
    EXPECT_EQ(number_at(stats, "label_bytes"), static_cast<long long>(f.label_bytes));
    EXPECT_EQ(number_at(stats, "distinct_labels"), static_cast<long long>(f.distinct_labels));
    EXPECT_EQ(number_at(stats, "top_level_labels"), static_cast<long long>(f.top_level_labels));
    EXPECT_EQ(number_at(stats, "table_bytes"), static_cast<long long>(f.table_bytes));
    EXPECT_EQ(number_at(stats, "max_depth"), static_cast<long long>(f.max_depth));
    EXPECT_EQ(number_at(stats, "max_children"), static_cast<long long>(f.max_children));
    EXPECT_EQ(number_at(stats, "ace_twins"), static_cast<long long>(generated.table.ace_twins));
    ASSERT_EQ(stats.members.at("checksum").kind, Json::Kind::text);
    EXPECT_EQ(stats.members.at("checksum").text, generated.table.checksum);

    const Json &rules = object_at(stats, "rules");
    const Json &icann = object_at(rules, "icann");
    const Json &private_rules = object_at(rules, "private");
    EXPECT_EQ(number_at(icann, "plain"), static_cast<long long>(generated.table.icann.plain));
    EXPECT_EQ(number_at(private_rules, "wildcard"),
              static_cast<long long>(generated.table.private_domains.wildcard));

    // And the figures of this build, when it is this build's list.
    if (generated.table.checksum ==
        "1ae4c88429aa03f9502c12806125df7e5006d42541e060bf27f46426fbe1b569") {
        // Literal figures hold for one exact list, picked by its checksum; any other list skips
        // them. Edges are one fewer than nodes because each node but the root has one parent, and
        // max_children equals top_level_labels because the root is the widest node.
        const std::map<std::string, long long> expected = {
            {"nodes", 11103},          {"edges", 11102},           {"label_bytes", 53051},
            {"distinct_labels", 7235}, {"top_level_labels", 1609}, {"table_bytes", 275099},
            {"ace_twins", 459},        {"max_depth", 6},           {"max_children", 1609}};
        for (const auto &[key, value] : expected) {
            EXPECT_EQ(number_at(stats, key), value) << key;
        }
        EXPECT_EQ(number_at(icann, "plain"), 6925);
        EXPECT_EQ(number_at(icann, "wildcard"), 16);
        EXPECT_EQ(number_at(icann, "exception"), 8);
        EXPECT_EQ(number_at(private_rules, "plain"), 3025);
        EXPECT_EQ(number_at(private_rules, "wildcard"), 265);
        EXPECT_EQ(number_at(private_rules, "exception"), 0);
    }
}

TEST(SucceedingRuns, StatsOfABadListIsAnError)
{
    TempDir dir;
    TempDir scratch;
    const fs::path list = dir.path() / "list.dat";
    write_file(list, list_text("a..b\n"));
    const table_gen_test::RunResult run = run_generator({"--stats", list.string()}, scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, list.string() + ":2: rule 'a..b': empty label\n");
}

} // namespace
