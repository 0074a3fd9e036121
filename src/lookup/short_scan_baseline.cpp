// The hot loops of preparation for the x86-64 baseline (its flags: CMakeLists.txt).
#include "lookup/short_scan.h"
#include "lookup/short_scan_kernel.h"

namespace domainsuffix {

ShortScan scan_short_baseline(const unsigned char *source, std::size_t size,
                               unsigned char *target) noexcept
{
    return scan_short_text(source, size, target);
}

namespace {

AsciiRun lower_run(const unsigned char *source, std::size_t size, unsigned char *target) noexcept
{
    return lower_run_text(source, size, target);
}

} // namespace

const PrepareKernels PREPARE_BASELINE{&scan_short_baseline, &lower_run};

} // namespace domainsuffix
