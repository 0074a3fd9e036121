// Figures for the builder's messages and the generators' footers.
#pragma once

#include <string>

namespace table_gen {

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

}  // namespace table_gen
