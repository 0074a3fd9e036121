// The UCD readers. Each file is checked line by line; the first fault stops
// the generator with the file and line it was found on.
#include "ucd.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lookup/unicode_case.h"

namespace case_gen {
namespace {

using domainsuffix::CASE_IGNORABLE;
using domainsuffix::CASED;
using domainsuffix::is_scalar_value;
using domainsuffix::MAX_CODE_POINT;
using domainsuffix::UNICODE_VERSION;

// Reads the three UCD files into one CaseData: simple mappings, unconditional full mappings and
// the two case flags. read_source loads a file's bytes, each reader cuts them into lines and
// fields and checks them before storing, and fail turns a fault into an InputError with path and
// line. The pieces are views into SourceFile::bytes, so the source must outlive them.
// full_lowercase joins both kinds of mapping, and check_lowering_assumptions tests the joined
// result, so it runs after all three readers. A reader that throws leaves the data partly filled.
constexpr char32_t FULL_STOP = 0x2E;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t SMALL_SIGMA = 0x3C3;

// The attribute matters to parse_code_point, whose last branch calls this and leaves its digit
// unset.
[[noreturn]] void fail(const SourceFile &file, std::size_t line, const std::string &what)
{
    throw InputError(file.path + ":" + std::to_string(line) + ": " + what);
}

// Strips spaces and tabs only; a carriage return is removed earlier, by lines_of. The result is a
// view into the same storage.
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Gives one piece more than there are separators and keeps empty ones: "a;;b" is three pieces and
// an empty text is one. The field counts in the readers rest on this.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        // On the last round `at` is npos and substr takes the whole rest, so the piece is stored
        // before the test for the end.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// The file's lines, numbered from 1, without their line ends. A final line
// end does not start another line.
std::vector<std::string_view> lines_of(const SourceFile &file)
{
    std::vector<std::string_view> lines = split(file.bytes, '\n');
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped here. Only one is
    // dropped, so further blank lines at the end stay and keep their numbers. An empty file has no
    // lines.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    for (auto &line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    return lines;
}

// Code points are written as 4 to 6 hexadecimal digits.
char32_t parse_code_point(const SourceFile &file, std::size_t line, std::string_view text)
{
    // Six digits also bound the value to 0xFFFFFF, so the sum below cannot overflow.
    if (text.size() < 4 || text.size() > 6) {
        fail(file, line,
             "bad code point '" + std::string(text) + "' (expected 4 to 6 hexadecimal digits)");
    }
    std::uint32_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            fail(file, line,
                 "bad code point '" + std::string(text) + "' (expected 4 to 6 hexadecimal digits)");
        }
        // "03A3" runs through 0, 3, 0x3A and 0x3A3.
        value = value * 16 + digit;
    }
    // Six digits can still exceed the limit, and the result is used as an index into the tables.
    // Surrogates pass; the callers judge them.
    if (value > MAX_CODE_POINT) {
        fail(file, line, "code point " + std::string(text) + " is beyond U+10FFFF");
    }
    return value;
}

std::u32string parse_code_point_list(const SourceFile &file, std::size_t line,
                                     std::string_view text)
{
    std::u32string code_points;
    for (std::string_view piece : split(trim(text), ' ')) {
        // Runs of spaces produce empty pieces, which are skipped. Blank text gives an empty list,
        // and the caller decides whether that is a fault.
        if (!piece.empty()) {
            code_points += parse_code_point(file, line, piece);
        }
    }
    return code_points;
}

// A lowering target must be encodable, and only U+002E may lower to text that
// holds U+002E, or the labels of the lowered text would not match the
// caller's labels dot for dot.
void check_lowering_target(const SourceFile &file, std::size_t line, char32_t cp,
                           const std::u32string &lowered)
{
    for (char32_t target : lowered) {
        // parse_code_point has bounded the target already, so one that fails here is a surrogate,
        // as the message says.
        if (!is_scalar_value(target)) {
            fail(file, line,
                 code_point_name(cp) + " lowers to the surrogate " + code_point_name(target));
        }
        if (target == FULL_STOP && cp != FULL_STOP) {
            fail(file, line, code_point_name(cp) + " lowers to text holding U+002E FULL STOP");
        }
    }
}

