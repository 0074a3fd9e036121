// SHA-256 (FIPS 180-4) of the list text: the table's LIST_CHECKSUM.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace table_gen {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) noexcept;

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace table_gen
