// A hand-made table with the walk's path arrays.
//
// Like TinyTable's, each array lives in a heap block of exactly its length,
// so AddressSanitizer reports a slot or record read past the end. Tests break
// the arrays by editing them before taking view().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "support/tiny_table.h"
#include "table/suffix_table.h"

namespace domainsuffix::testing {

class PathedTable {
public:
    PathedTable(TinyTable tiny, const std::vector<ChildSlot> &slots,
                const std::vector<PathEdge> &records, const std::vector<std::uint64_t> &heads)
        : tiny_(std::move(tiny)), slots_(new ChildSlot[slots.size()]),
          records_(new PathEdge[records.size()]), heads_(new std::uint64_t[heads.size()]),
          slot_count_(slots.size()), record_count_(records.size()), head_count_(heads.size())
    {
        std::copy(slots.begin(), slots.end(), slots_.get());
        std::copy(records.begin(), records.end(), records_.get());
        std::copy(heads.begin(), heads.end(), heads_.get());
    }

    SuffixTable view() const
    {
        SuffixTable table = tiny_.view();
        table.path_index = {slots_.get(), slot_count_};
        table.path_edges = {records_.get(), record_count_};
        table.path_heads = {heads_.get(), head_count_};
        return table;
    }

    TinyTable &tiny() { return tiny_; }
    ChildSlot &slot(std::size_t index) { return slots_[index]; }
    PathEdge &record(std::size_t index) { return records_[index]; }
    std::uint64_t &head(std::size_t index) { return heads_[index]; }
    std::size_t slot_count() const { return slot_count_; }
    std::size_t record_count() const { return record_count_; }

private:
    TinyTable tiny_;
    std::unique_ptr<ChildSlot[]> slots_;
    std::unique_ptr<PathEdge[]> records_;
    std::unique_ptr<std::uint64_t[]> heads_;
    std::size_t slot_count_;
    std::size_t record_count_;
    std::size_t head_count_;
};

} // namespace domainsuffix::testing
