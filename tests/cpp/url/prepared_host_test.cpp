// The one-scan reading of a URL gives exactly what find_host and then
// prepare_domain give: the same host slice, the same outcome and the same
// record (lowered bytes, verbatim slice, labels, dot bits) and the same
// suffix match, on the fuzz seeds, the benchmark's URL forms and hostile
// texts. One record serves every text in turn, as in the batch loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/builtin_table.h"
#include "url/hostname.h"
#include "url/prepared_host.h"

namespace domainsuffix {
namespace {

// Every text in its own buffer of its exact size, so that the sanitizer build
// sees any read past its end.
void expect_same_as_full_reading(const std::string &given, PreparedDomain &record)
{
    const std::vector<char> bytes(given.begin(), given.end());
    const std::string_view text(bytes.data(), bytes.size());
    const PreparedHost read = find_prepared_host(text, record);
    const UrlHost full = find_host(text);
    ASSERT_EQ(read.found.found, full.found) << given;
    ASSERT_EQ(read.found.is_ip, full.is_ip) << given;
    ASSERT_EQ(read.found.escaped, full.escaped) << given;
    ASSERT_EQ(read.found.host.data(), full.host.data()) << given;
    ASSERT_EQ(read.found.host.size(), full.host.size()) << given;
    if (!read.prepared) {
        return;
    }
    ASSERT_TRUE(full.found && !full.is_ip && !full.escaped) << given;
    PreparedDomain expected;
    const Preparation outcome = prepare_domain(full.host, expected);
    ASSERT_EQ(read.preparation, outcome) << given;
    if (outcome != Preparation::ready) {
        return;
    }
    EXPECT_EQ(record.lowered(), expected.lowered()) << given;
    EXPECT_EQ(record.verbatim().data(), expected.verbatim().data()) << given;
    EXPECT_EQ(record.verbatim().size(), expected.verbatim().size()) << given;
    EXPECT_EQ(record.label_count(), expected.label_count()) << given;
    EXPECT_EQ(record.ascii(), expected.ascii()) << given;
    EXPECT_EQ(record.well_formed(), expected.well_formed()) << given;
    EXPECT_EQ(record.has_dot_bits(), expected.has_dot_bits()) << given;
    EXPECT_EQ(record.dot_bits(), expected.dot_bits()) << given;
    for (const bool accept_unknown : {false, true}) {
        for (const bool icann_only : {false, true}) {
            const SuffixMatch got =
                match_suffix(builtin_suffix_table(), record, accept_unknown, icann_only);
            const SuffixMatch want =
                match_suffix(builtin_suffix_table(), expected, accept_unknown, icann_only);
            EXPECT_EQ(got.count, want.count) << given;
            EXPECT_EQ(static_cast<bool>(got.fault), static_cast<bool>(want.fault)) << given;
        }
    }
}

std::vector<std::string> seeds(const char *folder)
{
    std::vector<std::string> texts;
    const std::filesystem::path path = std::filesystem::path(DOMAINSUFFIX_SOURCE_DIR) / folder;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
        std::ifstream file(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return texts;
}

TEST(PreparedHost, FuzzSeedsAsTheFullReading)
{
    PreparedDomain record;
    for (const char *folder : {"fuzz/corpus/lookup", "fuzz/crashes/lookup"}) {
        if (!std::filesystem::exists(std::filesystem::path(DOMAINSUFFIX_SOURCE_DIR) / folder)) {
            continue;
        }
        for (const std::string &seed : seeds(folder)) {
            expect_same_as_full_reading(seed, record);
            // Behind each prefix too, so that a seed's bytes are read as a host.
            for (const char *prefix : {"https://", "http://", "//", "HTTPS://", "a.b:80/"}) {
                expect_same_as_full_reading(prefix + seed, record);
            }
        }
    }
}

// The benchmark's forms around hosts of every kind: every prefix, port and
// path with each host, and the host's length across the scan's 64 bytes.
TEST(PreparedHost, UrlFormsAsTheFullReading)
{
    const std::vector<std::string> hosts = {
        "example.com", "www.BBC.co.uk", "a.b.example.co.uk.", "EXAMPLE.COM", "x", "localhost",
        "a..b", ".a.b", "a.b..", ".", "..", "a.", "bücher.de", "xn--bcher-kva.de",
        "192.0.2.1", "0x7f.1", "host.example.123", "a.b.c", "sub.domain.example.cafe",
        "a$b.example", "a;b=c.example", "a_b.example", "-x-.example", "1a.example",
        std::string(56, 'a') + ".com", std::string(60, 'b') + ".org", std::string(63, 'c') + ".",
        std::string(64, 'd'), std::string(65, 'e'), std::string(100, 'f') + ".net"};
    const std::vector<std::string> prefixes = {
        "https://", "http://", "HTTP://", "Https://", "//", "", "ftp://", "ftp://user@",
        "https://u:p@", "ws://", "wss://", "file://", "git://", "https:", "https:/", "https:\\\\",
        "http:///", "https:///", "mailto:", "https://a@b@", "https://u:p:q@", "https://@",
        "https://:@", "//u@", "u@", "ab:c@", "abcdef:g@", "FTP://", "ftp:/", "https://u@:"};
    const std::vector<std::string> ports = {"", ":", ":8080", ":443", ":0", ":65535", ":65536",
                                            ":080", ":12345678", ":8x", ":80:", ":80@"};
    const std::vector<std::string> paths = {"", "/", "/index.html", "/a/b/c?x=1&y=2",
                                            "/search?q=public+suffix#top", "?utm=1", "#f", "\\x",
                                            "@x", ":x", "/" + std::string(80, 'p'), "%2e/"};
    PreparedDomain record;
    for (const std::string &prefix : prefixes) {
        for (const std::string &host : hosts) {
            for (const std::string &port : ports) {
                for (const std::string &path : paths) {
                    expect_same_as_full_reading(prefix + host + port + path, record);
                }
            }
        }
    }
}

// Texts that end or complicate the authority at every place: each byte
// value after a host of each length, and runs that make a reader look far.
TEST(PreparedHost, HostileTextsAsTheFullReading)
{
    PreparedDomain record;
    for (const char *prefix : {"https://", "http://", "//", ""}) {
        for (std::size_t size = 1; size <= 70; ++size) {
            for (unsigned value = 0; value < 256; ++value) {
                std::string text = std::string(prefix) + std::string(size, 'h');
                text[text.size() - 1 - size / 2] = '.';
                text += static_cast<char>(value);
                expect_same_as_full_reading(text, record);
                expect_same_as_full_reading(text + "tail/x", record);
            }
        }
    }
    for (const char *pattern : {"@", "a:", "%41", "1.", "0x1.", "/\\", "a.", "a@", "[]",
                                       ":", "a", "A.", "\x01"}) {
        for (const char *prefix : {"https://", "http://", "//", "", "http://a.example/"}) {
            std::string text = prefix;
            while (text.size() < 5000) {
                text += pattern;
            }
            expect_same_as_full_reading(text, record);
        }
    }
}

// The usual forms are read by the one scan, or it would gain nothing; the
// others are left to find_host.
TEST(PreparedHost, WhichFormsTheScanReads)
{
    struct Form {
        std::string_view text;
        bool prepared;
    };
    const Form forms[] = {
        {"https://www.example.com/", true},
        {"http://www.example.com", true},
        {"HTTPS://WWW.Example.COM/x", true},
        {"//cdn.example.org/lib.js", true},
        {"example.com", true},
        {"www.example.co.uk:8080/x", true},
        {"https://host.org:443?q", true},
        {"https://a..org/", true}, // read, and no name
        {"https://host.example/", true},
        {"https://user@host.example/", true},
        {"https://u:p@host.example:8080/", true},
        {"ftp://user@host.example/", true},
        {"mailto:someone@example.com", true},
        {"https://u%40x@host.example/", false},
        {"https://host.0x1f/", false},
        {"https://host.example\\x", false},
        {"https://www.example.com%2e/", false},
        {"https://[::1]/", false},
        {"https://192.0.2.1/", false},
        {"https://bücher.de/", false},
        {"ws://host.example/", false},
        {"https:host.example", false},
        {"http:80", false},
        {"example.com://x", false},
        {"https:///host.example", false},
        {"https://host.example:99999/", false},
    };
    PreparedDomain record;
    for (const Form &form : forms) {
        EXPECT_EQ(find_prepared_host(form.text, record).prepared, form.prepared) << form.text;
        expect_same_as_full_reading(std::string(form.text), record);
    }
}

} // namespace
} // namespace domainsuffix
