// case_gen: the Unicode case tables of the lowering, from three UCD files.
//
//   case_gen --output OUT.cpp [--python-info OUT.py]
//            UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt
//
// Writes OUT.cpp (through a temporary file and a rename), with --python-info
// also OUT.py, a Python module that names the Unicode version of the tables,
// and one summary line on standard output. On bad input: one line "FILE:LINE: what is wrong" on
// standard error, exit status 1, nothing written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lookup/unicode_case.h"
#include "builder/digits.h"
#include "copy_classes.h"
#include "builder/sha256.h"
#include "ucd.h"

namespace case_gen {
namespace {

using table_gen::sha256_hex;
using table_gen::with_commas;
using domainsuffix::CaseRecord;
using domainsuffix::CaseTables;
using domainsuffix::MAX_CASE_BLOCKS;
using domainsuffix::MAX_CASE_RECORDS;
using domainsuffix::MAX_SPECIAL_BYTES;
using domainsuffix::MAX_SPECIAL_LENGTH;
using domainsuffix::UNICODE_VERSION;

// Failures of the generator itself, not of its input.
class GeneratorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any code point below 0x110000, surrogates included, so that the check over
// every code point can compare encodings.
std::string encode_utf8(const std::u32string &text)
{
    std::string bytes;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            bytes += static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes += static_cast<char>(0xC0 | (cp >> 6));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes += static_cast<char>(0xE0 | (cp >> 12));
            bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (cp >> 18));
            bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return bytes;
}

// One record per distinct (delta, flags, special mapping); records[0] is the
// record of every code point that has nothing.
struct CaseRecords {
    std::vector<CaseRecord> records{domainsuffix::NO_CASE};
    std::vector<std::size_t> record_of = std::vector<std::size_t>(CODE_POINT_COUNT);
    std::string special_lowercase;
    std::size_t mapping_count = 0;
    std::size_t special_count = 0;
};

CaseRecords build_records(const CaseData &data)
{
    CaseRecords built;
    using Key = std::tuple<std::int32_t, std::uint8_t, std::uint8_t, std::uint16_t>;
    std::map<Key, std::size_t> index_of{{Key{0, 0, 0, 0}, 0}};
    std::map<std::string, std::size_t> special_start_of;
    for (std::size_t cp = 0; cp < CODE_POINT_COUNT; ++cp) {
        const std::u32string lowered = data.full_lowercase(static_cast<char32_t>(cp));
        CaseRecord record{0, data.flags[cp], 0, 0};
        if (lowered != std::u32string(1, static_cast<char32_t>(cp))) {
            ++built.mapping_count;
        }
        if (lowered.size() == 1) {
            record.lower_delta =
                static_cast<std::int32_t>(std::int64_t{lowered[0]} - std::int64_t(cp));
        } else {
            ++built.special_count;
            const std::string bytes = encode_utf8(lowered);
            if (bytes.size() > MAX_SPECIAL_LENGTH) {
                throw GeneratorError("the lowering of " +
                                     code_point_name(static_cast<char32_t>(cp)) + " has " +
                                     std::to_string(bytes.size()) + " bytes, more than " +
                                     std::to_string(MAX_SPECIAL_LENGTH));
            }
            auto [at, added] = special_start_of.emplace(bytes, built.special_lowercase.size());
            if (added) {
                built.special_lowercase += bytes;
            }
            if (built.special_lowercase.size() > MAX_SPECIAL_BYTES) {
                throw GeneratorError("more than " + with_commas(MAX_SPECIAL_BYTES) +
                                     " bytes of multi-character lowerings");
            }
            record.special_length = static_cast<std::uint8_t>(bytes.size());
            record.special_start = static_cast<std::uint16_t>(at->second);
        }
        const Key key{record.lower_delta, record.flags, record.special_length,
                      record.special_start};
        auto [found, added] = index_of.emplace(key, built.records.size());
        if (added) {
            built.records.push_back(record);
        }
        built.record_of[cp] = found->second;
    }
    if (built.records.size() > MAX_CASE_RECORDS) {
        throw GeneratorError(std::to_string(built.records.size()) +
                             " distinct case records, more than the " +
                             std::to_string(MAX_CASE_RECORDS) + " a u8 record_index addresses");
    }
    return built;
}

struct Layout {
    unsigned shift = 0;
    std::size_t block_count = 0;
    std::vector<std::uint8_t> block_index;
    std::vector<std::uint8_t> record_index;
};

// Two stages keep a character's lookup at two dependent loads. For 17.0 the
// best shift gives under 30 KB; a third stage would save some 20 KB more
// (measured: about 8 KB in all) for a third load per character.
//
// The two-stage layout for one shift; block_count tells whether it fits the
// u8 block_index (the arrays are left empty when it does not).
Layout build_layout(const CaseRecords &built, unsigned shift)
{
    Layout layout;
    layout.shift = shift;
    const std::size_t block_size = std::size_t{1} << shift;
    std::size_t last = 0; // highest code point with a record of its own
    for (std::size_t cp = 0; cp < CODE_POINT_COUNT; ++cp) {
        if (built.record_of[cp] != 0) {
            last = cp;
        }
    }
    const std::size_t slots = (last >> shift) + 1;
    std::map<std::vector<std::uint8_t>, std::size_t> block_of;
    std::vector<std::size_t> blocks;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        std::vector<std::uint8_t> block(block_size);
        for (std::size_t i = 0; i < block_size; ++i) {
            const std::size_t cp = (slot << shift) | i;
            block[i] = cp < CODE_POINT_COUNT ? static_cast<std::uint8_t>(built.record_of[cp]) : 0;
        }
        auto [at, added] = block_of.emplace(block, block_of.size());
        if (added) {
            layout.record_index.insert(layout.record_index.end(), block.begin(), block.end());
        }
        blocks.push_back(at->second);
    }
    layout.block_count = block_of.size();
    if (layout.block_count > MAX_CASE_BLOCKS) {
        layout.record_index.clear();
        return layout;
    }
    for (std::size_t block : blocks) {
        layout.block_index.push_back(static_cast<std::uint8_t>(block));
    }
    return layout;
}

