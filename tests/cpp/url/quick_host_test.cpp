#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "url/hostname.h"
#include "url/quick_host.h"

namespace domainsuffix {
namespace {

std::string shown(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void expect_same_answer(const std::string &text)
{
    const UrlHost quick = find_host_quickly(text);
    const UrlHost expected = find_host(text);
    ASSERT_EQ(quick.found, expected.found) << shown(text);
    ASSERT_EQ(quick.is_ip, expected.is_ip) << shown(text);
    ASSERT_EQ(quick.escaped, expected.escaped) << shown(text);
    // The same slice, not equal text elsewhere.
    ASSERT_EQ(quick.host.data(), expected.host.data()) << shown(text);
    ASSERT_EQ(quick.host.size(), expected.host.size()) << shown(text);
}

// Names whose ends fall on each side of the sixteen-byte stretches and of the
// window's end (and of the wider window for long names), and names that need
// a closer look (numbers, escapes, underscores, brackets, spaces, non-ASCII,
// empty labels).
std::vector<std::string> names()
{
    std::vector<std::string> out;
    for (std::size_t padding : {0, 1, 5, 7, 8, 15, 16, 17, 23, 24, 31, 32, 33, 39, 40, 45, 47, 48,
                                49, 54, 55, 56, 57, 62, 63, 64, 65, 79, 80, 96, 110, 118, 119,
                                120, 121, 122, 123, 124, 125, 126, 127, 128, 140}) {
        out.push_back(std::string(padding, 'a') + ".co");
    }
    for (const char *name :
         {"", "x", "EXAMPLE.COM", "example.de", "example.cafe", "example.com.", "a..b", ".",
          "192.0.2.1", "192.0.2.1.", "0x7f.1", "0x7F.0.0.01", "1.2.3.4.5", "host.example.123",
          "host.example.0x1f", "host.example.0x", "host.123a", "123.example", "1a.2b", "9",
          "b\xC3\xBC" "cher.de", "ex_ample.com", "ex%41mple.com", "ex%2e", "[::1]", "[::1", "a]b",
          "exa mple.com", "a\\b.com", "a<b.com", "a^b", "a|b", "a\x7F" "b", "a\x01" "b",
          "localhost"}) {
        out.emplace_back(name);
    }
    return out;
}

// The quick reading answers as find_host does, slice for slice, for
// every mix of the parts around a name, the usual and the odd, at every
// length around the stretches it reads.
TEST(QuickHost, AgreesWithFindHost)
{
    const std::vector<std::string> hosts = names();
    for (const char *prefix :
         {"https://", "HTTPS://", "http://", "HtTp://", "ftp://", "FTP://", "wss://", "ws://", "//",
          "", "foo://", "svn+ssh://", "http:", "https:/", "https:\\\\", "http:///", "https:\\/",
          "http://\\", "file://", "FILE:///", "mailto:", "ab:", "abcde:", "abcdef:", "ws:", "ws:/",
          "/", "\\\\", "http//", "htt://", "https//", "chrome-extension://", "git.ssh://",
          "abcdef://"}) {
        for (const char *userinfo : {"", "u@", "u:p@", "user:pa:ss@", "a@b@", ":@", "@", "u\x01@",
                                     "u%41@", "u[@", "u/@", "u\\@"}) {
            for (const std::string &host : hosts) {
                for (const char *port : {"", ":", ":8", ":80", ":8080", ":65535", ":65536",
                                         ":80a", ":0000080", "::80", ":-1"}) {
                    for (const char *ending :
                         {"", "/", "/path/to/page.html", "?q=1", "#f", "\\x", "/a@b:c", "?@"}) {
                        expect_same_answer(std::string(prefix) + userinfo + host + port + ending);
                    }
                }
            }
        }
    }
}

// Each byte value at each place of a usual URL, and the text cut short at
// each length.
TEST(QuickHost, AgreesOnEveryByteAndEveryCut)
{
    for (const std::string &base :
         {std::string("https://user:pass@www.example.co.uk:8080/path?q#f"),
          std::string("//cdn.bitukusupa.com.br/search?q=public+suffix#top"),
          std::string("sub.domain.example.org:443/a/b/c?x=1&y=2"),
          std::string("ftp://user@a-very-long-host-name-of-forty-bytes.example/"),
          "https://u:p@" + std::string(90, 'a') + ".example.co.uk:8080/path?q#f"}) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = base;
                text[at] = static_cast<char>(byte);
                expect_same_answer(text);
            }
        }
        for (std::size_t size = 0; size <= base.size(); ++size) {
            expect_same_answer(base.substr(0, size));
        }
    }
}

