// The growing byte buffer that a piece of input is answered into, and the
// TSV and JSON escapes of the values written there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lookup/cut.h"

namespace domainsuffix {

// The most room a piece's text starts with; a very long line makes its own.
inline constexpr std::size_t MOST_RESERVED = 1 << 20;

// The room a piece of `input` bytes starts with, so that its text seldom
// grows line by line.
constexpr std::size_t usual_room(std::size_t input, bool json) noexcept
{
    const std::size_t usual = input / 2 * (json ? 9 : 5) + 256;
    return usual < MOST_RESERVED ? usual : MOST_RESERVED;
}

// Owned by one piece of work at a time; moved by hand, freed once. Its bytes
// are malloc'd, or lent from memory its owner frees (`lent`): a lent text
// that must grow moves to malloc'd bytes of its own.
struct LineText {
    char *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // A write found no room: the room made before it was too little, a
    // fault of this code. Nothing was written past the capacity.
    bool overran = false;
    bool lent = false;

    // Room for `more` bytes after `size`; false when memory is short.
    bool reserve_more(std::size_t more) noexcept
    {
        if (more <= capacity - size) {
            return true;
        }
        if (more > SIZE_MAX / 2 - size) {
            return false;
        }
        std::size_t wanted = capacity < 4096 ? 4096 : capacity * 2;
        if (wanted < size + more) {
            wanted = size + more;
        }
        void *grown = nullptr;
        if (lent) {
            grown = std::malloc(wanted);
            if (grown != nullptr && size > 0) {
                std::memcpy(grown, data, size);
            }
        } else {
            grown = std::realloc(data, wanted);
        }
        if (grown == nullptr) {
            return false;
        }
        data = static_cast<char *>(grown);
        capacity = wanted;
        lent = false;
        return true;
    }

    // Empty, writing into `room` bytes at `at` from now on; a text of its
    // own goes back to the system first.
    void lend(char *at, std::size_t room) noexcept
    {
        free();
        data = at;
        capacity = room;
        lent = true;
    }

    // Callers make room first; each write checks it all the same.
    void put(char byte) noexcept
    {
        if (size == capacity) {
            overran = true;
            return;
        }
        data[size++] = byte;
    }
    void put(std::string_view text) noexcept
    {
        if (text.size() > capacity - size) {
            overran = true;
            return;
        }
        copy_answer(data + size, text.data(), text.size());
        size += text.size();
    }

    void free() noexcept
    {
        if (!lent) {
            std::free(data);
        }
        *this = LineText{};
    }
};

// The most bytes that escaping makes of one byte of a value: a control
// character in JSON, \u00XX.
inline constexpr std::size_t MOST_ESCAPED_PER_BYTE = 6;

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// A value's UTF-8 in TSV: backslash, tab, LF and CR as \\, \t, \n, \r; the
// other C0 and C1 controls and DEL as \xNN; U+2028 and U+2029 as \uNNNN; and,
// within a part of privateparts, a space as \x20. Reserved by the caller for
// MOST_ESCAPED_PER_BYTE bytes a byte.
inline void put_tsv_escaped(LineText &out, std::string_view text, bool part) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size; ++at) {
        const unsigned byte = bytes[at];
        unsigned code = 0x100; // none to write as \xNN
        if (byte < 0x20 || byte == 0x7F || byte == '\\' || (part && byte == ' ')) {
            switch (byte) {
            case '\\': out.put("\\\\"); continue;
            case '\t': out.put("\\t"); continue;
            case '\n': out.put("\\n"); continue;
            case '\r': out.put("\\r"); continue;
            default: code = byte;
            }
        } else if (byte == 0xC2 && at + 1 < size && bytes[at + 1] < 0xA0) {
            code = bytes[++at]; // U+0080 to U+009F
        } else if (byte == 0xE2 && at + 2 < size && bytes[at + 1] == 0x80 &&
                   (bytes[at + 2] == 0xA8 || bytes[at + 2] == 0xA9)) {
            out.put(bytes[at + 2] == 0xA8 ? "\\u2028" : "\\u2029");
            at += 2;
            continue;
        }
        if (code == 0x100) {
            out.put(static_cast<char>(byte));
            continue;
        }
        const char escape[4] = {'\\', 'x', HEX_DIGITS[code >> 4], HEX_DIGITS[code & 15]};
        out.put(std::string_view{escape, 4});
    }
}

// A value's UTF-8 inside JSON quotes, as the json package writes it with
// ensure_ascii off, and U+2028, U+2029 and U+0085 escaped too: readers that
// split lines there must not cut a record.
inline void put_json_escaped(LineText &out, std::string_view text) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size; ++at) {
        const unsigned byte = bytes[at];
        if (byte < 0x20 || byte == '"' || byte == '\\') {
            switch (byte) {
            case '"': out.put("\\\""); continue;
            case '\\': out.put("\\\\"); continue;
            case '\n': out.put("\\n"); continue;
            case '\r': out.put("\\r"); continue;
            case '\t': out.put("\\t"); continue;
            case '\b': out.put("\\b"); continue;
            case '\f': out.put("\\f"); continue;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', HEX_DIGITS[byte >> 4],
                                        HEX_DIGITS[byte & 15]};
                out.put(std::string_view{escape, 6});
                continue;
            }
            }
        }
        if (byte == 0xC2 && at + 1 < size && bytes[at + 1] == 0x85) {
            out.put("\\u0085");
            ++at;
        } else if (byte == 0xE2 && at + 2 < size && bytes[at + 1] == 0x80 &&
                   (bytes[at + 2] == 0xA8 || bytes[at + 2] == 0xA9)) {
            out.put(bytes[at + 2] == 0xA8 ? "\\u2028" : "\\u2029");
            at += 2;
        } else {
            out.put(static_cast<char>(byte));
        }
    }
}

} // namespace domainsuffix
