// The table validator on broken tables: each broken property is reported,
// and nothing outside the arrays is read on the way (run under ASan).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "builder/table_check.h"
#include "test_support.h"

namespace {

using table_gen::BuiltTable;
using table_gen_test::generate;
using table_gen_test::list_text;

// Picks the sound table that a case starts from. A test builds it afresh with base_table, damages
// one property and compares the validator's whole message. Those messages quote node, edge and
// byte numbers, so a change to a base list, even one that only reorders nodes, shifts the numbers
// expected by the cases that use it.
enum class Base { small, shared_label, forms };

// Small tables the generator builds, each checked in SmallTable.ExactArrays
// or below to be what its comment says.
BuiltTable base_table(Base base)
{
    // list_text takes the ICANN rules first and the private ones second, which is why co.ck has
    // flags 1 and рф has 9. Nodes are numbered breadth-first and edge k leads to node k + 1, so in
    // the small table edge 3 is the one labelled co that leads to node 4.
    switch (base) {
    case Base::small:
        // nodes: root, ck (18), xn--p1ai (9), рф (9), co.ck (1), www.ck (36)
        // labels: "ck" 0-2, "xn--p1ai" 2-10, "рф" 10-14, "co" 14-16, "www" 16-19
        return generate(list_text("*.ck\n!www.ck\nрф\n", "co.ck\n")).table;
    case Base::shared_label:
        // nodes: root, uk, za, co.uk, co.za; labels "uk" 0-2, "za" 2-4, "co" 4-6
        return generate(list_text("co.uk\nco.za\n")).table;
    case Base::forms:
        // nodes: root, xn--p1ai, рф, xn--b.xn--p1ai, zz.xn--p1ai, zz.рф
        return generate(list_text("рф\nxn--b.xn--p1ai\nzz.рф\n")).table;
    }
    // Reached only for a value that is no enumerator; every path must return a table.
    return {};
}

TEST(ValidTables, BasesAndTheRealListPass)
{
    // The damaged cases mean something only if the undamaged bases pass, so this is checked for
    // each of them.
    for (Base base : {Base::small, Base::shared_label, Base::forms}) {
        const BuiltTable table = base_table(base);
        EXPECT_EQ(table_gen::validate_table(table_gen::table_view(table)), std::nullopt);
    }
    const BuiltTable shared = base_table(Base::shared_label);
    EXPECT_EQ(shared.label_bytes, "ukzaco");
    // Edge 3 leads to co.za and uses the bytes 4 to 6 first written for co.uk, so the two edges
    // share one copy. The second_copy case below starts from this.
    EXPECT_EQ(shared.edges[3].label_start, 4u);
    const BuiltTable forms = base_table(Base::forms);
    // The rule zz.рф adds the node zz.xn--p1ai as well, but the ACE rule xn--b.xn--p1ai adds no
    // Unicode node.
    EXPECT_EQ(
        table_gen::node_names(table_gen::table_view(forms)),
        (std::vector<std::string>{"", "xn--p1ai", "рф", "xn--b.xn--p1ai", "zz.xn--p1ai", "zz.рф"}));
}

struct BrokenCase {
    const char *name;
    Base base;
    // Changes the table in place. It should break just one property, or else keep the earlier
    // checks satisfied, because only a single message is compared.
    std::function<void(BuiltTable &)> damage;
    std::string message;
};

class BrokenTables : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenTables, Reported)
{
    // Each case works on its own table, so damage can't leak into another case.
    BuiltTable table = base_table(GetParam().base);
    GetParam().damage(table);
    // Exact-size copies, so that ASan sees any read past an array.
    const std::vector<domainsuffix::SuffixNode> nodes(table.nodes);
    const std::vector<domainsuffix::SuffixEdge> edges(table.edges);
    // A std::string keeps a terminator behind its text, so a read one byte too far would go
    // unnoticed there. This array ends exactly at the last label byte.
    const std::unique_ptr<char[]> bytes(new char[table.label_bytes.size()]);
    std::copy(table.label_bytes.begin(), table.label_bytes.end(), bytes.get());
    // The view refers to the local copies and to table.checksum, so it must not outlive this
    // function. Only the nodes, edges, labels and checksum are given; the index and path arrays
    // are not part of these cases.
    const domainsuffix::SuffixTable view{
        nodes, edges, {bytes.get(), table.label_bytes.size()}, table.checksum};
    // The message must match in full; a table that passes gives nullopt and fails the test.
    EXPECT_EQ(table_gen::validate_table(view), GetParam().message);
}

