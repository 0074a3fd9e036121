/*
 * Computes the expected results for the preparation tests straight from the UCD text files. The
 * first call to case_data() parses them into tables indexed by code point, which later calls
 * share. prepare() drops one trailing dot, passes the rest to lower() and then looks for empty
 * labels in the lowered text. lower() first cuts the text into units with unit_at(), so that the
 * sigma scans step over whole characters, and then maps them one by one. unit_at() relies on
 * utf8() to tell well-formed sequences from malformed ones.
 */
#include "reference_lowering.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reference {
namespace {

constexpr std::size_t CODE_POINTS = 0x110000;
// The macro must expand to a string literal, since it is joined to the path by adjacency.
const std::string UCD_DIR = DOMAINSUFFIX_SOURCE_DIR "/tools/case_gen/ucd-17.0.0/";

// Throws when the file does not open; an empty result would look like data without any case
// mappings. Comment lines and blank lines are kept for the callers to drop.
std::vector<std::string> file_lines(const std::string &name)
{
    std::ifstream in(UCD_DIR + name);
    if (!in) {
        throw std::runtime_error("cannot open " + UCD_DIR + name);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// getline yields no field after a final semicolon: "a;b;" gives two fields, while "a;b; " gives a
// third one holding the space. The field counts tested in load() depend on this.
std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');) {
        fields.push_back(field);
    }
    return fields;
}

// "0069 0307" gives two code points and blank text gives none. A word that does not start with a
// hex number makes stoul throw.
std::u32string code_points(const std::string &text)
{
    std::u32string result;
    std::stringstream in(text);
    for (std::string hex; in >> hex;) {
        result += static_cast<char32_t>(std::stoul(hex, nullptr, 16));
    }
    return result;
}

// Without a '#', find returns npos and substr keeps the whole line.
std::string without_comment(const std::string &line)
{
    return line.substr(0, line.find('#'));
}

CaseData load()
{
    CaseData data;
    data.simple_lowercase.resize(CODE_POINTS);
    data.cased.resize(CODE_POINTS);
    data.case_ignorable.resize(CODE_POINTS);
    // Every code point starts out mapped to itself, so the files need to supply only the
    // exceptions.
    for (std::size_t cp = 0; cp < CODE_POINTS; ++cp) {
        data.simple_lowercase[cp] = static_cast<char32_t>(cp);
    }
    // Ranges (<..., First>/<..., Last>) carry no case mapping, so only single
    // lines matter here.
    for (const std::string &line : file_lines("UnicodeData.txt")) {
        // Field 13 is the simple lowercase mapping: the line of 0041 has 0061 there. An empty last
        // field is not returned, so a line may give 14 fields rather than 15.
        const auto fields = fields_of(line);
        if (fields.size() > 13 && !fields[13].empty()) {
            data.simple_lowercase[std::stoul(fields[0], nullptr, 16)] =
                static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
        }
    }
    // code; lower; title; upper; [condition;] — five fields with an empty
    // last one when there is no condition.
    for (const std::string &line : file_lines("SpecialCasing.txt")) {
        const auto fields = fields_of(without_comment(line));
        // A line with a condition gives six fields. The size test must come first, as it keeps
        // condition names such as "tr" away from code_points(), where stoul would throw.
        if (fields.size() == 5 && code_points(fields[4]).empty() &&
            fields[4].find_first_not_of(' ') == std::string::npos) {
            data.unconditional_lowercase[code_points(fields[0]).at(0)] = code_points(fields[1]);
        }
    }
    for (const std::string &line : file_lines("DerivedCoreProperties.txt")) {
        // Comment and blank lines give no fields, and properties that carry a value give three;
        // both are passed over.
        const auto fields = fields_of(without_comment(line));
        if (fields.size() != 2) {
            continue;
        }
        std::stringstream property(fields[1]);
        std::string name;
        property >> name;
        std::vector<bool> *target = name == "Cased"            ? &data.cased
                                    : name == "Case_Ignorable" ? &data.case_ignorable
                                                               : nullptr;
        if (target == nullptr) {
            continue;
        }
        // "0041..005A" covers both ends. Without dots, substr takes the whole field, and stoul
        // stops at the padding after the number.
        const auto dots = fields[0].find("..");
        const unsigned long first = std::stoul(fields[0].substr(0, dots), nullptr, 16);
        const unsigned long last =
            dots == std::string::npos ? first : std::stoul(fields[0].substr(dots + 2), nullptr, 16);
        for (unsigned long cp = first; cp <= last; ++cp) {
            (*target)[cp] = true;
        }
    }
    return data;
}

} // namespace