// SpecialCasing.txt and DerivedCoreProperties.txt name their version in their
// first line: "# SpecialCasing-17.0.0.txt".
void check_version_line(const SourceFile &file, const std::vector<std::string_view> &lines,
                        std::string_view stem)
{
    const std::string expected =
        "# " + std::string(stem) + "-" + std::string(UNICODE_VERSION) + ".txt";
    // An empty file has no front line; the empty view fails both comparisons and ends at the last
    // message.
    const std::string_view first = lines.empty() ? std::string_view{} : lines.front();
    if (first == expected) {
        return;
    }
    const std::string prefix = "# " + std::string(stem) + "-";
    // A second, looser match, to tell a file of another version from one without a version line.
    if (first.starts_with(prefix) && first.ends_with(".txt")) {
        // "# SpecialCasing-16.0.0.txt" has 26 characters; less 16 for the prefix and 4 for ".txt",
        // the 6 of "16.0.0" remain. The prefix ends in '-', which ".txt" lacks, so the two cannot
        // overlap and the length cannot wrap.
        const auto version = first.substr(prefix.size(), first.size() - prefix.size() - 4);
        fail(file, 1,
             "declares Unicode " + std::string(version) + ", expected " +
                 std::string(UNICODE_VERSION));
    }
    fail(file, 1, "no version line '" + expected + "'");
}

// Lines of the two '#'-commented files: text before the comment, trimmed;
// empty for comment and blank lines.
std::string_view content_of(std::string_view line)
{
    // Without a '#', find gives npos and substr keeps the whole line.
    return trim(line.substr(0, line.find('#')));
}

bool is_surrogate(char32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

} // namespace

std::string code_point_name(char32_t cp)
{
    char text[16];
    // Pads to four digits and grows when needed: U+0041, U+16EA0. Even eight digits fit the
    // buffer.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

SourceFile read_source(const std::string &path)
{
    // Binary mode keeps the line ends as they are, so the bytes later hashed for the provenance
    // lines are the file's own.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path + ":0: cannot open");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        throw InputError(path + ":0: cannot read");
    }
    return {path, std::move(bytes).str()};
}

std::u32string CaseData::full_lowercase(char32_t cp) const
{
    // The full mapping takes precedence over the simple one: U+0130 has the simple lowering
    // U+0069, but its entry in SpecialCasing.txt gives U+0069 U+0307.
    const auto special = unconditional_lowercase.find(cp);
    if (special != unconditional_lowercase.end()) {
        return special->second;
    }
    return std::u32string(1, simple_lowercase.at(cp));
}

