// fuzz_lookup: arbitrary bytes through find_host and prepare_domain, the suffix walk under
// every switch setting, and the label arithmetic that turns n and c into the
// six answers, against the built-in table.
//
// prepare_domain promises safety on any bytes, and its record's properties on
// every text it accepts; the walk promises a count in 0..n that a plain linear
// reading of the table agrees with; the answers promise the relations that
// callers see between the six functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "reference_walk.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/builtin_table.h"
#include "builder/utf8.h"
#include "lookup/utf8.h"
#include "url/hostname.h"

namespace {

using namespace domainsuffix;
using fuzz_support::reference_count;
using fuzz_support::split_at_dots;

constexpr std::string_view CAPITAL_SIGMA = "\xce\xa3"; // U+03A3, the one context-dependent capital

std::size_t count_dots(std::string_view text)
{
    std::size_t dots = 0;
    for (char byte : text) {
        dots += byte == '.' ? 1 : 0;
    }
    return dots;
}

bool well_formed(std::string_view text)
{
    return table_gen::find_invalid_utf8(text) == std::string_view::npos;
}

bool all_ascii(std::string_view text)
{
    for (char byte : text) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string ascii_lowered(std::string_view text)
{
    std::string lowered(text);
    for (char &byte : lowered) {
        byte = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 0x20) : byte;
    }
    return lowered;
}

// ---- preparation -------------------------------------------------------------

void check_preparation(std::string_view text, const PreparedDomain &domain, Preparation outcome)
{
    std::string_view verbatim = text;
    if (!verbatim.empty() && verbatim.back() == '.') {
        verbatim.remove_suffix(1);
    }
    // Lowering never makes or removes a dot, nor empties a label, so the
    // caller's text alone decides validity.
    bool readable = !verbatim.empty();
    for (std::string_view label : split_at_dots(verbatim)) {
        readable = readable && !label.empty();
    }
    FUZZ_CHECK(outcome != Preparation::out_of_memory, "small inputs always get memory");
    FUZZ_CHECK((outcome == Preparation::ready) == readable, "invalid exactly for empty labels");
    if (outcome != Preparation::ready) {
        return;
    }

    FUZZ_CHECK(domain.verbatim().data() == text.data() && domain.verbatim() == verbatim,
               "verbatim is the caller's bytes less one trailing dot");
    const std::string_view lowered = domain.lowered();
    FUZZ_CHECK(!lowered.empty(), "lowered text is non-empty");
    FUZZ_CHECK(domain.label_count() == count_dots(lowered) + 1, "label_count is dots plus one");
    FUZZ_CHECK(count_dots(lowered) == count_dots(verbatim), "both texts hold the same dots");
    for (std::string_view label : split_at_dots(lowered)) {
        FUZZ_CHECK(!label.empty(), "no empty label in the lowered text");
    }
    if (well_formed(text)) {
        FUZZ_CHECK(well_formed(lowered), "well-formed text lowers to well-formed text");
    }
    if (all_ascii(text)) {
        FUZZ_CHECK(lowered == ascii_lowered(verbatim), "ASCII lowers by A-Z alone");
    }

    // Label k of lowered is the lowering of label k of verbatim. Only the
    // capital sigma looks beyond its label (Final_Sigma reads the whole text).
    const std::vector<std::string_view> lowered_labels = split_at_dots(lowered);
    const std::vector<std::string_view> verbatim_labels = split_at_dots(verbatim);
    for (std::size_t k = 0; k < verbatim_labels.size(); ++k) {
        if (verbatim_labels[k].find(CAPITAL_SIGMA) != std::string_view::npos) {
            continue;
        }
        PreparedDomain alone;
        FUZZ_CHECK(prepare_domain(verbatim_labels[k], alone) == Preparation::ready,
                   "a non-empty label alone is readable");
        FUZZ_CHECK(alone.lowered() == lowered_labels[k], "labels lower independently");
    }

    // Lowered text is its own lowering: every full lowercase mapping of
    // Unicode 17.0 yields characters that lower to themselves, and none yields
    // a capital sigma, so the second pass has no context to differ on.
    if (well_formed(text)) {
        PreparedDomain again;
        FUZZ_CHECK(prepare_domain(lowered, again) == Preparation::ready, "lowered text is valid");
        FUZZ_CHECK(again.lowered() == lowered, "lowering is idempotent");
    }
}

// ---- the walk ------------------------------------------------------------------

SuffixWalk check_walk(const SuffixTable &table, const PreparedDomain &domain, bool accept_unknown,
                      bool icann_only)
{
    const std::size_t n = domain.label_count();
    const SuffixWalk walk = walk_suffix(table, domain.lowered(), n, accept_unknown, icann_only);
    const SuffixMatch match = match_suffix(table, domain, accept_unknown, icann_only);
    FUZZ_CHECK(!walk.fault && !match.fault, "the built-in table never faults");
    FUZZ_CHECK(match.count == walk.count, "match_suffix is the walk's count");
    FUZZ_CHECK(walk.count <= n, "c never exceeds n");
    switch (walk.kind) {
    case RuleKind::none:
        FUZZ_CHECK(!accept_unknown && walk.count == 0, "no rule and no unlisted label: 0");
        break;
    case RuleKind::unlisted:
        FUZZ_CHECK(accept_unknown && walk.count == 1, "an unlisted top-level label: 1");
        break;
    case RuleKind::rule:
    case RuleKind::wildcard:
        FUZZ_CHECK(walk.count >= 1, "a rule or wildcard covers at least one label");
        break;
    case RuleKind::exception:
        FUZZ_CHECK(walk.count < n, "an exception leaves its own label out");
        FUZZ_CHECK(walk.count > 0 || (walk.node > 0 && walk.node <= table.nodes[0].edge_count),
                   "only an exception on a top-level label gives 0");
        break;
    }
    FUZZ_CHECK(walk.count == reference_count(table, domain.lowered(), accept_unknown, icann_only),
               "the walk agrees with a linear reading of the table");
    return walk;
}

// ---- answers -------------------------------------------------------------------

// The text after its k-th dot (the query operations' skip_labels).
std::optional<std::string_view> skip_labels(std::string_view text, std::uint64_t k)
{
    for (; k > 0; --k) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(dot + 1);
    }
    return text;
}

