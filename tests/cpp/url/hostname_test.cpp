/*
 * Checks which host find_host picks out of a URL or a bare name, and what HostText and host_is_ip
 * make of it. Most tests are tables of HostCase rows passed to expect_cases, which puts every row
 * through the same steps: find the host, decode it, judge whether it is an address, and read a
 * name a second time. The rows tell three readings apart: web schemes follow browser rules, file:
 * has narrower ones, and other text gets a general reading without decoding. The last two tests
 * build their texts in loops, to move delimiters through many offsets and to reuse one HostText.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/hostname.h"

namespace domainsuffix {
namespace {

// For a row with `found` false, `host` is not compared, but `is_ip` still is and has to be false.
struct HostCase {
    std::string_view text;
    bool found;
    std::string_view host;
    bool is_ip;
};

// `host` is the host's text: the slice, or the slice decoded where it has escapes.
void expect_cases(std::initializer_list<HostCase> cases)
{
    for (const HostCase &c : cases) {
        const UrlHost got = find_host(c.text);
        EXPECT_EQ(got.found, c.found) << c.text;
        EXPECT_EQ(got.is_ip, c.is_ip) << c.text;
        if (!c.found) {
            EXPECT_TRUE(got.host.empty()) << c.text;
            continue;
        }
        // The found host is a slice of the text, not a copy.
        EXPECT_GE(got.host.data(), c.text.data()) << c.text;
        EXPECT_LE(got.host.data() + got.host.size(), c.text.data() + c.text.size()) << c.text;
        HostText decoded;
        std::string_view host;
        // ASSERT leaves the whole helper, so a failed read also skips the rows after this one.
        ASSERT_TRUE(decoded.read(got, host)) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        // Without escapes, read() must hand back the slice itself, at the same address. With
        // escapes the decoded text has to live elsewhere, so comparing the two pointers checks the
        // flag.
        EXPECT_EQ(got.escaped, host.data() != got.host.data()) << c.text;
        EXPECT_EQ(host_is_ip(host), c.is_ip) << c.text;
        // Read again as text of its own, the host is itself.
        if (!c.is_ip) {
            // Addresses are left out because a bracketed one comes back without its brackets, and
            // "::1" alone is not how a URL writes it. The host has no scheme now, so even one from
            // a web URL is read by the general rules here.
            const UrlHost again = find_host(host);
            EXPECT_TRUE(again.found && again.host == host && !again.escaped) << c.text;
        }
    }
}

// Scheme, userinfo, port, path, query and fragment around a name.
TEST(FindHost, PartsAroundTheName)
{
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
        {"host.example.123/", true, "host.example.123", true},
        {"host.example.0x1F", true, "host.example.0x1F", true},
        {"//host.example.0x/", true, "host.example.0x", true},
        {"host.example.0x1g", true, "host.example.0x1g", false},
        {"host.example.1x1", true, "host.example.1x1", false},
        {"host.example.x1", true, "host.example.x1", false},
        {"http://123.example/", true, "123.example", false},
        {"http://1a.2b/", true, "1a.2b", false},
    });
}

// Bad authorities have no host.
TEST(FindHost, NoHost)
{
    // The bracketed rows each break one rule: seven or nine groups, a second "::", a group of five
    // digits, a stray colon, or a dotted part that is short, over 255, zero-padded or not at the
    // end. Port 65536 is one past the largest. The row with a NUL gives its length, 12, because a
    // string_view made from the bare literal would stop at "exa" and test a different text.
    expect_cases({
        {"", false, "", false},
        {"http://", false, "", false},
        {"foo:///path", false, "", false},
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
    // A port is limited by its value, not by its number of digits: "000000000080" is 80 and
    // "0065535" is 65535, and both pass.
    expect_cases({
        {"http://example.com/a b\tc", true, "example.com", false},
        {"http://example.com:65535", true, "example.com", false},
        {"http://example.com:00080", true, "example.com", false},
        {"http://example.com:000000000080", true, "example.com", false},
        {"example.com:0065535", true, "example.com", false},
    });
}

// The web schemes, as browsers read them: a backslash is a slash, any run of
// slashes may follow the colon, and the authority ends at a backslash.
TEST(FindHost, WebSchemes)
{
    expect_cases({
        {"https://evil.example\\@www.example.com/", true, "evil.example", false},
        {"https://a.b.example.co.uk\\path", true, "a.b.example.co.uk", false},
        {"https:/www.example.com/", true, "www.example.com", false},
        {"https:www.example.com/", true, "www.example.com", false},
        {"HTTPS:host", true, "host", false},
        {"https:\\\\host\\", true, "host", false},
        {"wss:/\\/\\host", true, "host", false},
        {"https://host:8080\\x", true, "host", false},
        {"http:///path", true, "path", false},
        {"Ws://h.example?q", true, "h.example", false},
        {"ftp://user@ftp.example:21#f", true, "ftp.example", false},
        {"http://user\\@host/", true, "user", false},
        // Userinfo may hold what a host may not: browsers escape it there.
        {"http://us er<^>|\x01@host.example/", true, "host.example", false},
        {"http://@host.example/", true, "host.example", false},
        {"http:8080", true, "8080", true},
        // Not web schemes: read as before.
        {"httpx:host", false, "", false},
        {"foo:\\\\host", false, "", false},
        {"foo://a.example\\@b.example/", true, "b.example", false},
        {"//a.example\\path", true, "a.example\\path", false},
        {"http.example.com:80/", true, "http.example.com", false},
    });
}

// Under a web scheme a host may not hold <, >, ^ or |, though the userinfo may. Escapes do not
// help in a port: %38%30 would decode to 80, but the port is refused.
TEST(FindHost, WebSchemesWithoutHost)
{
    expect_cases({
        {"http:", false, "", false},
        {"https://", false, "", false},
        {"http:\\\\", false, "", false},
        {"http:?x", false, "", false},
        {"http://user@/", false, "", false},
        {"http://user@:80/", false, "", false},
        {"http://exa mple.com/", false, "", false},
        {"http://a<b.example/", false, "", false},
        {"http://a>b/", false, "", false},
        {"http://a^b/", false, "", false},
        {"http://a|b/", false, "", false},
        {"http://host:8 0/", false, "", false},
        {"http://host:%38%30/", false, "", false},
    });
}

// Escapes are decoded before the host is read; what the decoded text may not
// hold, or malformed UTF-8, means no host.
TEST(FindHost, EscapedWebHosts)
{
    expect_cases({
        {"http://www.example.com%2e/", true, "www.example.com.", false},
        {"http://%77%77%77.Example.com/", true, "www.Example.com", false},
        {"http://b%C3%BCcher.de/", true, "b\xC3\xBC" "cher.de", false},
        {"http://b\xC3%BCcher.de/", true, "b\xC3\xBC" "cher.de", false},
        {"http://%31%32%37.0.0.1/", true, "127.0.0.1", true},
        {"http://%30x7f.1/", true, "0x7f.1", true},
        {"http://u%40@h%2Dx.example/", true, "h-x.example", false},
        {"foo://www.example.com%2e/", true, "www.example.com%2e", false},
        {"www.example.com%2e", true, "www.example.com%2e", false},
        {"http://a%2Fb/", false, "", false},
        {"http://a%40b/", false, "", false},
        {"http://a%3Ab/", false, "", false},
        {"http://a%5Cb/", false, "", false},
        {"http://a%25b/", false, "", false},
        {"http://a%00b/", false, "", false},
        {"http://a%20b/", false, "", false},
        {"http://a%7Fb/", false, "", false},
        {"http://a%zzb/", false, "", false},
        {"http://a%2/", false, "", false},
        {"http://a%/", false, "", false},
        {"http://%FF.example/", false, "", false},
        {"http://%C3.example/", false, "", false},
        {"http://%C3%28/", false, "", false},
        {"http://%E0%80%AF/", false, "", false},
        {"http://%ED%A0%80/", false, "", false},
        {"http://%F4%90%80%80/", false, "", false},
        {"http://%C3/", false, "", false},
        {"http://%31%2e%32%2e%33%2e%30%38/", false, "", false},
    });
}

// IPv4 in the number forms browsers take; a name ending in a number that is
// none of them has no host.
TEST(FindHost, WebIpv4)
{
    // The last number fills all the bytes the parts before it leave over, so its limit depends on
    // how many there are: 255 after three, 65535 after two, 16777215 after one, 4294967295 alone.
    // A leading 0 means octal, which is why 0177 passes and 08 does not. Only a name whose last
    // label is a number has to be an address: "1..2" is refused, while "1.2.3.4.." ends in an
    // empty label even after one dot is dropped, and stays a name.
    expect_cases({
        {"http://0x7f.0x1/", true, "0x7f.0x1", true},
        {"http://0X7F.1/", true, "0X7F.1", true},
        {"http://0177.0.0.1/", true, "0177.0.0.1", true},
        {"http://127.1/", true, "127.1", true},
        {"http://127.0.1/", true, "127.0.1", true},
        {"http://2130706433/", true, "2130706433", true},
        {"http://4294967295/", true, "4294967295", true},
        {"http://0x/", true, "0x", true},
        {"http://0/", true, "0", true},
        {"http://1.2.3.4./", true, "1.2.3.4.", true},
        {"http://0x00000000000000000000001/", true, "0x00000000000000000000001", true},
        {"http://1.2.3.255/", true, "1.2.3.255", true},
        {"http://1.2.65535/", true, "1.2.65535", true},
        {"http://1.16777215/", true, "1.16777215", true},
        {"http://a.example.0x1g/", true, "a.example.0x1g", false},
        {"http://123.example/", true, "123.example", false},
        {"http://1.2.3.4.example/", true, "1.2.3.4.example", false},
        {"http://host.example.123/", false, "", false},
        {"http://example.0x/", false, "", false},
        {"http://09/", false, "", false},
        {"http://1.2.3.08/", false, "", false},
        {"http://08.1/", false, "", false},
        {"http://0x1g.1/", false, "", false},
        {"http://4294967296/", false, "", false},
        {"http://99999999999999999999999/", false, "", false},
        {"http://1.2.3.256/", false, "", false},
        {"http://1.2.65536/", false, "", false},
        {"http://1.16777216/", false, "", false},
        {"http://256.1.1.1/", false, "", false},
        {"http://1.2.3.4.5/", false, "", false},
        {"http://1..2/", false, "", false},
        {"http://.1/", false, "", false},
        {"http://1.2.3.4../", true, "1.2.3.4..", false},
        {"http://00x1/", true, "00x1", false},
    });
}

// file: two slashes, no userinfo or port, and localhost is no host.
TEST(FindHost, FileScheme)
{
    // localhost is compared as the whole host, without regard to case and after decoding, so
    // "local%68ost" is caught while "localhost." and "localhost.example" are kept. With fewer than
    // two slashes there is no authority, so "file:/host" has no host. A colon is refused after a
    // name as well as after a bracketed address, which also rules out "C:".
    expect_cases({
        {"file://host.example/x", true, "host.example", false},
        {"FILE:\\\\host.example\\x", true, "host.example", false},
        {"file:/\\host.example", true, "host.example", false},
        {"file://[::1]/x", true, "::1", true},
        {"file://192.0.2.1/", true, "192.0.2.1", true},
        {"file://h%2Ex/", true, "h.x", false},
        {"file://localhost.example/", true, "localhost.example", false},
        {"file://localhost./", true, "localhost.", false},
        {"file://localhost/x", false, "", false},
        {"file://LocalHost/x", false, "", false},
        {"file://local%68ost/x", false, "", false},
        {"file:///x", false, "", false},
        {"file:host", false, "", false},
        {"file:/host", false, "", false},
        {"file://user@host/", false, "", false},
        {"file://host:80/", false, "", false},
        {"file://C:/x", false, "", false},
        {"file://C|/x", false, "", false},
        {"file://[::1]:80/", false, "", false},
        {"file://[::1]x/", false, "", false},
        {"file://a b/", false, "", false},
        {"file://a%2Fb/", false, "", false},
        {"file://", false, "", false},
        {"file:", false, "", false},
    });
}

// The authority is read many bytes at a time: a delimiter, an '@' or a byte a
// host refuses counts wherever it falls among them, and so does the end of
// the text.
TEST(FindHost, EveryOffsetOfEveryDelimiter)
{
    // Each step makes the name one byte longer and so moves its end, and whatever follows it,
    // through 40 offsets in a row. At padding 0 the name is ".example", which must still be found.
    for (std::size_t padding = 0; padding < 40; ++padding) {
        const std::string name = std::string(padding, 'a') + ".example";
        // One prefix for each reading tested here: a web scheme, another scheme, and no scheme at
        // all.
        for (const char *scheme : {"http://", "foo://", ""}) {
            const std::string base = std::string(scheme) + name;
            for (std::string_view ending : {"", "/x", "?x", "#x", ":80", ":80/x"}) {
                const std::string text = base + std::string(ending);
                const UrlHost found = find_host(text);
                EXPECT_TRUE(found.found && found.host == name) << text;
            }
            // Two '@' signs at a varying distance: the first, after "u:p", must not be taken for
            // the end of the userinfo.
            const std::string userinfo = std::string(scheme) + "u:p@" + name + "@h.example/x";
            EXPECT_EQ(find_host(userinfo).host, "h.example") << userinfo;
            for (char refused : {' ', '\x01', '\x7F', '[', '<', '%'}) {
                std::string text = base + "/x";
                // size() - 3 is the last byte of the name, just before "/x", and padding / 2 moves
                // left from there. At padding 39 that is 19 bytes further left in a name of 47, so
                // the byte replaced is always part of the name.
                text[text.size() - 3 - padding / 2] = refused;
                const UrlHost found = find_host(text);
                const bool web = scheme[0] == 'h';
                // The general reading takes '<' and '%' as ordinary bytes of a name, so those two
                // must still give a host.
                const bool general_refuses = refused == ' ' || refused == '\x01' ||
                                             refused == '\x7F' || refused == '[';
                // A web host must refuse all six. For '%' this holds because the bytes after it
                // never make a valid escape: it is either malformed, as in "%/x", or "%aa", a byte
                // that is not UTF-8 by itself.
                EXPECT_EQ(found.found, !web && !general_refuses) << text;
            }
        }
    }
}

// A long decoded host goes to the heap; one holder serves host after host.
TEST(HostText, LongAndShortHostsInTurn)
{
    // The holder stays outside the loop on purpose, so each read has to replace what the one
    // before left in it.
    HostText decoded;
    // Each piece "a%2Eb" decodes to the three bytes "a.b", so the hosts are 3, 600, 9, 1200 and 6
    // bytes long. Going back to a short host after a long one would show leftover text or a stale
    // length.
    for (std::size_t labels : {1, 200, 3, 400, 2}) {
        std::string url = "http://";
        std::string expected;
        for (std::size_t i = 0; i < labels; ++i) {
            url += "a%2Eb";
            expected += "a.b";
        }
        const UrlHost found = find_host(url);
        // The host must be reported as escaped, or read() could return the slice and the holder's
        // own storage would go untested.
        ASSERT_TRUE(found.found && found.escaped) << labels;
        std::string_view host;
        ASSERT_TRUE(decoded.read(found, host)) << labels;
        EXPECT_EQ(host, expected) << labels;
    }
}

} // namespace
} // namespace domainsuffix
