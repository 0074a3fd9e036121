// Hand-made suffix tables for tests.
//
// Each array lives in a heap block of exactly its own length (no terminator,
// no slack), so AddressSanitizer reports a read one element or byte past the
// end. Tests break a table by editing its records before taking view().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/suffix_table.h"

namespace domainsuffix::testing {

class TinyTable {
public:
    TinyTable(const std::vector<SuffixNode> &nodes, const std::vector<SuffixEdge> &edges,
              std::string_view label_bytes)
        : nodes_(new SuffixNode[nodes.size()]), edges_(new SuffixEdge[edges.size()]),
          label_bytes_(new char[label_bytes.size()]), node_count_(nodes.size()),
          edge_count_(edges.size()), label_size_(label_bytes.size())
    {
        std::copy(nodes.begin(), nodes.end(), nodes_.get());
        std::copy(edges.begin(), edges.end(), edges_.get());
        std::copy(label_bytes.begin(), label_bytes.end(), label_bytes_.get());
    }

    SuffixTable view() const
    {
        return SuffixTable{{nodes_.get(), node_count_},
                           {edges_.get(), edge_count_},
                           {label_bytes_.get(), label_size_},
                           CHECKSUM};
    }

    SuffixNode &node(std::size_t index) { return nodes_[index]; }
    SuffixEdge &edge(std::size_t index) { return edges_[index]; }
    char &label_byte(std::size_t offset) { return label_bytes_[offset]; }
    std::size_t node_count() const { return node_count_; }
    std::size_t edge_count() const { return edge_count_; }

private:
    static constexpr std::string_view CHECKSUM =
        "0000000000000000000000000000000000000000000000000000000000000000";

    std::unique_ptr<SuffixNode[]> nodes_;
    std::unique_ptr<SuffixEdge[]> edges_;
    std::unique_ptr<char[]> label_bytes_;
    std::size_t node_count_;
    std::size_t edge_count_;
    std::size_t label_size_;
};

// One name of a hand-made list and the flag bits it carries.
struct TinyRule {
    std::string_view name; // dotted, e.g. "co.uk"
    std::uint8_t flags;
};

inline constexpr std::uint8_t ICANN_PLAIN = RULE | ICANN_RULE;            // 9
inline constexpr std::uint8_t ICANN_WILD = WILDCARD | ICANN_WILDCARD;     // 18
inline constexpr std::uint8_t ICANN_EXCEPT = EXCEPTION | ICANN_EXCEPTION; // 36
inline constexpr std::uint8_t PRIVATE_PLAIN = RULE;                       // 1
inline constexpr std::uint8_t PRIVATE_WILD = WILDCARD;                    // 2

// A well-formed table for the given names: intermediate nodes with flags 0,
// breadth-first numbering, children in byte order, each label text once.
inline TinyTable build_table(const std::vector<TinyRule> &rules)
{
    struct Draft {
        std::uint8_t flags = 0;
        std::map<std::string, std::size_t> children; // char_traits order: unsigned bytes
    };
    std::vector<Draft> drafts(1);
    for (const TinyRule &rule : rules) {
        std::size_t at = 0;
        std::string_view rest = rule.name;
        while (!rest.empty()) {
            std::size_t dot = rest.rfind('.');
            std::string label(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(0, dot);
            auto found = drafts[at].children.find(label);
            if (found == drafts[at].children.end()) {
                drafts.emplace_back();
                found = drafts[at].children.emplace(label, drafts.size() - 1).first;
            }
            at = found->second;
        }
        drafts[at].flags |= rule.flags;
    }

    std::vector<SuffixNode> nodes;
    std::vector<SuffixEdge> edges;
    std::string label_bytes;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> spans;
    std::vector<std::size_t> queue{0};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const Draft &draft = drafts[queue[next]];
        nodes.push_back(SuffixNode{static_cast<std::uint32_t>(edges.size()),
                                   static_cast<std::uint16_t>(draft.children.size()), draft.flags,
                                   0});
        for (const auto &[label, draft_index] : draft.children) {
            auto span = spans.find(label);
            if (span == spans.end()) {
                auto start = static_cast<std::uint32_t>(label_bytes.size());
                label_bytes += label;
                span =
                    spans
                        .emplace(label,
                                 std::pair{start, static_cast<std::uint32_t>(label_bytes.size())})
                        .first;
            }
            queue.push_back(draft_index);
            edges.push_back(SuffixEdge{span->second.first, span->second.second,
                                       static_cast<std::int32_t>(queue.size() - 1)});
        }
    }
    return TinyTable(nodes, edges, label_bytes);
}

// The node for a dotted name, reached with find_child from the root;
// NO_CHILD when the name is absent or the walk meets a fault.
inline std::int64_t node_named(const SuffixTable &table, std::string_view name)
{
    std::int64_t node = 0;
    while (!name.empty()) {
        std::size_t dot = name.rfind('.');
        std::string_view label = dot == std::string_view::npos ? name : name.substr(dot + 1);
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
        ChildLookup found = find_child(table, static_cast<std::uint32_t>(node), label);
        if (found.fault || found.child < 0) {
            return NO_CHILD;
        }
        node = found.child;
    }
    return node;
}

} // namespace domainsuffix::testing
