/*
 * Tests whether a finished suffix table is one its readers can walk, compares it with the rules it
 * came from, and measures it. validate_table goes from the array shape to the label spans and only
 * then to node names, because names are built by following edges and spans that must already be in
 * bounds. Each check returns a sentence about the first broken property it meets, or nullopt. The
 * numbering ties it together: edge k leads to node k + 1 and parents stand before their children,
 * so one forward pass can hand names or depths down the tree. check_rules_in_table and
 * table_figures rely on an accepted table and do not repeat these checks.
 */
#include "builder/table_check.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "lookup/prepare.h"
#include "builder/punycode.h"
#include "builder/suffix_trie.h"
#include "builder/text_map.h"
#include "builder/utf8.h"

namespace table_gen {
namespace {

using domainsuffix::SuffixTable;

// The low three flag bits are set for a rule of either section; the same three, moved up by
// ICANN_SHIFT, repeat those that come from the ICANN section.
constexpr std::uint8_t SECTION_BITS = 0x07;
constexpr std::uint8_t DEFINED_BITS = 0x3F;
constexpr std::string_view ACE_PREFIX = "xn--";

// A UTF-8 continuation byte has the form 10xxxxxx, so an offset that points at one lies inside a
// character. The offset must not exceed the size; the end itself is accepted before bytes[offset]
// is read.
bool is_char_boundary(std::string_view bytes, std::size_t offset) noexcept
{
    return offset == 0 || offset == bytes.size() ||
           (static_cast<unsigned char>(bytes[offset]) & 0xC0) != 0x80;
}

std::string node_text(std::size_t index, const std::vector<std::string> &names)
{
    return "node " + std::to_string(index) + " (" +
           (index == 0 ? std::string("the root") : quoted(names[index])) + ")";
}

// Tests the form only: 64 characters from 0-9 and a-f. Whether the checksum belongs to the list is
// not decided here.
std::optional<std::string> check_checksum(std::string_view checksum)
{
    if (checksum.size() != 64) {
        return "LIST_CHECKSUM has " + std::to_string(checksum.size()) + " characters, not 64";
    }
    for (char c : checksum) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return "LIST_CHECKSUM holds " + quoted(std::string_view(&c, 1)) +
                   ", not a lowercase hexadecimal digit";
        }
    }
    return std::nullopt;
}

