// The program's messages: one line on standard error, written by file number
// in one write, as the Python command line writes them. A closed or full
// standard error loses the message, not the run.
#pragma once

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace domainsuffix {

// The parts joined and ended by LF, in fixed room or, for a longer message
// (a long file name), in room of its own; without that room, the message
// is cut.
inline void say_parts(std::initializer_list<const char *> parts) noexcept
{
    std::array<char, 4096> room{};
    std::size_t needed = 1;
    for (const char *part : parts) {
        needed += std::strlen(part);
    }
    char *line = room.data();
    std::size_t capacity = room.size();
    if (needed > capacity) {
        if (void *own = std::malloc(needed)) {
            line = static_cast<char *>(own);
            capacity = needed;
        }
    }
    std::size_t size = 0;
    for (const char *part : parts) {
        const std::size_t length = std::strlen(part);
        const std::size_t fits = length < capacity - 1 - size ? length : capacity - 1 - size;
        std::memcpy(line + size, part, fits);
        size += fits;
    }
    line[size++] = '\n';
    const ssize_t written = ::write(2, line, size);
    static_cast<void>(written);
    if (line != room.data()) {
        std::free(line);
    }
}

inline void say(const char *text) noexcept
{
    say_parts({text});
}

// A whole number in decimal, in room of its own.
struct Decimal {
    std::array<char, 24> text{};
    explicit Decimal(unsigned long long value) noexcept
    {
        std::size_t at = text.size() - 1;
        text[at] = '\0';
        do {
            text[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && at > 0);
        start = at;
    }
    const char *c_str() const noexcept { return text.data() + start; }

private:
    std::size_t start = 0;
};

} // namespace domainsuffix
