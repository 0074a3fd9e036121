// The hot loops of preparation built for the x86-64 baseline (its flags: CMakeLists.txt).
// The loops have internal linkage, so this unit's copies serve this level alone.
#include "lookup/short_scan.h"
#include "lookup/short_scan_kernel.h"

namespace domainsuffix {

const PrepareKernels PREPARE_BASELINE{LEVEL_SHORT_SCANNER, &lower_run_text};

} // namespace domainsuffix