// Root, breadth-first numbering, bounds, flag bits: everything that makes
// the arrays a tree whose fields can be followed safely.
std::optional<std::string> check_shape(const SuffixTable &table)
{
    if (table.nodes.empty()) {
        return std::string("SUFFIX_NODES is empty; node 0 must be the root");
    }
    // The empty case has returned by now, so size() - 1 cannot wrap. A table of 5 nodes needs 4
    // edges, and the root alone needs none.
    if (table.edges.size() != table.nodes.size() - 1) {
        return "SUFFIX_EDGES has " + std::to_string(table.edges.size()) + " edges for " +
               std::to_string(table.nodes.size()) + " nodes; every node but the root has one";
    }
    if (table.nodes.size() - 1 > domainsuffix::MAX_CHILD) {
        return std::string("more nodes than a child index can reach");
    }
    if (table.nodes[0].flags != 0) {
        return "the root has flags " + std::to_string(table.nodes[0].flags) + ", not 0";
    }
    // Children of consecutive nodes must lie in consecutive runs of edges, so first_edge has to
    // equal the number of children of all earlier nodes. If the root has 2 children and node 1 has
    // 3, node 1 starts at edge 2 and node 2 at edge 5. Leaves must carry the running count too.
    std::uint64_t edges_before = 0;
    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
        const domainsuffix::SuffixNode &node = table.nodes[i];
        // Made only for a message: this runs for every node of every list built.
        const auto at = [i] { return "node " + std::to_string(i); };
        if (node.reserved != 0) {
            return at() + " has a non-zero reserved byte";
        }
        if ((node.flags & ~DEFINED_BITS) != 0) {
            return at() + " has flags " + std::to_string(node.flags) + " with bit 6 or 7 set";
        }
        // Finds a bit that is set in the ICANN group but clear in the low group. With a shift of
        // 3, flags 0x08 leave 0x01 and are rejected, while 0x09 leave 0 and pass.
        if (((node.flags >> domainsuffix::ICANN_SHIFT) & ~node.flags & SECTION_BITS) != 0) {
            return at() + " has flags " + std::to_string(node.flags) +
                   ": an ICANN bit without the same bit for either section";
        }
        if (node.first_edge != edges_before) {
            return at() + " has first_edge " + std::to_string(node.first_edge) +
                   ", but the nodes before it have " + std::to_string(edges_before) +
                   " children together";
        }
        // Widened to 64 bits so that a large first_edge cannot wrap around and appear to be in
        // range.
        if (std::uint64_t{node.first_edge} + node.edge_count > table.edges.size()) {
            return at() + " has children past the end of SUFFIX_EDGES";
        }
        // The first child is node first_edge + 1, so first_edge < i would make it node i itself or
        // an earlier one. Node 3 with first_edge 2 would be its own child. Ruling this out
        // excludes cycles and lets node_names finish a parent before its children.
        if (node.edge_count != 0 && node.first_edge < i) {
            return at() + " has a child numbered before it";
        }
        edges_before += node.edge_count;
    }
    // The runs touch without gaps, so equal totals mean that every edge belongs to exactly one
    // node.
    if (edges_before != table.edges.size()) {
        return "the nodes have " + std::to_string(edges_before) + " children together, but " +
               "SUFFIX_EDGES has " + std::to_string(table.edges.size()) + " edges";
    }
    // node_names and table_figures compute the child as k + 1 without reading the field, so the
    // field has to agree with the position.
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        if (static_cast<std::int64_t>(table.edges[k].child) != static_cast<std::int64_t>(k) + 1) {
            return "edge " + std::to_string(k) + " leads to node " +
                   std::to_string(table.edges[k].child) + ", not " + std::to_string(k + 1);
        }
    }
    return std::nullopt;
}

// Spans inside LABEL_BYTES on character boundaries, non-empty, well-formed,
// lowered, and free of the characters that mean something in a rule.
std::optional<std::string> check_label_texts(const SuffixTable &table)
{
    // The whole text is tested once. After that, a span that starts and ends on character
    // boundaries is valid UTF-8 without being decoded again.
    const std::size_t invalid = find_invalid_utf8(table.label_bytes);
    if (invalid != std::string_view::npos) {
        return "LABEL_BYTES is not UTF-8 at byte " + std::to_string(invalid);
    }
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        const domainsuffix::SuffixEdge &edge = table.edges[k];
        const auto at = [k] { return "edge " + std::to_string(k); };
        // With start <= end and end <= size, both offsets are in range for the boundary test and
        // for label_of. Equal offsets pass here and are reported below as an empty label.
        if (edge.label_start > edge.label_end || edge.label_end > table.label_bytes.size()) {
            return at() + " has a label span outside LABEL_BYTES";
        }
        if (!is_char_boundary(table.label_bytes, edge.label_start) ||
            !is_char_boundary(table.label_bytes, edge.label_end)) {
            return at() + " has a label span that splits a UTF-8 character";
        }
        const std::string_view label = label_of(table, edge);
        if (label.empty()) {
            return at() + " has an empty label";
        }
        // A dot inside a label would make the dotted names ambiguous: check_twins splits them at
        // dots to get the labels back.
        if (label.find_first_of(".*!") != std::string_view::npos) {
            return at() + " has the label " + quoted(label) + " with a '.', '*' or '!'";
        }
        // An ASCII label without capitals lowers to itself (prepare_domain
        // maps only A to Z below 0x80, and the label has no dot): nearly
        // every label, each checked on every list built.
        bool lower_ascii = true;
        for (char c : label) {
            lower_ascii =
                lower_ascii && static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
        }
        if (lower_ascii) {
            continue;
        }
        // Only labels with a capital or a non-ASCII character get here. Lowering must succeed and
        // change nothing, so "Com" fails because it comes back as "com".
        domainsuffix::PreparedDomain lowered;
        if (domainsuffix::prepare_domain(label, lowered) != domainsuffix::Preparation::ready ||
            lowered.lowered() != label) {
            return at() + " has the label " + quoted(label) + ", which is not in lower case";
        }
    }
    return std::nullopt;
}

