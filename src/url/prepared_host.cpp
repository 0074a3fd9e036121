#include "url/prepared_host.h"

#include <bit>
#include <cstdint>

#include "lookup/short_scan.h"
#include "url/addresses.h"
#include "url/url_words.h"

namespace domainsuffix {
namespace {

using url_words::HTTP_CASE;
using url_words::HTTP_MASK;
using url_words::HTTP_PREFIX;
using url_words::HTTPS_CASE;
using url_words::HTTPS_PREFIX;
using url_words::may_end_in_number;
using url_words::valid_port;
using url_words::word_at;

// The bytes after which nothing more of an authority is read, in every
// scheme; a backslash ends only a web URL's, so it is left to find_host.
constexpr bool ends_authority(char byte) noexcept
{
    return byte == '/' || byte == '?' || byte == '#';
}

// Bits 0 to size - 1, for size up to 64.
constexpr std::uint64_t bits_below(std::size_t size) noexcept
{
    return size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
}

constexpr std::uint64_t FTP_PREFIX = url_words::word_of("ftp://");
constexpr std::uint64_t FTP_MASK = url_words::word_of("\xFF\xFF\xFF\xFF\xFF\xFF");
constexpr std::uint64_t FTP_CASE = url_words::word_of("\x20\x20\x20");

// Where the authority starts for the prefixes read here: 0 with `bare` for
// text without one (a colon in it may end a scheme).
std::size_t usual_start(std::string_view text, bool &bare) noexcept
{
    bare = false;
    if (text.size() >= 8) {
        const std::uint64_t word = word_at(text, 0);
        if ((word | HTTPS_CASE) == HTTPS_PREFIX) {
            return 8;
        }
        if (((word | HTTP_CASE) & HTTP_MASK) == HTTP_PREFIX) {
            return 7;
        }
        if (((word | FTP_CASE) & FTP_MASK) == FTP_PREFIX) {
            return 6;
        }
    }
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        return 2;
    }
    bare = true;
    return 0;
}

// The host of the authority at the start of `rest`, as find_host reads it,
// from the scan's marks alone: a stop ends the authority, userinfo ends at
// its last '@', the port follows the first ':' after that. `size` 0: a form
// left to find_host (any other mark, no stop within the scan, no host, a
// bad port, or text without a prefix that may start with a scheme).
struct HostSpan {
    std::size_t from = 0;
    std::size_t size = 0;
};

HostSpan usual_host(std::string_view rest, const MarkedScan &scan, bool bare) noexcept
{
    const std::size_t scanned = rest.size() < SHORT_TEXT ? rest.size() : SHORT_TEXT;
    std::size_t from = 0;
    std::size_t colon = std::string_view::npos;
    std::size_t end = scanned;
    for (std::uint64_t marks = scan.marks;; marks &= marks - 1) {
        if (marks == 0) {
            if (scanned < rest.size()) {
                return {};
            }
            break;
        }
        const auto at = static_cast<std::size_t>(std::countr_zero(marks));
        const char byte = rest[at];
        if (ends_authority(byte)) {
            end = at;
            break;
        }
        if (byte == '@') {
            from = at + 1;
            colon = std::string_view::npos;
        } else if (byte == ':') {
            // "scheme:..." without a prefix: a name short enough to be a web
            // scheme's, or "://", is find_host's to tell.
            if (bare && (at <= 5 || (at + 1 < rest.size() && rest[at + 1] == '/'))) {
                return {};
            }
            colon = colon == std::string_view::npos ? at : colon;
        } else {
            return {};
        }
    }
    const std::size_t host_end = colon == std::string_view::npos ? end : colon;
    if (host_end == from ||
        (colon != std::string_view::npos &&
         !valid_port({rest.data() + colon + 1, end - colon - 1}))) {
        return {};
    }
    return {from, host_end - from};
}

} // namespace

PreparedHost find_prepared_host(std::string_view text, PreparedDomain &out) noexcept
{
    bool bare = false;
    const std::size_t start = usual_start(text, bare);
    if (start < text.size()) [[likely]] {
        const std::string_view rest{text.data() + start, text.size() - start};
        const MarkedScan scan = scan_marked_into(rest, out);
        const HostSpan span = usual_host(rest, scan, bare);
        if (span.size != 0 &&
            (scan.scan.high & bits_below(span.from + span.size) & ~bits_below(span.from)) == 0) {
            const std::string_view host{rest.data() + span.from, span.size};
            if (!may_end_in_number(host) || !ends_in_number(host)) [[likely]] {
                PreparedHost read;
                read.found = UrlHost{host, true, false, false};
                read.prepared = true;
                read.preparation = prepare_marked_part(rest, span.from, span.size, scan, out);
                return read;
            }
        }
    }
    PreparedHost read;
    read.found = find_host(text);
    return read;
}

} // namespace domainsuffix
