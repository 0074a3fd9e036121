// Which build of the hot loops this process runs: the x86-64 baseline, or a
// newer level when the CPU has it. Chosen once, on first use, from the CPU and
// DOMAINSUFFIX_CPU_PATH ("baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4"), which can only
// lower the choice: a level this CPU lacks is never run.
#pragma once

#include <atomic>

#include "lookup/short_scan.h"

namespace domainsuffix {

enum class CpuPath : unsigned char {
    baseline,
    x86_64_v2, // SSE4.2, POPCNT
    x86_64_v3, // AVX2, BMI1, BMI2, LZCNT
    x86_64_v4, // AVX-512 F, BW, CD, DQ, VL
};

inline constexpr const char *CPU_PATH_VARIABLE = "DOMAINSUFFIX_CPU_PATH";

// "baseline", "x86-64-v2", "x86-64-v3" or "x86-64-v4".
const char *cpu_path_name(CpuPath path) noexcept;

// Whether this CPU (and its operating system) can run the path.
bool cpu_path_supported(CpuPath path) noexcept;

// The path this process runs; the first call makes the choice.
CpuPath cpu_path() noexcept;

// The loops of a path, supported or not: for tests that compare paths.
const PrepareKernels &prepare_kernels(CpuPath path) noexcept;

inline ShortScanner short_scanner(CpuPath path) noexcept
{
    return prepare_kernels(path).scan_short;
}

namespace detail {
// Until the choice is made, loops that make it and then run.
extern std::atomic<const PrepareKernels *> chosen_kernels;
}

// The chosen loops: two loads and an indirect call.
inline ShortScan scan_short(const unsigned char *source, std::size_t size,
                            unsigned char *target) noexcept
{
    return detail::chosen_kernels.load(std::memory_order_relaxed)->scan_short(source, size, target);
}

inline AsciiRun lower_ascii_run(const unsigned char *source, std::size_t size,
                                unsigned char *target) noexcept
{
    return detail::chosen_kernels.load(std::memory_order_relaxed)->lower_run(source, size, target);
}

} // namespace domainsuffix