// Needs strictly ascending siblings, so two equal labels fail as well as two in the wrong order.
// Comparing neighbours is enough, since the order is transitive. As labels hold no dots, unique
// siblings also make every node name unique, which check_rules_in_table counts on.
std::optional<std::string> check_siblings(const SuffixTable &table,
                                          const std::vector<std::string> &names)
{
    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
        const domainsuffix::SuffixNode &node = table.nodes[i];
        // Starts at the second child, so a node with no child or one child has no pair to compare.
        for (std::size_t k = node.first_edge + 1; k < node.first_edge + node.edge_count; ++k) {
            const std::string_view before = label_of(table, table.edges[k - 1]);
            const std::string_view after = label_of(table, table.edges[k]);
            if (before.compare(after) >= 0) {
                return "the children of " + node_text(i, names) +
                       " are not in ascending order: " + quoted(before) + " stands before " +
                       quoted(after);
            }
        }
        // Such a leaf carries no rule and leads to none. Inner nodes may lack flags because they
        // lead on to others, and the root is exempt so that a table of the root alone is accepted.
        if (i != 0 && node.flags == 0 && node.edge_count == 0) {
            return node_text(i, names) + " is a leaf without flags";
        }
    }
    return std::nullopt;
}

// Walks the edges in order and requires each new text to start where the previous new one ended.
// For the labels com, net, com the spans must be 0-3, 3-6 and again 0-3. Only whole texts are
// shared: "co" after "com" needs two bytes of its own.
std::optional<std::string> check_packing(const SuffixTable &table)
{
    // The start of each text's first span; spans of one text have one
    // length, so the same start is the same span.
    TextMap start_of(table.edges.size());
    std::size_t written = 0;
    for (std::size_t k = 0; k < table.edges.size(); ++k) {
        const domainsuffix::SuffixEdge &edge = table.edges[k];
        const std::string_view label = label_of(table, edge);
        // The text alone is the key here, so the number is 0 throughout. The views point into
        // LABEL_BYTES, which outlives the map.
        const auto [start, added] = start_of.try_emplace(0, label, edge.label_start);
        if (!added) {
            if (start->value != edge.label_start) {
                return "edge " + std::to_string(k) + " has its own copy of the label " +
                       quoted(label) + ", written before at byte " +
                       std::to_string(start->value);
            }
            continue;
        }
        if (edge.label_start != written) {
            return "edge " + std::to_string(k) + " is the first to use " + quoted(label) +
                   ", which should stand at byte " + std::to_string(written) + ", not " +
                   std::to_string(edge.label_start);
        }
        written = edge.label_end;
    }
    // Each label_end was checked against the size, so written cannot exceed it and the difference
    // cannot wrap. What remains can only be a tail, since gaps between texts were caught above.
    if (written != table.label_bytes.size()) {
        return "LABEL_BYTES has " + std::to_string(table.label_bytes.size() - written) +
               " bytes that no edge uses";
    }
    return std::nullopt;
}

// Looks a name up from the root with the module's own reader.
std::optional<std::uint32_t> find_name(const SuffixTable &table,
                                       const std::vector<std::string> &labels)
{
    // Labels come in written order, so the walk takes them from the last one: for co.uk first uk,
    // then co below it. A fault from the reader counts as not found.
    std::uint32_t at = 0;
    for (std::size_t i = labels.size(); i-- > 0;) {
        const domainsuffix::ChildLookup found = domainsuffix::find_child(table, at, labels[i]);
        if (found.fault || found.child < 0) {
            return std::nullopt;
        }
        at = static_cast<std::uint32_t>(found.child);
    }
    return at;
}

