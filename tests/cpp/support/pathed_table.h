// A hand-made table with the walk's path arrays.
//
// Like TinyTable's, each array lives in a heap block of exactly its length,
// so AddressSanitizer reports a slot or record read past the end. Tests break
// the arrays by editing them before taking view().
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "support/tiny_table.h"
#include "table/suffix_table.h"

namespace domainsuffix::testing {

class PathedTable {
public:
    PathedTable(TinyTable tiny, const std::vector<ChildSlot> &slots,
                const std::vector<PathEdge> &records)
        : tiny_(std::move(tiny)), slots_(new ChildSlot[slots.size()]),
          records_(new PathEdge[records.size()]), slot_count_(slots.size()),
          record_count_(records.size())
    {
        std::copy(slots.begin(), slots.end(), slots_.get());
        std::copy(records.begin(), records.end(), records_.get());
    }

    SuffixTable view() const
    {
        SuffixTable table = tiny_.view();
        table.path_index = {slots_.get(), slot_count_};
        table.path_edges = {records_.get(), record_count_};
        return table;
    }

    TinyTable &tiny() { return tiny_; }
    ChildSlot &slot(std::size_t index) { return slots_[index]; }
    PathEdge &record(std::size_t index) { return records_[index]; }
    std::size_t slot_count() const { return slot_count_; }
    std::size_t record_count() const { return record_count_; }

private:
    TinyTable tiny_;
    std::unique_ptr<ChildSlot[]> slots_;
    std::unique_ptr<PathEdge[]> records_;
    std::size_t slot_count_;
    std::size_t record_count_;
};

} // namespace domainsuffix::testing
