/*
 * Checks how find_host picks the host out of a URL or a bare authority and whether it takes that
 * host for an IP address. Each test hands a table of texts and expected results to expect_cases,
 * which makes the comparisons. That helper also checks that the host is a slice of the input and
 * that host_is_ip agrees when given the host alone.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "url/hostname.h"

namespace domainsuffix {
namespace {

// host counts only when found is true. is_ip is compared in both cases, so a text without a host
// must also report false.
struct HostCase {
    std::string_view text;
    bool found;
    std::string_view host;
    bool is_ip;
};

void expect_cases(std::initializer_list<HostCase> cases)
{
    for (const HostCase &c : cases) {
        const UrlHost got = find_host(c.text);
        EXPECT_EQ(got.found, c.found) << c.text;
        EXPECT_EQ(got.is_ip, c.is_ip) << c.text;
        if (c.found) {
            EXPECT_EQ(got.host, c.host) << c.text;
            // A slice of the text, not a copy.
            EXPECT_GE(got.host.data(), c.text.data()) << c.text;
            // Together with the lower bound this keeps the whole slice inside the input; an end
            // equal to the end of the text is allowed.
            EXPECT_LE(got.host.data() + got.host.size(), c.text.data() + c.text.size()) << c.text;
            EXPECT_EQ(host_is_ip(got.host), c.is_ip) << c.text;
        }
    }
}

// Scheme, userinfo, port, path, query and fragment around a name.
TEST(FindHost, PartsAroundTheName)
{
    // The host starts after the last '@' of the authority, but an '@' behind the first '/' belongs
    // to the path. Case and a trailing dot are kept. The UTF-8 literal is split because the 'c'
    // after \xBC would otherwise be read as another hexadecimal digit.
    expect_cases({
        {"https://www.BBC.co.uk/news", true, "www.BBC.co.uk", false},
        {"http://user:pa:ss@example.com:8080/p?q#f", true, "example.com", false},
        {"a@b@example.com", true, "example.com", false},
        {"svn+ssh://host.example/x", true, "host.example", false},
        {"//cdn.example.org/lib.js", true, "cdn.example.org", false},
        {"example.com:8080", true, "example.com", false},
        {"example.com:", true, "example.com", false},
        {"example.com", true, "example.com", false},
        {"example.com/a:b@c", true, "example.com", false},
        {"example.com?x=http://other.example/", true, "example.com", false},
        {"example.com#frag", true, "example.com", false},
        {"mailto:someone@example.com", true, "example.com", false},
        {"b\xC3\xBC" "cher.de/", true, "b\xC3\xBC" "cher.de", false},
        {"example.com.", true, "example.com.", false},
    });
}

// Addresses: bracketed literals and hosts ending in a number.
TEST(FindHost, Addresses)
{
    // The last label decides for names: host.example.123 counts as an address, 123.example does
    // not. In a literal the dotted part stands for two groups, so 6 + 2 gives the required eight,
    // and "::" may stand for a single group. Brackets are not part of the host.
    expect_cases({
        {"http://[::1]:80/", true, "::1", true},
        {"[2001:DB8::1]", true, "2001:DB8::1", true},
        {"http://[::ffff:192.0.2.1]/", true, "::ffff:192.0.2.1", true},
        {"http://[::]/", true, "::", true},
        {"http://[1:2:3:4:5:6:7:8]/", true, "1:2:3:4:5:6:7:8", true},
        {"http://[1:2:3:4:5:6:7::]/", true, "1:2:3:4:5:6:7::", true},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", true, "1:2:3:4:5:6:1.2.3.4", true},
        {"http://192.0.2.1:8080/", true, "192.0.2.1", true},
        {"192.0.2.1.", true, "192.0.2.1.", true},
        {"http://2130706433/", true, "2130706433", true},
        {"http://host.example.123/", true, "host.example.123", true},
        {"http://123.example/", true, "123.example", false},
        {"http://1a.2b/", true, "1a.2b", false},
    });
}

// Bad authorities have no host.
TEST(FindHost, NoHost)
{
    // Many cases sit just past a limit: seven or nine groups, a group of five digits, 256 in a
    // dotted part, port 65536. The text with a NUL passes its length of 12, since a plain literal
    // would end at the NUL and leave "exa", an acceptable host.
    expect_cases({
        {"", false, "", false},
        {"http://", false, "", false},
        {"http:///path", false, "", false},
        {"http://user@/", false, "", false},
        {"http://:80/", false, "", false},
        {"/path/only", false, "", false},
        {"?q", false, "", false},
        {"http://[::1/", false, "", false},
        {"http://[::1]x/", false, "", false},
        {"http://[]/", false, "", false},
        {"http://[v1.x]/", false, "", false},
        {"http://[1:2:3:4:5:6:7]/", false, "", false},
        {"http://[1:2:3:4:5:6:7:8:9]/", false, "", false},
        {"http://[1::2::3]/", false, "", false},
        {"http://[12345::]/", false, "", false},
        {"http://[::1:]/", false, "", false},
        {"http://[:1::]/", false, "", false},
        {"http://[::1.2.3]/", false, "", false},
        {"http://[::1.2.3.04]/", false, "", false},
        {"http://[::256.1.1.1]/", false, "", false},
        {"http://[::1.2.3.4:5]/", false, "", false},
        {"http://a[b]/", false, "", false},
        {"http://example.com]/", false, "", false},
        {"http://example.com:80a/", false, "", false},
        {"http://example.com:65536/", false, "", false},
        {"http://example.com:123456/", false, "", false},
        {"http://exa mple.com/", false, "", false},
        {"http://exa\tmple.com/", false, "", false},
        {"http://example.com\x7F/", false, "", false},
        {std::string_view("exa\0mple.com", 12), false, "", false},
        {" example.com", false, "", false},
    });
}

// Controls outside the authority do not matter; ports up to 65535 do not either.
TEST(FindHost, OutsideTheAuthority)
{
    // The same space and tab that are refused inside a host are accepted once the path has begun.
    // Leading zeros in a port are allowed, as 00080 shows.
    expect_cases({
        {"http://example.com/a b\tc", true, "example.com", false},
        {"http://example.com:65535", true, "example.com", false},
        {"http://example.com:00080", true, "example.com", false},
    });
}

} // namespace
} // namespace domainsuffix
