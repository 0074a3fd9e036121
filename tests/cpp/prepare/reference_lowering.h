// An independent reading of the UCD files and a slow, plainly correct
// preparation built on it, to hold prepare_domain against. Shares no code
// with the generator or the lowering.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct CaseData {
    std::vector<char32_t> simple_lowercase; // per code point; itself when unmapped
    std::map<char32_t, std::u32string> unconditional_lowercase;
    std::vector<bool> cased;
    std::vector<bool> case_ignorable;

    std::u32string full_lowercase(char32_t cp) const;
};

// Read once from the UCD files of the source tree.
const CaseData &case_data();

// A unit is the shortest UTF-8 form of a scalar value, or else one byte.
struct Unit {
    bool character;
    char32_t cp;
    std::size_t offset;
    std::size_t length;
};

// The unit of `text` that starts at `at`.
Unit unit_at(std::string_view text, std::size_t at);

std::string utf8(char32_t cp);
std::string utf8(const std::u32string &text);

struct Prepared {
    bool valid = false;
    std::string lowered;
    std::string verbatim;
    std::size_t label_count = 0;
};

// The five preparation steps, done the slow way: Final_Sigma scans from each
// sigma; malformed bytes are single units, neither Cased nor Case_Ignorable.
Prepared prepare(std::string_view text);
std::string lower(std::string_view text);

} // namespace reference
