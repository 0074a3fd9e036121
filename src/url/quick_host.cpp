#include "url/quick_host.h"

namespace domainsuffix {
namespace quick {

extern const QuickKernels QUICK_BASELINE;
extern const QuickKernels QUICK_X86_64_V4;

namespace {

const QuickKernels *const BUILT[BUILDS] = {&QUICK_BASELINE, &QUICK_X86_64_V4};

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
        return cpu_path_supported(CpuPath::x86_64_v4);
    default:
        return false;
    }
}

// Built for x86-64-v3 alone, AVX2 or not, the reading measured slower than
// the baseline's: that path and the older ones run the baseline's.
const QuickKernels &quick_kernels(CpuPath path) noexcept
{
    return path == CpuPath::x86_64_v4 ? QUICK_X86_64_V4 : QUICK_BASELINE;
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