std::size_t total_bytes(const CaseRecords &built, const Layout &layout)
{
    return layout.block_index.size() + layout.record_index.size() +
           built.records.size() * sizeof(CaseRecord) + built.special_lowercase.size();
}

CaseTables view_of(const CaseRecords &built, const Layout &layout)
{
    return {layout.shift, layout.block_index, layout.record_index, built.records,
            built.special_lowercase};
}

// Every code point read back through the reader the lowering uses.
void check_tables(const CaseData &data, const CaseRecords &built, const Layout &layout)
{
    const CaseTables tables = view_of(built, layout);
    for (std::size_t i = 0; i < CODE_POINT_COUNT; ++i) {
        const auto cp = static_cast<char32_t>(i);
        const CaseRecord record = domainsuffix::find_case_record(tables, cp);
        const std::string_view special = domainsuffix::special_lowering(tables, record);
        const std::string lowered =
            special.empty()
                ? encode_utf8(std::u32string(1, domainsuffix::simple_lowering(cp, record)))
                : std::string(special);
        if (record.flags != data.flags[i] || lowered != encode_utf8(data.full_lowercase(cp))) {
            throw GeneratorError("the compressed tables disagree with the data at " +
                                 code_point_name(cp));
        }
    }
}

template <typename Number> void append_numbers(std::string &out, const std::vector<Number> &numbers)
{
    constexpr std::size_t PER_LINE = 24;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        out += i % PER_LINE == 0 ? "    " : " ";
        out += std::to_string(numbers[i]);
        out += ',';
        if (i % PER_LINE == PER_LINE - 1 || i + 1 == numbers.size()) {
            out += '\n';
        }
    }
}

struct Provenance {
    std::string name;
    std::string sha256;
};

std::string base_name(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string render_unit(const std::vector<Provenance> &inputs, const CaseRecords &built,
                        const Layout &layout, const std::string &sizes_by_shift,
                        const CopyLayout &copy_layout)
{
    std::string out;
    out += "// Generated by case_gen from the Unicode " + std::string(UNICODE_VERSION) +
           " character database; do not edit.\n";
    for (const auto &input : inputs) {
        char line[160];
        std::snprintf(line, sizeof line, "//   %-26s sha256 %s\n", input.name.c_str(),
                      input.sha256.c_str());
        out += line;
    }
    out += "// " + std::to_string(built.mapping_count) + " lowercase mappings, " +
           std::to_string(built.special_count) +
           " of them longer than one character; 2 stages (shift " + std::to_string(layout.shift) +
           ").\n";
    out += "// block_index " + with_commas(layout.block_index.size()) + " bytes (" +
           std::to_string(layout.block_count) + " blocks, capacity " +
           std::to_string(MAX_CASE_BLOCKS) + "), record_index " +
           with_commas(layout.record_index.size()) + " bytes,\n";
    out += "// records " + std::to_string(built.records.size()) + " (capacity " +
           std::to_string(MAX_CASE_RECORDS) + ", " +
           with_commas(built.records.size() * sizeof(CaseRecord)) + " bytes), special_lowercase " +
           std::to_string(built.special_lowercase.size()) + " bytes (capacity " +
           with_commas(MAX_SPECIAL_BYTES) + "); total " + with_commas(total_bytes(built, layout)) +
           " bytes.\n";
    out += "// Total bytes by shift: " + sizes_by_shift + ".\n";
    out += "#include \"lookup/unicode_case.h\"\n\n"
           "namespace domainsuffix {\n"
           "namespace {\n\n";
    out += "constexpr std::uint8_t CASE_BLOCK_INDEX[] = {\n";
    append_numbers(out, layout.block_index);
    out += "};\n\nconstexpr std::uint8_t CASE_RECORD_INDEX[] = {\n";
    append_numbers(out, layout.record_index);
    out += "};\n\n// {lower_delta, flags, special_length, special_start}\n"
           "constexpr CaseRecord CASE_RECORDS[] = {\n";
    for (const CaseRecord &record : built.records) {
        out += "    {" + std::to_string(record.lower_delta) + ", " + std::to_string(record.flags) +
               ", " + std::to_string(record.special_length) + ", " +
               std::to_string(record.special_start) + "},\n";
    }
    out += "};\n\nconstexpr char SPECIAL_LOWERCASE[] = \"";
    for (unsigned char byte : built.special_lowercase) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        out += escape;
    }
    out += "\";\n\n}  // namespace\n\n"
           "CaseTables builtin_case_tables() noexcept\n"
           "{\n"
           "    return {" +
           std::to_string(layout.shift) +
           ", CASE_BLOCK_INDEX, CASE_RECORD_INDEX, CASE_RECORDS,\n"
           "            {SPECIAL_LOWERCASE, sizeof SPECIAL_LOWERCASE - 1}};\n"
           "}\n\n" +
           render_copy_layout(copy_layout) + "\n}  // namespace domainsuffix\n";
    return out;
}

