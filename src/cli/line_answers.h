// The command line's hot loop: a piece of input, whole lines of it, split,
// checked as UTF-8, answered and written as TSV or JSON Lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/line_text.h"
#include "table/fault.h"
#include "table/suffix_table.h"

namespace domainsuffix {

// The fields of an output line, numbered as the command line's --fields
// names them.
enum class LineField : unsigned char {
    domain,
    host,
    publicsuffix,
    privatesuffix,
    is_public,
    is_private,
    subdomain,
    privateparts,
    section,
    rule,
};
inline constexpr std::size_t LINE_FIELD_COUNT = 10;

inline constexpr std::array<std::string_view, LINE_FIELD_COUNT> LINE_FIELD_NAMES = {
    "domain",    "host",       "publicsuffix", "privatesuffix", "is_public",
    "is_private", "subdomain", "privateparts", "section",       "rule",
};

struct LineOptions {
    std::array<LineField, LINE_FIELD_COUNT> fields{};
    std::size_t field_count = 0; // each field at most once
    bool json = false;
    std::uint64_t depth = 0;
    bool accept_unknown = true;
    bool icann_only = false;
    bool keep_case = false;
    bool url = false;
};

// A line that is not UTF-8: its number from the piece's first line (0) and
// the offset of its first byte that does not begin a well-formed character.
struct BadLine {
    std::uint64_t line;
    std::uint64_t byte;
};

enum class PieceFailure : unsigned char { none, out_of_memory, fault };

struct PieceAnswers {
    LineText text;
    BadLine *bad = nullptr; // malloc'd, `bad_count` of them
    std::size_t bad_count = 0;
    std::size_t bad_capacity = 0;
    std::uint64_t lines = 0;
    PieceFailure failure = PieceFailure::none;
    Fault fault{};

    void free() noexcept;
};

// Answers every line of `data` into `out`, which starts empty but for room
// its text may hold. Each line
// ends at an LF, whose CR before it goes too; after the last LF an unended
// line may follow, CR and all. With `whole`, `data` is one line as it
// stands, an argument. A line that is not UTF-8 is noted in `out.bad` and
// written nowhere. On a failure the text holds the lines before it.
void answer_piece(const SuffixTable &table, const LineOptions &options, std::string_view data,
                  bool whole, PieceAnswers &out) noexcept;

} // namespace domainsuffix
