// The copy classes of lookup/unicode_case.h, from the case data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ucd.h"

namespace case_gen {

// The class, as lookup/unicode_case.h defines it, of any code point.
unsigned copy_class_of(const CaseData &data, char32_t cp);

// block_of has COPY_SLOTS entries; class_bits holds the distinct blocks, the
// all-COPY_NOT block first. The copy bits by bytes likewise: two_byte_copies
// has 32 words, range_block_of COPY_RANGES entries, range_bits the distinct
// words, the empty one first.
struct CopyLayout {
    std::vector<std::uint8_t> block_of;
    std::vector<std::uint64_t> class_bits;
    std::vector<std::uint64_t> two_byte_copies;
    std::vector<std::uint8_t> range_block_of;
    std::vector<std::uint64_t> range_bits;
};

// Throws std::runtime_error when either set of blocks does not fit a u8
// block number.
CopyLayout build_copy_layout(const CaseData &data);

// Every code point read back through domainsuffix::copy_class, and every
// two- and three-byte sequence of the right shape through two_byte_copy and
// three_byte_copy; throws std::runtime_error naming the first that disagrees.
void check_copy_layout(const CaseData &data, const CopyLayout &layout);

// The definition of BUILTIN_COPY_CLASSES, with a comment of its figures.
std::string render_copy_layout(const CopyLayout &layout);

} // namespace case_gen
