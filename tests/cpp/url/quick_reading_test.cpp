#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "url/byte_masks.h"
#include "url/hostname.h"
#include "url/quick_host.h"

namespace domainsuffix {
namespace {

bool same_host(const UrlHost &a, const UrlHost &b)
{
    return a.found == b.found && a.is_ip == b.is_ip && a.escaped == b.escaped &&
           a.host.data() == b.host.data() && a.host.size() == b.host.size();
}

void expect_agreement(std::string_view text)
{
    const UrlHost quick = find_host(text);
    const UrlHost full = find_host_fully(text);
    EXPECT_TRUE(same_host(quick, full))
        << '[' << text << "] quick: " << quick.found << " '" << quick.host << "', full: "
        << full.found << " '" << full.host << "'";
}

// The masks read sixteen bytes at a time, the last stretches moved back to
// the text's end: each byte counts in its own bit at every offset and length.
TEST(ByteMasks, EveryByteAtEveryOffsetAndLength)
{
    for (std::size_t size : {1, 8, 15, 16, 17, 31, 33, 47, 49, 63, 64, 65, 80}) {
        for (std::size_t at = 0; at < size; ++at) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::string text(size, 'a');
                text[at] = static_cast<char>(byte);
                const auto fast = byte_masks::read_masks(text.data(), text.size());
                const auto slow = byte_masks::read_bytewise(text.data(), text.size());
                ASSERT_EQ(fast.slash, slow.slash) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.backslash, slow.backslash) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.query, slow.query) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.at, slow.at) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.colon, slow.colon) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.digit, slow.digit) << size << ' ' << at << ' ' << byte;
                ASSERT_EQ(fast.unusual, slow.unusual) << size << ' ' << at << ' ' << byte;
            }
        }
    }
}

// The usual forms are read quickly (else every URL pays for both readings).
TEST(QuickReading, DecidesTheUsualForms)
{
    struct Case {
        std::string_view text;
        std::string_view host; // empty: no host
    };
    const Case cases[] = {
        {"https://www.example.com/", "www.example.com"},
        {"HTTP://www.example.com:8080/a?b#c", "www.example.com"},
        {"https://u:p@cdn.example.co.uk:443", "cdn.example.co.uk"},
        {"ftp://user@files.example.org/pub", "files.example.org"},
        {"wss:\\\\chat.example.net\\x", "chat.example.net"},
        {"https:www.example.com", "www.example.com"},
        {"//static.example.com/lib.js", "static.example.com"},
        {"www.example.com/index.html", "www.example.com"},
        {"mailto:someone@example.com", "example.com"},
        {"www.example.com:80", "www.example.com"},
        {"https://b\xC3\xBC" "cher.example/", "b\xC3\xBC" "cher.example"},
        {"https://www.example.com:http/", ""},
        {"https://user@:80/", ""},
        {"http:///", ""},
    };
    for (const Case &c : cases) {
        const QuickHost quick = read_quickly(c.text);
        EXPECT_TRUE(quick.decided) << c.text;
        EXPECT_EQ(quick.found, !c.host.empty()) << c.text;
        EXPECT_EQ(quick.host, c.host) << c.text;
    }
}

// Where the quick reading decides, it decides as the full one; forms built so
// that each delimiter falls on every side of the window's end.
TEST(QuickReading, AgreesAroundTheWindowsEnd)
{
    const std::string_view heads[] = {"", "https://", "http:", "HTTPS:\\/", "ws://u:p@", "ftp://",
                                      "file://", "//", "git://", "svn+ssh://", "a_b://", "x:"};
    const std::string_view tails[] = {"", "/", "\\", "?", "#", ":", ":80", ":65535", ":65536",
                                      ":00080", ":8a", "@h.example", "://h.example/", "//",
                                      "%41", " ", "[::1]", "]", ".1", ".0x7f", "\x7F"};
    for (std::string_view head : heads) {
        for (std::size_t filler = 0; filler + head.size() < 72; ++filler) {
            for (std::string_view tail : tails) {
                std::string text(head);
                text.append(filler, 'a');
                text.append(tail);
                expect_agreement(text);
                expect_agreement(text + "/path");
                expect_agreement(text + std::string(70, 'b'));
            }
        }
    }
}

// Texts drawn from the pieces URLs are made of, hostile ones among them.
TEST(QuickReading, AgreesOnGeneratedTexts)
{
    const std::string_view pieces[] = {
        "http", "https", "HTTP", "ws", "wss", "ftp", "file", "git", "x", ":", "/", "\\", "//", "@",
        "?", "#", "%", "%41", "%2e", "[", "]", "[::1]", "1", "0x", "65535", "65536", "00080",
        ".", "a", "example", ".com", " ", "\t", "<", "=", "|", "^", "~", "\x7F", "\xC3\xBC",
        "localhost", "://", ":/"};
    std::mt19937 random(20270103);
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text.clear();
        const auto count = random() % 24;
        for (unsigned j = 0; j < count; ++j) {
            text += pieces[random() % std::size(pieces)];
        }
        expect_agreement(text);
        if (HasFailure()) {
            return; // one text shows the fault; thousands would bury it
        }
    }
}

} // namespace
} // namespace domainsuffix
