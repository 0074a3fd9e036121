#include "url/quick_host.h"

#include <atomic>
#include <cpuid.h>

namespace domainsuffix {
namespace quick {

extern const QuickKernels QUICK_BASELINE;
extern const QuickKernels QUICK_X86_64_V4;

namespace {

// AVX-512 BW and VL (with F), and a system that saves the opmask and upper
// vector registers (XCR0 bits 5 to 7, besides 1 and 2).
bool has_avx512_bw_vl() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c >> 27 & 1u) == 0 ||
        __get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0xE6u) != 0xE6u) {
        return false;
    }
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 16 & 1u) != 0 && (b >> 30 & 1u) != 0 && (b >> 31 & 1u) != 0;
}

const QuickKernels *const BUILT[BUILDS] = {&QUICK_BASELINE, &QUICK_X86_64_V4};

// Until the first choice, none; every thread that races chooses alike.
std::atomic<const QuickKernels *> chosen{nullptr};

} // namespace

const QuickKernels &quick_build(std::size_t index) noexcept
{
    return *BUILT[index < BUILDS ? index : 0];
}

bool quick_build_supported(std::size_t index) noexcept
{
    switch (index) {
    case 0:
        return true;
    case 1:
        return cpu_path_supported(CpuPath::x86_64_v3) && has_avx512_bw_vl();
    default:
        return false;
    }
}

// The AVX-512 build goes with the x86-64-v3 path where the CPU has it, so
// that lowering the path (for a test) lowers it too. Built for x86-64-v3
// alone, AVX2 or not, the reading measured slower than the baseline's.
const QuickKernels &quick_kernels(CpuPath path) noexcept
{
    if (path != CpuPath::x86_64_v3) {
        return QUICK_BASELINE;
    }
    const QuickKernels *kernels = chosen.load(std::memory_order_relaxed);
    if (kernels == nullptr) {
        kernels = quick_build_supported(1) ? &QUICK_X86_64_V4 : &QUICK_BASELINE;
        chosen.store(kernels, std::memory_order_relaxed);
    }
    return *kernels;
}

} // namespace quick

bool detail::quick_host_avx512() noexcept
{
    return &quick::quick_kernels(cpu_path()) == &quick::QUICK_X86_64_V4;
}

UrlHost find_host_quickly(std::string_view text) noexcept
{
    return quick::quick_kernels(cpu_path()).find_host_quickly(text);
}

} // namespace domainsuffix
