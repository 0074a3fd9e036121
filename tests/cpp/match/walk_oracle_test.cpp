// The walk against a slow reference over a map of whole names: on many
// generated domains (names of the list, their other form, mixed forms,
// random labels in front) count, deciding rule and node must agree.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/match.h"
#include "match/mini_list.h"
#include "support/suffix_list.h"
#include "support/tiny_table.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

using NameFlags = std::map<std::string, std::uint8_t>;

struct Reference {
    std::size_t count;
    RuleKind kind;
    bool icann;
    std::string node; // deciding name; empty for none
};

// The matched path is the longest run of rightmost labels whose name is in
// the list; the deepest name on it that has a bit in the view decides.
Reference reference_walk(const NameFlags &names, std::string_view lowered, bool accept_unknown,
                         bool icann_only)
{
    std::vector<std::string> labels = testing::split_labels(lowered);
    std::vector<std::string> path; // path[i]: the last i + 1 labels
    std::string name;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string &label = labels[labels.size() - 1 - i];
        name = i == 0 ? label : label + "." + name;
        if (names.find(name) == names.end()) {
            break;
        }
        path.push_back(name);
    }
    for (std::size_t i = path.size(); i-- > 0;) {
        std::uint8_t flags = names.at(path[i]);
        std::uint8_t view = icann_only ? flags >> 3 : flags & 7;
        auto icann = [&](std::uint8_t bit) { return icann_only || (flags & (bit << 3)) != 0; };
        if (view & EXCEPTION) {
            return {i, RuleKind::exception, icann(EXCEPTION), path[i]};
        }
        if (view & WILDCARD) {
            return {std::min(i + 2, labels.size()), RuleKind::wildcard, icann(WILDCARD), path[i]};
        }
        if (view & RULE) {
            return {i + 1, RuleKind::rule, icann(RULE), path[i]};
        }
    }
    if (accept_unknown) {
        return {1, RuleKind::unlisted, false, ""};
    }
    return {0, RuleKind::none, false, ""};
}

// Domains built from the list's own names and labels, so that most of them
// reach deep into the table, plus random labels that leave it.
class DomainSource {
public:
    explicit DomainSource(const NameFlags &names) : random_(20251218)
    {
        for (const auto &[name, flags] : names) {
            names_.push_back(name);
            for (const std::string &label : testing::split_labels(name)) {
                labels_.push_back(label);
            }
        }
        std::sort(labels_.begin(), labels_.end());
        labels_.erase(std::unique(labels_.begin(), labels_.end()), labels_.end());
    }

