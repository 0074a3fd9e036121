// Figures for generator messages and footers, shared by both generators.
#pragma once

#include <string>

namespace tools_common {

// 65535 -> "65,535".
inline std::string with_commas(unsigned long long value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tools_common
