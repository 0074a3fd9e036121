// Which build of the hot loops this process runs: the x86-64 baseline, or a
// newer level when the CPU has it. Chosen once, on first use, from the CPU and
// DOMAINSUFFIX_CPU_PATH ("baseline", "x86-64-v2", "x86-64-v3"), which can only
// lower the choice: a level this CPU lacks is never run.
#pragma once

#include <atomic>

#include "lookup/short_scan.h"

namespace domainsuffix {

enum class CpuPath : unsigned char {
    baseline,
    x86_64_v2, // SSE4.2, POPCNT
    x86_64_v3, // AVX2, BMI1, BMI2, LZCNT
};

inline constexpr const char *CPU_PATH_VARIABLE = "DOMAINSUFFIX_CPU_PATH";

// "baseline", "x86-64-v2" or "x86-64-v3".
const char *cpu_path_name(CpuPath path) noexcept;

// Whether this CPU (and its operating system) can run the path.
bool cpu_path_supported(CpuPath path) noexcept;

// The path this process runs; the first call makes the choice.
CpuPath cpu_path() noexcept;

// The scanner of a path, supported or not: for tests that compare paths.
ShortScanner short_scanner(CpuPath path) noexcept;

namespace detail {
extern std::atomic<ShortScanner> chosen_short_scanner;
}

// The chosen scanner: one load and an indirect call. Until the choice is made
// the pointer holds a function that makes it and then scans.
inline ShortScan scan_short(const unsigned char *source, std::size_t size,
                            unsigned char *target) noexcept
{
    return detail::chosen_short_scanner.load(std::memory_order_relaxed)(source, size, target);
}

} // namespace domainsuffix
