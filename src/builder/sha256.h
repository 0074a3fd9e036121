// SHA-256 (FIPS 180-4) of the list text: the table's LIST_CHECKSUM.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace table_gen {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) noexcept;

// How the blocks are compressed: by the processor's SHA instructions where it
// has them (a fifth of the time of building the full list went to the
// portable rounds), else in portable code. Tests run both.
enum class Sha256Engine : unsigned char { portable, sha_instructions };

bool has_sha_instructions() noexcept;

// `engine` sha_instructions only where has_sha_instructions().
std::array<std::uint8_t, 32> sha256(std::string_view bytes, Sha256Engine engine) noexcept;

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace table_gen
