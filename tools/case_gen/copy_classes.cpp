// The copy classes: which characters below U+10000 lower to themselves, and
// what each tells the Final_Sigma look-back.
#include "copy_classes.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "lookup/unicode_case.h"

namespace case_gen {
namespace {

using domainsuffix::CASE_IGNORABLE;
using domainsuffix::CASED;
using domainsuffix::COPY_CASED;
using domainsuffix::COPY_IGNORABLE;
using domainsuffix::COPY_NOT;
using domainsuffix::COPY_RANGES;
using domainsuffix::COPY_SHIFT;
using domainsuffix::COPY_SLOTS;
using domainsuffix::COPY_UNCASED;
using domainsuffix::MAX_COPY_BLOCKS;

// Derives a two-bit class for each code point below U+10000 from the case data and packs the
// classes into 64-bit words, storing equal words once behind a byte-sized number. copy_class_of
// decides every class; the copy bits are the same answer reduced to copy or no copy, grouped the
// way UTF-8 bytes address them. build_copy_layout packs, check_copy_layout reads the packed form
// back through the lookup functions, and render_copy_layout prints it as source. Rendering
// compares nothing with the data, so the check belongs between building and rendering.
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr std::size_t BLOCK_SIZE = std::size_t{1} << COPY_SHIFT;

// This fixes a block at 32 characters, so the shift by 2 * i reaches at most 62 and stays inside
// the word.
static_assert(BLOCK_SIZE * 2 == 64, "a block's classes fill one u64");

// Bit i: the code point `first + i` is a copy.
std::uint64_t copy_bits(const CaseData &data, char32_t first)
{
    std::uint64_t word = 0;
    for (char32_t i = 0; i < 64; ++i) {
        // The bool is widened before the shift; promoted to int it could not be shifted by up to
        // 63.
        word |= std::uint64_t{copy_class_of(data, first + i) != COPY_NOT} << i;
    }
    return word;
}

// What the copy bits must say of a sequence of this shape: a copy when it is
// the well-formed form of a copy (no overlong form; surrogates are no copy).
bool sequence_is_copy(const CaseData &data, unsigned lead, unsigned second, unsigned third,
                      bool three)
{
    if (!three) {
        // C3 A9 gives 3 << 6 | 0x29 = U+00E9. The overlong leads C0 and C1 decode below U+0080,
        // which copy_class_of already refuses, so this shape needs no lower bound.
        return copy_class_of(data, (lead & 0x1F) << 6 | (second & 0x3F)) != COPY_NOT;
    }
    const char32_t cp = (lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F);
    // E0 83 A9 also decodes to U+00E9, whose class may be a copy, so the lower bound is tested
    // here. Surrogates fall out in copy_class_of.
    return cp >= 0x800 && copy_class_of(data, cp) != COPY_NOT;
}

std::string rendered_words(const std::vector<std::uint64_t> &words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        char word[32];
        std::snprintf(word, sizeof word, "0x%016llxu,", static_cast<unsigned long long>(words[i]));
        out += i % 4 == 0 ? "        " : " ";
        out += word;
        // The second condition ends a last line of fewer than four words.
        if (i % 4 == 3 || i + 1 == words.size()) {
            out += '\n';
        }
    }
    return out;
}

std::string rendered_bytes(const std::vector<std::uint8_t> &bytes)
{
    constexpr std::size_t PER_LINE = 24;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % PER_LINE == 0 ? "        " : " ";
        // to_string takes the byte as an int and so writes its number, not a character.
        out += std::to_string(bytes[i]) + ",";
        if (i % PER_LINE == PER_LINE - 1 || i + 1 == bytes.size()) {
            out += '\n';
        }
    }
    return out;
}