// The forms of nearly every URL are read quickly by each build this machine
// runs, so that the agreement above (run once on each CPU path) is the quick
// reading's and not find_host's own. The AVX-512 build reads texts shorter
// than its stretches too.
TEST(QuickHost, ReadsTheUsualForms)
{
    if (!quick::AVAILABLE) {
        GTEST_SKIP() << "no quick reading on this machine";
    }
    struct Case {
        std::string_view text;
        std::string_view host;
        bool web;
        bool short_text;
    };
    for (std::size_t build = 0; build < quick::BUILDS; ++build) {
        if (!quick::quick_build_supported(build)) {
            continue;
        }
        const auto quick_host = quick::quick_build(build).quick_host;
        for (const Case &c : std::initializer_list<Case>{
                 {"https://www.example.com/", "www.example.com", true, false},
                 {"HTTP://www.example.com", "www.example.com", true, false},
                 {"ftp://user@files.example.org/", "files.example.org", true, false},
                 {"https://u:p@www.example.com:443/a/b/c?x=1&y=2", "www.example.com", true, false},
                 {"wss://socket.example.net:8080", "socket.example.net", true, false},
                 {"ws://socket.example.net/x", "socket.example.net", true, false},
                 {"//cdn.example.org/lib.js", "cdn.example.org", false, false},
                 {"www.example.com:8080/x", "www.example.com", false, false},
                 {"sub.example.co.uk?utm=1", "sub.example.co.uk", false, false},
                 {"b\xC3\xBC" "cher.example.de/", "b\xC3\xBC" "cher.example.de", false, false},
                 {"http://a.co/", "a.co", true, true},
                 {"//de", "de", false, true},
                 {"example.com", "example.com", false, true},
                 {"x", "x", false, true},
             }) {
            const quick::QuickHost found = quick_host(c.text);
            if (c.short_text && build == 0) {
                EXPECT_FALSE(found.read) << c.text;
                continue;
            }
            EXPECT_TRUE(found.read) << build << " " << c.text;
            EXPECT_EQ(found.host, c.host) << build << " " << c.text;
            EXPECT_EQ(found.web, c.web) << build << " " << c.text;
        }
        // A name whose last label starts with a digit is left to the address rules.
        const quick::QuickHost numeric = quick_host("http://192.0.2.1:8080/");
        EXPECT_TRUE(numeric.read && numeric.numeric) << build;
        EXPECT_FALSE(quick_host("https://www.example.de/").numeric) << build;
        EXPECT_FALSE(quick_host("https://www.example.de./").numeric) << build;
        EXPECT_TRUE(quick_host("https://www.example.9a/").numeric) << build;
    }
}

// A run of texts of one form is read by find_host, a run whose forms change
// from text to text by the quick reading, and the reader turns each way after
// a run of the other; the answers are find_host's all along.
TEST(HostReader, ChoosesTheReadingThatSuitsTheRun)
{
    const std::vector<std::string> forms = {"https://{}/", "http://{}", "//{}/x", "{}:8080/x",
                                            "ftp://user@{}/", "https://u:p@{}:443/a?b"};
    const auto run = [&](HostReader &reader, bool changing) {
        for (unsigned i = 0; i < HostReader::RUN; ++i) {
            std::string text = forms[changing ? i % forms.size() : 0];
            text.replace(text.find("{}"), 2, "www" + std::to_string(i) + ".example.co.uk");
            const UrlHost got = reader.find(text);
            const UrlHost expected = find_host(text);
            ASSERT_TRUE(got.found && expected.found) << text;
            EXPECT_EQ(got.host.data(), expected.host.data()) << text;
            EXPECT_EQ(got.host.size(), expected.host.size()) << text;
        }
    };
    HostReader reader;
    EXPECT_FALSE(reader.reading_quickly());
    run(reader, false);
    EXPECT_FALSE(reader.reading_quickly());
    run(reader, true);
    EXPECT_TRUE(reader.reading_quickly());
    run(reader, true);
    EXPECT_TRUE(reader.reading_quickly());
    run(reader, false);
    EXPECT_FALSE(reader.reading_quickly());
}

} // namespace
} // namespace domainsuffix
