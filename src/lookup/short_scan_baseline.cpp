// The short-text scanner for the baseline level (its flags: CMakeLists.txt).
#include "lookup/short_scan.h"
#include "lookup/short_scan_kernel.h"

namespace domainsuffix {

ShortScan scan_short_baseline(const unsigned char *source, std::size_t size,
                               unsigned char *target) noexcept
{
    return scan_short_text(source, size, target);
}

} // namespace domainsuffix
