#include "lookup/cpu_path.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace domainsuffix {
namespace {

constexpr CpuPath NEWEST = CpuPath::x86_64_v4;

// What the CPU and the operating system offer, read with cpuid itself: the
// compilers' own tests of the x86-64 levels differ between gcc and clang.
struct CpuFeatures {
    bool v2 = false;
    bool v3 = false;
    bool v4 = false;
};

bool has(unsigned reg, unsigned bit) noexcept
{
    return (reg >> bit & 1u) != 0;
}

CpuFeatures read_features() noexcept
{
    CpuFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return features;
    }
    const unsigned leaf1_ecx = c;
    unsigned ext_ecx = 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) != 0) {
        ext_ecx = c;
    }
    // x86-64-v2: CMPXCHG16B, LAHF-SAHF, POPCNT, SSE3, SSE4.1, SSE4.2, SSSE3.
    features.v2 = has(leaf1_ecx, 13) && has(ext_ecx, 0) && has(leaf1_ecx, 23) &&
                  has(leaf1_ecx, 0) && has(leaf1_ecx, 19) && has(leaf1_ecx, 20) &&
                  has(leaf1_ecx, 9);
    // x86-64-v3 adds AVX, AVX2, BMI1, BMI2, F16C, FMA, LZCNT, MOVBE, and the
    // system must save the vector registers (OSXSAVE, then XCR0 bits 1 and 2).
    if (!features.v2 || !has(leaf1_ecx, 27) || !has(leaf1_ecx, 28)) {
        return features;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u || __get_cpuid_max(0, nullptr) < 7) {
        return features;
    }
    __cpuid_count(7, 0, a, b, c, d);
    features.v3 = has(b, 5) && has(b, 3) && has(b, 8) && has(leaf1_ecx, 29) &&
                  has(leaf1_ecx, 12) && has(ext_ecx, 5) && has(leaf1_ecx, 22);
    // x86-64-v4 adds AVX512F, AVX512BW, AVX512CD, AVX512DQ and AVX512VL, and
    // the system must save the mask and upper vector registers (XCR0 bits 5 to 7).
    features.v4 = features.v3 && has(b, 16) && has(b, 30) && has(b, 28) && has(b, 17) &&
                  has(b, 31) && (xcr0_low & 0xE0u) == 0xE0u;
    return features;
}

CpuPath choose() noexcept
{
    CpuPath best = CpuPath::baseline;
    for (CpuPath path : {CpuPath::x86_64_v4, CpuPath::x86_64_v3, CpuPath::x86_64_v2}) {
        if (cpu_path_supported(path)) {
            best = path;
            break;
        }
    }
    const char *asked = std::getenv(CPU_PATH_VARIABLE);
    if (asked == nullptr) {
        return best;
    }
    for (auto level = static_cast<unsigned>(CpuPath::baseline);
         level <= static_cast<unsigned>(NEWEST); ++level) {
        const auto path = static_cast<CpuPath>(level);
        if (std::strcmp(asked, cpu_path_name(path)) == 0 && level <= static_cast<unsigned>(best)) {
            return path;
        }
    }
    return best;
}

// Every thread that races here chooses alike, so the last store wins nothing new.
ShortScan choose_then_scan(const unsigned char *source, std::size_t size,
                           unsigned char *target) noexcept
{
    return prepare_kernels(cpu_path()).scan_short(source, size, target);
}

AsciiRun choose_then_lower(const unsigned char *source, std::size_t size,
                           unsigned char *target) noexcept
{
    return prepare_kernels(cpu_path()).lower_run(source, size, target);
}

const PrepareKernels CHOOSING{&choose_then_scan, &choose_then_lower};

std::atomic<int> chosen_path{-1};

} // namespace

namespace detail {
std::atomic<const PrepareKernels *> chosen_kernels{&CHOOSING};
}

const char *cpu_path_name(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::x86_64_v2:
        return "x86-64-v2";
    case CpuPath::x86_64_v3:
        return "x86-64-v3";
    case CpuPath::x86_64_v4:
        return "x86-64-v4";
    case CpuPath::baseline:
        break;
    }
    return "baseline";
}

bool cpu_path_supported(CpuPath path) noexcept
{
    // Read anew each time: it is asked once per process, and a guarded static
    // would need the C++ runtime.
    const CpuFeatures features = read_features();
    switch (path) {
    case CpuPath::x86_64_v2:
        return features.v2;
    case CpuPath::x86_64_v3:
        return features.v3;
    case CpuPath::x86_64_v4:
        return features.v4;
    case CpuPath::baseline:
        break;
    }
    return true;
}

CpuPath cpu_path() noexcept
{
    int path = chosen_path.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(choose());
        chosen_path.store(path, std::memory_order_relaxed);
        detail::chosen_kernels.store(&prepare_kernels(static_cast<CpuPath>(path)),
                                     std::memory_order_relaxed);
    }
    return static_cast<CpuPath>(path);
}

const PrepareKernels &prepare_kernels(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::x86_64_v2:
        return PREPARE_X86_64_V2;
    case CpuPath::x86_64_v3:
        return PREPARE_X86_64_V3;
    case CpuPath::x86_64_v4:
        return PREPARE_X86_64_V4;
    case CpuPath::baseline:
        break;
    }
    return PREPARE_BASELINE;
}

} // namespace domainsuffix