std::optional<std::string_view> subdomain(std::string_view source, std::size_t n, std::size_t c,
                                          std::uint64_t depth)
{
    if (c == 0 || c == n) {
        return std::nullopt;
    }
    const std::uint64_t s = n - c - 1;
    if (s < depth) {
        return std::nullopt;
    }
    return skip_labels(source, s - depth);
}

bool ends_with_label_tail(std::string_view text, std::string_view tail)
{
    return text == tail || (text.size() > tail.size() && text.ends_with(tail) &&
                            text[text.size() - tail.size() - 1] == '.');
}

// The answers cut from one source text (lowered, or verbatim for keep_case).
void check_answers(std::string_view source, std::string_view lowered, std::size_t n, std::size_t c)
{
    FUZZ_CHECK(count_dots(source) == n - 1, "a source text holds n - 1 dots");
    std::optional<std::string_view> public_suffix;
    if (c != 0) {
        public_suffix = skip_labels(source, n - c);
        FUZZ_CHECK(public_suffix.has_value(), "publicsuffix finds its dots");
        FUZZ_CHECK(!public_suffix->empty() && public_suffix->back() != '.' &&
                       count_dots(*public_suffix) == c - 1,
                   "publicsuffix is the last c labels");
        FUZZ_CHECK(ends_with_label_tail(source, *public_suffix), "publicsuffix is a tail");
    }
    const bool is_public = c == n;
    const bool is_private = c != 0 && c < n;
    FUZZ_CHECK(!(is_public && is_private), "never both public and private");
    if (source.data() == lowered.data()) {
        FUZZ_CHECK(is_public == (public_suffix == lowered),
                   "is_public exactly when publicsuffix is the whole lowered domain");
    }

    const std::optional<std::string_view> private_suffix = subdomain(source, n, c, 0);
    FUZZ_CHECK(private_suffix.has_value() == is_private, "privatesuffix exactly when is_private");
    if (!private_suffix) {
        return;
    }
    FUZZ_CHECK(count_dots(*private_suffix) == c && private_suffix->back() != '.',
               "privatesuffix is the last c + 1 labels");
    FUZZ_CHECK(ends_with_label_tail(*private_suffix, *public_suffix),
               "privatesuffix ends with publicsuffix");

    // privateparts: the s leading labels one by one, then the private suffix.
    const std::size_t s = n - c - 1;
    std::vector<std::string_view> parts = split_at_dots(source);
    parts.resize(s);
    parts.push_back(*private_suffix);
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        FUZZ_CHECK(!parts[k].empty() && parts[k].back() != '.',
                   "no part is empty or ends with a dot");
        joined += k == 0 ? "" : ".";
        joined += parts[k];
    }
    FUZZ_CHECK(joined == source, "privateparts joined is the source text");

    FUZZ_CHECK(subdomain(source, n, c, s) == source, "subdomain at depth s is the whole text");
    FUZZ_CHECK(!subdomain(source, n, c, s + 1), "subdomain beyond depth s is None");
    FUZZ_CHECK(!subdomain(source, n, c, UINT64_MAX), "subdomain at 2^64 - 1 is None");
    const std::optional<std::string_view> middle = subdomain(source, n, c, s / 2);
    FUZZ_CHECK(middle && count_dots(*middle) == c + s / 2 && ends_with_label_tail(source, *middle),
               "subdomain reaches depth labels beyond the private suffix");
}

} // namespace