    std::string next()
    {
        std::string domain;
        switch (pick(5)) {
        case 0: // a listed name, some labels in front
            domain = names_[pick(names_.size())];
            break;
        case 1: // a listed name with some labels in the other form
            domain = mixed_forms(names_[pick(names_.size())]);
            break;
        case 2: // a listed name under an unlisted top-level label
            domain = names_[pick(names_.size())] + "." + random_label();
            break;
        case 3: // any labels of the list in any order
            domain = labels_[pick(labels_.size())];
            for (std::size_t k = pick(6); k > 0; --k) {
                domain = labels_[pick(labels_.size())] + "." + domain;
            }
            break;
        default: // a listed name, upper-cased in places
            domain = names_[pick(names_.size())];
            for (char &c : domain) {
                if (c >= 'a' && c <= 'z' && pick(3) == 0) {
                    c = static_cast<char>(c - 32);
                }
            }
        }
        for (std::size_t k = pick(4); k > 0; --k) {
            domain = front_label() + "." + domain;
        }
        return domain;
    }

private:
    std::size_t pick(std::size_t bound)
    {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    std::string random_label()
    {
        static constexpr std::string_view chars = "abcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string label;
        for (std::size_t k = 1 + pick(10); k > 0; --k) {
            label += chars[pick(chars.size())];
        }
        return label;
    }

    std::string front_label()
    {
        switch (pick(4)) {
        case 0:
            return random_label();
        case 1:
            return std::string(pick(2) == 0 ? "www" : "city");
        default:
            return labels_[pick(labels_.size())];
        }
    }

    std::string mixed_forms(const std::string &name)
    {
        std::string out;
        for (const std::string &label : testing::split_labels(name)) {
            std::string form = label;
            if (!testing::is_ascii(label) && pick(2) == 0) {
                form = "xn--" + testing::punycode(label);
            }
            out += out.empty() ? form : "." + form;
        }
        return out;
    }

    std::mt19937_64 random_;
    std::vector<std::string> names_;
    std::vector<std::string> labels_;
};

void expect_agreement(const SuffixTable &table, const NameFlags &names, std::size_t samples)
{
    DomainSource source(names);
    std::size_t failures = 0;
    for (std::size_t s = 0; s < samples && failures < 10; ++s) {
        std::string text = source.next();
        PreparedDomain domain;
        ASSERT_EQ(prepare_domain(text, domain), Preparation::ready) << text;
        for (int mode = 0; mode < 4; ++mode) {
            bool accept_unknown = (mode & 1) != 0;
            bool icann_only = (mode & 2) != 0;
            SuffixWalk walk = walk_suffix(table, domain.lowered(), domain.label_count(),
                                          accept_unknown, icann_only);
            Reference expected =
                reference_walk(names, domain.lowered(), accept_unknown, icann_only);
            std::int64_t node =
                expected.node.empty() ? NO_CHILD : testing::node_named(table, expected.node);
            bool same = !walk.fault && walk.count == expected.count && walk.kind == expected.kind &&
                        walk.icann == expected.icann && walk.node == node &&
                        walk.count <= domain.label_count();
            if (!same) {
                ++failures;
                ADD_FAILURE() << "'" << text << "' accept_unknown " << accept_unknown
                              << " icann_only " << icann_only << ": walk " << walk.count << "/"
                              << int(walk.kind) << "/" << walk.icann << "/" << walk.node
                              << (walk.fault ? " fault" : "") << ", reference " << expected.count
                              << "/" << int(expected.kind) << "/" << expected.icann << "/" << node
                              << " '" << expected.node << "'";
            }
        }
    }
}

TEST(WalkAgainstReference, MiniList)
{
    expect_agreement(testing::mini_table().view(), testing::names_of(testing::mini_list()), 5000);
}

TEST(WalkAgainstReference, BuiltinTableAndListFile)
{
    SuffixTable table = builtin_suffix_table();
    expect_agreement(table, testing::list_names(testing::read_list_rules(DOMAINSUFFIX_LIST_FILE)),
                     30000);
}

// The child index and the binary search are two roads to the same children:
// walks of one table with and without its index must agree on any text. The
// texts put labels of every width at every offset from the words the walk
// reads, and include texts under eight bytes, empty labels and high bytes.
std::vector<std::string> width_texts(const NameFlags &names)
{
    std::vector<std::string> texts{"",      ".",      "..",       "com.",
                                   ".com",  "a..com", "\xff.com", "\xd1\x80\xd1\x84",
                                   "co.uk", "a.co.uk"};
    std::vector<std::string> fronts{""};
    for (std::size_t width = 1; width <= 17; ++width) {
        fronts.push_back(std::string(width, 'q') + ".");
        fronts.push_back(std::string(width - 1, 'w') + "\xc3\xa9.");
    }
    for (const auto &[name, flags] : names) {
        for (const std::string &front : fronts) {
            texts.push_back(front + name);
        }
        texts.push_back(name + "." + name);
    }
    return texts;
}

TEST(WalkThroughIndex, AgreesWithBinarySearch)
{
    const SuffixTable indexed = builtin_suffix_table();
    ASSERT_FALSE(indexed.child_index.empty());
    SuffixTable searched = indexed;
    searched.child_index = {};
    const NameFlags names = testing::list_names(testing::read_list_rules(DOMAINSUFFIX_LIST_FILE));
    std::size_t failures = 0;
    for (const std::string &text : width_texts(names)) {
        const std::size_t labels =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1;
        for (int mode = 0; mode < 4 && failures < 10; ++mode) {
            const bool accept_unknown = (mode & 1) != 0;
            const bool icann_only = (mode & 2) != 0;
            const SuffixWalk a = walk_suffix(indexed, text, labels, accept_unknown, icann_only);
            const SuffixWalk b = walk_suffix(searched, text, labels, accept_unknown, icann_only);
            if (a.fault || b.fault || a.count != b.count || a.kind != b.kind ||
                a.icann != b.icann || a.node != b.node) {
                ++failures;
                ADD_FAILURE() << "'" << text << "' mode " << mode << ": indexed " << a.count << "/"
                              << a.node << ", searched " << b.count << "/" << b.node;
            }
        }
    }
}

} // namespace
} // namespace domainsuffix