// Shared by the instantiations below. gtest accepts only letters, digits and underscores here, and
// the names must differ within an instantiation.
std::string case_name(const testing::TestParamInfo<BrokenCase> &info)
{
    return info.param.name;
}

// The checksum's form.
INSTANTIATE_TEST_SUITE_P(
    Checksum, BrokenTables,
    testing::Values(BrokenCase{"short", Base::small, [](BuiltTable &t) { t.checksum.pop_back(); },
                               "LIST_CHECKSUM has 63 characters, not 64"},
                    BrokenCase{"upper_case", Base::small,
                               [](BuiltTable &t) { t.checksum[5] = 'A'; },
                               "LIST_CHECKSUM holds 'A', not a lowercase hexadecimal digit"}),
    case_name);

// The root, breadth-first numbering, bounds and flag bits.
INSTANTIATE_TEST_SUITE_P(
    Shape, BrokenTables,
    testing::Values(
        BrokenCase{"no_nodes", Base::small,
                   [](BuiltTable &t) {
                       // With the nodes gone the edges go too, so the table is empty rather than
                       // one whose edges lead nowhere.
                       t.nodes.clear();
                       t.edges.clear();
                   },
                   "SUFFIX_NODES is empty; node 0 must be the root"},
        BrokenCase{"edge_missing", Base::small, [](BuiltTable &t) { t.edges.pop_back(); },
                   "SUFFIX_EDGES has 4 edges for 6 nodes; every node but the root has one"},
        BrokenCase{"root_with_flags", Base::small, [](BuiltTable &t) { t.nodes[0].flags = 1; },
                   "the root has flags 1, not 0"},
        BrokenCase{"reserved_byte", Base::small, [](BuiltTable &t) { t.nodes[2].reserved = 1; },
                   "node 2 has a non-zero reserved byte"},
        BrokenCase{"undefined_flag_bit", Base::small,
                   [](BuiltTable &t) { t.nodes[2].flags = 9 | 64; },
                   "node 2 has flags 73 with bit 6 or 7 set"},
        BrokenCase{"icann_bit_alone", Base::small, [](BuiltTable &t) { t.nodes[2].flags = 8; },
                   "node 2 has flags 8: an ICANN bit without the same bit for either section"},
        BrokenCase{"first_edge_not_running_sum", Base::small,
                   [](BuiltTable &t) { t.nodes[2].first_edge = 4; },
                   "node 2 has first_edge 4, but the nodes before it have 5 children together"},
        BrokenCase{"children_past_the_end", Base::small,
                   [](BuiltTable &t) { t.nodes[5].edge_count = 1; },
                   "node 5 has children past the end of SUFFIX_EDGES"},
        BrokenCase{"children_short_of_the_edges", Base::small,
                   [](BuiltTable &t) {
                       // The node ck gives up one of its two children. The nodes after it then
                       // need first_edge 3 + 1 = 4 instead of 5; with that the running sum is
                       // consistent again, and only the total of 4 against 5 edges is wrong.
                       t.nodes[1].edge_count = 1;
                       for (std::size_t i = 2; i < t.nodes.size(); ++i) {
                           t.nodes[i].first_edge = 4;
                       }
                   },
                   "the nodes have 4 children together, but SUFFIX_EDGES has 5 edges"},
        BrokenCase{"child_before_its_parent", Base::shared_label,
                   [](BuiltTable &t) {
                       // za (node 2) takes every edge after the root's one,
                       // the first of which leads back to za itself.
                       t.nodes[0].edge_count = 1;
                       // The root now has one child and uk none, so the running sum is 1 for both
                       // uk and za. With three children for za the total is still 4 and the last
                       // two nodes keep their first_edge of 4, so the counts agree and only the
                       // order of parent and child is broken.
                       t.nodes[1].first_edge = 1;
                       t.nodes[1].edge_count = 0;
                       // Edge 1 leads to node 2, which is za; a walk down the children that
                       // trusted this would never end.
                       t.nodes[2].first_edge = 1;
                       t.nodes[2].edge_count = 3;
                   },
                   "node 2 has a child numbered before it"},
        BrokenCase{"edge_to_another_node", Base::small, [](BuiltTable &t) { t.edges[2].child = 2; },
                   "edge 2 leads to node 2, not 3"},
        BrokenCase{"negative_child", Base::small, [](BuiltTable &t) { t.edges[4].child = -1; },
                   "edge 4 leads to node -1, not 5"}),
    case_name);

