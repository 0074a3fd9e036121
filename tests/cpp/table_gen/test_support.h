// Helpers shared by the generator tests: fixture lists, looking names up in
// a generated table, running the real executable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

#include "table/suffix_table.h"
#include "builder/generate.h"

namespace table_gen_test {

inline constexpr std::string_view BEGIN_ICANN = "// ===BEGIN ICANN DOMAINS===";
inline constexpr std::string_view END_ICANN = "// ===END ICANN DOMAINS===";
inline constexpr std::string_view BEGIN_PRIVATE = "// ===BEGIN PRIVATE DOMAINS===";
inline constexpr std::string_view END_PRIVATE = "// ===END PRIVATE DOMAINS===";

// Lines joined with LF, each ending with one.
inline std::string lines(std::initializer_list<std::string_view> all)
{
    // Each entry gets its own LF, so {"com", ""} becomes "com\n\n" and an empty list becomes an
    // empty string.
    std::string text;
    for (std::string_view line : all) {
        text.append(line);
        text += '\n';
    }
    return text;
}

// A list with both sections; `icann` and `private_rules` are whole lines.
// The ICANN rules start on line 2, the private ones after "END ICANN" and
// "BEGIN PRIVATE".
inline std::string list_text(std::string_view icann, std::string_view private_rules = "")
{
    std::string text;
    text += BEGIN_ICANN;
    text += '\n';
    text += icann;
    text += END_ICANN;
    text += '\n';
    text += BEGIN_PRIVATE;
    text += '\n';
    text += private_rules;
    text += END_PRIVATE;
    text += '\n';
    return text;
}

// For lists that must be accepted: an error is recorded as a test failure with its line and
// message, but the caller carries on with whatever `generated` holds by then.
inline table_gen::Generated generate(std::string_view text, table_gen::FieldLimits limits = {})
{
    table_gen::Generated generated;
    if (auto error = table_gen::generate_table(text, limits, generated)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->message;
    }
    return generated;
}

// The counterpart of generate() for lists that should be refused: the table is dropped, an
// accepted list gives nullopt, and a refusal is not itself a test failure.
inline std::optional<table_gen::ListError> error_of(std::string_view text,
                                                    table_gen::FieldLimits limits = {})
{
    table_gen::Generated generated;
    return table_gen::generate_table(text, limits, generated);
}

// The node for a dotted name, found with the module's own reader; "" is the
// root.
inline std::optional<std::uint32_t> node_named(const domainsuffix::SuffixTable &table,
                                               std::string_view name)
{
    // Node 0 is the root. Labels are taken from the right, so "bbc.co.uk" goes down through uk,
    // then co, then bbc.
    std::uint32_t at = 0;
    while (!name.empty()) {
        const std::size_t dot = name.rfind('.');
        const std::string_view label = dot == std::string_view::npos ? name : name.substr(dot + 1);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
        const domainsuffix::ChildLookup found = domainsuffix::find_child(table, at, label);
        // A fault means the table itself could not be read, which fails the test. A negative child
        // only means there is no such label, and the caller gets nullopt.
        EXPECT_FALSE(found.fault) << found.fault.text;
        if (found.fault || found.child < 0) {
            return std::nullopt;
        }
        at = static_cast<std::uint32_t>(found.child);
    }
    return at;
}

// The end offset is exclusive: 3 to 5 is a label of two bytes. The view points into the table's
// label bytes and must not outlive them.
inline std::string_view edge_label(const domainsuffix::SuffixTable &table, std::size_t edge)
{
    const domainsuffix::SuffixEdge &e = table.edges[edge];
    return table.label_bytes.substr(e.label_start, e.label_end - e.label_start);
}

inline std::vector<std::string> child_labels(const domainsuffix::SuffixTable &table,
                                             std::uint32_t node)
{
    std::vector<std::string> labels;
    const domainsuffix::SuffixNode &n = table.nodes[node];
    // A node's edges lie side by side: first_edge 4 with edge_count 3 reads edges 4, 5 and 6. The
    // labels come back in table order, unsorted, so a test can check that order too.
    for (std::size_t k = n.first_edge; k < n.first_edge + n.edge_count; ++k) {
        labels.emplace_back(edge_label(table, k));
    }
    return labels;
}

// The three arrays as text, for comparing two tables with a readable diff.
inline std::string arrays_of(const table_gen::BuiltTable &table)
{
    std::ostringstream out;
    for (const domainsuffix::SuffixNode &n : table.nodes) {
        // int{} makes the stream print numbers, as a byte-sized field would otherwise come out as
        // a character.
        out << n.first_edge << ' ' << n.edge_count << ' ' << int{n.flags} << ' ' << int{n.reserved}
            << '\n';
    }
    out << "--\n";
    for (const domainsuffix::SuffixEdge &e : table.edges) {
        out << e.label_start << ' ' << e.label_end << ' ' << e.child << '\n';
    }
    out << "--\n" << table.label_bytes << '\n';
    return out.str();
}

// Binary mode keeps every byte as it is, so contents can be compared exactly. A file that cannot
// be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path &path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string name = (std::filesystem::temp_directory_path() / "table_gen_test.XXXXXX");
        // mkdtemp writes the chosen name over the XXXXXX, so it needs a buffer of its own that can
        // be changed.
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = name;
    }
    // A copy would remove the same directory a second time, while the other object was still using
    // it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir()
    {
        // With an error_code, remove_all reports a failed removal instead of throwing, and a throw
        // out of a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path &path() const { return path_; }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the names are sorted to be comparable with a
        // written-out list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1; // exit status
    std::string out;
    std::string err;
};

// Nothing is special to the shell inside single quotes but the quote itself, which is written by
// closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. Empty text becomes
// '', which still counts as an argument.
inline std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs suffix_table_gen with `args`, capturing both streams in `scratch`.
inline RunResult run_generator(const std::vector<std::string> &args,
                               const std::filesystem::path &scratch)
{
    // Both files stay in `scratch` after the run, and another run with the same directory
    // overwrites them.
    const std::filesystem::path out = scratch / "stdout.txt";
    const std::filesystem::path err = scratch / "stderr.txt";
    std::string command = shell_quoted(SUFFIX_TABLE_GEN_EXE);
    for (const std::string &arg : args) {
        command += " " + shell_quoted(arg);
    }
    command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
    // system() returns once the command has ended, so both files are complete when they are read
    // below.
    const int raw = std::system(command.c_str());
    RunResult result;
    // `raw` is a wait status, not the exit code: on Linux an exit with 2 arrives as 512. If the
    // shell did not end by a normal exit, the status is -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

} // namespace table_gen_test
