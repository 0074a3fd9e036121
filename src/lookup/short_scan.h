// The hot first step of preparation for short domains, compiled once per x86-64
// level and chosen once per process (cpu_path.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace domainsuffix {

// Texts of at most this many bytes have their dots held as one bit each.
inline constexpr std::size_t SHORT_TEXT = 64;

struct ShortScan {
    std::uint64_t dots = 0;  // bit i: byte i is a dot
    std::uint64_t high = 0;  // bit i: byte i is 0x80 or more
    std::uint32_t dot_count = 0;
    bool ascii = false;      // high == 0
};

// Lowers the ASCII capitals of source[0, size) into target and finds the
// dots, for 1 <= size <= SHORT_TEXT. Bytes of 0x80 or more are copied as
// they are; the caller lowers such a text anew. Reads no byte outside
// source[0, size). Target has room for SHORT_TEXT bytes, any of which may be
// written: those past the text hold nothing the caller may rely on. It may be
// source itself, when that has the room.
using ShortScanner = ShortScan (*)(const unsigned char *source, std::size_t size,
                                   unsigned char *target) noexcept;

// The leading ASCII run of a text of any length: lowered into target (same
// offsets), its dots counted and two dots in a row noticed on the way, so a
// long ASCII domain is read once.
struct AsciiRun {
    std::size_t length = 0; // bytes lowered, all below 0x80
    std::size_t dots = 0;
    bool adjacent_dots = false;
};

using RunLowerer = AsciiRun (*)(const unsigned char *source, std::size_t size,
                                unsigned char *target) noexcept;

// The two hot loops of preparation, as built for one x86-64 level.
struct PrepareKernels {
    ShortScanner scan_short;
    RunLowerer lower_run;
};

extern const PrepareKernels PREPARE_BASELINE;
extern const PrepareKernels PREPARE_X86_64_V2;
extern const PrepareKernels PREPARE_X86_64_V3;
extern const PrepareKernels PREPARE_X86_64_V4;

} // namespace domainsuffix