// Label spans and texts.
INSTANTIATE_TEST_SUITE_P(
    Labels, BrokenTables,
    testing::Values(
        BrokenCase{"bytes_not_utf8", Base::small, [](BuiltTable &t) { t.label_bytes[11] = 'x'; },
                   "LABEL_BYTES is not UTF-8 at byte 10"},
        BrokenCase{"span_past_the_end", Base::small,
                   [](BuiltTable &t) { t.edges[4].label_end = 20; },
                   "edge 4 has a label span outside LABEL_BYTES"},
        BrokenCase{"reversed_span", Base::small,
                   [](BuiltTable &t) {
                       // Both offsets lie within the 19 label bytes, so only their order is wrong:
                       // a check of the end alone would accept the span.
                       t.edges[4].label_start = 18;
                       t.edges[4].label_end = 17;
                   },
                   "edge 4 has a label span outside LABEL_BYTES"},
        BrokenCase{"span_splits_a_character", Base::small,
                   [](BuiltTable &t) { t.edges[2].label_end = 11; },
                   "edge 2 has a label span that splits a UTF-8 character"},
        BrokenCase{"empty_label", Base::small,
                   [](BuiltTable &t) { t.edges[4].label_start = t.edges[4].label_end; },
                   "edge 4 has an empty label"},
        BrokenCase{"dot", Base::small, [](BuiltTable &t) { t.label_bytes[14] = '.'; },
                   "edge 3 has the label '.o' with a '.', '*' or '!'"},
        BrokenCase{"asterisk", Base::small, [](BuiltTable &t) { t.label_bytes[14] = '*'; },
                   "edge 3 has the label '*o' with a '.', '*' or '!'"},
        BrokenCase{"exclamation_mark", Base::small, [](BuiltTable &t) { t.label_bytes[16] = '!'; },
                   "edge 4 has the label '!ww' with a '.', '*' or '!'"},
        BrokenCase{"upper_case", Base::small, [](BuiltTable &t) { t.label_bytes[0] = 'C'; },
                   "edge 0 has the label 'Ck', which is not in lower case"}),
    case_name);

// Sibling order and useless nodes.
INSTANTIATE_TEST_SUITE_P(
    Siblings, BrokenTables,
    testing::Values(
        BrokenCase{"out_of_order", Base::small,
                   [](BuiltTable &t) {
                       // Exchanges the spans of co and www, both children of ck. Start and end
                       // move together, so each span is still a whole label in bounds and only the
                       // order of the siblings is wrong.
                       std::swap(t.edges[3].label_start, t.edges[4].label_start);
                       std::swap(t.edges[3].label_end, t.edges[4].label_end);
                   },
                   "the children of node 1 ('ck') are not in ascending order: 'www' stands "
                   "before 'co'"},
        BrokenCase{"duplicate", Base::small,
                   [](BuiltTable &t) {
                       // Bytes 14 to 16 are co, so both children of ck now have the same label;
                       // equal neighbours count as out of order. The bytes of www are left without
                       // an edge, yet the expected message is about the order, so the siblings
                       // must be checked before unused bytes.
                       t.edges[4].label_start = 14;
                       t.edges[4].label_end = 16;
                   },
                   "the children of node 1 ('ck') are not in ascending order: 'co' stands "
                   "before 'co'"},
        BrokenCase{"leaf_without_flags", Base::small, [](BuiltTable &t) { t.nodes[4].flags = 0; },
                   "node 4 ('co.ck') is a leaf without flags"}),
    case_name);

// Each distinct text once, in order of first use.
INSTANTIATE_TEST_SUITE_P(
    Packing, BrokenTables,
    testing::Values(
        BrokenCase{"second_copy", Base::shared_label,
                   [](BuiltTable &t) {
                       // The new copy occupies bytes 6 to 8. Edge 2 still uses the one at byte 4,
                       // so no bytes are unused and the names are unchanged; only the rule of one
                       // copy for each text is broken.
                       t.label_bytes += "co";
                       t.edges[3].label_start = 6;
                       t.edges[3].label_end = 8;
                   },
                   "edge 3 has its own copy of the label 'co', written before at byte 4"},
        BrokenCase{"not_in_first_use_order", Base::shared_label,
                   [](BuiltTable &t) {
                       // The same three texts with the first two exchanged. The spans below follow
                       // the move and co stays at 4 to 6, so every name still reads as before, but
                       // uk is used first and no longer stands at byte 0.
                       t.label_bytes = "zaukco";
                       t.edges[0].label_start = 2;
                       t.edges[0].label_end = 4;
                       t.edges[1].label_start = 0;
                       t.edges[1].label_end = 2;
                   },
                   "edge 0 is the first to use 'uk', which should stand at byte 0, not 2"},
        BrokenCase{"unused_bytes", Base::small, [](BuiltTable &t) { t.label_bytes += "zz"; },
                   "LABEL_BYTES has 2 bytes that no edge uses"}),
    case_name);

