// A hash map from a number and a text to a 32-bit value, in one array of
// slots. The builder's maps are filled once, never erased from, and keyed by
// views of texts that outlive them; the node of a standard map for every
// entry was a large part of the time of building a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace table_gen {

class TextMap {
public:
    struct Entry {
        std::uint32_t number = 0;
        std::uint32_t value = 0;
        std::string_view text;
    };

    // Room for `expected` entries without growing.
    explicit TextMap(std::size_t expected = 0) { rehash(slots_for(expected)); }

    // The entry for the key, added with `value` when missing; second tells
    // whether it was added. The entry stays where it is until the next add.
    std::pair<Entry *, bool> try_emplace(std::uint32_t number, std::string_view text,
                                         std::uint32_t value)
    {
        if (2 * (size_ + 1) > slots_.size()) {
            rehash(2 * slots_.size());
        }
        const std::uint64_t hash = hash_of(number, text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            Slot &at = slots_[slot];
            if (at.hash == 0) {
                at.hash = hash;
                at.entry = Entry{number, value, text};
                ++size_;
                return {&at.entry, true};
            }
            if (at.hash == hash && at.entry.number == number && at.entry.text == text) {
                return {&at.entry, false};
            }
        }
    }

    const Entry *find(std::uint32_t number, std::string_view text) const noexcept
    {
        const std::uint64_t hash = hash_of(number, text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Slot &at = slots_[slot];
            if (at.hash == 0) {
                return nullptr;
            }
            if (at.hash == hash && at.entry.number == number && at.entry.text == text) {
                return &at.entry;
            }
        }
    }

    std::size_t size() const noexcept { return size_; }

    // Every entry, in no particular order.
    template <class Visit> void for_each(Visit visit) const
    {
        for (const Slot &slot : slots_) {
            if (slot.hash != 0) {
                visit(slot.entry);
            }
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0; // 0: empty; a key's hash is never 0
        Entry entry;
    };

    static std::size_t slots_for(std::size_t expected) noexcept
    {
        std::size_t slots = 16;
        while (slots / 2 < expected) {
            slots *= 2;
        }
        return slots;
    }

    static std::uint64_t hash_of(std::uint32_t number, std::string_view text) noexcept
    {
        // Eight bytes a step, seeded by the number and the length; the last
        // steps spread the high bits into the low ones that pick the slot.
        constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15u;
        std::uint64_t hash = (std::uint64_t{number} << 32 ^ text.size()) * MULTIPLIER;
        std::size_t at = 0;
        for (; text.size() - at >= 8; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            hash = (hash ^ word) * MULTIPLIER;
            hash ^= hash >> 31;
        }
        if (at < text.size()) {
            // Byte by byte: a call of memcpy for a few bytes costs more.
            std::uint64_t word = 0;
            for (std::size_t shift = 0; at < text.size(); ++at, shift += 8) {
                word |= std::uint64_t{static_cast<unsigned char>(text[at])} << shift;
            }
            hash = (hash ^ word) * MULTIPLIER;
        }
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 32;
        return hash == 0 ? 1 : hash;
    }

    void rehash(std::size_t slots)
    {
        std::vector<Slot> old(slots);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot &from : old) {
            if (from.hash == 0) {
                continue;
            }
            std::size_t slot = from.hash & mask;
            while (slots_[slot].hash != 0) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = from;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

} // namespace table_gen