// UnicodeData.txt: 15 fields per line, code points increasing; a range is a
// "<Name, First>" line followed at once by its "<Name, Last>" line.
void read_unicode_data(const SourceFile &file, CaseData &data)
{
    // Identity comes first, so code points the file leaves out and the members of ranges lower to
    // themselves.
    for (std::size_t cp = 0; cp < CODE_POINT_COUNT; ++cp) {
        data.simple_lowercase[cp] = static_cast<char32_t>(cp);
    }
    const auto lines = lines_of(file);
    // Signed and starting at -1, so that U+0000 passes the test for increasing order.
    std::int64_t previous = -1;
    std::string range_name; // set between a First line and its Last line
    std::size_t range_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        const auto fields = split(lines[i], ';');
        if (fields.size() != 15) {
            fail(file, number,
                 "expected 15 fields separated by ';', found " + std::to_string(fields.size()));
        }
        const char32_t cp = parse_code_point(file, number, fields[0]);
        if (std::int64_t{cp} <= previous) {
            fail(file, number,
                 code_point_name(cp) + " follows " +
                     code_point_name(static_cast<char32_t>(previous)) +
                     "; code points must increase");
        }
        previous = cp;
        // The uppercase and titlecase mappings are not kept, but a malformed one still stops the
        // run.
        for (std::size_t field : {12, 14}) {
            if (!fields[field].empty()) {
                parse_code_point(file, number, fields[field]);
            }
        }
        const std::string_view name = fields[1];
        const bool first = name.starts_with('<') && name.ends_with(", First>");
        const bool last = name.starts_with('<') && name.ends_with(", Last>");
        // "<Hangul Syllable, First>" has 24 characters; less 9 for '<' and ", First>", the 15 of
        // the name remain. ", Last>" is one shorter, hence 8. Names such as "<control>" match
        // neither ending and are treated as ordinary lines.
        const std::string_view range = first  ? name.substr(1, name.size() - 9)
                                       : last ? name.substr(1, name.size() - 8)
                                              : std::string_view{};
        // While a range is open, the next line must be its Last line with the same name; even
        // another First line is refused.
        if (!range_name.empty()) {
            if (!last || range != range_name) {
                fail(file, number,
                     "'<" + range_name + ", First>' of line " + std::to_string(range_line) +
                         " is not followed by its '<" + range_name + ", Last>'");
            }
        } else if (last) {
            fail(file, number, "'" + std::string(name) + "' without its First line");
        }
        if ((first || last) && !fields[13].empty()) {
            fail(file, number, "a range cannot carry a lowercase mapping");
        }
        // Tested after the checks above, so both end lines of a range have had their order and
        // fields verified before they are skipped.
        if (first) {
            range_name = std::string(range);
            range_line = number;
            continue;
        }
        if (last) {
            range_name.clear(); // range members keep their identity mapping
            continue;
        }
        if (fields[13].empty()) {
            continue;
        }
        // A surrogate is never a character of a text: the lowering never
        // looks it up, and the copy classes hold none.
        if (is_surrogate(cp)) {
            fail(file, number, "the surrogate " + code_point_name(cp) + " has a lowercase mapping");
        }
        const char32_t lowered = parse_code_point(file, number, fields[13]);
        check_lowering_target(file, number, cp, std::u32string(1, lowered));
        data.simple_lowercase[cp] = lowered;
    }
    // A First line at the very end has no following line to expose it, so it is caught here.
    if (!range_name.empty()) {
        fail(file, lines.size(),
             "'<" + range_name + ", First>' of line " + std::to_string(range_line) +
                 " is not followed by its '<" + range_name + ", Last>'");
    }
    // UnicodeData.txt names no version. Characters first assigned in Unicode
    // 17.0 stand for one: a file without them and their mappings is older.
    static constexpr struct {
        char32_t cp;
        char32_t lowered;
    } NEW_IN_17[] = {{0xA7CE, 0xA7CF}, {0xA7D2, 0xA7D3}, {0x16EA0, 0x16EBB}};
    // A character missing from the file still has its identity value: U+A7CE would read as itself,
    // not as U+A7CF, and the file is refused.
    for (const auto &probe : NEW_IN_17) {
        if (data.simple_lowercase[probe.cp] != probe.lowered) {
            fail(file, lines.size(),
                 "no " + code_point_name(probe.cp) + " lowering to " +
                     code_point_name(probe.lowered) + ": not the Unicode " +
                     std::string(UNICODE_VERSION) +
                     " data (the file names no version; characters new in it stand for one)");
        }
    }
}

// SpecialCasing.txt: "code; lower; title; upper; [condition;] # comment".
// Only entries without a condition apply.
void read_special_casing(const SourceFile &file, CaseData &data)
{
    const auto lines = lines_of(file);
    check_version_line(file, lines, "SpecialCasing");
    // Holds the line of each unconditional entry, so that a duplicate can be reported with the
    // place of the first.
    std::map<char32_t, std::size_t> first_line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        const std::string_view content = content_of(lines[i]);
        if (content.empty()) {
            continue;
        }
        const auto fields = split(content, ';');
        // The closing ';' leaves an empty last piece: "0130; 0069 0307; 0130; 0130;" splits into
        // 5, and a condition makes it 6. Text after the last ';' is refused.
        if ((fields.size() != 5 && fields.size() != 6) || !trim(fields.back()).empty()) {
            fail(file, number, "expected 4 or 5 fields, each ended by ';'");
        }
        const char32_t cp = parse_code_point(file, number, trim(fields[0]));
        const std::u32string lowered = parse_code_point_list(file, number, fields[1]);
        // The title and upper mappings are parsed for their form alone and may be empty.
        parse_code_point_list(file, number, fields[2]);
        parse_code_point_list(file, number, fields[3]);
        // Conditional entries are dropped before the test for an empty lowering, because some of
        // them do lower to nothing, such as the Turkic one that removes U+0307 after I. The
        // Final_Sigma entry of U+03A3 is dropped here too.
        if (fields.size() == 6) {
            if (trim(fields[4]).empty()) {
                fail(file, number, "empty condition field");
            }
            continue;
        }
        if (lowered.empty()) {
            fail(file, number, code_point_name(cp) + " lowers to nothing");
        }
        if (is_surrogate(cp)) {
            fail(file, number, "the surrogate " + code_point_name(cp) + " has a lowercase mapping");
        }
        check_lowering_target(file, number, cp, lowered);
        // emplace does not overwrite, so on a duplicate `previous` still points at the first
        // entry.
        const auto [previous, inserted] = first_line.emplace(cp, number);
        if (!inserted) {
            fail(file, number,
                 "a second unconditional mapping of " + code_point_name(cp) + " (first at line " +
                     std::to_string(previous->second) + ")");
        }
        data.unconditional_lowercase[cp] = lowered;
    }
}

