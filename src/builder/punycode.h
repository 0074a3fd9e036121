// RFC 3492 Punycode, the encoding direction only: the ACE twins of
// internationalised rules.
#pragma once

#include <string>
#include <string_view>

namespace table_gen {

// Appends the Punycode encoding of `code_points` (basic code points copied as
// they are, digits in lowercase, no case annotation). False, with `out`
// unchanged, when a delta overflows 32 bits (RFC 3492 section 6.4).
bool punycode_encode(std::u32string_view code_points, std::string &out);

// The label as a DNS resolver sends it: an ASCII label unchanged, any other
// "xn--" followed by the Punycode of its code points. False when `label` is
// not well-formed UTF-8 or its encoding overflows.
bool ace_label(std::string_view label, std::string &out);

} // namespace table_gen
