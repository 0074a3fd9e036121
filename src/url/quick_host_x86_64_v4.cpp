// The quick reading built for the x86-64-v4 level (its flags: CMakeLists.txt):
// AVX-512 (BW, VL): the whole window in one masked load.
#include "url/quick_host_kernel.h"

namespace domainsuffix {

UrlHost detail::find_host_quickly_avx512(std::string_view text) noexcept
{
    return quick::find_host_quickly_text(text);
}

namespace quick {
extern const QuickKernels QUICK_X86_64_V4{&quick_host_text, &detail::find_host_quickly_avx512};
} // namespace quick

} // namespace domainsuffix
