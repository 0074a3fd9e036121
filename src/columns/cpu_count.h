// The CPUs this process may run on: read in one place for the worker pool's
// bound, domainsuffix.arrow's default threads and the command line's default
// --threads, each of which says what a failed reading means to it.
#pragma once

namespace domainsuffix {

// The CPUs of the process's affinity mask; 0 when the mask cannot be read.
unsigned allowed_cpu_count() noexcept;

} // namespace domainsuffix