// ACE twins: present, equal flags, never mixed into a Unicode name.
INSTANTIATE_TEST_SUITE_P(
    Twins, BrokenTables,
    testing::Values(
        BrokenCase{"twin_flags_differ", Base::small, [](BuiltTable &t) { t.nodes[2].flags = 1; },
                   "node 3 ('рф') has flags 9 but its ACE twin node 2 ('xn--p1ai') has 1"},
        BrokenCase{"twin_missing", Base::small, [](BuiltTable &t) { t.label_bytes[9] = 'j'; },
                   "node 3 ('рф') has no ACE twin"},
        BrokenCase{"mixed_name", Base::forms,
                   [](BuiltTable &t) {
                       // zz.рф becomes xn--b.рф
                       t.edges[4].label_start = t.edges[2].label_start;
                       // The text zz is still used by zz.xn--p1ai, so no label bytes become unused
                       // through this change.
                       t.edges[4].label_end = t.edges[2].label_end;
                   },
                   "node 5 ('xn--b.рф') mixes ACE and Unicode labels"}),
    case_name);

// The table against the rules it was built from.
struct RulesCase {
    const char *name;
    // The rules to compare with, not the ones the table was built from.
    std::string list;
    std::string message;
};

class RulesInTable : public testing::TestWithParam<RulesCase> {};

TEST_P(RulesInTable, Mismatch)
{
    // The table is the same in each case and only the list varies, so a mismatch can come from
    // either side: a rule that has no node, or a node that has no rule.
    const BuiltTable table = base_table(Base::small);
    table_gen::ParsedList rules;
    // The list itself must parse; otherwise the check would run on incomplete rules.
    ASSERT_EQ(table_gen::parse_list(GetParam().list, rules), std::nullopt);
    EXPECT_EQ(table_gen::check_rules_in_table(table_gen::table_view(table), rules.rules),
              GetParam().message);
}

// Moving co.ck to the ICANN section makes its rules give 9 where the table has 1. In the last case
// the list names only xn--p1ai: a Unicode rule accounts for its ACE twin as well, but an ACE rule
// does not account for the Unicode node, so node 3 is left without a rule.
INSTANTIATE_TEST_SUITE_P(
    SmallTable, RulesInTable,
    testing::Values(RulesCase{"rule_not_in_table", list_text("*.ck\n!www.ck\nрф\nnet\n", "co.ck\n"),
                              "no node carries the rules for 'net'"},
                    RulesCase{"other_section", list_text("*.ck\n!www.ck\nрф\nco.ck\n"),
                              "node 4 ('co.ck') has flags 1 but its rules give 9"},
                    RulesCase{"node_without_rule", list_text("*.ck\n!www.ck\nрф\n"),
                              "node 4 ('co.ck') has flags 1 but no rule names it"},
                    RulesCase{"twin_without_rule",
                              list_text("*.ck\n!www.ck\nxn--p1ai\n", "co.ck\n"),
                              "node 3 ('рф') has flags 9 but no rule names it"}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of the mismatches: the text that base_table uses for the small table, repeated
// here, must be accepted. The two have to be kept the same.
TEST(RulesInTable, TheRulesItCameFromMatch)
{
    const std::string list = list_text("*.ck\n!www.ck\nрф\n", "co.ck\n");
    table_gen::ParsedList rules;
    ASSERT_EQ(table_gen::parse_list(list, rules), std::nullopt);
    // The temporary table lives until the end of the full expression, so the view is valid
    // throughout the check; stored in a variable, it would dangle.
    EXPECT_EQ(table_gen::check_rules_in_table(table_gen::table_view(base_table(Base::small)),
                                              rules.rules),
              std::nullopt);
}

} // namespace
