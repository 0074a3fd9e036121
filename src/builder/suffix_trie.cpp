#include "builder/suffix_trie.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "builder/punycode.h"
#include "builder/utf8.h"

namespace table_gen {
namespace {

using domainsuffix::SuffixEdge;
using domainsuffix::SuffixNode;

// While the list is read: children keyed by label text, which std::map keeps
// in the table's order (unsigned bytes, a prefix first).
struct TrieNode {
    std::map<std::string, std::uint32_t, std::less<>> children;
    std::uint32_t parent = 0;
    // Of the edge from the parent, empty for the root: the parent's key for
    // this node, which stays where it is in the map's node however the
    // vector of nodes moves.
    std::string_view label;
    std::uint8_t flags = 0;
    // One bit for each section and kind of rule that ends here. The flags
    // cannot tell twins apart when a private rule sits under an ICANN one
    // (RULE is set either way), so twins are compared on these.
    std::uint8_t rules = 0;
    std::size_t written_line = 0; // earliest line of a rule the list writes for this name
};

using Trie = std::vector<TrieNode>;

using RuleKey = std::tuple<Section, RuleKind, std::string_view>;

// 'co.uk', or "the root", for messages.
std::string shown_name(const Trie &trie, std::uint32_t node)
{
    if (node == 0) {
        return "the root";
    }
    std::string name;
    for (; node != 0; node = trie[node].parent) {
        if (!name.empty()) {
            name += '.';
        }
        name += trie[node].label;
    }
    return quoted(name);
}

// Walks `rule`'s labels from the top-level one, creating missing nodes, and
// ORs its bits into the last. `path` receives the nodes walked, top first.
std::optional<ListError> insert_rule(Trie &trie, const ListRule &rule, bool written,
                                     const FieldLimits &limits, std::vector<std::uint32_t> &path)
{
    path.clear();
    std::uint32_t at = 0;
    // The labels from the last, read off the name without a vector of them:
    // this runs twice for nearly every rule of every list built.
    const std::string_view name = rule.name;
    for (std::size_t end = name.size(); end != std::string_view::npos;) {
        const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
        const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
        const std::string_view label = name.substr(start, end - start);
        end = dot;
        auto found = trie[at].children.find(label);
        if (found == trie[at].children.end()) {
            if (trie[at].children.size() + 1 > limits.max_edge_count) {
                return ListError{rule.line,
                                 "more than " + with_commas(limits.max_edge_count) +
                                     " children under " + shown_name(trie, at),
                                 "edge_count"};
            }
            if (trie.size() > limits.max_child) {
                return ListError{rule.line,
                                 "more than " + with_commas(limits.max_child + 1) +
                                     " nodes; a child index holds at most " +
                                     with_commas(limits.max_child),
                                 "child"};
            }
            const auto index = static_cast<std::uint32_t>(trie.size());
            found = trie[at].children.emplace(std::string(label), index).first;
            trie.push_back(TrieNode{{}, at, found->first, 0, 0, 0});
        }
        at = found->second;
        path.push_back(at);
    }
    TrieNode &node = trie[at];
    node.flags = static_cast<std::uint8_t>(node.flags | rule_bits(rule));
    const unsigned rule_index =
        static_cast<unsigned>(rule.kind) + 3 * static_cast<unsigned>(rule.section);
    node.rules = static_cast<std::uint8_t>(node.rules | 1u << rule_index);
    if (written && (node.written_line == 0 || rule.line < node.written_line)) {
        node.written_line = rule.line;
    }
    return std::nullopt;
}

struct RuleKeyHash {
    std::size_t operator()(const RuleKey &key) const noexcept
    {
        const auto &[section, kind, name] = key;
        const std::size_t sort =
            static_cast<std::size_t>(section) * 3 + static_cast<std::size_t>(kind);
        return std::hash<std::string_view>{}(name) ^ (sort + 1) * 0x9E3779B97F4A7C15u;
    }
};

// The distinct rules, hashed: this runs on every list built, and a set's
// allocations were most of its time.
using RuleKeys = std::unordered_set<RuleKey, RuleKeyHash>;

RuleKeys distinct_rules(const std::vector<ListRule> &rules)
{
    RuleKeys keys;
    keys.reserve(rules.size());
    for (const ListRule &rule : rules) {
        keys.emplace(rule.section, rule.kind, rule.name);
    }
    return keys;
}

void count_rules(const RuleKeys &distinct, BuiltTable &out)
{
    for (const auto &[section, kind, name] : distinct) {
        RuleCounts &counts = section == Section::icann ? out.icann : out.private_domains;
        std::size_t &count = kind == RuleKind::plain      ? counts.plain
                             : kind == RuleKind::wildcard ? counts.wildcard
                                                          : counts.exception;
        ++count;
    }
}

// Breadth-first numbering: node indices, edges, and LABEL_BYTES with each
// distinct text once, in order of first use.
std::optional<ListError> number_nodes(const Trie &trie, std::size_t last_line,
                                      const FieldLimits &limits, BuiltTable &out)
{
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> span_of;
    span_of.reserve(trie.size());
    std::deque<std::uint32_t> queue{0};
    while (!queue.empty()) {
        const TrieNode &node = trie[queue.front()];
        queue.pop_front();
        if (out.edges.size() > limits.max_offset) {
            return ListError{last_line,
                             "more than " + with_commas(limits.max_offset) +
                                 " edges; first_edge holds at most " +
                                 with_commas(limits.max_offset),
                             "first_edge"};
        }
        out.nodes.push_back(SuffixNode{static_cast<std::uint32_t>(out.edges.size()),
                                       static_cast<std::uint16_t>(node.children.size()), node.flags,
                                       0});
        for (const auto &[label, child] : node.children) {
            auto [span, added] = span_of.try_emplace(label);
            if (added) {
                if (out.label_bytes.size() + label.size() > limits.max_offset) {
                    return ListError{last_line,
                                     "more than " + with_commas(limits.max_offset) +
                                         " bytes of labels; a label offset holds at most " +
                                         with_commas(limits.max_offset),
                                     "label_start"};
                }
                const auto start = static_cast<std::uint32_t>(out.label_bytes.size());
                out.label_bytes += label;
                span->second = {start, static_cast<std::uint32_t>(out.label_bytes.size())};
            }
            out.edges.push_back(SuffixEdge{span->second.first, span->second.second,
                                           static_cast<std::int32_t>(out.edges.size() + 1)});
            queue.push_back(child);
        }
    }
    return std::nullopt;
}

} // namespace

std::uint8_t rule_bits(const ListRule &rule) noexcept
{
    std::uint8_t bits = rule.kind == RuleKind::plain      ? domainsuffix::RULE
                        : rule.kind == RuleKind::wildcard ? domainsuffix::WILDCARD
                                                          : domainsuffix::EXCEPTION;
    if (rule.section == Section::icann) {
        bits = static_cast<std::uint8_t>(bits | bits << domainsuffix::ICANN_SHIFT);
    }
    return bits;
}

domainsuffix::SuffixTable table_view(const BuiltTable &table) noexcept
{
    return {table.nodes,       table.edges,      table.label_bytes, table.checksum,
            table.child_index, table.path_index, table.path_edges, table.path_heads};
}

std::optional<ListRule> ace_twin(const ListRule &rule, std::string &error)
{
    if (is_ascii(rule.name)) {
        return std::nullopt;
    }
    ListRule twin{rule.section, rule.kind, {}, rule.line};
    std::string ace;
    for (std::string_view label : split_labels(rule.name)) {
        if (!ace_label(label, ace)) {
            error = "label " + quoted(label) + " has no ACE form: its Punycode overflows";
            return std::nullopt;
        }
        if (!twin.name.empty()) {
            twin.name += '.';
        }
        twin.name += ace;
    }
    return twin;
}

std::optional<ListError> build_table(const ParsedList &list, std::string_view checksum,
                                     const FieldLimits &limits, BuiltTable &out)
{
    out = BuiltTable{};
    out.checksum.assign(checksum);
    const RuleKeys written = distinct_rules(list.rules);
    count_rules(written, out);

    // Each internationalised rule enters twice. Along its two paths, the nodes
    // whose names differ are twins and must end with the same flags.
    Trie trie(1);
    // About two nodes a rule: the nodes, each with its map, seldom move.
    trie.reserve(2 * list.rules.size() + 1);
    std::vector<std::uint32_t> path;
    std::vector<std::uint32_t> twin_path;
    std::set<std::pair<std::uint32_t, std::uint32_t>> twins;
    std::set<std::tuple<Section, RuleKind, std::string>> added;
    for (const ListRule &rule : list.rules) {
        if (auto error = insert_rule(trie, rule, true, limits, path)) {
            return error;
        }
        std::string wrong;
        std::optional<ListRule> twin = ace_twin(rule, wrong);
        if (!wrong.empty()) {
            return ListError{rule.line, "rule " + quoted(rule.name) + ": " + wrong};
        }
        if (!twin) {
            continue;
        }
        if (auto error = insert_rule(trie, *twin, false, limits, twin_path)) {
            return error;
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] != twin_path[i]) {
                twins.emplace(path[i], twin_path[i]);
            }
        }
        if (!written.count(RuleKey{twin->section, twin->kind, twin->name})) {
            added.emplace(twin->section, twin->kind, std::move(twin->name));
        }
    }
    out.ace_twins = added.size();

    // Twins differ only when the list also writes a rule for the ACE form.
    for (const auto &[unicode, ace] : twins) {
        if (trie[unicode].rules != trie[ace].rules) {
            return ListError{trie[ace].written_line,
                             "the rules for " + shown_name(trie, ace) +
                                 " differ from those for its Unicode form " +
                                 shown_name(trie, unicode) +
                                 "; write an internationalised name in its Unicode form only"};
        }
    }

    return number_nodes(trie, list.last_line, limits, out);
}

} // namespace table_gen
