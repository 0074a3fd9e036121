// The host of a URL or of a bare host[:port][/path]: a slice of the text,
// found in one pass without allocating, so that the batch loops and the
// column kernel can reduce each item to its host before the lookup.
#pragma once

#include <cstddef>
#include <string_view>

namespace domainsuffix {

// found: the text has a host, and `host` is its slice of the text, case
// kept, without brackets for an IPv6 literal. escaped: the host holds
// percent-escapes, and its text is the slice with each decoded (HostText
// holds it). is_ip: that host is an address, not a name.
struct UrlHost {
    std::string_view host;
    bool found = false;
    bool is_ip = false;
    bool escaped = false;
};

// Rules, in order:
// - A web scheme (http, https, ws, wss, ftp, file, any case) and ':' are
//   read as browsers read them: a backslash is a slash, and any run of
//   slashes may follow the colon (file wants two and has no userinfo or
//   port). The authority ends at '/', '\', '?' or '#'; userinfo up to its
//   last '@' is dropped. In the host, a control, space or any of
//   "<>^|%" (after decoding "%XX"), malformed UTF-8, or a name ending in a
//   number that is no IPv4 address means no host; so does file's localhost.
// - Otherwise "scheme://" (a letter, then letters, digits, '+', '-', '.') or
//   a leading "//" is skipped, and any other text is read from its start as
//   host[:port]. The authority ends at the first '/', '?' or '#'; userinfo
//   up to its last '@' is dropped; a control character, space or DEL in it
//   means no host; escapes stay as written.
// - "[...]" is an IPv6 literal of hex digits, ':' and '.'; after it only a
//   port may follow. A bracket anywhere else has no host.
// - The port, after the first ':', is empty or a decimal number up to 65535.
// - An empty host, or a bad port or literal: no host.
// Addresses: a literal, and a host ending in a number (ends_in_number).
UrlHost find_host(std::string_view text) noexcept;

// find_host's answer, the usual forms read from masks of the text's first
// bytes (url/quick_host.h) with no branch on the form, the others by
// find_host: quicker where forms change from text to text, whose branches in
// find_host then mispredict, slower where one form follows another.
UrlHost find_host_quickly(std::string_view text) noexcept;

using HostFinder = UrlHost (*)(std::string_view text) noexcept;

namespace detail {
// find_host_quickly as built for the baseline and with AVX-512, and whether
// the CPU path this process runs takes the second; direct calls, which the
// baseline's callers may inline.
UrlHost find_host_quickly_baseline(std::string_view text) noexcept;
UrlHost find_host_quickly_avx512(std::string_view text) noexcept;
bool quick_host_avx512() noexcept;

// The answer for a name the quick reading found whose last label starts
// with a digit, after a web scheme or not.
UrlHost numeric_name_host(std::string_view host, bool web) noexcept;
} // namespace detail

// find_host or find_host_quickly for each of a run of texts, whichever
// suits the run: where one form follows another (the same scheme, userinfo
// or not, port or not), find_host's branches predict well and it is the
// quicker; where forms change from text to text, they mispredict, and the
// quick reading, which chooses by value, is. Each text's form is noted
// as the offset of its host and what follows it; every RUN texts, the next
// RUN are read the way that suits how often it changed. Both readings give
// the same answer: only the time differs.
class HostReader {
public:
    static constexpr unsigned RUN = 64;
    // From about one change in six, the mispredictions cost more than the
    // quick reading's fixed work (measured on lists of two forms in given
    // shares). Apart, so that a list near that share keeps one reading.
    static constexpr unsigned CHANGES_FOR_QUICK = 12;
    static constexpr unsigned CHANGES_FOR_STEPWISE = 7;

    UrlHost find(std::string_view text) noexcept
    {
        const UrlHost found = !quick_ ? find_host(text)
                              : avx512_ ? detail::find_host_quickly_avx512(text)
                                        : detail::find_host_quickly_baseline(text);
        // Chosen by value: a branch here would mispredict where forms change.
        const auto offset = static_cast<std::size_t>(found.host.data() - text.data());
        const std::size_t after = text.size() - offset - found.host.size();
        const std::size_t form =
            found.found ? offset << 2 | ((after != 0) + (after >= 6)) : ~std::size_t{0};
        changes_ += form != last_form_;
        last_form_ = form;
        if (++read_ == RUN) {
            quick_ = changes_ >= (quick_ ? CHANGES_FOR_STEPWISE + 1 : CHANGES_FOR_QUICK);
            read_ = 0;
            changes_ = 0;
        }
        return found;
    }

    // Whether the texts now read go through find_host_quickly.
    bool reading_quickly() const noexcept
    {
        return quick_;
    }

private:
    bool avx512_ = detail::quick_host_avx512();
    std::size_t last_form_ = 0;
    unsigned read_ = 0;
    unsigned changes_ = 0;
    bool quick_ = false;
};

// The text is itself an address as find_host gives one (an IPv6 literal
// without brackets, or a name ending in a number), so that asking again of
// a host found agrees with the first answer.
bool host_is_ip(std::string_view host) noexcept;

// The text of a host found: its slice, or the slice decoded, held here
// (inline when short, else on the heap) until the next host is read.
class HostText {
public:
    static constexpr std::size_t INLINE_CAPACITY = 256;

    // Provided, so that even a value-initialised holder leaves its bytes unwritten.
    HostText() noexcept {}
    HostText(const HostText &) = delete;
    HostText &operator=(const HostText &) = delete;
    ~HostText();

    // False when a long decoded host finds no memory.
    bool read(const UrlHost &found, std::string_view &text) noexcept
    {
        if (!found.escaped) [[likely]] {
            text = found.host;
            return true;
        }
        return decode(found.host, text);
    }

private:
    bool decode(std::string_view host, std::string_view &text) noexcept;

    char *heap_ = nullptr;
    std::size_t heap_capacity_ = 0;
    char inline_bytes_[INLINE_CAPACITY];
};

} // namespace domainsuffix
