#include "cli/line_answers.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/line_scan.h"
#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "url/hostname.h"

namespace domainsuffix {
namespace {

// Indexed by RuleKind; "default" is an unlisted top-level label taken as public.
constexpr std::array<std::string_view, 5> RULE_NAMES = {"", "rule", "wildcard", "exception",
                                                        "default"};

// Indexed by LineField: the key as the first of an object and as any later one.
constexpr std::array<std::string_view, LINE_FIELD_COUNT> JSON_FIRST_KEYS = {
    "{\"domain\": ",     "{\"host\": ",       "{\"publicsuffix\": ", "{\"privatesuffix\": ",
    "{\"is_public\": ",  "{\"is_private\": ", "{\"subdomain\": ",    "{\"privateparts\": ",
    "{\"section\": ",    "{\"rule\": ",
};
constexpr std::array<std::string_view, LINE_FIELD_COUNT> JSON_NEXT_KEYS = {
    ", \"domain\": ",     ", \"host\": ",       ", \"publicsuffix\": ", ", \"privatesuffix\": ",
    ", \"is_public\": ",  ", \"is_private\": ", ", \"subdomain\": ",    ", \"privateparts\": ",
    ", \"section\": ",    ", \"rule\": ",
};

struct LineAnswers {
    std::uint64_t n = 0; // labels
    std::uint64_t c = 0; // public-suffix labels; 0: none
    RuleKind kind = RuleKind::none;
    bool icann = false;
    bool ready = false; // the lookup text is a name
};

// The most bytes of an output line that are no slice of the line: a key, a
// separator, quotes, a word such as "false" or "exception", and its end.
constexpr std::size_t MOST_FIXED_PER_FIELD = 40;
constexpr std::size_t MOST_FIXED = MOST_FIXED_PER_FIELD * LINE_FIELD_COUNT + 8;

// How many of a line's values are the line (domain) or a slice of it (host),
// how many slices of the lookup's source, and whether privateparts is one.
// Worked out once a piece, for the room each line makes at its start.
struct LineRoom {
    std::size_t line_values = 0;
    std::size_t source_values = 0;
    bool parts = false;
};

LineRoom line_room(const LineOptions &options) noexcept
{
    LineRoom room;
    for (std::size_t i = 0; i < options.field_count; ++i) {
        switch (options.fields[i]) {
        case LineField::domain:
        case LineField::host:
            ++room.line_values;
            break;
        case LineField::publicsuffix:
        case LineField::privatesuffix:
        case LineField::subdomain:
            ++room.source_values;
            break;
        case LineField::privateparts:
            room.parts = true;
            break;
        case LineField::is_public:
        case LineField::is_private:
        case LineField::section:
        case LineField::rule:
            break;
        }
    }
    return room;
}

// Room for the whole output line, made once before any of it is written: its
// fixed bytes, and its values, each at most as long as the line or the
// source, and privateparts the source with a separator and quotes a part
// (a part a dot at most, and one more). Escaping makes at most
// MOST_ESCAPED_PER_BYTE bytes of a byte. False when memory is short.
inline bool reserve_line(LineText &out, const LineRoom &room, bool clean, std::size_t line_size,
                         std::size_t source_size) noexcept
{
    constexpr std::size_t LONGEST = SIZE_MAX / 256;
    if (line_size > LONGEST || source_size > LONGEST) {
        return false;
    }
    std::size_t values = line_size * room.line_values + source_size * room.source_values;
    if (room.parts) {
        values += source_size * 5 + 4;
    }
    return out.reserve_more((clean ? values : values * MOST_ESCAPED_PER_BYTE) + MOST_FIXED);
}

// Within the room the line made.
template <bool Json>
[[gnu::always_inline]] inline void put_value(LineText &out, bool clean,
                                             std::optional<std::string_view> value) noexcept
{
    if (!value) {
        if constexpr (Json) {
            out.put("null");
        }
        return;
    }
    if constexpr (Json) {
        out.put('"');
        clean ? out.put(*value) : put_json_escaped(out, *value);
        out.put('"');
    } else {
        clean ? out.put(*value) : put_tsv_escaped(out, *value, false);
    }
}

template <bool Json>
[[gnu::always_inline]] inline void put_part(LineText &out, bool clean, std::string_view part,
                                            bool first) noexcept
{
    if constexpr (Json) {
        out.put(first ? "\"" : ", \"");
        clean ? out.put(part) : put_json_escaped(out, part);
        out.put('"');
    } else {
        if (!first) {
            out.put(' ');
        }
        clean ? out.put(part) : put_tsv_escaped(out, part, true);
    }
}

// The private suffix less its first `skip` labels, then those labels one by
// one in front of it. False when the source has too few dots.
template <bool Json>
bool put_parts(LineText &out, bool clean, std::string_view source, std::uint64_t skip) noexcept
{
    if constexpr (Json) {
        out.put('[');
    }
    for (std::uint64_t i = 0; i < skip; ++i) {
        const void *dot = source.empty() ? nullptr : std::memchr(source.data(), '.', source.size());
        if (dot == nullptr) {
            return false;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char *>(dot) - source.data());
        put_part<Json>(out, clean, std::string_view{source.data(), length}, i == 0);
        source.remove_prefix(length + 1);
    }
    put_part<Json>(out, clean, source, skip == 0);
    if constexpr (Json) {
        out.put(']');
    }
    return true;
}

// Writes the line's output. Failure or none.
template <bool Json>
PieceFailure put_line_as(LineText &out, const LineOptions &options, const LineRoom &room,
                         std::string_view line, bool clean, std::optional<std::string_view> host,
                         const PreparedDomain &domain, const LineAnswers &answers,
                         Fault &fault) noexcept
{
    const std::string_view source = options.keep_case ? domain.verbatim() : domain.lowered();
    // A host decoded from escapes is shorter than its line; the room holds whichever is longer.
    const std::size_t line_size = host && host->size() > line.size() ? host->size() : line.size();
    if (!reserve_line(out, room, clean, line_size, source.size())) {
        return PieceFailure::out_of_memory;
    }
    for (std::size_t i = 0; i < options.field_count; ++i) {
        const LineField field = options.fields[i];
        if constexpr (Json) {
            out.put((i == 0 ? JSON_FIRST_KEYS : JSON_NEXT_KEYS)[static_cast<std::size_t>(field)]);
        } else if (i != 0) {
            out.put('\t');
        }
        std::optional<std::uint64_t> skip;
        switch (field) {
        case LineField::domain:
            put_value<Json>(out, clean, line);
            continue;
        case LineField::host:
            put_value<Json>(out, clean, host);
            continue;
        case LineField::is_public:
            out.put(answers.ready && counts_public(answers.n, answers.c) ? "true" : "false");
            continue;
        case LineField::is_private:
            out.put(answers.ready && counts_private(answers.n, answers.c) ? "true" : "false");
            continue;
        case LineField::section: {
            const bool listed = answers.kind != RuleKind::none && answers.kind != RuleKind::unlisted;
            put_value<Json>(out, true,
                            listed ? std::optional<std::string_view>(answers.icann ? "icann" : "private")
                                   : std::nullopt);
            continue;
        }
        case LineField::rule: {
            const auto kind = static_cast<std::size_t>(answers.kind);
            put_value<Json>(out, true,
                            answers.ready && answers.kind != RuleKind::none
                                ? std::optional<std::string_view>(RULE_NAMES[kind])
                                : std::nullopt);
            continue;
        }
        case LineField::publicsuffix:
            skip = publicsuffix_skip(answers.n, answers.c);
            break;
        case LineField::privatesuffix:
        case LineField::privateparts:
            skip = privatesuffix_skip(answers.n, answers.c);
            break;
        case LineField::subdomain:
            skip = subdomain_skip(answers.n, answers.c, options.depth);
            break;
        }
        if (!answers.ready || !skip) {
            put_value<Json>(out, true, std::nullopt);
            continue;
        }
        if (field == LineField::privateparts) {
            if (!put_parts<Json>(out, clean, source, *skip)) {
                fault = make_fault(CUT_MISSING_DOT);
                return PieceFailure::fault;
            }
            continue;
        }
        const std::optional<std::string_view> tail = skip_labels(domain, source, *skip);
        if (!tail) {
            fault = make_fault(CUT_MISSING_DOT);
            return PieceFailure::fault;
        }
        put_value<Json>(out, clean, tail);
    }
    out.put(Json ? "}\n" : "\n");
    return PieceFailure::none;
}

PieceFailure put_line(LineText &out, const LineOptions &options, const LineRoom &room,
                      std::string_view line, bool clean, std::optional<std::string_view> host,
                      const PreparedDomain &domain, const LineAnswers &answers, Fault &fault) noexcept
{
    return options.json ? put_line_as<true>(out, options, room, line, clean, host, domain, answers, fault)
                        : put_line_as<false>(out, options, room, line, clean, host, domain, answers, fault);
}

// The walk of one line's lookup text. Failure or none.
PieceFailure look_up(const SuffixTable &table, const LineOptions &options, const Plan &plan,
                     std::string_view text, PreparedDomain &domain, LineAnswers &answers,
                     Fault &fault) noexcept
{
    switch (prepare_domain(text, domain)) {
    case Preparation::ready:
        break;
    case Preparation::invalid:
        return PieceFailure::none;
    case Preparation::out_of_memory:
        return PieceFailure::out_of_memory;
    }
    answers.ready = true;
    answers.n = domain.label_count();
    if (plan.rule_kind) {
        const SuffixWalk walk =
            walk_prepared(table, domain, options.accept_unknown, options.icann_only);
        if (walk.fault) {
            fault = walk.fault;
            return PieceFailure::fault;
        }
        answers.c = walk.count;
        answers.kind = walk.kind;
        answers.icann = walk.icann;
    } else {
        const SuffixMatch match =
            match_suffix(table, domain, options.accept_unknown, options.icann_only);
        if (match.fault) {
            fault = match.fault;
            return PieceFailure::fault;
        }
        answers.c = match.count;
    }
    if (answers.c > answers.n) {
        fault = make_fault("public suffix longer than the domain");
        return PieceFailure::fault;
    }
    return PieceFailure::none;
}

bool note_bad_line(PieceAnswers &out, std::uint64_t line, std::uint64_t byte) noexcept
{
    if (out.bad_count == out.bad_capacity) {
        const std::size_t wanted = out.bad_capacity == 0 ? 16 : out.bad_capacity * 2;
        void *grown = std::realloc(out.bad, wanted * sizeof(BadLine));
        if (grown == nullptr) {
            return false;
        }
        out.bad = static_cast<BadLine *>(grown);
        out.bad_capacity = wanted;
    }
    out.bad[out.bad_count++] = BadLine{line, byte};
    return true;
}

} // namespace

void PieceAnswers::free() noexcept
{
    text.free();
    std::free(bad);
    bad = nullptr;
    bad_count = bad_capacity = 0;
}

void answer_piece(const SuffixTable &table, const LineOptions &options, std::string_view data,
                  bool whole, PieceAnswers &out) noexcept
{
    const Plan plan = make_plan(options);
    const LineRoom room = line_room(options);
    if (!out.text.reserve_more(usual_room(data.size(), options.json))) {
        out.failure = PieceFailure::out_of_memory;
        return;
    }
    PreparedDomain domain;
    PreparedDomain empty; // stands for a line left unprepared: no lowered text
    HostText decoded;     // a host written with escapes, decoded
    HostReader reader;    // with url, the reading that suits the lines' forms
    std::size_t at = 0;
    while (whole ? out.lines == 0 : at < data.size()) {
        // Not substr: its throw would pull in the C++ runtime.
        std::string_view line{data.data() + at, data.size() - at};
        bool suspect = true;
        if (!whole) {
            const FoundLine found = find_line(plan, data.data() + at, data.size() - at);
            line = std::string_view{data.data() + at, found.size};
            suspect = found.suspect;
            at += found.next;
        }
        const std::uint64_t number = out.lines++;
        bool clean = true;
        const std::size_t bad_byte = suspect ? scan_line(plan, line, clean) : NO_BAD_BYTE;
        if (bad_byte != NO_BAD_BYTE) {
            if (!note_bad_line(out, number, bad_byte)) {
                out.failure = PieceFailure::out_of_memory;
                return;
            }
            continue;
        }
        std::optional<std::string_view> host = line;
        std::string_view lookup = line;
        if (options.url) {
            const UrlHost found = reader.find(line);
            std::string_view text = found.host;
            if (found.found && !decoded.read(found, text)) {
                out.failure = PieceFailure::out_of_memory;
                return;
            }
            // Decoded bytes can need escapes that the line's own did not ('"', U+2028).
            clean = clean && !found.escaped;
            host = found.found ? std::optional<std::string_view>(text) : std::nullopt;
            lookup = found.found && !found.is_ip ? text : std::string_view{};
        }
        LineAnswers answers;
        PieceFailure failure = PieceFailure::none;
        if (plan.prepare) {
            failure = look_up(table, options, plan, lookup, domain, answers, out.fault);
        }
        if (failure == PieceFailure::none) {
            failure = put_line(out.text, options, room, line, clean, host,
                               answers.ready ? domain : empty, answers, out.fault);
        }
        if (failure == PieceFailure::none && out.text.overran) {
            out.fault = make_fault("an output line ran past the room made for it");
            failure = PieceFailure::fault;
        }
        if (failure != PieceFailure::none) {
            out.failure = failure;
            return;
        }
    }
}

} // namespace domainsuffix
