// Every build of the short-text scanner and of the ASCII run that this CPU can
// run gives the same lowering, dots and verdicts as a byte-at-a-time reading,
// at every length and in place, touching no byte outside the text: the texts live in
// buffers of their exact size, which the sanitizer build watches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/cpu_path.h"

namespace {

using namespace domainsuffix;

ShortScan scan_bytewise(const std::vector<unsigned char> &text, std::vector<unsigned char> &lowered)
{
    ShortScan expected;
    expected.ascii = true;
    lowered.resize(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char byte = text[at];
        lowered[at] = byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
        if (byte == '.') {
            expected.dots |= std::uint64_t{1} << at;
            ++expected.dot_count;
        }
        expected.high |= std::uint64_t{byte >= 0x80} << at;
        expected.ascii = expected.ascii && byte < 0x80;
    }
    return expected;
}

// Bytes next to the edges of the capital range, dots, and high bytes that
// are negative as signed chars.
constexpr unsigned char ALPHABET[] = {'a', 'z', 'A', 'Z', '@', '[', '`', '{', '.', '-', '0',
                                      0x7F, 0x80, 0xBF, 0xC3, 0xFF, 0x00};

class ShortScanPaths : public testing::TestWithParam<CpuPath> {};

TEST_P(ShortScanPaths, AgreesWithBytewiseReading)
{
    const CpuPath path = GetParam();
    if (!cpu_path_supported(path)) {
        GTEST_SKIP() << "this CPU cannot run " << cpu_path_name(path);
    }
    const ShortScanner scan = short_scanner(path);
    std::mt19937 random(20261219);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 1);
    std::bernoulli_distribution rare_high(0.05);
    for (std::size_t size = 1; size <= SHORT_TEXT; ++size) {
        for (int round = 0; round < 200; ++round) {
            std::vector<unsigned char> text(size);
            for (auto &byte : text) {
                // Mostly ASCII, so that whole texts are ASCII often enough.
                do {
                    byte = ALPHABET[pick(random)];
                } while (byte >= 0x80 && !rare_high(random));
            }
            std::vector<unsigned char> expected_lowered;
            const ShortScan expected = scan_bytewise(text, expected_lowered);
            const std::string shown(text.begin(), text.end());

            std::vector<unsigned char> lowered(size);
            const ShortScan got = scan(text.data(), size, lowered.data());
            ASSERT_EQ(got.dots, expected.dots) << cpu_path_name(path) << " " << shown;
            ASSERT_EQ(got.dot_count, expected.dot_count) << shown;
            ASSERT_EQ(got.high, expected.high) << shown;
            ASSERT_EQ(got.ascii, expected.ascii) << shown;
            ASSERT_EQ(lowered, expected_lowered) << shown;

            const ShortScan in_place = scan(text.data(), size, text.data());
            ASSERT_EQ(in_place.dots, expected.dots) << shown;
            ASSERT_EQ(in_place.ascii, expected.ascii) << shown;
            ASSERT_EQ(text, expected_lowered) << shown;
        }
    }
}

// The leading ASCII run of a text of any length, read in blocks: its end at
// the first high byte wherever that falls against the blocks, its dots, and
// two dots in a row also where a block ends between them.
TEST_P(ShortScanPaths, AsciiRunAgreesWithBytewiseReading)
{
    const CpuPath path = GetParam();
    if (!cpu_path_supported(path)) {
        GTEST_SKIP() << "this CPU cannot run " << cpu_path_name(path);
    }
    const RunLowerer lower_run = prepare_kernels(path).lower_run;
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 1);
    for (std::size_t size = 1; size <= 300; ++size) {
        for (int round = 0; round < 60; ++round) {
            std::vector<unsigned char> text(size);
            for (auto &byte : text) {
                do {
                    byte = ALPHABET[pick(random)];
                } while (byte >= 0x80);
            }
            // Most texts get one high byte, at any place; some have none.
            if (round % 4 != 0) {
                text[std::uniform_int_distribution<std::size_t>(0, size - 1)(random)] = 0xC3;
            }
            std::size_t length = 0;
            std::size_t dots = 0;
            bool adjacent = false;
            while (length < size && text[length] < 0x80) {
                if (text[length] == '.') {
                    ++dots;
                    adjacent = adjacent || (length > 0 && text[length - 1] == '.');
                }
                ++length;
            }
            std::vector<unsigned char> expected_lowered(text);
            for (unsigned char &byte : expected_lowered) {
                byte = byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
            }
            const std::string shown(text.begin(), text.end());

            std::vector<unsigned char> lowered(size);
            const AsciiRun got = lower_run(text.data(), size, lowered.data());
            ASSERT_EQ(got.length, length) << cpu_path_name(path) << " " << shown;
            ASSERT_EQ(got.dots, dots) << cpu_path_name(path) << " " << shown;
            ASSERT_EQ(got.adjacent_dots, adjacent) << cpu_path_name(path) << " " << shown;
            ASSERT_TRUE(std::equal(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(length),
                                   expected_lowered.begin()))
                << shown;

            const AsciiRun in_place = lower_run(text.data(), size, text.data());
            ASSERT_EQ(in_place.length, length) << shown;
            ASSERT_TRUE(std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                                   expected_lowered.begin()))
                << shown;
        }
    }
}

