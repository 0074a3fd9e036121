/*
 * Turns the text of a suffix list into rules, or stops at the first problem with an error that
 * names its line. parse_list goes through the text line by line: the bytes are checked as UTF-8
 * first, comment lines are compared with the header prefixes and section markers, and the section
 * those markers leave open is recorded in the rules that follow. read_extra_rule takes a single
 * rule without a list around it and hands it to the same read_rule, so both ways in share the
 * label checks and the lowering. Rule text goes into messages through quoted, which keeps them
 * printable and short.
 */
#include "builder/list_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "lookup/prepare.h"
#include "builder/utf8.h"

namespace table_gen {
namespace {

// One section marker: the exact comment text, the section it concerns, and whether it opens or
// closes that section. parse_list compares whole lines, so a marker with extra words after it is
// an ordinary comment.
struct Marker {
    std::string_view line;
    Section section;
    bool begins;
};

constexpr std::array<Marker, 4> MARKERS = {{
    {"// ===BEGIN ICANN DOMAINS===", Section::icann, true},
    {"// ===END ICANN DOMAINS===", Section::icann, false},
    {"// ===BEGIN PRIVATE DOMAINS===", Section::private_domains, true},
    {"// ===END PRIVATE DOMAINS===", Section::private_domains, false},
}};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view VERSION_PREFIX = "// VERSION:";
constexpr std::string_view COMMIT_PREFIX = "// COMMIT:";
constexpr std::string_view ACE_PREFIX = "xn--";

const char *section_name(Section section) noexcept
{
    return section == Section::icann ? "ICANN" : "private";
}

// LF is left out: parse_list has already split the text at it, and read_extra_rule tests for it
// separately.
bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_end(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string code_point_name(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Why `c` cannot stand in a label, or an empty text when it can. Asterisk and
// exclamation mark have their own messages.
std::string forbidden_character(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
        return {};
    }
    // Controls are caught before the ASCII branch below, which puts the character itself into the
    // message.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
        return "control character " + code_point_name(c) + " cannot stand in a label";
    }
    if (c < 0x80) {
        std::string why = "'";
        why += static_cast<char>(c);
        return why + "' cannot stand in a label; labels hold letters, digits, hyphens and "
                     "non-ASCII characters";
    }
    switch (c) {
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return "white space " + code_point_name(c) + " cannot stand in a label";
    case 0x3002:
    case 0xFF0E:
    case 0xFF61:
        return "full stop " + code_point_name(c) +
               " cannot stand in a label; only '.' separates "
               "labels";
    case 0xFEFF:
        return "byte order mark " + code_point_name(c) + " cannot stand in a label";
    default:
        break;
    }
    if (c >= 0x2000 && c <= 0x200A) {
        return "white space " + code_point_name(c) + " cannot stand in a label";
    }
    return {};
}

// What is wrong with the labels of N as written, or an empty text.
std::string check_labels(std::string_view name)
{
    // The labels read off the name in place: a vector of them for every
    // rule of every list built was a large part of reading it.
    for (std::size_t start = 0; start <= name.size();) {
        // The loop condition lets a trailing dot be seen: for "com." the second round starts at 4,
        // the size of the name, and finds an empty label. An empty name, which is what "!" or "*."
        // leaves, fails the same way in the first round.
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            dot = name.size();
        }
        const std::string_view label = name.substr(start, dot - start);
        start = dot + 1;
        if (label.empty()) {
            return "empty label";
        }
        // Letters, digits and hyphens, nearly every label: nothing to decode.
        bool plain = true;
        for (char c : label) {
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              (c >= 'A' && c <= 'Z'));
        }
        if (plain) {
            continue;
        }
        // Steps by the decoded length, so the name must be well-formed UTF-8; both callers of
        // read_rule check that first.
        for (std::size_t at = 0; at < label.size();) {
            const Utf8Char c = decode_utf8(label, at);
            at += c.length;
            // A leading "!" or "*." was removed by read_rule, so a mark found here is misplaced:
            // "a.*.b", "*.*.b" and "!!b" are all refused.
            if (c.code_point == '*') {
                return "an asterisk may only be the whole first label";
            }
            if (c.code_point == '!') {
                return "'!' may only start an exception rule";
            }
            std::string why = forbidden_character(c.code_point);
            if (!why.empty()) {
                return why;
            }
        }
    }
    return {};
}

// True when "xn--" starts one label and a label, the same or another, holds non-ASCII characters,
// as in "xn--a.é". The prefix is compared in lower case, so the name must be lowered before the
// call.
bool mixes_ace_and_unicode(std::string_view name)
{
    bool ace = false;
    bool unicode = false;
    for (std::string_view label : split_labels(name)) {
        ace = ace || label.substr(0, ACE_PREFIX.size()) == ACE_PREFIX;
        unicode = unicode || !is_ascii(label);
    }
    return ace && unicode;
}

