// Unicode case data for the lowering: the lowercase mapping, Cased and
// Case_Ignorable of every code point, in a two-stage table.
//
// The layout below is the single source for both the generator
// (tools/case_gen), which emits arrays of these records, and the reader.
// The generator checks every code point through find_case_record before it
// writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace domainsuffix {

// The UCD version the generator accepts; the lowering depends on nothing else.
inline constexpr std::string_view UNICODE_VERSION = "17.0.0";

//  CaseRecord, 8 bytes
//  +---------------------+-------+----------------+-----------------+
//  | lower_delta   (i32) | flags | special_length | special_start   |
//  |                     | (u8)  |     (u8)       |     (u16)       |
//  +---------------------+-------+----------------+-----------------+
//  0                     4       5                6                 8
//
// special_length 0: the character lowers to one code point, cp + lower_delta.
// Otherwise it lowers to the UTF-8 bytes
// special_lowercase[special_start, special_start + special_length).
struct CaseRecord {
    std::int32_t lower_delta;
    std::uint8_t flags;
    std::uint8_t special_length;
    std::uint16_t special_start;
};

static_assert(sizeof(CaseRecord) == 8 && alignof(CaseRecord) == 4);

// Bits of CaseRecord::flags.
//   7 .. 2   1               0
//   0        CASE_IGNORABLE  CASED
inline constexpr std::uint8_t CASED = 1;
inline constexpr std::uint8_t CASE_IGNORABLE = 2;

// Field limits of the layout above.
inline constexpr std::size_t MAX_CASE_RECORDS = 256; // record_index entries are u8
inline constexpr std::size_t MAX_CASE_BLOCKS = 256;  // block_index entries are u8
inline constexpr std::size_t MAX_SPECIAL_BYTES = 65535;
inline constexpr std::size_t MAX_SPECIAL_LENGTH = 255;

inline constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

// A view of the generated arrays:
//   block  = block_index[cp >> block_shift]
//   record = records[record_index[(block << block_shift) | (cp & block_mask)]]
// block_index stops after the last block that holds anything; code points past
// it, like anything the arrays cannot answer, get records[0]'s meaning: no
// mapping, neither Cased nor Case_Ignorable.
struct CaseTables {
    unsigned block_shift;
    std::span<const std::uint8_t> block_index;
    std::span<const std::uint8_t> record_index;
    std::span<const CaseRecord> records;
    std::string_view special_lowercase;
};

// The generated tables (the unit written by case_gen).
CaseTables builtin_case_tables() noexcept;

inline constexpr CaseRecord NO_CASE{0, 0, 0, 0};

constexpr bool is_scalar_value(char32_t cp) noexcept
{
    return cp <= MAX_CODE_POINT && (cp < 0xD800 || cp > 0xDFFF);
}

constexpr CaseRecord find_case_record(const CaseTables &tables, char32_t cp) noexcept
{
    if (tables.block_shift >= 21) {
        return NO_CASE;
    }
    const std::size_t block_slot = cp >> tables.block_shift;
    if (block_slot >= tables.block_index.size()) {
        return NO_CASE;
    }
    const std::size_t mask = (std::size_t{1} << tables.block_shift) - 1;
    const std::size_t record_slot =
        (std::size_t{tables.block_index[block_slot]} << tables.block_shift) | (cp & mask);
    if (record_slot >= tables.record_index.size()) {
        return NO_CASE;
    }
    const std::size_t record = tables.record_index[record_slot];
    if (record >= tables.records.size()) {
        return NO_CASE;
    }
    return tables.records[record];
}

// The multi-character lowering of a record, empty when it has none (or when
// its bytes lie outside special_lowercase).
constexpr std::string_view special_lowering(const CaseTables &tables,
                                            const CaseRecord &record) noexcept
{
    const std::size_t start = record.special_start;
    const std::size_t length = record.special_length;
    if (length == 0 || start > tables.special_lowercase.size() ||
        length > tables.special_lowercase.size() - start) {
        return {};
    }
    // Checked above; substr would check again and could throw.
    return {tables.special_lowercase.data() + start, length};
}

// CASED and CASE_IGNORABLE of an ASCII character without the tables: the
// letters are Cased; the apostrophe, full stop, colon, circumflex accent and
// grave accent are Case_Ignorable (the tables agree; the tests compare).
constexpr std::uint8_t ascii_case_flags(unsigned char byte) noexcept
{
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
        return CASED;
    }
    const bool ignorable = byte == '\'' || byte == '.' || byte == ':' || byte == '^' || byte == '`';
    return ignorable ? CASE_IGNORABLE : 0;
}

// The single-code-point lowering of a record; cp itself when the delta would
// leave the scalar values.
constexpr char32_t simple_lowering(char32_t cp, const CaseRecord &record) noexcept
{
    const std::int64_t lowered = std::int64_t{cp} + record.lower_delta;
    if (lowered < 0 || lowered > MAX_CODE_POINT ||
        !is_scalar_value(static_cast<char32_t>(lowered))) {
        return cp;
    }
    return static_cast<char32_t>(lowered);
}

} // namespace domainsuffix
