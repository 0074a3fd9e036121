#include "url/hostname.h"

#include <array>
#include <cstdint>

#include "url/addresses.h"
#include "url/escapes.h"

namespace domainsuffix {
namespace {

// What each byte means inside an authority. Ordinary bytes, nearly all of a
// host, take the loop's first test only.
enum ByteClass : std::uint8_t { ORDINARY, STOP, AT, COLON, BRACKET, BAD, ESCAPE };

// web: as browsers read the authority of a web scheme, where a backslash
// ends it and a host refuses more bytes than these.
constexpr std::array<std::uint8_t, 256> make_classes(bool web) noexcept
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
    if (web) {
        classes['\\'] = STOP;
        classes['<'] = BAD;
        classes['>'] = BAD;
        classes['^'] = BAD;
        classes['|'] = BAD;
        classes['%'] = ESCAPE;
    }
    return classes;
}

// The bytes no web host holds once its escapes are decoded.
constexpr std::array<bool, 256> make_forbidden() noexcept
{
    std::array<bool, 256> forbidden{};
    for (std::size_t byte = 0; byte <= 0x20; ++byte) {
        forbidden[byte] = true;
    }
    forbidden[0x7F] = true;
    for (char byte : std::string_view("#/:<>?@[\\]^|%")) {
        forbidden[static_cast<unsigned char>(byte)] = true;
    }
    return forbidden;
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

constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = make_classes(false);
constexpr std::array<std::uint8_t, 256> WEB_BYTE_CLASSES = make_classes(true);
constexpr std::array<bool, 256> FORBIDDEN_IN_WEB_HOST = make_forbidden();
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

constexpr unsigned char byte_at(std::string_view text, std::size_t at) noexcept
{
    return static_cast<unsigned char>(text[at]);
}

constexpr bool is_letter(unsigned char c) noexcept
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

constexpr bool is_digit(unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool is_slash(unsigned char c) noexcept
{
    return c == '/' || c == '\\';
}

// Equal, ASCII letters in any case; `lower` is lowercase.
constexpr bool equal_folded(std::string_view text, std::string_view lower) noexcept
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = byte_at(text, i);
        if ((is_letter(c) ? (c | 0x20) : c) != byte_at(lower, i)) {
            return false;
        }
    }
    return true;
}

enum class Scheme : std::uint8_t { none, web, file };

Scheme scheme_of(std::string_view name) noexcept
{
    for (std::string_view web : {"http", "https", "ws", "wss", "ftp"}) {
        if (equal_folded(name, web)) {
            return Scheme::web;
        }
    }
    return equal_folded(name, "file") ? Scheme::file : Scheme::none;
}

// Where the authority starts (after "scheme://" or a leading "//", else 0)
// and where reading it goes on: a schemeless text's leading run of scheme
// bytes is ordinary in an authority, so it is not read twice. After a web
// scheme, `start` is just past its colon.
struct AuthorityStart {
    std::size_t start;
    std::size_t resume;
    Scheme scheme = Scheme::none;
};

AuthorityStart authority_start(std::string_view text) noexcept
{
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        return {2, 2};
    }
    if (text.empty() || !is_letter(byte_at(text, 0))) {
        return {0, 0};
    }
    std::size_t at = 1;
    while (at < text.size() && SCHEME_BYTES[byte_at(text, at)]) {
        ++at;
    }
    if (at < text.size() && text[at] == ':' && at <= 5) {
        const Scheme scheme = scheme_of(part(text, 0, at));
        if (scheme != Scheme::none) {
            return {at + 1, at + 1, scheme};
        }
    }
    if (part(text, at, 3) == "://") {
        return {at + 3, at + 3};
    }
    return {0, at};
}