// The number of `word` among the distinct words so far, appended when new;
// a u8 numbers them.
std::uint8_t number_word(std::map<std::uint64_t, std::size_t> &number_of,
                         std::vector<std::uint64_t> &words, std::uint64_t word, const char *what)
{
    // emplace leaves a known word's entry alone, so `at` holds its old number. A new word gets the
    // size before the append, which is its index: words[number_of[word]] == word holds throughout.
    const auto [at, added] = number_of.emplace(word, words.size());
    if (added) {
        words.push_back(word);
    }
    // Tested before the cast, so a number too large for a u8 throws instead of wrapping onto
    // another block.
    if (words.size() > MAX_COPY_BLOCKS) {
        throw std::runtime_error("more than " + std::to_string(MAX_COPY_BLOCKS) + " distinct " +
                                 what + ", which a u8 numbers");
    }
    return static_cast<std::uint8_t>(at->second);
}

} // namespace

unsigned copy_class_of(const CaseData &data, char32_t cp)
{
    // ASCII and the surrogates never reach the table's reader as characters;
    // the sigma's lowering depends on its context.
    if (cp < 0x80 || cp >= 0x10000 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == CAPITAL_SIGMA) {
        return COPY_NOT;
    }
    // Comparing whole strings also rules out a lowering to several characters, such as that of
    // U+0130.
    if (data.full_lowercase(cp) != std::u32string(1, cp)) {
        return COPY_NOT;
    }
    const std::uint8_t flags = data.flags.at(cp);
    // Tested first, so a character with both flags, such as U+02B0, is reported as ignorable and
    // not as cased.
    if ((flags & CASE_IGNORABLE) != 0) {
        return COPY_IGNORABLE;
    }
    return (flags & CASED) != 0 ? COPY_CASED : COPY_UNCASED;
}

CopyLayout build_copy_layout(const CaseData &data)
{
    CopyLayout layout;
    // The map and class_bits are seeded together: the all-COPY_NOT word has number 0 even if no
    // slot were to hold it.
    std::map<std::uint64_t, std::size_t> number_of{{0, 0}};
    layout.class_bits.push_back(0);
    for (std::size_t slot = 0; slot < COPY_SLOTS; ++slot) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
            // Slot 7 with i = 9 is 7 << 5 | 9 = U+00E9; its class goes to bits 18 and 19 of the
            // word.
            const auto cp = static_cast<char32_t>(slot << COPY_SHIFT | i);
            word |= std::uint64_t{copy_class_of(data, cp)} << 2 * i;
        }
        layout.block_of.push_back(
            number_word(number_of, layout.class_bits, word, "blocks of copy classes"));
    }
    for (char32_t lead = 0; lead < 32; ++lead) {
        // Indexed directly by the lead byte's low five bits, without block numbers: lead C3 is
        // word 3, for U+00C0 to U+00FF.
        layout.two_byte_copies.push_back(copy_bits(data, lead << 6));
    }
    // Numbered apart from the class words, since a range word has one bit for each character and
    // goes to its own array.
    std::map<std::uint64_t, std::size_t> range_number_of{{0, 0}};
    layout.range_bits.push_back(0);
    for (std::size_t range = 0; range < COPY_RANGES; ++range) {
        // Below U+0800 a three-byte range is overlong.
        const auto first = static_cast<char32_t>(range << 6);
        const std::uint64_t word = first < 0x800 ? 0 : copy_bits(data, first);
        layout.range_block_of.push_back(
            number_word(range_number_of, layout.range_bits, word, "ranges of copy bits"));
    }
    return layout;
}

