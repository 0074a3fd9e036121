// The hot loops of preparation for the x86-64-v3 level (its flags: CMakeLists.txt).
#include "lookup/short_scan.h"
#include "lookup/short_scan_kernel.h"

namespace domainsuffix {

ShortScan scan_short_x86_64_v3(const unsigned char *source, std::size_t size,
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

const PrepareKernels PREPARE_X86_64_V3{&scan_short_x86_64_v3, &lower_run};

} // namespace domainsuffix
