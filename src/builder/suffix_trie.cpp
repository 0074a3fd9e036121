#include "builder/suffix_trie.h"

#include <algorithm>
#include <deque>
#include <set>
#include <tuple>
#include <utility>

#include "builder/punycode.h"
#include "builder/text_map.h"
#include "builder/utf8.h"

namespace table_gen {
namespace {

using domainsuffix::SuffixEdge;
using domainsuffix::SuffixNode;

// While the list is read. Children are found through one TextMap of
// (parent, label) for the whole trie and put in the table's order (unsigned
// bytes, a prefix first) once, when the nodes are numbered.
struct TrieNode {
    std::uint32_t parent = 0;
    std::uint32_t child_count = 0;
    // Of the edge from the parent, empty for the root: a view of the rule's
    // name (or its twin's), which outlives the trie.
    std::string_view label;
    std::uint8_t flags = 0;
    // One bit for each section and kind of rule that ends here. The flags
    // cannot tell twins apart when a private rule sits under an ICANN one
    // (RULE is set either way), so twins are compared on these.
    std::uint8_t rules = 0;
    std::size_t written_line = 0; // earliest line of a rule the list writes for this name
};

struct Trie {
    std::vector<TrieNode> nodes;
    TextMap children; // number: the parent; value: the child
};

// 'co.uk', or "the root", for messages.
std::string shown_name(const Trie &trie, std::uint32_t node)
{
    if (node == 0) {
        return "the root";
    }
    std::string name;
    for (; node != 0; node = trie.nodes[node].parent) {
        if (!name.empty()) {
            name += '.';
        }
        name += trie.nodes[node].label;
    }
    return quoted(name);
}

// Walks `rule`'s labels from the top-level one, creating missing nodes, and
// ORs its bits into the last. `path` receives the nodes walked, top first.
// `name` is the rule's name where it stays while the trie lives.
std::optional<ListError> insert_rule(Trie &trie, const ListRule &rule, std::string_view name,
                                     bool written, const FieldLimits &limits,
                                     std::vector<std::uint32_t> &path)
{
    path.clear();
    std::uint32_t at = 0;
    // The labels from the last, read off the name without a vector of them:
    // this runs twice for nearly every rule of every list built.
    for (std::size_t end = name.size(); end != std::string_view::npos;) {
        const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
        const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
        const std::string_view label = name.substr(start, end - start);
        end = dot;
        const auto next = static_cast<std::uint32_t>(trie.nodes.size());
        const auto [found, added] = trie.children.try_emplace(at, label, next);
        if (added) {
            if (trie.nodes[at].child_count + std::uint64_t{1} > limits.max_edge_count) {
                return ListError{rule.line,
                                 "more than " + with_commas(limits.max_edge_count) +
                                     " children under " + shown_name(trie, at),
                                 "edge_count"};
            }
            if (trie.nodes.size() > limits.max_child) {
                return ListError{rule.line,
                                 "more than " + with_commas(limits.max_child + 1) +
                                     " nodes; a child index holds at most " +
                                     with_commas(limits.max_child),
                                 "child"};
            }
            ++trie.nodes[at].child_count;
            trie.nodes.push_back(TrieNode{at, 0, label, 0, 0, 0});
        }
        at = found->value;
        path.push_back(at);
    }
    TrieNode &node = trie.nodes[at];
    node.flags = static_cast<std::uint8_t>(node.flags | rule_bits(rule));
    const unsigned rule_index =
        static_cast<unsigned>(rule.kind) + 3 * static_cast<unsigned>(rule.section);
    node.rules = static_cast<std::uint8_t>(node.rules | 1u << rule_index);
    if (written && (node.written_line == 0 || rule.line < node.written_line)) {
        node.written_line = rule.line;
    }
    return std::nullopt;
}

// The distinct rules: the number is the section and kind (rule_key).
std::uint32_t rule_key(Section section, RuleKind kind) noexcept
{
    return static_cast<std::uint32_t>(section) * 3 + static_cast<std::uint32_t>(kind);
}

TextMap distinct_rules(const std::vector<ListRule> &rules)
{
    TextMap keys(rules.size());
    for (const ListRule &rule : rules) {
        keys.try_emplace(rule_key(rule.section, rule.kind), rule.name, 0);
    }
    return keys;
}

void count_rules(const TextMap &distinct, BuiltTable &out)
{
    distinct.for_each([&](const TextMap::Entry &key) {
        const bool icann = key.number / 3 == static_cast<std::uint32_t>(Section::icann);
        RuleCounts &counts = icann ? out.icann : out.private_domains;
        const auto kind = static_cast<RuleKind>(key.number % 3);
        std::size_t &count = kind == RuleKind::plain      ? counts.plain
                             : kind == RuleKind::wildcard ? counts.wildcard
                                                          : counts.exception;
        ++count;
    });
}

// Each node's children in the table's order: `order` holds the children of
// node i from `first[i]` to `first[i + 1]`.
void sort_children(const Trie &trie, std::vector<std::uint32_t> &first,
                   std::vector<std::uint32_t> &order)
{
    const std::size_t count = trie.nodes.size();
    first.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        first[i + 1] = first[i] + trie.nodes[i].child_count;
    }
    order.assign(count == 0 ? 0 : count - 1, 0);
    std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
    for (std::size_t i = 1; i < count; ++i) {
        order[filled[trie.nodes[i].parent]++] = static_cast<std::uint32_t>(i);
    }
    // The first eight bytes of each label, big-endian and padded with zeros,
    // order two labels as their texts do wherever they differ: a label
    // holds no zero byte (no control character), so a shorter one padded
    // still sorts before a longer one it begins.
    std::vector<std::uint64_t> head(count);
    for (std::size_t i = 1; i < count; ++i) {
        const std::string_view label = trie.nodes[i].label;
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            const unsigned byte = k < label.size() ? static_cast<unsigned char>(label[k]) : 0;
            bytes = bytes << 8 | byte;
        }
        head[i] = bytes;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // string_view compares as unsigned bytes, as the table orders labels.
        std::sort(order.begin() + first[i], order.begin() + first[i + 1],
                  [&](std::uint32_t a, std::uint32_t b) {
                      return head[a] != head[b] ? head[a] < head[b]
                                                : trie.nodes[a].label < trie.nodes[b].label;
                  });
    }
}

