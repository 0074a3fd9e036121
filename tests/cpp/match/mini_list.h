// A hand-made list with one rule of every shape the real list uses, and some
// it does not (an exception on a top-level label, an ICANN rule below a
// private one, several kinds on one node), for walks that do not depend on
// the generator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lookup/match.h"
#include "lookup/prepare.h"
#include "support/tiny_table.h"

namespace domainsuffix::testing {

inline const std::vector<TinyRule> &mini_list()
{
    static const std::vector<TinyRule> rules{
        // ICANN section
        {"com", ICANN_PLAIN},
        {"uk", ICANN_PLAIN},
        {"co.uk", ICANN_PLAIN},
        {"sch.uk", ICANN_WILD},
        {"ck", ICANN_WILD},
        {"www.ck", ICANN_EXCEPT},
        {"er", ICANN_WILD},
        {"jp", ICANN_PLAIN},
        {"kawasaki.jp", ICANN_WILD},
        {"city.kawasaki.jp", ICANN_EXCEPT},
        {"co.za", ICANN_PLAIN},
        {"org", ICANN_PLAIN},
        {"name", ICANN_PLAIN},
        {"dev", ICANN_PLAIN},
        {"рф", ICANN_PLAIN},
        {"xn--p1ai", ICANN_PLAIN},
        {"рус", ICANN_PLAIN},
        {"xn--p1acf", ICANN_PLAIN},
        // private section
        {"eu.org", PRIVATE_PLAIN},
        {"fr.eu.org", PRIVATE_PLAIN},
        {"forgot.her.name", PRIVATE_PLAIN},
        {"stg.dev", PRIVATE_WILD},
        {"биз.рус", PRIVATE_PLAIN},
        {"xn--90amc.xn--p1acf", PRIVATE_PLAIN},
        // shapes absent from the real list
        {"x", ICANN_EXCEPT},
        {"priv.test", PRIVATE_PLAIN},
        {"deep.priv.test", ICANN_PLAIN},
        {"pw.mixed", PRIVATE_WILD | ICANN_PLAIN},
        {"both.mixed", ICANN_WILD | ICANN_PLAIN},
        {"ew.mixed", EXCEPTION | WILDCARD},
    };
    return rules;
}

inline const TinyTable &mini_table()
{
    static const TinyTable table = build_table(mini_list());
    return table;
}

// The names of a hand-made list as list_names gives them for a list file.
inline std::map<std::string, std::uint8_t> names_of(const std::vector<TinyRule> &rules)
{
    std::map<std::string, std::uint8_t> names;
    for (const TinyRule &rule : rules) {
        std::string name(rule.name);
        for (std::size_t dot = name.find('.'); dot != std::string::npos;
             dot = name.find('.', dot + 1)) {
            names.try_emplace(name.substr(dot + 1), 0);
        }
        names[name] |= rule.flags;
    }
    return names;
}

// walk_suffix over the prepared text, with match_suffix checked to agree.
struct Walked {
    bool prepared = false;
    bool agree = false; // match_suffix gave the same count and fault
    std::size_t label_count = 0;
    SuffixWalk walk;
};

inline Walked walk_text(const SuffixTable &table, std::string_view text, bool accept_unknown,
                        bool icann_only)
{
    Walked out;
    PreparedDomain domain;
    if (prepare_domain(text, domain) != Preparation::ready) {
        return out;
    }
    out.prepared = true;
    out.label_count = domain.label_count();
    out.walk =
        walk_suffix(table, domain.lowered(), domain.label_count(), accept_unknown, icann_only);
    SuffixMatch match = match_suffix(table, domain, accept_unknown, icann_only);
    out.agree = match.count == out.walk.count && bool(match.fault) == bool(out.walk.fault);
    return out;
}

} // namespace domainsuffix::testing
