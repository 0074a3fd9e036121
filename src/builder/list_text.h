// Reading the list text into rules.
//
// Line syntax, as the published list is written and read:
//   - lines end at LF; a CR before the LF is dropped (CRLF files read alike);
//     a UTF-8 byte order mark at the very start is skipped;
//   - white space is space, tab, CR, VT and FF; leading white space is
//     skipped, and a line that is then empty is blank;
//   - a line that then starts with "//" is a comment; the four section markers
//     are comment lines that read exactly "// ===BEGIN ICANN DOMAINS===" and so
//     on (trailing white space aside);
//   - any other line holds one rule, read up to the first white space; the rest
//     of the line is ignored;
//   - the whole text must be well-formed UTF-8, comments included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/digits.h"

namespace table_gen {

enum class Section : unsigned char { icann, private_domains };
enum class RuleKind : unsigned char { plain, wildcard, exception };

struct ListRule {
    Section section;
    RuleKind kind;
    std::string name; // N, lowered, without the "!" or "*." prefix; labels joined by dots
    std::size_t line; // 1-based
};

// What is wrong with the list, and the line that shows it (1-based; whole-list
// problems name the last line).
struct ListError {
    std::size_t line = 0;
    std::string message;
    // The record field that the list overflows ("edge_count", "child",
    // "first_edge", "label_start"), or null when the list is not too large
    // but wrong.
    const char *field = nullptr;
};

struct ParsedList {
    std::vector<ListRule> rules; // in list order, repeats included
    std::size_t last_line = 1;   // line number of the last line (1 for an empty text)
    std::string version;         // text after "// VERSION:" if the list has such a line
    std::string commit;          // text after "// COMMIT:" likewise
};

std::optional<ListError> parse_list(std::string_view text, ParsedList &out);

// One rule given on its own, outside a list text (a run-time list's extra
// rules), read as a rule line of `section` is: an empty text when it is one,
// else what is wrong with it. The whole of `text` is the rule: no white
// space, no comment.
std::string read_extra_rule(std::string_view text, Section section, ListRule &rule);

// Splits a dotted name into its labels, left to right.
std::vector<std::string_view> split_labels(std::string_view name);

// `text` quoted for a message, so that a message stays one readable line:
// characters a terminal would not show (controls, format characters, white
// space other than the space, separators, a stray byte order mark) as \xNN,
// \uXXXX or \UXXXXXXXX, and a text wider than QUOTED_WIDTH cut there, an
// ellipsis and its full length in bytes after the closing quote.
inline constexpr std::size_t QUOTED_WIDTH = 80;
std::string quoted(std::string_view text);


} // namespace table_gen
