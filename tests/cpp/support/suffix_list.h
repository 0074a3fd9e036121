// An independent reading of the list text for test oracles: the rules, their
// ACE twins, and every name they put in the trie with its flag bits. Kept
// deliberately plain (maps of whole names, no numbering) so that it shares no
// logic with the generator or the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "table/suffix_table.h"

namespace domainsuffix::testing {

struct ListRule {
    std::string name;  // without "!" or "*."
    std::uint8_t kind; // RULE, WILDCARD or EXCEPTION
    bool icann;
};

// Rules between the section markers; comments, blank lines and anything
// outside both sections carry none.
inline std::vector<ListRule> read_list_rules(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<ListRule> rules;
    enum { outside, icann, private_section } section = outside;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        std::size_t end = text.find_first_of(" \t\r");
        text = text.substr(0, end);
        if (text.starts_with("//")) {
            if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) {
                section = icann;
            } else if (line.find("===BEGIN PRIVATE DOMAINS===") != std::string::npos) {
                section = private_section;
            } else if (line.find("===END ") != std::string::npos) {
                section = outside;
            }
            continue;
        }
        if (text.empty() || section == outside) {
            continue;
        }
        ListRule rule{std::string(text), RULE, section == icann};
        if (text.starts_with("!")) {
            rule = ListRule{std::string(text.substr(1)), EXCEPTION, section == icann};
        } else if (text.starts_with("*.")) {
            rule = ListRule{std::string(text.substr(2)), WILDCARD, section == icann};
        }
        rules.push_back(rule);
    }
    return rules;
}

// Code points of well-formed UTF-8 (the list and the table labels are).
inline std::vector<char32_t> decode_utf8(std::string_view text)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

inline bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// RFC 3492 encoding of one label's code points, without the "xn--" prefix.
inline std::string punycode(std::string_view label)
{
    constexpr char32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto adapt = [](char32_t delta, char32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        char32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    auto digit = [](char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };

    std::vector<char32_t> points = decode_utf8(label);
    std::string out;
    for (char32_t point : points) {
        if (point < 0x80) {
            out += static_cast<char>(point);
        }
    }
    std::size_t basic = out.size();
    if (basic > 0) {
        out += '-';
    }
    char32_t n = 128, delta = 0, bias = 72;
    for (std::size_t handled = basic; handled < points.size();) {
        char32_t next = 0x10FFFF + 1;
        for (char32_t point : points) {
            if (point >= n && point < next) {
                next = point;
            }
        }
        delta += (next - n) * static_cast<char32_t>(handled + 1);
        n = next;
        for (char32_t point : points) {
            if (point < n) {
                ++delta;
            } else if (point == n) {
                char32_t q = delta;
                for (char32_t k = base;; k += base) {
                    char32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t) {
                        break;
                    }
                    out += digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit(q);
                bias = adapt(delta, static_cast<char32_t>(handled + 1), handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

inline std::vector<std::string> split_labels(std::string_view name)
{
    std::vector<std::string> labels;
    for (std::size_t start = 0;;) {
        std::size_t dot = name.find('.', start);
        labels.emplace_back(name.substr(start, dot - start));
        if (dot == std::string_view::npos) {
            return labels;
        }
        start = dot + 1;
    }
}

// The name with every non-ASCII label replaced by "xn--" and its Punycode.
inline std::string ace_name(std::string_view name)
{
    std::string out;
    for (const std::string &label : split_labels(name)) {
        if (!out.empty()) {
            out += '.';
        }
        out += is_ascii(label) ? label : "xn--" + punycode(label);
    }
    return out;
}

// Every name of the trie (dotted) with the bits of all rules naming it;
// names that only longer rules pass through carry 0. The root is absent.
inline std::map<std::string, std::uint8_t> list_names(const std::vector<ListRule> &rules)
{
    std::map<std::string, std::uint8_t> names;
    auto insert = [&names](const std::string &name, std::uint8_t bits) {
        for (std::size_t dot = name.find('.'); dot != std::string::npos;
             dot = name.find('.', dot + 1)) {
            names.try_emplace(name.substr(dot + 1), 0);
        }
        names[name] |= bits;
    };
    for (const ListRule &rule : rules) {
        auto bits = static_cast<std::uint8_t>(rule.kind | (rule.icann ? rule.kind << 3 : 0));
        insert(rule.name, bits);
        if (!is_ascii(rule.name)) {
            insert(ace_name(rule.name), bits);
        }
    }
    return names;
}

} // namespace domainsuffix::testing
