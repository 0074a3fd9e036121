#include "url/hostname.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "url/addresses.h"
#include "url/authority.h"
#include "url/escapes.h"
#include "url/text_part.h"

namespace domainsuffix {
namespace {

using authority::Authority;
using authority::read_authority;
using authority::BYTE_CLASSES;
using authority::STOP;
using authority::WEB_BYTE_CLASSES;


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

constexpr std::array<bool, 256> FORBIDDEN_IN_WEB_HOST = make_forbidden();
constexpr std::array<bool, 256> SCHEME_BYTES = make_scheme_bytes();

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

// Nearly every host ends in a letter past 'f' (one trailing dot aside), so it
// ends in no number: a test without the call. `host` is not empty.
inline bool may_end_in_number(std::string_view host) noexcept
{
    auto last = byte_at(host, host.size() - 1);
    if (last == '.' && host.size() > 1) {
        last = byte_at(host, host.size() - 2);
    }
    return (last | 0x20) <= 'f' || (last | 0x20) == 'x';
}

enum class Scheme : std::uint8_t { none, web, file };

// Bytes of a little-endian word, the first in the lowest byte.
constexpr std::uint64_t word_of(std::string_view bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

// The scheme's bytes are letters, digits, '+', '-' and '.': setting the case
// bit lowers the letters and makes no other byte a letter.
Scheme scheme_of(std::string_view name) noexcept
{
    if (name.size() < 2 || name.size() > 5) {
        return Scheme::none;
    }
    std::uint64_t word = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        word = word << 8 | (byte_at(name, i) | 0x20);
    }
    if (word == word_of("http") || word == word_of("https") || word == word_of("ws") ||
        word == word_of("wss") || word == word_of("ftp")) {
        return Scheme::web;
    }
    return word == word_of("file") ? Scheme::file : Scheme::none;
}

// Where the authority starts (after "scheme://" or a leading "//", else 0)
// and where reading it goes on: a schemeless text's leading run of scheme
// bytes is ordinary in an authority, so it is not read twice. After a web
// scheme, both are past its colon and every slash after it; after file,
// just past its colon.
struct AuthorityStart {
    std::size_t start;
    std::size_t resume;
    Scheme scheme = Scheme::none;
};

// The eight bytes at `at`, the first in the lowest byte.
inline std::uint64_t word_at(std::string_view text, std::size_t at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Where the run of slashes and backslashes from `at` ends; seldom past `at`.
inline std::size_t past_slashes(std::string_view text, std::size_t at) noexcept
{
    while (at < text.size() && is_slash(byte_at(text, at))) [[unlikely]] {
        ++at;
    }
    return at;
}

// Nearly every URL starts so: two compares instead of the scheme's bytes
// one by one. The case bit is set on the letters only, which makes no other
// byte one of theirs.
constexpr std::uint64_t HTTPS_PREFIX = word_of("https://");
constexpr std::uint64_t HTTPS_CASE = word_of("\x20\x20\x20\x20\x20");
constexpr std::uint64_t HTTP_PREFIX = word_of("http://");
constexpr std::uint64_t HTTP_MASK = word_of("\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
constexpr std::uint64_t HTTP_CASE = word_of("\x20\x20\x20\x20");

AuthorityStart authority_start(std::string_view text) noexcept
{
    if (text.size() >= 8) {
        const std::uint64_t word = word_at(text, 0);
        if ((word | HTTPS_CASE) == HTTPS_PREFIX) {
            const std::size_t start = past_slashes(text, 8);
            return {start, start, Scheme::web};
        }
        if (((word | HTTP_CASE) & HTTP_MASK) == HTTP_PREFIX) {
            const std::size_t start = past_slashes(text, 7);
            return {start, start, Scheme::web};
        }
    }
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
        if (scheme == Scheme::web) {
            const std::size_t start = past_slashes(text, at + 1);
            return {start, start, scheme};
        }
        if (scheme == Scheme::file) {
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
        if (may_end_in_number(host) && ends_in_number(host)) {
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

// A name found, not empty, without brackets; the scan refused its raw bytes
// already where they mean no host.
inline UrlHost name_host(std::string_view host, bool escaped, Scheme scheme) noexcept
{
    // Nearly every host, of any scheme: no escapes, and no number at its end.
    if (!escaped && !may_end_in_number(host)) [[likely]] {
        return UrlHost{host, true, false, false};
    }
    if (scheme == Scheme::web) {
        return web_name(host, escaped, scheme);
    }
    return UrlHost{host, true, ends_in_number(host), false};
}

} // namespace

UrlHost find_host(std::string_view text) noexcept
{
    const AuthorityStart begin = authority_start(text);
    const bool web = begin.scheme == Scheme::web;
    if (begin.scheme == Scheme::file) {
        return file_host(text, begin.start);
    }
    const std::size_t end = begin.resume;
    const Authority authority =
        read_authority(text, end, web ? end : begin.start, web ? WEB_BYTE_CLASSES : BYTE_CLASSES, web);
    const std::size_t host_start = authority.host_start;
    const std::size_t colon = authority.colon;
    if (authority.refused) {
        return UrlHost{};
    }
    const std::string_view hostport = part(text, host_start, authority.end - host_start);
    if (!hostport.empty() && hostport[0] == '[') {
        return literal_host(hostport);
    }
    if (authority.bracket) {
        return UrlHost{};
    }
    const std::size_t host_size =
        colon == std::string_view::npos ? hostport.size() : colon - host_start;
    if (host_size == 0 ||
        (colon != std::string_view::npos && !valid_port(part(hostport, host_size + 1)))) {
        return UrlHost{};
    }
    return name_host(part(hostport, 0, host_size), authority.escaped, begin.scheme);
}

namespace detail {

UrlHost numeric_name_host(std::string_view host, bool web) noexcept
{
    return name_host(host, false, web ? Scheme::web : Scheme::none);
}

} // namespace detail

bool host_is_ip(std::string_view host) noexcept
{
    return valid_ipv6_text(host) || ends_in_number(host);
}

} // namespace domainsuffix
