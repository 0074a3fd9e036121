// The quick reading built for the x86-64 baseline (SSE2, sixteen bytes at a time).
#include "url/quick_host_kernel.h"

namespace domainsuffix::quick {

extern const QuickKernels QUICK_BASELINE{&quick_host_text, &find_host_quickly_text};

} // namespace domainsuffix::quick