// For each name with a non-ASCII character, encodes its labels and looks the result up from the
// root. Nodes without flags need a twin too, with flags 0. The reverse is not required: ASCII
// names are skipped, so an ACE name may stand alone.
std::optional<std::string> check_twins(const SuffixTable &table,
                                       const std::vector<std::string> &names)
{
    for (std::size_t i = 1; i < table.nodes.size(); ++i) {
        if (is_ascii(names[i])) {
            continue;
        }
        std::vector<std::string> ace_labels;
        bool ace_written = false;
        for (std::string_view label : split_labels(names[i])) {
            // The name is known to hold a non-ASCII label, so one ACE label beside it is enough to
            // make it mixed. Labels are already lower case, so comparing with the lower-case
            // prefix suffices.
            ace_written = ace_written || label.substr(0, ACE_PREFIX.size()) == ACE_PREFIX;
            ace_labels.emplace_back();
            if (!ace_label(label, ace_labels.back())) {
                return node_text(i, names) + " has a label with no ACE form";
            }
        }
        if (ace_written) {
            return node_text(i, names) + " mixes ACE and Unicode labels";
        }
        const std::optional<std::uint32_t> twin = find_name(table, ace_labels);
        if (!twin) {
            return node_text(i, names) + " has no ACE twin";
        }
        if (table.nodes[*twin].flags != table.nodes[i].flags) {
            return node_text(i, names) + " has flags " + std::to_string(table.nodes[i].flags) +
                   " but its ACE twin " + node_text(*twin, names) + " has " +
                   std::to_string(table.nodes[*twin].flags);
        }
    }
    return std::nullopt;
}

} // namespace

// Builds each name from the parent's, in one pass: the child "co" of the node named "uk" becomes
// "co.uk". The parent's name is complete when it is read because children have higher numbers.
// Children of the root get no dot, as its name is empty.
std::vector<std::string> node_names(const SuffixTable &table)
{
    std::vector<std::string> names(table.nodes.size());
    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
        const domainsuffix::SuffixNode &node = table.nodes[i];
        for (std::size_t k = node.first_edge; k < node.first_edge + node.edge_count; ++k) {
            std::string &name = names[k + 1];
            name.assign(label_of(table, table.edges[k]));
            if (i != 0) {
                name += '.';
                name += names[i];
            }
        }
    }
    return names;
}

// The view points into the label bytes and lives only as long as they do. Start must not exceed
// end, or the length would wrap to a huge value and the view would run on to the end of the bytes.
std::string_view label_of(const SuffixTable &table, const domainsuffix::SuffixEdge &edge)
{
    return table.label_bytes.substr(edge.label_start, edge.label_end - edge.label_start);
}

std::optional<std::string> validate_table(const SuffixTable &table,
                                          std::vector<std::string> *names_out)
{
    // The order matters: check_label_texts must pass before label_of is used on any edge, and
    // check_shape before node_names indexes edges and nodes.
    if (auto broken = check_checksum(table.checksum)) {
        return broken;
    }
    if (auto broken = check_shape(table)) {
        return broken;
    }
    if (auto broken = check_label_texts(table)) {
        return broken;
    }
    std::vector<std::string> names = node_names(table);
    if (auto broken = check_siblings(table, names)) {
        return broken;
    }
    if (auto broken = check_packing(table)) {
        return broken;
    }
    if (auto broken = check_twins(table, names)) {
        return broken;
    }
    // Handed over only on success, so a rejected table leaves the caller's vector as it was.
    if (names_out != nullptr) {
        *names_out = std::move(names);
    }
    return std::nullopt;
}

