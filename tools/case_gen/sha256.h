// SHA-256 of a file's bytes, for the provenance line of the generated unit.
#pragma once

#include <string>
#include <string_view>

namespace case_gen {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace case_gen
