#include "lookup/cpu_path.h"

#include <cstdlib>
#include <cstring>

namespace domainsuffix {
namespace {

constexpr CpuPath NEWEST = CpuPath::x86_64_v3;

CpuPath choose() noexcept
{
    CpuPath best = CpuPath::baseline;
    for (CpuPath path : {CpuPath::x86_64_v3, CpuPath::x86_64_v2}) {
        if (cpu_path_supported(path)) {
            best = path;
            break;
        }
    }
    const char *asked = std::getenv(CPU_PATH_VARIABLE);
    if (asked == nullptr) {
        return best;
    }
    for (auto level = static_cast<unsigned>(CpuPath::baseline);
         level <= static_cast<unsigned>(NEWEST); ++level) {
        const auto path = static_cast<CpuPath>(level);
        if (std::strcmp(asked, cpu_path_name(path)) == 0 && level <= static_cast<unsigned>(best)) {
            return path;
        }
    }
    return best;
}

// Every thread that races here chooses alike, so the last store wins nothing new.
ShortScan choose_then_scan(const unsigned char *source, std::size_t size,
                           unsigned char *target) noexcept
{
    const ShortScanner scanner = short_scanner(cpu_path());
    return scanner(source, size, target);
}

std::atomic<int> chosen_path{-1};

} // namespace

namespace detail {
std::atomic<ShortScanner> chosen_short_scanner{&choose_then_scan};
}

const char *cpu_path_name(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::x86_64_v2:
        return "x86-64-v2";
    case CpuPath::x86_64_v3:
        return "x86-64-v3";
    case CpuPath::baseline:
        break;
    }
    return "baseline";
}

bool cpu_path_supported(CpuPath path) noexcept
{
    // libgcc fills its CPU model on start-up; a caller that runs before that
    // (another module's constructor) needs it filled now.
    __builtin_cpu_init();
    switch (path) {
    case CpuPath::x86_64_v2:
        return __builtin_cpu_supports("x86-64-v2");
    case CpuPath::x86_64_v3:
        return __builtin_cpu_supports("x86-64-v3");
    case CpuPath::baseline:
        break;
    }
    return true;
}

CpuPath cpu_path() noexcept
{
    int path = chosen_path.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(choose());
        chosen_path.store(path, std::memory_order_relaxed);
        detail::chosen_short_scanner.store(short_scanner(static_cast<CpuPath>(path)),
                                           std::memory_order_relaxed);
    }
    return static_cast<CpuPath>(path);
}

ShortScanner short_scanner(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::x86_64_v2:
        return &scan_short_x86_64_v2;
    case CpuPath::x86_64_v3:
        return &scan_short_x86_64_v3;
    case CpuPath::baseline:
        break;
    }
    return &scan_short_baseline;
}

} // namespace domainsuffix
