// substr without its bounds exception, which would bring in the C++ runtime.
#pragma once

#include <cstddef>
#include <string_view>

namespace domainsuffix {

// The part of `text` from `from` on, at most `count` bytes, empty past the end.
constexpr std::string_view part(std::string_view text, std::size_t from,
                                std::size_t count = std::string_view::npos) noexcept
{
    if (from > text.size()) {
        return {};
    }
    const std::size_t left = text.size() - from;
    return {text.data() + from, count < left ? count : left};
}

} // namespace domainsuffix
