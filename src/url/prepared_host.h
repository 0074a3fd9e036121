// A URL's host and the lookup's record of it from one reading of the URL's
// bytes, for the usual forms: the scan that lowers the host and finds its
// dots also finds where its authority ends.
#pragma once

#include <string_view>

#include "lookup/prepare.h"
#include "url/hostname.h"

namespace domainsuffix {

// prepared: `found` is find_host(text), a name, and `out` holds
// prepare_domain(found.host)'s record with `preparation` its outcome.
// Otherwise `found` is find_host(text) as that reads it, and `out` holds
// nothing to use.
struct PreparedHost {
    UrlHost found;
    bool prepared = false;
    Preparation preparation = Preparation::invalid;
};

// The usual forms, "https://", "http://", "//" or nothing, then an ASCII
// host of at most SHORT_TEXT bytes, an optional port, and the end or '/',
// '?' or '#', are read by one scan; anything else (userinfo, escapes,
// brackets, a backslash, bytes past ASCII, other schemes, a host that may
// end in a number) is read by find_host.
PreparedHost find_prepared_host(std::string_view text, PreparedDomain &out) noexcept;

} // namespace domainsuffix
