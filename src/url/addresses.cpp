/*
 * Decides whether a host is an address, either from a complete text or a byte at a time. The text
 * checks walk a view by index and give up at the first byte that breaks the form. Ipv4Reader
 * instead keeps two labels, the one being read and the one before it, and folds older ones into a
 * single flag, so its state stays the same size however long the host is. Its answers may be asked
 * for after any byte and describe the host as read so far.
 */
#include "url/addresses.h"

#include <cstddef>

#include "url/text_part.h"

namespace domainsuffix {
namespace {

constexpr bool is_digit(unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(unsigned char c) noexcept
{
    // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f'.
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The digit's value, or 16 for a byte that is none.
constexpr unsigned digit_value(unsigned char c) noexcept
{
    if (is_digit(c)) {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return 16;
}

// A dotted quad as the last 32 bits of an IPv6 literal.
bool valid_embedded_ipv4(std::string_view text) noexcept
{
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        // Up to four digits are taken so that a fourth is seen and refused; value thus stays below
        // 10,000 and cannot overflow.
        std::size_t digits = 0;
        unsigned value = 0;
        while (at + digits < text.size() && digits < 4 &&
               is_digit(static_cast<unsigned char>(text[at + digits]))) {
            value = value * 10 + static_cast<unsigned>(text[at + digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at] == '0')) {
            return false;
        }
        at += digits;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
    }
    return at == text.size();
}

constexpr std::uint64_t PAST_32_BITS = std::uint64_t{1} << 32;

} // namespace

bool valid_ipv6_text(std::string_view text) noexcept
{
    int groups = 0;
    bool compressed = false;
    std::size_t at = 0;
    if (part(text, 0, 2) == "::") {
        compressed = true;
        at = 2;
        if (at == text.size()) {
            return true;
        }
    }
    while (true) {
        std::size_t end = at;
        while (end < text.size() && end - at < 5 &&
               is_hex_digit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end < text.size() && text[end] == '.') {
            if (!valid_embedded_ipv4(part(text, at))) {
                return false;
            }
            groups += 2;
            break;
        }
        // An empty group is refused here, which catches a lone leading ':' and ":::"; a fifth
        // digit was scanned only to be refused.
        if (end == at || end - at > 4) {
            return false;
        }
        ++groups;
        if (end == text.size()) {
            break;
        }
        if (text[end] != ':' || end + 1 == text.size()) {
            return false;
        }
        if (text[end + 1] == ':') {
            if (compressed) {
                return false;
            }
            compressed = true;
            at = end + 2;
            if (at == text.size()) {
                break;
            }
        } else {
            at = end + 1;
        }
        if (groups > 8) {
            return false;
        }
    }
    // "::" must stand for at least one group, so eight written groups beside it are too many.
    return compressed ? groups < 8 : groups == 8;
}

bool ends_in_number(std::string_view host) noexcept
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::size_t start = host.size();
    bool decimal = true;
    while (start > 0 && host[start - 1] != '.') {
        const auto c = static_cast<unsigned char>(host[start - 1]);
        if (!is_hex_digit(c) && (c | 0x20) != 'x') {
            return false;
        }
        decimal = decimal && is_digit(c);
        --start;
    }
    const std::string_view label = part(host, start);
    // An empty label has left `decimal` true, so it must be refused before that is tested.
    if (label.empty()) {
        return false;
    }
    if (decimal) {
        return true;
    }
    // "0x" and hex digits; an 'x' anywhere else, or a letter without it, is a name.
    if (label.size() < 2 || label[0] != '0' || (label[1] | 0x20) != 'x') {
        return false;
    }
    // "0x" with nothing after it passes as a number.
    for (char c : part(label, 2)) {
        if (!is_hex_digit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

void Ipv4Reader::add_to(Part &part, unsigned char byte) noexcept
{
    // Only the first two positions matter, for the leading 0 and the "x", so the length can stop
    // at 3.
    const std::uint32_t position = part.length;
    part.length = position < 3 ? position + 1 : 3;
    // Kept up even after the number has failed: "09" is no octal number, yet it is all digits and
    // still makes the host end in a number.
    part.digits_only = part.digits_only && is_digit(byte);
    if (!part.number) {
        return;
    }
    if (position == 0) {
        // A leading 0 makes the number octal, or hex if "x" follows; "0" alone is 0 either way.
        part.radix = byte == '0' ? 8 : 10;
    } else if (position == 1 && part.radix == 8 && part.value == 0 && (byte | 0x20) == 'x') {
        part.radix = 16;
        return;
    }
    const unsigned digit = digit_value(byte);
    if (digit >= part.radix) {
        part.number = false;
        return;
    }
    // value is at most 2^32 and the radix at most 16, so the product fits in 64 bits; once at the
    // cap it stays there.
    const std::uint64_t value = part.value * part.radix + digit;
    part.value = value < PAST_32_BITS ? value : PAST_32_BITS;
}

void Ipv4Reader::add(unsigned char byte) noexcept
{
    if (byte != '.') {
        add_to(current_, byte);
        return;
    }
    // previous_ is judged only when a further dot pushes it out, since until then it may prove to
    // be the last label, which may exceed 255. At the first dot it is still an unread, empty part
    // that would fail the test.
    if (finished_ > 0) {
        earlier_small_ = earlier_small_ && small_number(previous_);
    }
    previous_ = current_;
    current_ = Part{};
    finished_ = finished_ < 5 ? finished_ + 1 : 5;
}

bool Ipv4Reader::small_number(const Part &part) noexcept
{
    return part.length > 0 && part.number && part.value <= 255;
}

const Ipv4Reader::Part &Ipv4Reader::last() const noexcept
{
    return current_.length == 0 && finished_ > 0 ? previous_ : current_;
}

std::uint32_t Ipv4Reader::count() const noexcept
{
    // Same condition as in last(), so that the count and the label agree: "1.2." has two parts,
    // with "2" the last.
    return current_.length == 0 && finished_ > 0 ? finished_ : finished_ + 1;
}

bool Ipv4Reader::ends_in_number() const noexcept
{
    const Part &label = last();
    return label.length > 0 && (label.digits_only || label.number);
}

bool Ipv4Reader::is_address() const noexcept
{
    const Part &label = last();
    const std::uint32_t parts = count();
    // More than four parts must be refused before the shift below, whose width would reach zero or
    // wrap. For "127.1" there are two parts, so the last may be anything below 2^24; a lone number
    // must be below 2^32, which the capped value fails.
    if (label.length == 0 || !label.number || parts > 4 || !earlier_small_) {
        return false;
    }
    // previous_ is one of the earlier parts unless it is the last.
    if (&label == &current_ && finished_ > 0 && !small_number(previous_)) {
        return false;
    }
    // The last number fills the 5 - parts bytes the others leave.
    return label.value < (std::uint64_t{1} << (8 * (5 - parts)));
}

} // namespace domainsuffix
