// A broken-table report: what was wrong and where the reader noticed it.
// Readers return one instead of an answer; the Python boundary turns it into
// the internal-failure exception. Never thrown.
#pragma once

#include <source_location>

namespace domainsuffix {

struct Fault {
    const char *text = nullptr; // null: no fault
    std::source_location where{};

    explicit operator bool() const noexcept { return text != nullptr; }
};

constexpr Fault make_fault(const char *text,
                           std::source_location where = std::source_location::current()) noexcept
{
    return Fault{text, where};
}

} // namespace domainsuffix