// `at` must be inside the text. C3 89 has a two-byte lead with payload 3, and 3 << 6 | 9 is
// U+00C9. C0 AE decodes to 0x2E, which utf8() writes as one byte, so the forms differ and C0
// becomes a unit by itself.
Unit unit_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // Both arrays are indexed by sequence length, so entry 0 is unused. The bits outside the mask
    // are the lead byte's payload.
    static constexpr unsigned char LEAD_MASK[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
    static constexpr unsigned char LEAD_BITS[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // The bound on the length keeps the reads inside the text; a sequence cut off by the end falls
    // through to a one-byte unit.
    for (std::size_t length = 1; length <= 4 && at + length <= text.size(); ++length) {
        if ((lead & LEAD_MASK[length]) != LEAD_BITS[length]) {
            continue;
        }
        char32_t cp = lead & static_cast<unsigned char>(~LEAD_MASK[length]);
        for (std::size_t i = 1; i < length; ++i) {
            // The top two bits are dropped unchecked here. A byte that is not a continuation is
            // caught below, when the re-encoded form differs.
            cp = cp << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        // Comparing bytes would not catch surrogates: ED A0 80 decodes to 0xD800 and encodes back
        // to the same three bytes.
        const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (scalar && utf8(cp) == text.substr(at, length)) {
            return {true, cp, at, length};
        }
        break;
    }
    return {false, 0, at, 1};
}

// An unconditional special mapping wins over the simple one, so U+0130 gives 0069 0307 and not
// just 0069. Values above 0x10FFFF make at() throw.
std::u32string CaseData::full_lowercase(char32_t cp) const
{
    const auto special = unconditional_lowercase.find(cp);
    if (special != unconditional_lowercase.end()) {
        return special->second;
    }
    return std::u32string(1, simple_lowercase.at(cp));
}

const CaseData &case_data()
{
    static const CaseData data = load();
    return data;
}

// Encodes surrogates and values past 0x10FFFF without complaint; callers have to keep them out.
std::string utf8(char32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string utf8(const std::u32string &text)
{
    std::string out;
    for (char32_t cp : text) {
        out += utf8(cp);
    }
    return out;
}

std::string lower(std::string_view text)
{
    const CaseData &data = case_data();
    std::vector<Unit> units;
    // Each unit is at least one byte long, so the loop always moves forward.
    for (std::size_t at = 0; at < text.size(); at += units.back().length) {
        units.push_back(unit_at(text, at));
    }
    // `character` must be tested first: a malformed unit has cp 0 and would otherwise be looked up
    // as U+0000.
    auto ignorable = [&](const Unit &unit) {
        return unit.character && data.case_ignorable[unit.cp];
    };
    auto cased = [&](const Unit &unit) { return unit.character && data.cased[unit.cp]; };
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        if (!unit.character) {
            out += text[unit.offset];
            continue;
        }
        if (unit.cp == 0x03A3) {
            std::size_t before = i;
            // Ignorable is tested before cased, so a character that is both, such as U+02B0, is
            // stepped over and does not count as the cased letter. The scans run over the whole
            // text, not one label: in "ΟΔΟΣ.ΟΔΟΣ" the first sigma sees the letter beyond the dot
            // and is not final.
            while (before > 0 && ignorable(units[before - 1])) {
                --before;
            }
            std::size_t after = i + 1;
            while (after < units.size() && ignorable(units[after])) {
                ++after;
            }
            const bool final_sigma = before > 0 && cased(units[before - 1]) &&
                                     !(after < units.size() && cased(units[after]));
            out += utf8(final_sigma ? 0x03C2 : 0x03C3);
            continue;
        }
        out += utf8(data.full_lowercase(unit.cp));
    }
    return out;
}

Prepared prepare(std::string_view text)
{
    Prepared result;
    if (!text.empty() && text.back() == '.') {
        // Removes one dot only: "a.." becomes "a.", whose empty last label makes it invalid.
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return result;
    }
    const std::string lowered = lower(text);
    std::size_t labels = 1;
    std::size_t start = 0;
    // Runs one step past the last byte so that the end of the text closes the final label.
    for (std::size_t i = 0; i <= lowered.size(); ++i) {
        if (i == lowered.size() || lowered[i] == '.') {
            if (i == start) {
                return result;
            }
            // Counting starts at 1 and grows at dots only: "a.b" reaches 2 at its dot, and the end
            // adds nothing.
            labels += i < lowered.size() ? 1 : 0;
            start = i + 1;
        }
    }
    // The fields are filled only after every label has passed, so an invalid result keeps its
    // defaults.
    result.valid = true;
    result.lowered = lowered;
    result.verbatim = std::string(text);
    result.label_count = labels;
    return result;
}

} // namespace reference
