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

// What the lowering needs of a character below U+10000 when it lowers to
// itself, which is nearly every one past ASCII: its bytes stay, and only the
// Final_Sigma look-back may change. Two bits per code point:
//   COPY_NOT         lowered through the case tables: it maps to other text,
//                    is the capital sigma, or is no character (a surrogate,
//                    ASCII); the reader also answers this for U+10000 on
//   COPY_IGNORABLE   Case_Ignorable (Cased or not): the look-back stays
//   COPY_UNCASED     neither: the look-back becomes false
//   COPY_CASED       Cased, not Case_Ignorable: the look-back becomes true
// so a class of 2 or more sets the look-back to its low bit.
inline constexpr unsigned COPY_NOT = 0;
inline constexpr unsigned COPY_IGNORABLE = 1;
inline constexpr unsigned COPY_UNCASED = 2;
inline constexpr unsigned COPY_CASED = 3;

// Fixed sizes, so that no index can leave the arrays: a block number is a u8
// and a code point below U+10000 shifted right by 5 is below 2048.
//   word  = class_bits[block_of[cp >> 5]]
//   class = word >> 2 * (cp & 31) & 3
inline constexpr unsigned COPY_SHIFT = 5;
inline constexpr std::size_t COPY_SLOTS = std::size_t{0x10000} >> COPY_SHIFT;
inline constexpr std::size_t MAX_COPY_BLOCKS = 256;

// Beside the classes, one bit per code point for "a copy" (any class but
// COPY_NOT), reached from the UTF-8 bytes without forming the code point, so
// that the short texts' loop tests a character in one or two loads and leaves
// the look-back to the rare character it must lower:
//   two bytes    two_byte_copies[lead & 31] >> (second & 63) & 1
//   three bytes  range_bits[range_block_of[(lead & 15) << 6 | (second & 63)]]
//                >> (third & 63) & 1
// A range is the 64 code points that share a lead and second byte; the
// three-byte ranges below U+0800 (overlong forms) hold no copies.
inline constexpr std::size_t COPY_RANGES = 1024;

struct CopyClasses {
    std::uint8_t block_of[COPY_SLOTS];
    std::uint64_t class_bits[MAX_COPY_BLOCKS];
    std::uint64_t two_byte_copies[32];
    std::uint8_t range_block_of[COPY_RANGES];
    std::uint64_t range_bits[MAX_COPY_BLOCKS];
};

// The generated classes (in case_gen's unit); an object, not a function, so
// that the per-character read is two loads.
extern const CopyClasses BUILTIN_COPY_CLASSES;

constexpr unsigned copy_class(const CopyClasses &classes, char32_t cp) noexcept
{
    if (cp >= 0x10000) {
        return COPY_NOT;
    }
    const std::uint64_t word = classes.class_bits[classes.block_of[cp >> COPY_SHIFT]];
    return static_cast<unsigned>(word >> 2 * (cp & 31)) & 3;
}

// `word` holds a sequence's bytes, the first lowest: 110xxxxx 10xxxxxx for
// two_byte_copy, 1110xxxx 10xxxxxx 10xxxxxx for three_byte_copy (higher bytes
// are ignored).
constexpr bool two_byte_copy(const CopyClasses &classes, std::uint32_t word) noexcept
{
    return (classes.two_byte_copies[word & 31] >> (word >> 8 & 63) & 1) != 0;
}

constexpr bool three_byte_copy(const CopyClasses &classes, std::uint32_t word) noexcept
{
    const std::size_t range = (word & 15) << 6 | (word >> 8 & 63);
    return (classes.range_bits[classes.range_block_of[range]] >> (word >> 16 & 63) & 1) != 0;
}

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