// Compares two sets of names with flags. Every flagged node must match an entry with exactly the
// same bits, and the number of matches must equal the number of entries, which together rule out
// both extra and missing names.
std::optional<std::string> check_rules_in_table(const SuffixTable &table,
                                                const std::vector<ListRule> &rules,
                                                const std::vector<std::string> *known_names)
{
    // Every name a rule or its twin gives, with the bits of all its rules,
    // hashed: this check runs on every list built, and a map's allocations
    // were most of its time. Views into the rules and into `twins`, whose
    // strings never move.
    std::deque<std::string> twins;
    // Leaves room for twins of a quarter of the rules: 8000 rules get room for 10000 names. More
    // twins only make the map grow.
    TextMap expected(rules.size() + rules.size() / 4);
    for (const ListRule &rule : rules) {
        // A name may have several rules, so their bits are merged: 0x01 and 0x02 for one name give
        // 0x03. The entry is used at once because the next add may move it.
        expected.try_emplace(0, rule.name, 0).first->value |= rule_bits(rule);
        std::string wrong;
        if (std::optional<ListRule> twin = ace_twin(rule, wrong)) {
            // The string goes into the deque before it is used as a key, since the map keeps only
            // a view and the local twin dies with this iteration.
            twins.push_back(std::move(twin->name));
            expected.try_emplace(0, twins.back(), 0).first->value |= rule_bits(*twin);
        } else if (!wrong.empty()) {
            return "rule " + quoted(rule.name) + ": " + wrong;
        }
    }
    std::vector<std::string> made;
    if (known_names == nullptr) {
        made = node_names(table);
    }
    const std::vector<std::string> &names = known_names != nullptr ? *known_names : made;
    std::size_t found = 0;
    for (std::size_t i = 1; i < table.nodes.size(); ++i) {
        const std::uint8_t flags = table.nodes[i].flags;
        if (flags == 0) {
            continue;
        }
        const TextMap::Entry *rule = expected.find(0, names[i]);
        if (rule == nullptr) {
            return node_text(i, names) + " has flags " + std::to_string(flags) +
                   " but no rule names it";
        }
        if (rule->value != flags) {
            return node_text(i, names) + " has flags " + std::to_string(flags) +
                   " but its rules give " + std::to_string(rule->value);
        }
        ++found; // node names are distinct, so each entry is found once at most
    }
    // Each match used up an entry of its own, so a differing count means that some entry has no
    // flagged node. The set of missing names is therefore not empty when its first element is
    // read.
    if (found != expected.size()) {
        // The first missing name in name order, as a map would give it.
        std::set<std::string_view> flagged;
        for (std::size_t i = 1; i < table.nodes.size(); ++i) {
            if (table.nodes[i].flags != 0) {
                flagged.insert(names[i]);
            }
        }
        std::set<std::string_view> missing;
        expected.for_each([&](const TextMap::Entry &rule) {
            if (!flagged.count(rule.text)) {
                missing.insert(rule.text);
            }
        });
        return "no node carries the rules for " + quoted(*missing.begin());
    }
    return std::nullopt;
}

TableFigures table_figures(const SuffixTable &table)
{
    TableFigures figures;
    figures.nodes = table.nodes.size();
    figures.edges = table.edges.size();
    figures.label_bytes = table.label_bytes.size();
    // Counts the nodes, edges and label bytes, but not the checksum.
    figures.table_bytes =
        table.nodes.size_bytes() + table.edges.size_bytes() + table.label_bytes.size();
    figures.top_level_labels = table.nodes.empty() ? 0 : table.nodes[0].edge_count;

    std::set<std::uint32_t> starts;
    std::vector<std::size_t> depth(table.nodes.size());
    std::size_t widest = 0;
    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
        const domainsuffix::SuffixNode &node = table.nodes[i];
        // The strict comparison keeps the first node when several are equally wide.
        if (node.edge_count > figures.max_children) {
            figures.max_children = node.edge_count;
            widest = i;
        }
        for (std::size_t k = node.first_edge; k < node.first_edge + node.edge_count; ++k) {
            const domainsuffix::SuffixEdge &edge = table.edges[k];
            starts.insert(edge.label_start);
            // Adds every edge's label length, shared or not: com, net, com count 9 here against 6
            // in label_bytes.
            figures.label_bytes_unshared += edge.label_end - edge.label_start;
            depth[k + 1] = depth[i] + 1;
            figures.max_depth = std::max(figures.max_depth, depth[k + 1]);
        }
    }
    // Each text has exactly one span in an accepted table, so counting distinct starts counts
    // distinct texts.
    figures.distinct_labels = starts.size();
    // Names are built only when needed; for the root the default empty string is already its name.
    if (widest != 0) {
        figures.widest_node = node_names(table)[widest];
    }
    return figures;
}

} // namespace table_gen
