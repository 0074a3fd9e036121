// The lowered text while prepare.cpp writes it, and the UTF-8 encoder it
// needs; used by that unit alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace domainsuffix::lowering {

// ---- UTF-8 -------------------------------------------------------------------

// `cp` must be a scalar value; returns the number of bytes written.
inline std::size_t encode_utf8(char32_t cp, char *out) noexcept
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// ---- the lowered text ----------------------------------------------------------

// The lowered text while it is written: in the record's inline bytes, or on
// the heap, owned here until the record takes it.
//
// Invariant: capacity - size >= the source bytes not yet lowered, so only a
// unit whose lowering is longer than itself can need more room.
struct LoweredBuffer {
    char *bytes;
    std::size_t capacity;
    std::size_t size = 0;
    char *heap = nullptr;

    LoweredBuffer(char *inline_bytes, std::size_t inline_capacity) noexcept
        : bytes(inline_bytes), capacity(inline_capacity)
    {
    }
    LoweredBuffer(const LoweredBuffer &) = delete;
    LoweredBuffer &operator=(const LoweredBuffer &) = delete;
    ~LoweredBuffer()
    {
        if (heap != nullptr) {
            std::free(heap);
        }
    }

    char *take_heap() noexcept
    {
        char *taken = heap;
        heap = nullptr;
        return taken;
    }
};

inline bool allocate(LoweredBuffer &buffer, std::size_t capacity) noexcept
{
    char *grown = static_cast<char *>(buffer.heap == nullptr ? std::malloc(capacity)
                                                             : std::realloc(buffer.heap, capacity));
    if (grown == nullptr) {
        return false; // the old heap, if any, is still owned and freed with the buffer
    }
    if (buffer.heap == nullptr && buffer.size != 0) {
        std::memcpy(grown, buffer.bytes, buffer.size);
    }
    buffer.heap = grown;
    buffer.bytes = grown;
    buffer.capacity = capacity;
    return true;
}

// Room for `extra` more bytes than the buffer has. Grows by half at least, so
// lengthening mappings cost amortised constant time.
inline bool grow(LoweredBuffer &buffer, std::size_t extra) noexcept
{
    if (buffer.capacity > SIZE_MAX - extra) {
        return false;
    }
    const std::size_t required = buffer.capacity + extra;
    const std::size_t half = buffer.capacity / 2;
    const std::size_t grown =
        buffer.capacity <= SIZE_MAX - half ? buffer.capacity + half : SIZE_MAX;
    return allocate(buffer, required > grown ? required : grown);
}

// Appends the lowering of one unit; `still_to_lower` counts the source bytes
// after that unit.
inline bool append(LoweredBuffer &buffer, std::string_view piece,
                   std::size_t still_to_lower) noexcept
{
    const std::size_t room = buffer.capacity - buffer.size - still_to_lower;
    if (piece.size() > room && !grow(buffer, piece.size() - room)) {
        return false;
    }
    // Pieces are a few bytes long: a loop beats a call to memcpy.
    char *out = buffer.bytes + buffer.size;
    for (char byte : piece) {
        *out++ = byte;
    }
    buffer.size += piece.size();
    return true;
}

} // namespace domainsuffix::lowering
