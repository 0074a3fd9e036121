// Hosts that are addresses: IPv6 literals, and names ending in a number,
// which browsers read as IPv4 in any of its number forms.
#pragma once

#include <cstdint>
#include <string_view>

namespace domainsuffix {

// Eight groups of one to four hex digits, or fewer with one "::" in their
// place; the last two may be a dotted quad of decimal numbers up to 255
// without leading zeros.
bool valid_ipv6_text(std::string_view text) noexcept;

// The last label, one trailing dot aside, is a number: decimal digits, or
// "0x" (any case) and hex digits. No top-level domain is one.
bool ends_in_number(std::string_view host) noexcept;

// Reads a host a byte at a time (so that escapes can be decoded on the way)
// and tells, at its end, whether it ends in a number and whether it is an
// IPv4 address as browsers write one: one to four dot-separated numbers,
// each decimal, octal after a leading 0 or hex after 0x, all but the last
// up to 255 and the last filling the bytes left; one trailing dot allowed.
class Ipv4Reader {
public:
    void add(unsigned char byte) noexcept;
    bool ends_in_number() const noexcept;
    bool is_address() const noexcept;

private:
    struct Part {
        std::uint64_t value = 0; // held at 2^32 once past it
        std::uint32_t length = 0; // held at 3 once past it
        std::uint8_t radix = 10;
        bool digits_only = true; // decimal digits only
        bool number = true;      // a number in its radix so far
    };
    static void add_to(Part &part, unsigned char byte) noexcept;
    static bool small_number(const Part &part) noexcept;
    // The last label and how many labels there are, a trailing empty one dropped.
    const Part &last() const noexcept;
    std::uint32_t count() const noexcept;

    Part current_{};
    Part previous_{};
    std::uint32_t finished_ = 0; // parts ended by a dot, held at 5 once past it
    bool earlier_small_ = true;  // every part before previous_ is a number up to 255
};

} // namespace domainsuffix