// Breadth-first numbering: node indices, edges, and LABEL_BYTES with each
// distinct text once, in order of first use.
std::optional<ListError> number_nodes(const Trie &trie, std::size_t last_line,
                                      const FieldLimits &limits, BuiltTable &out)
{
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> order;
    sort_children(trie, first, order);
    // Each text's offset in LABEL_BYTES.
    TextMap start_of(trie.nodes.size());
    out.nodes.reserve(trie.nodes.size());
    out.edges.reserve(trie.nodes.size() - 1);
    std::vector<std::uint32_t> queue;
    queue.reserve(trie.nodes.size());
    queue.push_back(0);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t at = queue[head];
        const TrieNode &node = trie.nodes[at];
        if (out.edges.size() > limits.max_offset) {
            return ListError{last_line,
                             "more than " + with_commas(limits.max_offset) +
                                 " edges; first_edge holds at most " +
                                 with_commas(limits.max_offset),
                             "first_edge"};
        }
        out.nodes.push_back(SuffixNode{static_cast<std::uint32_t>(out.edges.size()),
                                       static_cast<std::uint16_t>(node.child_count), node.flags,
                                       0});
        for (std::size_t k = first[at]; k < first[at + 1]; ++k) {
            const std::uint32_t child = order[k];
            const std::string_view label = trie.nodes[child].label;
            const auto [start, added] =
                start_of.try_emplace(0, label, static_cast<std::uint32_t>(out.label_bytes.size()));
            if (added) {
                if (out.label_bytes.size() + label.size() > limits.max_offset) {
                    return ListError{last_line,
                                     "more than " + with_commas(limits.max_offset) +
                                         " bytes of labels; a label offset holds at most " +
                                         with_commas(limits.max_offset),
                                     "label_start"};
                }
                out.label_bytes += label;
            }
            out.edges.push_back(
                SuffixEdge{start->value, static_cast<std::uint32_t>(start->value + label.size()),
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
    const TextMap written = distinct_rules(list.rules);
    count_rules(written, out);

    // Each internationalised rule enters twice. Along its two paths, the nodes
    // whose names differ are twins and must end with the same flags.
    // About one node a rule and a few more (a twin, a name under no rule);
    // the vector and the map grow when a list needs more.
    const std::size_t expected = list.rules.size() + list.rules.size() / 4 + 1;
    Trie trie{std::vector<TrieNode>(1), TextMap(expected)};
    trie.nodes.reserve(expected);
    std::vector<std::uint32_t> path;
    std::vector<std::uint32_t> twin_path;
    std::set<std::pair<std::uint32_t, std::uint32_t>> twins;
    // The twins' names, which the trie's labels view: a deque never moves them.
    std::deque<std::string> twin_names;
    TextMap added;
    for (const ListRule &rule : list.rules) {
        if (auto error = insert_rule(trie, rule, rule.name, true, limits, path)) {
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
        twin_names.push_back(std::move(twin->name));
        twin->name.clear();
        const std::string_view twin_name = twin_names.back();
        if (auto error = insert_rule(trie, *twin, twin_name, false, limits, twin_path)) {
            return error;
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] != twin_path[i]) {
                twins.emplace(path[i], twin_path[i]);
            }
        }
        const std::uint32_t key = rule_key(twin->section, twin->kind);
        if (written.find(key, twin_name) == nullptr) {
            added.try_emplace(key, twin_name, 0);
        }
    }
    out.ace_twins = added.size();

    // Twins differ only when the list also writes a rule for the ACE form.
    for (const auto &[unicode, ace] : twins) {
        if (trie.nodes[unicode].rules != trie.nodes[ace].rules) {
            return ListError{trie.nodes[ace].written_line,
                             "the rules for " + shown_name(trie, ace) +
                                 " differ from those for its Unicode form " +
                                 shown_name(trie, unicode) +
                                 "; write an internationalised name in its Unicode form only"};
        }
    }

    return number_nodes(trie, list.last_line, limits, out);
}

} // namespace table_gen
