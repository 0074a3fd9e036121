// Reading the three UCD files the lowering needs into plain per-code-point data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace case_gen {

// One line on standard error: "FILE:LINE: what is wrong".
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text file read whole, with the name it is reported under.
struct SourceFile {
    std::string path;
    std::string bytes;
};

SourceFile read_source(const std::string &path);

// "U+0041": code points as error messages name them.
std::string code_point_name(char32_t cp);

inline constexpr std::size_t CODE_POINT_COUNT = 0x110000;

struct CaseData {
    // UnicodeData.txt field 13; the code point itself where the field is empty.
    std::vector<char32_t> simple_lowercase = std::vector<char32_t>(CODE_POINT_COUNT);
    // SpecialCasing.txt entries without a condition; they override the simple mapping.
    std::map<char32_t, std::u32string> unconditional_lowercase;
    // CASED / CASE_IGNORABLE bits of lookup/unicode_case.h.
    std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(CODE_POINT_COUNT);

    std::u32string full_lowercase(char32_t cp) const;
};

// Each reader checks the file's format and its Unicode version and throws
// InputError naming the file and line.
void read_unicode_data(const SourceFile &file, CaseData &data);
void read_special_casing(const SourceFile &file, CaseData &data);
void read_derived_core_properties(const SourceFile &file, CaseData &data);

// Checks of what the lowering code takes for granted about the data.
void check_lowering_assumptions(const CaseData &data, const SourceFile &unicode_data,
                                const SourceFile &derived_core_properties);

} // namespace case_gen
