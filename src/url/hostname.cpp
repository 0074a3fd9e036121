#include "url/hostname.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace domainsuffix {
namespace {

// What each byte means inside an authority. Ordinary bytes, nearly all of a
// host, take the loop's first test only.
enum ByteClass : std::uint8_t { ORDINARY, STOP, AT, COLON, BRACKET, BAD };

constexpr std::array<std::uint8_t, 256> make_classes() noexcept
{
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0; byte <= 0x20; ++byte) {
        classes[byte] = BAD; // C0 controls and space
    }
    classes[0x7F] = BAD;
    classes['/'] = STOP;
    classes['?'] = STOP;
    classes['#'] = STOP;
    classes['@'] = AT;
    classes[':'] = COLON;
    classes['['] = BRACKET;
    classes[']'] = BRACKET;
    return classes;
}

// The bytes after a scheme's first letter: letters, digits, '+', '-', '.';
// all of them ordinary in an authority too.
constexpr std::array<bool, 256> make_scheme_bytes() noexcept
{
    std::array<bool, 256> scheme{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        scheme[byte] = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '+' || byte == '-' || byte == '.';
    }
    return scheme;
}

constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = make_classes();
constexpr std::array<bool, 256> SCHEME_BYTES = make_scheme_bytes();

// substr without its bounds exception, which would bring in the C++ runtime:
// the part of `text` from `from` on, at most `count` bytes, empty past the end.
constexpr std::string_view part(std::string_view text, std::size_t from,
                                std::size_t count = std::string_view::npos) noexcept
{
    if (from > text.size()) {
        return {};
    }
    const std::size_t left = text.size() - from;
    return {text.data() + from, count < left ? count : left};
}

constexpr bool is_letter(unsigned char c) noexcept
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

constexpr bool is_digit(unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(unsigned char c) noexcept
{
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// Where the authority starts (after "scheme://" or a leading "//", else 0)
// and where reading it goes on: a schemeless text's leading run of scheme
// bytes is ordinary in an authority, so it is not read twice.
struct AuthorityStart {
    std::size_t start;
    std::size_t resume;
};

AuthorityStart authority_start(std::string_view text) noexcept
{
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        return {2, 2};
    }
    if (text.empty() || !is_letter(static_cast<unsigned char>(text[0]))) {
        return {0, 0};
    }
    std::size_t at = 1;
    while (at < text.size() && SCHEME_BYTES[static_cast<unsigned char>(text[at])]) {
        ++at;
    }
    if (part(text, at, 3) == "://") {
        return {at + 3, at + 3};
    }
    return {0, at};
}

// Empty, or a decimal number up to 65535.
bool valid_port(std::string_view port) noexcept
{
    if (port.size() > 5) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : port) {
        if (!is_digit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= 65535;
}

// A dotted quad of decimal numbers up to 255 without leading zeros, as the
// last 32 bits of an IPv6 literal.
bool valid_embedded_ipv4(std::string_view text) noexcept
{
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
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

// Eight groups of one to four hex digits, or fewer with one "::" in their
// place; the last two may be a dotted quad.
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
    return compressed ? groups < 8 : groups == 8;
}

// The last label, one trailing dot aside, is a decimal number.
bool ends_in_number(std::string_view host) noexcept
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::size_t digits = 0;
    while (digits < host.size() &&
           is_digit(static_cast<unsigned char>(host[host.size() - 1 - digits]))) {
        ++digits;
    }
    return digits != 0 && (digits == host.size() || host[host.size() - 1 - digits] == '.');
}

} // namespace

UrlHost find_host(std::string_view text) noexcept
{
    const AuthorityStart begin = authority_start(text);
    std::size_t host_start = begin.start;
    std::size_t colon = std::string_view::npos; // the first after host_start
    bool bracket = false;                       // seen after host_start
    std::size_t end = begin.resume;
    for (; end < text.size(); ++end) {
        const std::uint8_t kind = BYTE_CLASSES[static_cast<unsigned char>(text[end])];
        if (kind == ORDINARY) [[likely]] {
            continue;
        }
        if (kind == STOP) {
            break;
        }
        switch (kind) {
        case AT:
            host_start = end + 1;
            colon = std::string_view::npos;
            bracket = false;
            break;
        case COLON:
            colon = colon == std::string_view::npos ? end : colon;
            break;
        case BRACKET:
            bracket = true;
            break;
        default:
            return UrlHost{}; // BAD
        }
    }
    const std::string_view hostport = part(text, host_start, end - host_start);
    if (!hostport.empty() && hostport[0] == '[') {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) {
            return UrlHost{};
        }
        const std::string_view literal = part(hostport, 1, close - 1);
        const std::string_view after = part(hostport, close + 1);
        if (!valid_ipv6_text(literal) ||
            (!after.empty() && (after[0] != ':' || !valid_port(part(after, 1))))) {
            return UrlHost{};
        }
        return UrlHost{literal, true, true};
    }
    if (bracket) {
        return UrlHost{};
    }
    const std::size_t host_size =
        colon == std::string_view::npos ? hostport.size() : colon - host_start;
    if (host_size == 0 ||
        (colon != std::string_view::npos && !valid_port(part(hostport, host_size + 1)))) {
        return UrlHost{};
    }
    const std::string_view host = part(hostport, 0, host_size);
    return UrlHost{host, true, ends_in_number(host)};
}

bool host_is_ip(std::string_view host) noexcept
{
    return valid_ipv6_text(host) || ends_in_number(host);
}

} // namespace domainsuffix