// Reads one rule as written (`token`, no white space) into `rule`; an empty
// text when it is a rule, else what is wrong with it.
std::string read_rule(std::string_view token, ListRule &rule)
{
    std::string_view name = token;
    rule.kind = RuleKind::plain;
    if (name.front() == '!') {
        rule.kind = RuleKind::exception;
        name.remove_prefix(1);
        if (name == "*" || name.substr(0, 2) == "*.") {
            return "an exception rule cannot be a wildcard";
        }
    } else if (name == "*") {
        return "a wildcard needs a name to stand under";
    } else if (name.substr(0, 2) == "*.") {
        rule.kind = RuleKind::wildcard;
        name.remove_prefix(2);
    }
    std::string wrong = check_labels(name);
    if (!wrong.empty()) {
        return wrong;
    }
    if (is_ascii(name)) {
        // What prepare_domain makes of an ASCII name without empty labels:
        // the capitals lowered, nothing else changed. Nearly every rule.
        rule.name.assign(name);
        for (char &c : rule.name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return {};
    }
    domainsuffix::PreparedDomain prepared;
    if (domainsuffix::prepare_domain(name, prepared) != domainsuffix::Preparation::ready) {
        return "the name cannot be lowered";
    }
    rule.name.assign(prepared.lowered());
    // Only a name with a label past ASCII can mix the two forms.
    if (!is_ascii(rule.name) && mixes_ace_and_unicode(rule.name)) {
        return "mixes ACE ('xn--') and Unicode labels; write the name in one form";
    }
    return {};
}

// The text after `prefix` of the first comment line that starts with it.
void read_header_line(std::string_view comment, std::string_view prefix, std::string &value)
{
    // The first line with text after the prefix wins: once `value` is filled, later lines are
    // passed over, but a bare prefix leaves it empty and a later line can still fill it.
    if (!value.empty() || comment.substr(0, prefix.size()) != prefix) {
        return;
    }
    std::string_view rest = comment.substr(prefix.size());
    while (!rest.empty() && is_blank(rest.front())) {
        rest.remove_prefix(1);
    }
    value.assign(rest);
}

} // namespace

std::string read_extra_rule(std::string_view text, Section section, ListRule &rule)
{
    rule = ListRule{section, RuleKind::plain, {}, 0};
    if (text.empty()) {
        return "an empty rule";
    }
    const std::size_t invalid = find_invalid_utf8(text);
    if (invalid != std::string_view::npos) {
        return "invalid UTF-8 at byte " + std::to_string(invalid + 1);
    }
    // Tested before white space, so "// note" is called a comment rather than a rule with a space
    // in it.
    if (text.substr(0, 2) == "//") {
        return "rule " + quoted(text) + ": a comment is not a rule";
    }
    for (char c : text) {
        if (is_blank(c) || c == '\n') {
            return "rule " + quoted(text) + ": white space in a rule";
        }
    }
    std::string wrong = read_rule(text, rule);
    return wrong.empty() ? wrong : "rule " + quoted(text) + ": " + wrong;
}

// The labels are views into `name` and last only as long as its characters do. Empty labels are
// kept: "a..b" gives "a", "" and "b", and an empty name gives one empty label.
std::vector<std::string_view> split_labels(std::string_view name)
{
    std::vector<std::string_view> labels;
    labels.reserve(8); // one allocation for nearly every name, not one per doubling
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            labels.push_back(name.substr(start));
            return labels;
        }
        labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

namespace {

bool escaped_in_messages(char32_t c) noexcept
{
    // Controls (Cc), format characters (Cf), separators other than the
    // space (Zs, Zl, Zp), default-ignorable code points and noncharacters:
    // what a terminal shows as nothing, as a blank, or not at all.
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range INVISIBLE[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
        {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},
        {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x206F},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFDD0, 0xFDEF},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
        {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    if ((c & 0xFFFE) == 0xFFFE) {
        return true; // U+xxFFFE and U+xxFFFF in every plane
    }
    // The ranges must stay in ascending order without overlap, since the scan stops at the first
    // one that begins past `c`: 'A' (0x41) lies above 0x001F and below 0x007F, so the second range
    // ends the search.
    for (const Range &range : INVISIBLE) {
        if (c < range.first) {
            return false;
        }
        if (c <= range.last) {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the text piece by piece, where a piece is one character or one whole escape, and stops
// before the piece that would pass QUOTED_WIDTH. A cut therefore never splits an escape or a UTF-8
// sequence.
std::string quoted(std::string_view text)
{
    std::string shown = "'";
    std::size_t width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text, at);
        // A decoded length of 0 means that no well-formed character starts here; the byte is then
        // taken alone and shown as \xNN, which also keeps the loop moving.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        char escape[12] = {};
        if (c.length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[at])));
        } else if (escaped_in_messages(c.code_point)) {
            const char *format = c.code_point < 0x80      ? "\\x%02X"
                                 : c.code_point <= 0xFFFF ? "\\u%04X"
                                                          : "\\U%08X";
            std::snprintf(escape, sizeof escape, format, static_cast<unsigned>(c.code_point));
        }
        // An escape counts at its shown width, any other character as one.
        const std::string_view piece = escape[0] != 0 ? std::string_view(escape)
                                                      : text.substr(at, length);
        const std::size_t piece_width = escape[0] != 0 ? piece.size() : 1;
        if (width + piece_width > QUOTED_WIDTH) {
            break;
        }
        shown += piece;
        width += piece_width;
        at += length;
    }
    shown += '\'';
    // Only a cut leaves `at` short of the end. The count is of the whole text, not of the part
    // left out: 1200 bytes show as "(1,200 bytes)".
    if (at < text.size()) {
        shown += "\u2026 (" + with_commas(text.size()) + " bytes)";
    }
    return shown;
}

