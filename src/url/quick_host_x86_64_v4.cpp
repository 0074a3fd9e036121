// The quick reading built for the x86-64-v4 level (its flags: CMakeLists.txt):
// AVX-512 (BW, VL): the whole window in one masked load.
#include "url/quick_host_kernel.h"

namespace domainsuffix::quick {

extern const QuickKernels QUICK_X86_64_V4{&quick_host_text, &find_host_quickly_text};

} // namespace domainsuffix::quick
