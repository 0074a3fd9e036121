// The list version whose figures the tests pin. Built with another list, the
// tests of those figures skip themselves; every structural check still runs.
#pragma once

#include <string_view>

namespace testing_support {

inline constexpr std::string_view PINNED_LIST_CHECKSUM =
    "1ae4c88429aa03f9502c12806125df7e5006d42541e060bf27f46426fbe1b569";

}  // namespace testing_support
