/*
 * Counts the CPUs in the calling thread's affinity mask, with 0 standing for a failed reading.
 */
#include "columns/cpu_count.h"

#include <sched.h>

namespace domainsuffix {

unsigned allowed_cpu_count() noexcept
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

} // namespace domainsuffix