// DerivedCoreProperties.txt: "first[..last] ; Property [; value] # comment".
void read_derived_core_properties(const SourceFile &file, CaseData &data)
{
    const auto lines = lines_of(file);
    check_version_line(file, lines, "DerivedCoreProperties");
    bool seen_cased = false;
    bool seen_case_ignorable = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        const std::string_view content = content_of(lines[i]);
        if (content.empty()) {
            continue;
        }
        const auto fields = split(content, ';');
        if (fields.size() != 2 && fields.size() != 3) {
            fail(file, number, "expected 2 or 3 fields separated by ';'");
        }
        const std::string_view range = trim(fields[0]);
        const auto dots = range.find("..");
        // "0041..005A" has its dots at 4, so the ends are the text before 4 and from 6. Without
        // dots, substr takes the whole text and the range is one code point.
        const char32_t first = parse_code_point(file, number, range.substr(0, dots));
        const char32_t last = dots == std::string_view::npos
                                  ? first
                                  : parse_code_point(file, number, range.substr(dots + 2));
        if (last < first) {
            fail(file, number, "range " + std::string(range) + " ends before it starts");
        }
        const std::string_view property = trim(fields[1]);
        if (property.empty()) {
            fail(file, number, "empty property name");
        }
        // Stays 0 for properties the tables do not use and for lines with a value field; those are
        // checked for form and then set nothing.
        std::uint8_t bit = 0;
        if (fields.size() == 2 && property == "Cased") {
            bit = CASED;
            seen_cased = true;
        } else if (fields.size() == 2 && property == "Case_Ignorable") {
            bit = CASE_IGNORABLE;
            seen_case_ignorable = true;
        }
        // An overlap test, so a range that merely spans the surrogates is caught although neither
        // of its ends is one.
        if (bit != 0 && first <= 0xDFFF && last >= 0xD800) {
            fail(file, number,
                 "range " + std::string(range) + " gives " + std::string(property) +
                     " to surrogates");
        }
        for (char32_t cp = first; bit != 0 && cp <= last; ++cp) {
            // Or-ed in, because a code point can have both properties and their lines come
            // separately.
            data.flags[cp] |= bit;
        }
    }
    // Without this, a file cut short before either property would silently leave its flags unset.
    // When both are absent, the message names Cased.
    if (!seen_cased || !seen_case_ignorable) {
        fail(file, lines.size(),
             std::string("no ") + (seen_cased ? "Case_Ignorable" : "Cased") + " entries");
    }
}

void check_lowering_assumptions(const CaseData &data, const SourceFile &unicode_data,
                                const SourceFile &derived_core_properties)
{
    // prepare_domain lowers ASCII without the tables.
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        const char32_t expected = cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
        // Asks for the full lowering, so an entry of SpecialCasing.txt that changes an ASCII
        // character is caught as well. 'K', U+004B, must give U+006B. No single line is to blame,
        // so the last line is reported.
        if (data.full_lowercase(cp) != std::u32string(1, expected)) {
            fail(unicode_data, lines_of(unicode_data).size(),
                 code_point_name(cp) + " does not lower to " + code_point_name(expected) +
                     ", which the ASCII lowering takes for granted");
        }
    }
    // The capital sigma is lowered by its own rule, to U+03C2 or U+03C3; its
    // context scans stay linear because none passes over a sigma.
    if (data.full_lowercase(CAPITAL_SIGMA) != std::u32string(1, SMALL_SIGMA)) {
        fail(unicode_data, lines_of(unicode_data).size(), "U+03A3 does not lower to U+03C3");
    }
    // Compares the whole byte, not just the Cased bit, so a sigma that is also Case_Ignorable
    // fails.
    if (data.flags[CAPITAL_SIGMA] != CASED) {
        fail(derived_core_properties, lines_of(derived_core_properties).size(),
             "U+03A3 must be Cased and not Case_Ignorable");
    }
}

} // namespace case_gen
