// fuzz_walk_table: the suffix walk and find_child over tiny tables made from
// the input, broken ones above all, with or without a child index, and the
// walk over a name's dots through path arrays made from the input too.
//
// Readers promise never to read outside the arrays whatever a table holds:
// every array lives in a heap block of exactly its length, so AddressSanitizer
// sees a read one past the end. A broken table may fault, never crash, and a
// count is never more than the labels the domain has. A table that holds
// every invariant is walked without a fault, to the count that a plain linear
// reading of it gives, also through the path arrays the generator builds.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "reference_walk.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/suffix_table.h"
#include "builder/path_index.h"
#include "builder/table_check.h"

namespace {

using namespace domainsuffix;
using fuzz_support::reference_count;
using fuzz_support::split_at_dots;

constexpr std::string_view CHECKSUM =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Small values mostly; the top bytes stand for the extremes of the field,
// where sums overflow and signs flip.
std::uint32_t offset_field(unsigned char byte)
{
    constexpr std::uint32_t EXTREMES[] = {
        std::numeric_limits<std::uint32_t>::max(),
        std::numeric_limits<std::uint32_t>::max() - 1,
        0x80000000u,
        0x7FFFFFFFu,
        65535,
        65536,
        std::numeric_limits<std::uint32_t>::max() - 64,
        4096,
    };
    return byte < 0xF8 ? byte % 32u : EXTREMES[byte - 0xF8];
}

std::uint16_t count_field(unsigned char byte)
{
    return byte < 0xF8 ? static_cast<std::uint16_t>(byte % 16u)
                       : static_cast<std::uint16_t>(65535 - (byte - 0xF8));
}

std::int32_t index_field(unsigned char byte)
{
    constexpr std::int32_t EXTREMES[] = {
        std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(),
        -1,
        -2,
        65535,
        1 << 20,
        std::numeric_limits<std::int32_t>::max() - 1,
        255,
    };
    return byte < 0xF8 ? static_cast<std::int32_t>(byte % 20u) - 3 : EXTREMES[byte - 0xF8];
}

// Edges and EMPTY_SLOT mostly; the top bytes stand for entries past the
// edges, up to the one below EMPTY_SLOT.
ChildSlot slot_field(unsigned char byte)
{
    constexpr ChildSlot EXTREMES[] = {EMPTY_SLOT, EMPTY_SLOT - 1, 0x8000, 0x7FFF, 255, 256, 16, 17};
    return byte < 0xF8 ? (byte % 5u == 0 ? EMPTY_SLOT : static_cast<ChildSlot>(byte % 20u))
                       : EXTREMES[byte - 0xF8];
}

template <typename T> std::unique_ptr<T[]> exact_copy(const std::vector<T> &items)
{
    std::unique_ptr<T[]> block(new T[items.size()]);
    std::copy(items.begin(), items.end(), block.get());
    return block;
}

void check_find_child(const SuffixTable &table, std::string_view key)
{
    for (std::uint32_t node = 0; node <= table.nodes.size(); ++node) {
        const ChildLookup found = find_child(table, node, key);
        if (found.fault) {
            continue;
        }
        FUZZ_CHECK(node < table.nodes.size(), "a node outside SUFFIX_NODES is a fault");
        FUZZ_CHECK(
            found.child == NO_CHILD ||
                (found.child >= 0 && static_cast<std::uint64_t>(found.child) < table.nodes.size()),
            "a found child is a node of the table");
    }
}

void check_walk(const SuffixTable &table, const PreparedDomain &domain, bool valid)
{
    for (const bool icann_only : {false, true}) {
        for (const bool accept_unknown : {false, true}) {
            const SuffixWalk walk = walk_suffix(table, domain.lowered(), domain.label_count(),
                                                accept_unknown, icann_only);
            if (walk.fault) {
                FUZZ_CHECK(!valid, "a valid table never faults");
                FUZZ_CHECK(walk.fault.text[0] != '\0', "a fault says what is wrong");
                continue;
            }
            FUZZ_CHECK(walk.count <= domain.label_count(), "c never exceeds n");
            if (valid && table.child_index.empty()) {
                FUZZ_CHECK(walk.count ==
                               reference_count(table, domain.lowered(), accept_unknown, icann_only),
                           "the walk agrees with a linear reading of a valid table");
            }
        }
    }
}

// A record from five input bytes: small values mostly, the extremes of the
// 16-bit fields now and then.
PathEdge record_field(FuzzInput &in)
{
    PathEdge record{};
    const unsigned char shape = in.next();
    record.label_tail = in.next() % 4 == 0 ? 0 : std::uint64_t{in.next()} | 0x6100;
    record.child = shape >= 0xF0 ? static_cast<std::uint16_t>(65535 - shape % 4) : in.next() % 16u;
    record.child_first = shape % 8 == 7 ? 65535 : in.next() % 16u;
    record.child_count = count_field(in.next());
    record.size = in.next() % 12u;
    record.flags = shape;
    return record;
}

// The walk of a prepared name through the path arrays (by its dots, or by
// the window of a long name): a fault or a count within the name, and for a
// valid table with the arrays the generator builds, the linear reading's count.
void check_prepared_walk(const SuffixTable &table, const PreparedDomain &domain, bool valid)
{
    for (const bool icann_only : {false, true}) {
        for (const bool accept_unknown : {false, true}) {
            const SuffixWalk walk = walk_prepared(table, domain, accept_unknown, icann_only);
            if (walk.fault) {
                FUZZ_CHECK(!valid, "a valid table never faults");
                continue;
            }
            FUZZ_CHECK(walk.count <= domain.label_count(), "c never exceeds n");
            if (valid) {
                FUZZ_CHECK(walk.count ==
                               reference_count(table, domain.lowered(), accept_unknown, icann_only),
                           "the walk through the path arrays agrees with a linear reading");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::size_t node_count = 1 + in.next() % 12;
    const std::size_t edge_count = in.next() % 14;
    const std::size_t label_size = in.next() % 40;
    const std::size_t index_size = in.next() % 9;

    std::vector<SuffixNode> nodes(node_count);
    for (SuffixNode &node : nodes) {
        node.first_edge = offset_field(in.next());
        node.edge_count = count_field(in.next());
        node.flags = in.next();
        node.reserved = 0;
    }
    std::vector<SuffixEdge> edges(edge_count);
    for (SuffixEdge &edge : edges) {
        edge.label_start = offset_field(in.next());
        edge.label_end = offset_field(in.next());
        edge.child = index_field(in.next());
    }
    std::vector<char> labels(label_size);
    for (char &byte : labels) {
        byte = static_cast<char>(in.next());
    }
    std::vector<ChildSlot> index(index_size);
    for (ChildSlot &entry : index) {
        entry = slot_field(in.next());
    }
    const std::size_t path_slots = in.next() % 9;
    std::vector<ChildSlot> path_index(path_slots);
    for (ChildSlot &entry : path_index) {
        entry = slot_field(in.next());
    }
    // One record an edge, or now and then one fewer, which the walk must not use.
    const std::size_t record_count =
        edge_count != 0 && in.next() % 8 == 0 ? edge_count - 1 : edge_count;
    std::vector<PathEdge> records(record_count);
    for (PathEdge &record : records) {
        record = record_field(in);
    }
    // Mostly 0, as most labels' heads are; now and then one fewer than the edges.
    const std::size_t head_count =
        edge_count != 0 && in.next() % 8 == 0 ? edge_count - 1 : edge_count;
    std::vector<std::uint64_t> heads(head_count);
    for (std::uint64_t &head : heads) {
        head = in.next() % 4 == 0 ? std::uint64_t{in.next()} | 0x6100 : 0;
    }
    const std::string_view text = in.rest();

    const auto node_block = exact_copy(nodes);
    const auto edge_block = exact_copy(edges);
    const auto label_block = exact_copy(labels);
    const auto index_block = exact_copy(index);
    const SuffixTable plain{{node_block.get(), node_count},
                            {edge_block.get(), edge_count},
                            {label_block.get(), label_size},
                            CHECKSUM};
    SuffixTable indexed = plain;
    indexed.child_index = {index_block.get(), index_size};
    const auto path_index_block = exact_copy(path_index);
    const auto record_block = exact_copy(records);
    const auto head_block = exact_copy(heads);
    SuffixTable pathed = indexed;
    pathed.path_index = {path_index_block.get(), path_slots};
    pathed.path_edges = {record_block.get(), record_count};
    pathed.path_heads = {head_block.get(), head_count};
    const bool valid = !table_gen::validate_table(plain);
    // A valid table with the arrays the generator would write for it.
    table_gen::PathArrays built;
    if (valid) {
        built = table_gen::build_path_arrays(plain);
    }
    const auto built_index_block = exact_copy(built.index);
    const auto built_record_block = exact_copy(built.edges);
    const auto built_head_block = exact_copy(built.heads);
    SuffixTable built_pathed = plain;
    built_pathed.path_index = {built_index_block.get(), built.index.size()};
    built_pathed.path_edges = {built_record_block.get(), built.edges.size()};
    built_pathed.path_heads = {built_head_block.get(), built.heads.size()};

    PreparedDomain domain;
    if (prepare_domain(text, domain) == Preparation::ready) {
        check_walk(plain, domain, valid);
        check_walk(indexed, domain, false);
        check_prepared_walk(pathed, domain, false);
        check_prepared_walk(built_pathed, domain, valid);
        for (std::string_view label : split_at_dots(domain.lowered())) {
            check_find_child(plain, label);
            check_find_child(indexed, label);
        }
    }
    check_find_child(plain, text);
    check_find_child(indexed, text);
    return 0;
}
