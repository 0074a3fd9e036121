#include "url/hostname.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bytes of a little-endian word, the first in the lowest byte.
constexpr std::uint64_t word_of(std::string_view bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return word;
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
            return {8, 8, Scheme::web};
        }
        if (((word | HTTP_CASE) & HTTP_MASK) == HTTP_PREFIX) {
            return {7, 7, Scheme::web};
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
        if (scheme != Scheme::none) {
            return {at + 1, at + 1, scheme};
        }
    }
    if (part(text, at, 3) == "://") {
        return {at + 3, at + 3};
    }
    return {0, at};
}

#if defined(__SSE2__)
constexpr std::size_t CANDIDATE_STRETCH = 16;

// Bit i is set when byte i of the sixteen at `at` may be other than
// ORDINARY in either table: a superset, in a few ranges, that the table then
// decides ('$', ';' and '=' among them).
inline std::uint32_t candidate_bytes(const char *at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const auto within = [&](char low, char high) noexcept {
        const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
        const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
        return _mm_cmpeq_epi8(_mm_min_epu8(above, span), above);
    };
    const auto equal = [&](char c) noexcept { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(controls, within('#', '%')), _mm_or_si128(equal('/'), within(':', '@'))),
        _mm_or_si128(_mm_or_si128(within('[', '^'), equal('|')), equal('\x7F')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}
#else
constexpr std::size_t CANDIDATE_STRETCH = 1;

inline std::uint32_t candidate_bytes(const char *) noexcept
{
    return 1;
}
#endif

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

// The authority from `from` on: where it ends, where its host starts (past
// the last '@'), and what its host part holds.
struct Authority {
    std::size_t end;
    std::size_t host_start;
    std::size_t colon = std::string_view::npos; // the first after host_start
    bool bracket = false;                       // seen after host_start
    bool refused = false;                       // a byte that means no host
    bool escaped = false;                       // '%' after host_start
};

// Each byte that may not be ordinary takes a step; the others are skipped
// sixteen at a time where the machine can.
Authority read_authority(std::string_view text, std::size_t from, std::size_t host_start,
                         const std::array<std::uint8_t, 256> &classes, bool web) noexcept
{
    Authority found{from, host_start};
    std::size_t &end = found.end;
    while (end < text.size()) {
        const std::size_t left = text.size() - end;
        std::uint32_t candidates;
        std::size_t taken;
        if (left >= CANDIDATE_STRETCH) {
            candidates = candidate_bytes(text.data() + end);
            taken = CANDIDATE_STRETCH;
        } else if (text.size() >= CANDIDATE_STRETCH) {
            // The text's last stretch, less the bytes already read.
            candidates = candidate_bytes(text.data() + text.size() - CANDIDATE_STRETCH) >>
                         (CANDIDATE_STRETCH - left);
            taken = left;
        } else {
            candidates = (std::uint32_t{1} << left) - 1;
            taken = left;
        }
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t at = end + static_cast<std::size_t>(std::countr_zero(candidates));
            switch (classes[byte_at(text, at)]) {
            case ORDINARY:
                break;
            case STOP:
                end = at;
                return found;
            case AT:
                found = Authority{end, at + 1};
                break;
            case COLON:
                found.colon = found.colon == std::string_view::npos ? at : found.colon;
                break;
            case BRACKET:
                found.bracket = true;
                break;
            case ESCAPE:
                found.escaped = true;
                break;
            default: // BAD: userinfo of a web URL may hold it, as browsers escape it there
                found.refused = true;
                if (!web) {
                    return found;
                }
            }
        }
        end += taken;
    }
    return found;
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
    const std::string_view host = part(hostport, 0, host_size);
    if (web) {
        return web_name(host, authority.escaped, begin.scheme);
    }
    return UrlHost{host, true, may_end_in_number(host) && ends_in_number(host), false};
}

bool host_is_ip(std::string_view host) noexcept
{
    return valid_ipv6_text(host) || ends_in_number(host);
}

} // namespace domainsuffix
