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

// By arithmetic on the masks rather than a branch a mark: the forms of a
// mix of URLs follow no order that branches could learn.
HostSpan usual_host(std::string_view rest, const MarkedScan &scan, bool bare) noexcept
{
    const std::size_t scanned = rest.size() < SHORT_TEXT ? rest.size() : SHORT_TEXT;
    if (scan.stops == 0 && scanned < rest.size()) {
        return {}; // the authority may run on past the scan
    }
    const std::size_t end =
        scan.stops != 0 ? static_cast<std::size_t>(std::countr_zero(scan.stops)) : scanned;
    const std::uint64_t before = bits_below(end);
    const std::uint64_t ats = scan.ats & before;
    // Past the last '@'; nothing before it matters but other marks.
    const std::size_t from = ats != 0 ? 64 - static_cast<std::size_t>(std::countl_zero(ats)) : 0;
    const std::uint64_t colons = scan.colons & before & ~bits_below(from);
    const std::size_t colon =
        colons != 0 ? static_cast<std::size_t>(std::countr_zero(colons)) : end;
    const std::uint64_t port = before & ~bits_below(colon + 1);
    const std::size_t port_size = end > colon ? end - colon - 1 : 0;
    const std::uint64_t others = scan.marks & before & ~(scan.ats | scan.colons);
    // Text without a prefix may be "scheme:...": a first colon early enough
    // to end a web scheme's name, or before "//", is find_host's to tell.
    const std::uint64_t any_colon = scan.colons & before;
    const std::size_t first_colon =
        any_colon != 0 ? static_cast<std::size_t>(std::countr_zero(any_colon)) : end;
    // (A stop at `end` is a byte of the text; without one, end is the text's end.)
    const bool scheme_like =
        bare && any_colon != 0 &&
        (first_colon <= 5 || (first_colon + 1 == end && scan.stops != 0 && rest[end] == '/'));
    if ((others | (port & ~scan.digits)) != 0 || colon == from || port_size > 5 || scheme_like) {
        return {};
    }
    if (port_size == 5 && !valid_port({rest.data() + colon + 1, port_size})) [[unlikely]] {
        return {};
    }
    return {from, colon - from};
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