// find_host promises a slice of the text that ends no earlier than it
// starts, holds nothing that ends or splits an authority, and as a name no
// port or bracket; decoded, a host of escapes holds none of what a web host
// may not and is well-formed UTF-8; asking again of a host found agrees on
// is_ip, and a name found is found again as itself. The quick reading of
// the usual forms answers as find_host does, slice for slice.
void check_host(std::string_view text)
{
    const UrlHost found = find_host(text);
    const UrlHost quick = find_host_quickly(text);
    FUZZ_CHECK(quick.found == found.found && quick.is_ip == found.is_ip &&
                   quick.escaped == found.escaped && quick.host.data() == found.host.data() &&
                   quick.host.size() == found.host.size(),
               "find_host_quickly answers as find_host does");
    if (!found.found) {
        FUZZ_CHECK(!found.is_ip && found.host.empty(), "no host is no address and empty");
        return;
    }
    FUZZ_CHECK(!found.host.empty() && found.host.data() >= text.data() &&
                   found.host.data() + found.host.size() <= text.data() + text.size(),
               "a host is a non-empty slice of the text");
    HostText decoded;
    std::string_view host;
    FUZZ_CHECK(decoded.read(found, host), "a decoded host fits in memory");
    FUZZ_CHECK(!host.empty() && host.size() <= found.host.size(),
               "decoding leaves a host and makes it no longer");
    for (char byte : host) {
        const auto code = static_cast<unsigned char>(byte);
        FUZZ_CHECK(code > 0x20 && code != 0x7F && byte != '/' && byte != '?' && byte != '#' &&
                       byte != '@' && byte != '[' && byte != ']',
                   "a host holds no control, space, delimiter or bracket");
        FUZZ_CHECK(found.is_ip || byte != ':', "only an IPv6 literal holds a colon");
        FUZZ_CHECK(!found.escaped || (byte != '%' && byte != '\\' && byte != '<' &&
                                      byte != '>' && byte != '^' && byte != '|'),
                   "a decoded web host holds none of what browsers refuse");
    }
    FUZZ_CHECK(!found.escaped || well_formed_utf8(host), "a decoded host is well-formed UTF-8");
    FUZZ_CHECK(host_is_ip(host) == found.is_ip, "a host found is an address as itself");
    if (!found.is_ip) {
        const UrlHost again = find_host(host);
        FUZZ_CHECK(again.found && !again.escaped && again.host == host,
                   "a name found is its own host");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const SuffixTable table = builtin_suffix_table();

    check_host(text);

    PreparedDomain domain;
    const Preparation outcome = prepare_domain(text, domain);
    check_preparation(text, domain, outcome);

    if (!text.empty() && text.back() != '.') {
        // One trailing dot changes nothing.
        const std::string dotted = std::string(text) + ".";
        PreparedDomain with_dot;
        FUZZ_CHECK(prepare_domain(dotted, with_dot) == outcome, "a trailing dot keeps the outcome");
        FUZZ_CHECK(with_dot.lowered() == domain.lowered() &&
                       with_dot.label_count() == domain.label_count(),
                   "a trailing dot keeps the record");
    }
    if (outcome != Preparation::ready) {
        return 0;
    }

    const std::size_t n = domain.label_count();
    for (const bool icann_only : {false, true}) {
        const SuffixWalk known = check_walk(table, domain, false, icann_only);
        const SuffixWalk any = check_walk(table, domain, true, icann_only);
        // accept_unknown only decides a walk that no rule decided.
        FUZZ_CHECK(any.kind == RuleKind::unlisted ? known.kind == RuleKind::none
                                                  : known.count == any.count,
                   "accept_unknown matters only when no rule applies");
        for (const SuffixWalk &walk : {known, any}) {
            check_answers(domain.lowered(), domain.lowered(), n, walk.count);
            check_answers(domain.verbatim(), domain.lowered(), n, walk.count);
        }
    }
    return 0;
}
