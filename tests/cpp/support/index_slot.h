// Where an index holds an edge, for tests that spoil that slot.
#pragma once

#include <cstddef>
#include <span>

#include <gtest/gtest.h>

#include "table/suffix_table.h"

namespace domainsuffix::testing {

// The slot that holds `edge`; a failure of the test, and slot 0, when none does.
inline std::size_t slot_holding(std::span<const ChildSlot> slots, ChildSlot edge)
{
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] == edge) {
            return slot;
        }
    }
    ADD_FAILURE() << "edge " << edge << " is not in the index";
    return 0;
}

} // namespace domainsuffix::testing