void check_copy_layout(const CaseData &data, const CopyLayout &layout)
{
    // Large for the stack; the reader takes the generated unit's very type.
    auto classes = std::make_unique<domainsuffix::CopyClasses>();
    // The loops below index the layout unchecked, so its sizes are settled first.
    if (layout.block_of.size() != COPY_SLOTS || layout.class_bits.size() > MAX_COPY_BLOCKS ||
        layout.two_byte_copies.size() != 32 || layout.range_block_of.size() != COPY_RANGES ||
        layout.range_bits.size() > MAX_COPY_BLOCKS) {
        throw std::runtime_error("the copy classes have the wrong shape");
    }
    for (std::size_t lead = 0; lead < 32; ++lead) {
        classes->two_byte_copies[lead] = layout.two_byte_copies[lead];
    }
    for (std::size_t range = 0; range < COPY_RANGES; ++range) {
        classes->range_block_of[range] = layout.range_block_of[range];
    }
    for (std::size_t block = 0; block < MAX_COPY_BLOCKS; ++block) {
        // Blocks past the last are zero, as they are in the rendered definition, so the check
        // reads what the generated unit will hold.
        classes->range_bits[block] = block < layout.range_bits.size() ? layout.range_bits[block] : 0;
    }
    for (std::size_t slot = 0; slot < COPY_SLOTS; ++slot) {
        classes->block_of[slot] = layout.block_of[slot];
    }
    for (std::size_t block = 0; block < MAX_COPY_BLOCKS; ++block) {
        classes->class_bits[block] = block < layout.class_bits.size() ? layout.class_bits[block] : 0;
    }
    // Runs past U+FFFF and over the surrogates too, where the reader must answer COPY_NOT.
    for (std::size_t i = 0; i < CODE_POINT_COUNT; ++i) {
        const auto cp = static_cast<char32_t>(i);
        if (domainsuffix::copy_class(*classes, cp) != copy_class_of(data, cp)) {
            throw std::runtime_error("the copy classes disagree with the data at " +
                                     code_point_name(cp));
        }
    }
    // Every lead, continuation byte and second continuation of the two shapes.
    for (unsigned lead = 0xC0; lead <= 0xEF; ++lead) {
        const bool three = lead >= 0xE0;
        for (unsigned second = 0x80; second <= 0xBF; ++second) {
            // For a two-byte lead the third byte stays at 0x80, so each pair is tried once.
            for (unsigned third = 0x80; third <= (three ? 0xBFu : 0x80u); ++third) {
                // The first byte is lowest: E2 82 AC becomes 0xAC82E2.
                const std::uint32_t word = lead | second << 8 | third << 16;
                const bool read = three ? domainsuffix::three_byte_copy(*classes, word)
                                        : domainsuffix::two_byte_copy(*classes, word);
                if (read != sequence_is_copy(data, lead, second, third, three)) {
                    char bytes[32];
                    // The two-byte format leaves `third` unused, which printf permits.
                    std::snprintf(bytes, sizeof bytes, three ? "%02X %02X %02X" : "%02X %02X",
                                  lead, second, third);
                    throw std::runtime_error(std::string("the copy bits disagree with the data at "
                                                         "the bytes ") + bytes);
                }
            }
        }
    }
}

std::string render_copy_layout(const CopyLayout &layout)
{
    std::size_t counts[4] = {};
    for (std::size_t slot = 0; slot < layout.block_of.size(); ++slot) {
        // Counted through block_of, so a shared block counts once for each slot that uses it.
        const std::uint64_t word = layout.class_bits.at(layout.block_of[slot]);
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
            ++counts[word >> 2 * i & 3];
        }
    }
    std::string out = "// Copy classes below U+10000: " + std::to_string(counts[COPY_IGNORABLE]) +
                      " Case_Ignorable, " + std::to_string(counts[COPY_UNCASED]) +
                      " uncased and " + std::to_string(counts[COPY_CASED]) +
                      " cased\n// characters lower to themselves, the other " +
                      std::to_string(counts[COPY_NOT]) + " code points not; " +
                      std::to_string(layout.class_bits.size()) + " blocks of " +
                      std::to_string(BLOCK_SIZE) + " (capacity " +
                      std::to_string(MAX_COPY_BLOCKS) + ").\n";
    // The brace groups are matched to the members of CopyClasses by position. check_copy_layout
    // assigns by name, so it does not notice a changed order here.
    out += "const CopyClasses BUILTIN_COPY_CLASSES = {\n    {\n";
    out += rendered_bytes(layout.block_of);
    // The unused blocks are left to zero-initialisation: COPY_NOT, no copy.
    out += "    },\n    {\n" + rendered_words(layout.class_bits);
    out += "    },\n    // The copy bits by bytes: " + std::to_string(layout.range_bits.size()) +
           " distinct ranges of 64.\n    {\n" + rendered_words(layout.two_byte_copies);
    out += "    },\n    {\n" + rendered_bytes(layout.range_block_of);
    out += "    },\n    {\n" + rendered_words(layout.range_bits);
    out += "    },\n};\n";
    return out;
}

} // namespace case_gen