// The module names the version the inputs were checked against, so that the
// package reports the data its tables were made from.
std::string render_python_info(const std::vector<Provenance> &inputs)
{
    std::string out = "# generated by case_gen from the Unicode " + std::string(UNICODE_VERSION) +
                      " character database (";
    for (const auto &input : inputs) {
        out += &input == &inputs.front() ? "" : ", ";
        for (char c : input.name) {
            out += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        out += " sha256 " + input.sha256;
    }
    out += "); do not edit.\n";
    out += "UNICODE_VERSION = \"" + std::string(UNICODE_VERSION) + "\"\n";
    return out;
}

void write_atomically(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".tmp";
    std::FILE *out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        throw GeneratorError("cannot create " + temporary + ": " + std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw GeneratorError("cannot write " + path + ": " + std::strerror(error));
    }
}

int run(int argc, char **argv)
{
    const bool with_python_info = argc == 8 && std::strcmp(argv[3], "--python-info") == 0;
    if ((argc != 6 && !with_python_info) || std::strcmp(argv[1], "--output") != 0) {
        std::fputs("usage: case_gen --output OUT.cpp [--python-info OUT.py] UnicodeData.txt "
                   "SpecialCasing.txt DerivedCoreProperties.txt\n",
                   stderr);
        return 2;
    }
    const std::string output = argv[2];
    const std::string python_info = with_python_info ? argv[4] : "";
    const int first_input = with_python_info ? 5 : 3;
    const SourceFile unicode_data = read_source(argv[first_input]);
    const SourceFile special_casing = read_source(argv[first_input + 1]);
    const SourceFile derived_core_properties = read_source(argv[first_input + 2]);

    CaseData data;
    read_unicode_data(unicode_data, data);
    read_special_casing(special_casing, data);
    read_derived_core_properties(derived_core_properties, data);
    check_lowering_assumptions(data, unicode_data, derived_core_properties);

    const CaseRecords built = build_records(data);
    Layout best;
    std::string sizes_by_shift;
    for (unsigned shift = 4; shift <= 12; ++shift) {
        Layout layout = build_layout(built, shift);
        sizes_by_shift += sizes_by_shift.empty() ? "" : ", ";
        sizes_by_shift += std::to_string(shift) + ": ";
        if (layout.block_count > MAX_CASE_BLOCKS) {
            sizes_by_shift += std::to_string(layout.block_count) + " blocks";
            continue;
        }
        sizes_by_shift += with_commas(total_bytes(built, layout));
        if (best.block_index.empty() || total_bytes(built, layout) < total_bytes(built, best)) {
            best = std::move(layout);
        }
    }
    if (best.block_index.empty()) {
        throw GeneratorError("no shift from 4 to 12 gives at most " +
                             std::to_string(MAX_CASE_BLOCKS) + " blocks");
    }
    check_tables(data, built, best);
    const CopyLayout copy_layout = build_copy_layout(data);
    check_copy_layout(data, copy_layout);

    const std::vector<Provenance> inputs = {
        {base_name(unicode_data.path), sha256_hex(unicode_data.bytes)},
        {base_name(special_casing.path), sha256_hex(special_casing.bytes)},
        {base_name(derived_core_properties.path), sha256_hex(derived_core_properties.bytes)},
    };
    write_atomically(output, render_unit(inputs, built, best, sizes_by_shift, copy_layout));
    if (with_python_info) {
        write_atomically(python_info, render_python_info(inputs));
    }
    std::printf("case_gen: Unicode %s, %zu lowercase mappings, 2 stages (shift %u), %s bytes\n",
                std::string(UNICODE_VERSION).c_str(), built.mapping_count, best.shift,
                with_commas(total_bytes(built, best)).c_str());
    return 0;
}

} // namespace
} // namespace case_gen

int main(int argc, char **argv)
{
    try {
        return case_gen::run(argc, argv);
    } catch (const case_gen::InputError &error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "case_gen: %s\n", error.what());
    }
    return 1;
}