// The marked scan: the short scan's lowering and dots, and every byte value's
// mark at every place and length, so that no block of the scan marks a byte
// the URL reader then takes for part of a host.
TEST_P(ShortScanPaths, MarksAgreeWithBytewiseReading)
{
    const CpuPath path = GetParam();
    if (!cpu_path_supported(path)) {
        GTEST_SKIP() << "this CPU cannot run " << cpu_path_name(path);
    }
    const auto marked = [](unsigned char byte) {
        return byte <= 0x20 || (byte >= '#' && byte <= '%') || byte == '/' ||
               (byte >= ':' && byte <= '@') || (byte >= '[' && byte <= '^') || byte == '|' ||
               byte == 0x7F;
    };
    const MarkedScanner scan = prepare_kernels(path).scan_marked;
    std::mt19937 random(20270103);
    for (std::size_t size = 1; size <= SHORT_TEXT; ++size) {
        for (unsigned value = 0; value < 256; ++value) {
            std::vector<unsigned char> text(size, 'q');
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
            text[at] = static_cast<unsigned char>(value);
            text[(at + size / 2) % size] = '.';
            std::vector<unsigned char> expected_lowered;
            const ShortScan expected = scan_bytewise(text, expected_lowered);
            std::uint64_t expected_marks = 0;
            for (std::size_t i = 0; i < size; ++i) {
                expected_marks |= std::uint64_t{marked(text[i])} << i;
            }
            std::vector<unsigned char> lowered(size);
            const MarkedScan got = scan(text.data(), size, lowered.data());
            ASSERT_EQ(got.marks, expected_marks) << cpu_path_name(path) << " " << size << " " << value;
            ASSERT_EQ(got.scan.dots, expected.dots) << size << " " << value;
            ASSERT_EQ(got.scan.dot_count, expected.dot_count) << size << " " << value;
            ASSERT_EQ(got.scan.high, expected.high) << size << " " << value;
            ASSERT_EQ(got.scan.ascii, expected.ascii) << size << " " << value;
            ASSERT_EQ(lowered, expected_lowered) << size << " " << value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ShortScanPaths,
                         testing::Values(CpuPath::baseline, CpuPath::x86_64_v2,
                                         CpuPath::x86_64_v3),
                         [](const testing::TestParamInfo<CpuPath> &info) {
                             std::string name = cpu_path_name(info.param);
                             for (char &c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

// The variable can only lower the choice, and a name it does not know changes nothing.
TEST(CpuPathChoice, FollowsTheVariableWithinWhatTheCpuRuns)
{
    const char *asked = std::getenv(CPU_PATH_VARIABLE);
    const CpuPath chosen = cpu_path();
    EXPECT_TRUE(cpu_path_supported(chosen));
    if (asked == nullptr) {
        EXPECT_TRUE(chosen == CpuPath::x86_64_v3 || !cpu_path_supported(CpuPath::x86_64_v3));
    } else if (cpu_path_supported(CpuPath::x86_64_v3)) {
        const std::string name = asked;
        EXPECT_EQ(cpu_path_name(chosen),
                  name == "baseline" || name == "x86-64-v2" ? name : std::string("x86-64-v3"));
    }
}

} // namespace