std::optional<ListError> parse_list(std::string_view text, ParsedList &out)
{
    out = ParsedList{};
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }

    // The open section, and the line where each section began (0: not yet).
    std::optional<Section> open;
    // Zero can mean "not yet" because line numbers start at 1. An entry stays set after its
    // section closes, which is how a second section of the same kind is noticed.
    std::array<std::size_t, 2> begun_at{};
    const auto begun = [&](Section s) -> std::size_t & { return begun_at[static_cast<int>(s)]; };

    // A rule a line at most: the rules never move as they are added.
    out.rules.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t number = 0;
    std::size_t start = 0;
    // A final LF ends the last line and does not start another: "a\nb\n" counts two lines, as does
    // "a\nb".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;

        // Comes before any other reading of the line, comments included, because the decoding in
        // check_labels needs well-formed input. The column counts bytes from 1 and, on the first
        // line, leaves out a byte order mark.
        const std::size_t invalid = find_invalid_utf8(line);
        if (invalid != std::string_view::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(line[invalid])));
            return ListError{number, std::string("invalid UTF-8: byte ") + byte + " at column " +
                                         std::to_string(invalid + 1)};
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        while (!line.empty() && is_blank(line.front())) {
            line.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }

        if (line.substr(0, 2) == "//") {
            const std::string_view comment = trim_end(line);
            read_header_line(comment, VERSION_PREFIX, out.version);
            read_header_line(comment, COMMIT_PREFIX, out.commit);
            // The marker texts differ, so at most one matches, and changing `open` inside the loop
            // cannot affect a later round.
            for (const Marker &marker : MARKERS) {
                if (comment != marker.line) {
                    continue;
                }
                const std::string shown = quoted(marker.line);
                if (marker.begins) {
                    if (open) {
                        return ListError{number, shown + " inside the " + section_name(*open) +
                                                     " section opened at line " +
                                                     std::to_string(begun(*open))};
                    }
                    if (begun(marker.section) != 0) {
                        return ListError{number, std::string("second ") +
                                                     section_name(marker.section) +
                                                     " section; the first opened at line " +
                                                     std::to_string(begun(marker.section))};
                    }
                    open = marker.section;
                    begun(marker.section) = number;
                } else if (!open) {
                    return ListError{number, shown + " without an open " +
                                                 section_name(marker.section) + " section"};
                } else if (*open != marker.section) {
                    return ListError{number, shown + " inside the " + section_name(*open) +
                                                 " section opened at line " +
                                                 std::to_string(begun(*open))};
                } else {
                    open.reset();
                }
            }
            continue;
        }

        // The token has at least one byte, as read_rule needs: the line is not empty and its
        // leading blanks are gone. "com // note" gives the token "com".
        std::size_t length = 0;
        while (length < line.size() && !is_blank(line[length])) {
            ++length;
        }
        const std::string_view token = line.substr(0, length);
        if (!open) {
            return ListError{number, "rule " + quoted(token) +
                                         " lies outside the ICANN and private sections"};
        }
        ListRule rule{*open, RuleKind::plain, {}, number};
        std::string wrong = read_rule(token, rule);
        if (!wrong.empty()) {
            return ListError{number, "rule " + quoted(token) + ": " + wrong};
        }
        out.rules.push_back(std::move(rule));
    }

    out.last_line = number == 0 ? 1 : number;
    // Tested before the empty-list case, so a section left open with nothing in it is reported as
    // unclosed.
    if (open) {
        return ListError{out.last_line, std::string("the ") + section_name(*open) +
                                            " section opened at line " +
                                            std::to_string(begun(*open)) + " is never closed"};
    }
    if (out.rules.empty()) {
        return ListError{out.last_line, "the list holds no rules"};
    }
    return std::nullopt;
}

} // namespace table_gen
