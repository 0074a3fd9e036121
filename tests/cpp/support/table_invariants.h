// The oracle for a whole table: every invariant a generated table promises,
// checked by plain linear passes over the arrays (no binary search, no
// find_child), so that a fault in the reader cannot hide one in the table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/prepare.h"
#include "support/suffix_list.h"
#include "table/suffix_table.h"

namespace domainsuffix::testing {

// Checks a whole table in linear passes and collects the breaches as Violation records instead of
// stopping at the first. check_invariants goes through the nodes, then the edges, then the label
// texts, and keeps two flags on the way: structure_ok falls on a numbering or range fault,
// labels_ok on a bad span or ill-formed text. Passes that would index through such data are held
// back by these flags. node_names turns the edges back into dotted names once both flags still
// hold, and the ACE check compares flags between those names.
struct Violation {
    int invariant; // 1-9; 0 for the flag byte layout
    std::string what;
};

// Compares as unsigned char because plain char may be signed: 0xC3, the lead byte of "ø", would
// then count as -61 and sort before 'a'. A prefix comes first ("com" before "comm"), and equal
// labels are not less either way, so the sibling check built on this reports duplicates as well.
inline bool label_less(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

inline bool valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only start an overlong
        // ASCII character, and leads from 0xF5 up would pass 0x10FFFF; all of these get length 0.
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
        // Length 0 must be refused here, or i would never advance. The size test keeps the inner
        // loop inside a text that ends in mid-sequence.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Names of all nodes by index ("" for the root), read by following each
// node's edges in index order. Only meaningful when invariants 2, 3 and 5 hold.
inline std::vector<std::string> node_names(const SuffixTable &table)
{
    std::vector<std::string> names(table.nodes.size());
    // Breadth-first numbering gives a child a higher index than its parent, so names[parent] is
    // complete before it is used: "uk" is stored while the root is visited, and "co" below it
    // later becomes "co.uk".
    for (std::size_t parent = 0; parent < table.nodes.size(); ++parent) {
        const SuffixNode &node = table.nodes[parent];
        for (std::size_t k = node.first_edge; k < std::size_t{node.first_edge} + node.edge_count;
             ++k) {
            const SuffixEdge &edge = table.edges[k];
            std::string label(
                table.label_bytes.substr(edge.label_start, edge.label_end - edge.label_start));
            // Without the case for the root, its children would get a trailing dot, "uk." instead
            // of "uk".
            names[static_cast<std::size_t>(edge.child)] =
                parent == 0 ? label : label + "." + names[parent];
        }
    }
    return names;
}

// Passes run in the order in which their data can be relied on, so violations of 5 and 6 may come
// before those of 4. An empty result means no breach was found.
inline std::vector<Violation> check_invariants(const SuffixTable &table)
{
    std::vector<Violation> found;
    auto report = [&found](int invariant, std::string what) {
        found.push_back(Violation{invariant, std::move(what)});
    };
    const std::size_t node_total = table.nodes.size();
    const std::size_t edge_total = table.edges.size();
    const std::string_view bytes = table.label_bytes;
    // The next check reads nodes[0], so a table without nodes ends here with this one violation.
    if (node_total == 0) {
        report(1, "no root node");
        return found;
    }

    // 1: the root carries no rule.
    if (table.nodes[0].flags != 0) {
        report(1, "root flags " + std::to_string(table.nodes[0].flags));
    }

    // 2 and 3: breadth-first numbering, ranges inside the arrays.
    bool structure_ok = edge_total + 1 == node_total;
    if (!structure_ok) {
        report(3,
               std::to_string(edge_total) + " edges for " + std::to_string(node_total) + " nodes");
    }
    // Sum of the edge counts of all earlier nodes, which is where the next range must begin:
    // counts 3, 2, 0 require first_edge 0, 3, 5. A childless node carries its position too.
    std::uint64_t edges_before = 0;
    for (std::size_t n = 0; n < node_total; ++n) {
        const SuffixNode &node = table.nodes[n];
        if (std::uint64_t{node.first_edge} + node.edge_count > edge_total) {
            report(3, "node " + std::to_string(n) + " children beyond SUFFIX_EDGES");
            structure_ok = false;
        }
        if (node.first_edge != edges_before) {
            report(2, "node " + std::to_string(n) + " first_edge " +
                          std::to_string(node.first_edge) + ", expected " +
                          std::to_string(edges_before));
            structure_ok = false;
        }
        edges_before += node.edge_count;
    }
    for (std::size_t k = 0; k < edge_total; ++k) {
        // The child is signed, so values below 1 are ruled out before the cast; 0 would lead back
        // to the root.
        std::int32_t child = table.edges[k].child;
        if (child < 1 || static_cast<std::size_t>(child) >= node_total) {
            report(3, "edge " + std::to_string(k) + " child " + std::to_string(child));
            // Edges are laid out in the order their children are numbered, and the root has no
            // edge, so edge k must lead to node k + 1.
            structure_ok = false;
        } else if (static_cast<std::size_t>(child) != k + 1) {
            report(2, "edge " + std::to_string(k) + " leads to " + std::to_string(child));
            structure_ok = false;
        }
    }

    // 5 and 6: each label a non-empty, well-formed, lowered span.
    std::vector<std::string_view> labels(edge_total);
    bool labels_ok = true;
    for (std::size_t k = 0; k < edge_total; ++k) {
        const SuffixEdge &edge = table.edges[k];
        auto boundary = [bytes](std::uint32_t at) {
            return at == 0 || at == bytes.size() ||
                   (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80;
        };
        // The order of these tests matters: boundary reads bytes[at], and by the time it runs both
        // ends are known to lie within the bytes.
        if (edge.label_start >= edge.label_end || edge.label_end > bytes.size() ||
            !boundary(edge.label_start) || !boundary(edge.label_end)) {
            report(5, "edge " + std::to_string(k) + " span " + std::to_string(edge.label_start) +
                          ".." + std::to_string(edge.label_end));
            labels_ok = false;
            // labels[k] stays empty here; labels_ok keeps the later passes from taking it for a
            // real label.
            continue;
        }
        std::string_view label = bytes.substr(edge.label_start, edge.label_end - edge.label_start);
        labels[k] = label;
        if (!valid_utf8(label)) {
            report(5, "edge " + std::to_string(k) + " label is not UTF-8");
            labels_ok = false;
            continue;
        }
        PreparedDomain lowered;
        // A dot would split the label once names are joined, and "*" and "!" are rule marks that
        // the flags express instead. Otherwise prepare_domain must return the label unchanged. A
        // breach leaves labels_ok set, since the text can still be read and compared.
        if (label.find_first_of(".*!") != std::string_view::npos ||
            prepare_domain(label, lowered) != Preparation::ready || lowered.lowered() != label) {
            report(6, "edge " + std::to_string(k) + " label '" + std::string(label) + "'");
        }
    }

    // 4: siblings strictly ascending by unsigned bytes.
    for (std::size_t n = 0; n < node_total && labels_ok; ++n) {
        const SuffixNode &node = table.nodes[n];
        // labels has edge_total entries, so a range already reported under 3 would run past its
        // end.
        if (std::uint64_t{node.first_edge} + node.edge_count > edge_total) {
            continue;
        }
        for (std::size_t k = node.first_edge + 1;
             k < std::size_t{node.first_edge} + node.edge_count; ++k) {
            if (!label_less(labels[k - 1], labels[k])) {
                report(4, "node " + std::to_string(n) + ": '" + std::string(labels[k - 1]) +
                              "' before '" + std::string(labels[k]) + "'");
            }
        }
    }

    // Flag byte layout, and 7: no leaf without a rule.
    for (std::size_t n = 0; n < node_total; ++n) {
        const SuffixNode &node = table.nodes[n];
        std::uint8_t icann = static_cast<std::uint8_t>(node.flags >> ICANN_SHIFT);
        // A rule of the ICANN section sets its kind in the low three bits and again in the shifted
        // ones, as in 9 = 1 + 8. A shifted bit without its low partner, such as 8 alone, is
        // reported, as are the top two bits.
        if (node.reserved != 0 || (node.flags & 0xC0) != 0 || (icann & ~node.flags & 7) != 0) {
            report(0, "node " + std::to_string(n) + " flags " + std::to_string(node.flags));
        }
        // A node with flags 0 is there to lead to longer names, so it needs a child. The root is
        // exempt, which lets a table of the root alone pass.
        if (n != 0 && node.flags == 0 && node.edge_count == 0) {
            report(7, "node " + std::to_string(n) + " is a leaf without a rule");
        }
    }

    // 8: each text once, in order of first use, covering LABEL_BYTES exactly.
    if (labels_ok) {
        std::map<std::string_view, std::size_t> first_use; // text -> its edge
        std::size_t written = 0;
        for (std::size_t k = 0; k < edge_total; ++k) {
            const SuffixEdge &edge = table.edges[k];
            // The first edge with a text stays in the map and later ones must reuse its start. For
            // "co", "uk", "co" the starts are 0, 2 and again 0, and written stays at 4.
            auto [earlier, is_new] = first_use.try_emplace(labels[k], k);
            if (is_new && edge.label_start != written) {
                report(8, "edge " + std::to_string(k) + " '" + std::string(labels[k]) +
                              "' starts at " + std::to_string(edge.label_start) + ", expected " +
                              std::to_string(written));
            } else if (!is_new && edge.label_start != table.edges[earlier->second].label_start) {
                report(8, "edge " + std::to_string(k) + " repeats the text '" +
                              std::string(labels[k]) + "'");
            }
            if (is_new) {
                written = edge.label_end;
            }
        }
        // Catches bytes left over after the last new text, which no edge's first use accounts for.
        if (written != bytes.size()) {
            report(8, "LABEL_BYTES has " + std::to_string(bytes.size()) + " bytes, labels use " +
                          std::to_string(written));
        }
    }

    // 9: every internationalised name also in ACE form, same flags, no mixing.
    if (structure_ok && labels_ok) {
        std::vector<std::string> names = node_names(table);
        std::map<std::string, std::uint8_t> flags_by_name;
        for (std::size_t n = 1; n < node_total; ++n) {
            flags_by_name.emplace(names[n], table.nodes[n].flags);
        }
        for (std::size_t n = 1; n < node_total; ++n) {
            // The check runs from Unicode to ACE; an ACE name without a Unicode twin is not
            // reported.
            if (is_ascii(names[n])) {
                continue;
            }
            bool has_ace = false;
            for (const std::string &label : split_labels(names[n])) {
                has_ace = has_ace || label.starts_with("xn--");
            }
            // The twin replaces all non-ASCII labels at once: "рф" needs "xn--p1ai" with equal
            // flags.
            auto twin = flags_by_name.find(ace_name(names[n]));
            if (has_ace) {
                report(9, "'" + names[n] + "' mixes Unicode and ACE labels");
            } else if (twin == flags_by_name.end() || twin->second != table.nodes[n].flags) {
                report(9, "'" + names[n] + "' has no ACE twin '" + ace_name(names[n]) +
                              "' with its flags");
            }
        }
    }
    return found;
}

} // namespace domainsuffix::testing
