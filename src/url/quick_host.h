// The usual URL's host read from masks of its first bytes with no branch on
// its form (url/quick_host_kernel.h), built once for each x86-64 level it
// gains on; the CPU path chooses which one runs.
#pragma once

#include <cstddef>
#include <string_view>

#include "lookup/cpu_path.h"
#include "url/hostname.h"

namespace domainsuffix::quick {

// read: the text is of the usual form, and its host is `host`, a name that
// is not empty, without escapes or any byte that needs a closer look. web:
// after a web scheme (its own rules for a name ending in a number).
// numeric: the host's last label starts with a digit, so that the host may
// end in a number; nearly no name's does.
struct QuickHost {
    std::string_view host;
    bool read = false;
    bool web = false;
    bool numeric = false;
};

// Whether this build has a quick reading at all (x86-64 has SSE2 at every
// level); without one every text is left to find_host.
#if defined(__x86_64__)
inline constexpr bool AVAILABLE = true;
#else
inline constexpr bool AVAILABLE = false;
#endif

// The quick reading built for one level: the masks alone, and find_host's
// answer with the usual forms read from them.
struct QuickKernels {
    QuickHost (*quick_host)(std::string_view text) noexcept;
    HostFinder find_host_quickly;
};

// The build a path runs: the AVX-512 one for x86-64-v4, else the baseline's.
const QuickKernels &quick_kernels(CpuPath path) noexcept;

// Every build, for tests that compare them: 0 the baseline (SSE2), 1
// AVX-512; and whether this CPU can run one.
inline constexpr std::size_t BUILDS = 2;
const QuickKernels &quick_build(std::size_t index) noexcept;
bool quick_build_supported(std::size_t index) noexcept;

// The build for the path this process runs.
inline QuickHost quick_host(std::string_view text) noexcept
{
    return quick_kernels(cpu_path()).quick_host(text);
}

} // namespace domainsuffix::quick
