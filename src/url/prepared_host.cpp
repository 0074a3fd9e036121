#include "url/prepared_host.h"

#include <bit>
#include <cstdint>

#include "lookup/short_scan.h"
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

// Where the first marked byte at or after `from` is, or the end of the
// scanned bytes when none is; npos when the scan stopped short of the text's
// end with none found (a longer stretch than one scan holds).
std::size_t next_mark(std::uint64_t marks, std::size_t from, std::size_t scanned,
                      std::size_t size) noexcept
{
    const std::uint64_t after = from >= 64 ? 0 : marks & (~std::uint64_t{0} << from);
    if (after != 0) {
        return static_cast<std::size_t>(std::countr_zero(after));
    }
    return scanned == size ? scanned : std::string_view::npos;
}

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
    }
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        return 2;
    }
    bare = true;
    return 0;
}

// The length of the host at the start of `rest`, or npos for a form left to
// find_host.
std::size_t usual_host(std::string_view rest, const MarkedScan &scan, bool bare) noexcept
{
    const std::size_t scanned = rest.size() < SHORT_TEXT ? rest.size() : SHORT_TEXT;
    const std::size_t end = next_mark(scan.marks, 0, scanned, rest.size());
    if (end == 0 || end == std::string_view::npos) {
        return std::string_view::npos;
    }
    if (end == rest.size() || ends_authority(rest[end])) {
        return end;
    }
    if (rest[end] != ':') {
        return std::string_view::npos;
    }
    // Text without a prefix may be "scheme:..." (an empty port, or a name
    // short enough to be a web scheme's); find_host tells.
    const std::size_t stop = next_mark(scan.marks, end + 1, scanned, rest.size());
    if (stop == std::string_view::npos || (bare && (end <= 5 || stop == end + 1)) ||
        (stop < rest.size() && !ends_authority(rest[stop])) ||
        !valid_port({rest.data() + end + 1, stop - end - 1})) {
        return std::string_view::npos;
    }
    return end;
}

} // namespace

PreparedHost find_prepared_host(std::string_view text, PreparedDomain &out) noexcept
{
    bool bare = false;
    const std::size_t start = usual_start(text, bare);
    if (start < text.size()) [[likely]] {
        const std::string_view rest{text.data() + start, text.size() - start};
        const MarkedScan scan = scan_marked_into(rest, out);
        const std::size_t size = usual_host(rest, scan, bare);
        if (size != std::string_view::npos && (scan.scan.high & bits_below(size)) == 0) {
            const std::string_view host{rest.data(), size};
            if (!may_end_in_number(host)) [[likely]] {
                PreparedHost read;
                read.found = UrlHost{host, true, false, false};
                read.prepared = true;
                read.preparation = prepare_marked_prefix(host, scan, out);
                return read;
            }
        }
    }
    PreparedHost read;
    read.found = find_host(text);
    return read;
}

} // namespace domainsuffix
