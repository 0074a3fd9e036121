// The quick reading built for the x86-64 baseline (SSE2, sixteen bytes at a time).
#include "url/quick_host_kernel.h"

namespace domainsuffix {

UrlHost detail::find_host_quickly_baseline(std::string_view text) noexcept
{
    return quick::find_host_quickly_text(text);
}

namespace quick {
extern const QuickKernels QUICK_BASELINE{&quick_host_text, &detail::find_host_quickly_baseline};
} // namespace quick

} // namespace domainsuffix