// Empty, or a decimal number up to 65535 (leading zeros aside).
bool valid_port(std::string_view port) noexcept
{
    std::uint32_t value = 0;
    for (char c : port) {
        if (!is_digit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

// A web host's name, non-empty, without brackets, its raw bytes refused by
// the scan already: escapes are decoded and the result read again.
UrlHost web_name(std::string_view host, bool escaped, Scheme scheme) noexcept
{
    bool address = false;
    if (!escaped) {
        if (ends_in_number(host)) {
            Ipv4Reader numbers;
            for (char byte : host) {
                numbers.add(static_cast<unsigned char>(byte));
            }
            if (!numbers.is_address()) {
                return UrlHost{};
            }
            address = true;
        }
        if (scheme == Scheme::file && equal_folded(host, "localhost")) {
            return UrlHost{}; // file's name for no host
        }
        return UrlHost{host, true, address, false};
    }
    Ipv4Reader numbers;
    Utf8Reader utf8;
    std::size_t size = 0;
    bool localhost = true; // the decoded bytes so far begin "localhost"
    const bool readable = each_decoded(host, [&](unsigned char byte) noexcept {
        localhost = localhost && size < 9 && (is_letter(byte) ? (byte | 0x20) : byte) ==
                                                 static_cast<unsigned char>("localhost"[size]);
        ++size;
        numbers.add(byte);
        return !FORBIDDEN_IN_WEB_HOST[byte] && utf8.add(byte);
    });
    if (!readable || !utf8.complete() || (numbers.ends_in_number() && !numbers.is_address()) ||
        (scheme == Scheme::file && localhost && size == 9)) {
        return UrlHost{};
    }
    return UrlHost{host, true, numbers.ends_in_number(), true};
}

// "[...]" at the start of `hostport`, then nothing or ":port".
UrlHost literal_host(std::string_view hostport) noexcept
{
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
    return UrlHost{literal, true, true, false};
}

// file: two slashes, either way round, then a host up to the path: no
// userinfo, no port.
UrlHost file_host(std::string_view text, std::size_t start) noexcept
{
    if (text.size() - start < 2 || !is_slash(byte_at(text, start)) ||
        !is_slash(byte_at(text, start + 1))) {
        return UrlHost{};
    }
    start += 2;
    std::size_t end = start;
    bool escaped = false;
    bool refused = false;
    for (; end < text.size(); ++end) {
        const auto byte = byte_at(text, end);
        if (WEB_BYTE_CLASSES[byte] == STOP) {
            break;
        }
        escaped = escaped || byte == '%';
        refused = refused || (byte != '%' && FORBIDDEN_IN_WEB_HOST[byte]);
    }
    const std::string_view host = part(text, start, end - start);
    if (!host.empty() && host[0] == '[') {
        return host.back() == ']' ? literal_host(host) : UrlHost{};
    }
    if (host.empty() || refused) {
        return UrlHost{};
    }
    return web_name(host, escaped, Scheme::file);
}

} // namespace

UrlHost find_host(std::string_view text) noexcept
{
    const AuthorityStart begin = authority_start(text);
    const bool web = begin.scheme == Scheme::web;
    if (begin.scheme == Scheme::file) {
        return file_host(text, begin.start);
    }
    std::size_t end = begin.resume;
    if (web) {
        while (end < text.size() && is_slash(byte_at(text, end))) {
            ++end;
        }
    }
    const std::array<std::uint8_t, 256> &classes = web ? WEB_BYTE_CLASSES : BYTE_CLASSES;
    std::size_t host_start = web ? end : begin.start;
    std::size_t colon = std::string_view::npos; // the first after host_start
    bool bracket = false;                       // seen after host_start
    bool refused = false;                       // a byte no web host holds, after host_start
    bool escaped = false;                       // '%' after host_start
    for (; end < text.size(); ++end) {
        const std::uint8_t kind = classes[byte_at(text, end)];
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
            bracket = refused = escaped = false;
            break;
        case COLON:
            colon = colon == std::string_view::npos ? end : colon;
            break;
        case BRACKET:
            bracket = true;
            break;
        case ESCAPE:
            escaped = true;
            break;
        default: // BAD: userinfo of a web URL may hold it, as browsers escape it there
            if (!web) {
                return UrlHost{};
            }
            refused = true;
        }
    }
    const std::string_view hostport = part(text, host_start, end - host_start);
    if (refused) {
        return UrlHost{};
    }
    if (!hostport.empty() && hostport[0] == '[') {
        return literal_host(hostport);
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
    if (web) {
        return web_name(host, escaped, begin.scheme);
    }
    return UrlHost{host, true, ends_in_number(host), false};
}

bool host_is_ip(std::string_view host) noexcept
{
    return valid_ipv6_text(host) || ends_in_number(host);
}

} // namespace domainsuffix
