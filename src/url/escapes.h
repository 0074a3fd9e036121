// Percent-escapes in a web host: browsers decode them before reading the
// host, so the host found is then the decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace domainsuffix {

constexpr unsigned escape_digit(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return 16; // no hex digit
}

// Calls use(byte) for each byte of `host`, "%XX" decoded; stops at the
// first false, and answers it.
template <class Use> bool each_decoded(std::string_view host, Use &&use) noexcept
{
    for (std::size_t at = 0; at < host.size(); ++at) {
        unsigned char byte = static_cast<unsigned char>(host[at]);
        if (byte == '%' && host.size() - at > 2) {
            const unsigned high = escape_digit(static_cast<unsigned char>(host[at + 1]));
            const unsigned low = escape_digit(static_cast<unsigned char>(host[at + 2]));
            if (high < 16 && low < 16) {
                byte = static_cast<unsigned char>(high << 4 | low);
                at += 2;
            }
        }
        if (!use(byte)) {
            return false;
        }
    }
    return true;
}

// Well-formed UTF-8 (the Unicode Standard's table 3-7), a byte at a time.
class Utf8Reader {
public:
    bool add(unsigned char byte) noexcept
    {
        if (needed_ > 0) {
            if (byte < low_ || byte > high_) {
                return false;
            }
            --needed_;
            low_ = 0x80;
            high_ = 0xBF;
            return true;
        }
        if (byte < 0x80) {
            return true;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed_ = 2;
            low_ = byte == 0xE0 ? 0xA0 : 0x80;  // no overlongs
            high_ = byte == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed_ = 3;
            low_ = byte == 0xF0 ? 0x90 : 0x80;  // no overlongs
            high_ = byte == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
        } else {
            return false;
        }
        return true;
    }
    bool complete() const noexcept { return needed_ == 0; }

private:
    unsigned needed_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

// Writes `host` with each "%XX" replaced by its byte into `out`, which has
// room for host.size() bytes; returns the bytes written.
std::size_t decode_escapes(std::string_view host, char *out) noexcept;

} // namespace domainsuffix
