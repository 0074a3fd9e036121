// Every build of the short-text scanner and of the ASCII run that this CPU can
// run gives the same lowering, dots and verdicts as a byte-at-a-time reading,
// at every length and in place, reading no byte outside the text: the texts live in
// buffers of their exact size, which the sanitizer build watches. The scanner's
// target has SHORT_TEXT bytes of room, which it may write; the run's has the
// text's size.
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

            std::vector<unsigned char> lowered(SHORT_TEXT);
            const ShortScan got = scan(text.data(), size, lowered.data());
            ASSERT_EQ(got.dots, expected.dots) << cpu_path_name(path) << " " << shown;
            ASSERT_EQ(got.dot_count, expected.dot_count) << shown;
            ASSERT_EQ(got.high, expected.high) << shown;
            ASSERT_EQ(got.ascii, expected.ascii) << shown;
            lowered.resize(size);
            ASSERT_EQ(lowered, expected_lowered) << shown;

            std::vector<unsigned char> room(text);
            room.resize(SHORT_TEXT);
            const ShortScan in_place = scan(room.data(), size, room.data());
            ASSERT_EQ(in_place.dots, expected.dots) << shown;
            ASSERT_EQ(in_place.ascii, expected.ascii) << shown;
            room.resize(size);
            ASSERT_EQ(room, expected_lowered) << shown;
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

INSTANTIATE_TEST_SUITE_P(EveryPath, ShortScanPaths,
                         testing::Values(CpuPath::baseline, CpuPath::x86_64_v2,
                                         CpuPath::x86_64_v3, CpuPath::x86_64_v4),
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
    CpuPath newest = CpuPath::baseline;
    for (CpuPath path : {CpuPath::x86_64_v2, CpuPath::x86_64_v3, CpuPath::x86_64_v4}) {
        if (cpu_path_supported(path)) {
            newest = path;
        }
    }
    if (asked == nullptr) {
        EXPECT_EQ(chosen, newest);
        return;
    }
    // The path asked for when this CPU has it, else the newest it has.
    const std::string name = asked;
    CpuPath expected = newest;
    for (CpuPath path : {CpuPath::baseline, CpuPath::x86_64_v2, CpuPath::x86_64_v3,
                         CpuPath::x86_64_v4}) {
        if (name == cpu_path_name(path) && cpu_path_supported(path)) {
            expected = path;
        }
    }
    EXPECT_EQ(cpu_path_name(chosen), std::string(cpu_path_name(expected)));
}

} // namespace
