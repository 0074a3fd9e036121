// The host of a URL or of a bare host[:port][/path]: a slice of the text,
// found in one pass without allocating, so that the batch loops and the
// column kernel can reduce each item to its host before the lookup.
#pragma once

#include <string_view>

namespace domainsuffix {

// found: the text has a host, and `host` is its slice of the text, case
// kept, without brackets for an IPv6 literal. is_ip: that host is an
// address, not a name: a bracketed literal, or a host whose last label is a
// decimal number (no top-level domain is one).
struct UrlHost {
    std::string_view host;
    bool found = false;
    bool is_ip = false;
};

// Rules, in order:
// - "scheme://" (a letter, then letters, digits, '+', '-', '.') or a leading
//   "//" is skipped; any other text is read from its start as host[:port].
// - The authority ends at the first '/', '?' or '#'; userinfo up to its last
//   '@' is dropped.
// - "[...]" is an IPv6 literal of hex digits, ':' and '.'; after it only a
//   port may follow. A bracket anywhere else has no host.
// - The port, after the first ':', is empty or a decimal number up to 65535.
// - A control character, space or DEL in the authority, an empty host, or a
//   bad port or literal: no host.
UrlHost find_host(std::string_view text) noexcept;

// The text is itself an address as find_host gives one (an IPv6 literal
// without brackets, or a name ending in a number), so that asking again of
// a host found agrees with the first answer.
bool host_is_ip(std::string_view host) noexcept;

} // namespace domainsuffix
