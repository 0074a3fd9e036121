// A fuzz target's input read front to back, as the choices that build its
// case: past the end every byte reads as 0, so any input builds one.
#pragma once

#include <cstddef>
#include <string_view>

class FuzzInput {
public:
    explicit FuzzInput(std::string_view data) : data_(data) {}

    unsigned char next() noexcept
    {
        if (data_.empty()) {
            return 0;
        }
        const auto byte = static_cast<unsigned char>(data_.front());
        data_.remove_prefix(1);
        return byte;
    }

    // Up to `count` bytes, fewer where the input ends.
    std::string_view take(std::size_t count) noexcept
    {
        const std::string_view taken{data_.data(), count < data_.size() ? count : data_.size()};
        data_.remove_prefix(taken.size());
        return taken;
    }

    std::string_view rest() const noexcept { return data_; }

private:
    std::string_view data_;
};
