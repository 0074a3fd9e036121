// Lists built while the program runs: the generator's reading, building and
// checks, behind one call that throws nothing, for the extension modules
// (which are built without exceptions). A list that fails any check is never
// handed out.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "builder/list_text.h"
#include "builder/suffix_trie.h"
#include "table/suffix_table.h"

namespace table_gen {

// The built table and what it was built from; opaque to its users.
struct RunTimeList;

enum class RunTimeFailure : unsigned char {
    none,
    bad_list,      // `line` (of the text) or `extra` (an extra rule) and `message` say why
    too_large,     // `field` names the record field the list overflows; `message` says how
    broken,        // the table built failed the generator's checks; `message` says how
    out_of_memory,
};

inline constexpr std::size_t FAILURE_MESSAGE_SIZE = 512;

// What went wrong, in fixed storage, so that reporting it cannot fail.
struct RunTimeError {
    RunTimeFailure failure = RunTimeFailure::none;
    std::size_t line = 0;   // 1-based line of the text; 0 when an extra rule is at fault
    std::size_t extra = 0;  // index of the extra rule at fault, when line is 0
    const char *field = ""; // too_large only
    char message[FAILURE_MESSAGE_SIZE] = {};
};

// The section's name as a checksum of a list with extra rules takes it.
const char *section_word(Section section) noexcept;

// The table of `text` with `extra` rules added to `section`, checked as the
// generator checks the compiled-in one. Its checksum is the SHA-256 of the
// text, or, with extra rules, of the text followed, for each of them, by a
// NUL, the section's name ("icann" or "private"), a NUL and the rule. Null
// with `error` set when it cannot be built. `checksum`, when not empty, is
// taken as that SHA-256 (and checked for its form as any table's is), for a
// caller with a faster SHA-256 at hand.
RunTimeList *build_run_time_list(std::string_view text, std::span<const std::string_view> extra,
                                 Section section, RunTimeError &error,
                                 std::string_view checksum = {}) noexcept;

// The same with the fields' capacities lowered, so that tests reach every limit.
RunTimeList *build_run_time_list(std::string_view text, std::span<const std::string_view> extra,
                                 Section section, const FieldLimits &limits,
                                 RunTimeError &error) noexcept;

void free_run_time_list(RunTimeList *list) noexcept;

// What a reader walks: the arrays live as long as the list.
domainsuffix::SuffixTable run_time_table(const RunTimeList &list) noexcept;

struct RunTimeFigures {
    std::size_t rules[2][3] = {}; // distinct rules by section (icann, private) and kind
    std::size_t nodes = 0;
    std::size_t edges = 0;
    std::size_t label_bytes = 0;
    std::size_t table_bytes = 0; // every array the reader walks
    std::string_view version;    // of the "// VERSION:" line; empty when none
    std::string_view commit;     // of the "// COMMIT:" line; empty when none
};

RunTimeFigures run_time_figures(const RunTimeList &list) noexcept;

// A list text whose table is `table` (one the generator's checks accept):
// each flagged node's rules, in node order, ICANN ones in that section and
// the rest in the private one; ACE twins stand as rules of their own. Its
// rule counts can differ from those of the text the table came from, its
// table cannot. A buffer from std::malloc (free it with std::free) of
// `size` bytes, or null when out of memory.
char *table_list_text(const domainsuffix::SuffixTable &table, std::size_t &size) noexcept;

} // namespace table_gen
