/*
 * Builds a suffix table from list text while the program runs, reports failures in fixed storage,
 * and reads figures or list text back out of a finished table. Both public builders go through
 * guarded_build, which clears the error and turns any exception into a null result, and then
 * build, which parses the text, appends the extra rules, settles the checksum and runs the checked
 * table build. The caller owns the list and gives it back through free_run_time_list; the table
 * view and the figures' version and commit point into it and must not outlive it.
 */
#include "builder/run_time.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "builder/generate.h"
#include "builder/sha256.h"
#include "builder/table_check.h"

namespace table_gen {

struct RunTimeList {
    BuiltTable table;
    std::string version;
    std::string commit;
};

namespace {

// `text` into the fixed buffer, cut at a character boundary when too long.
void set_message(RunTimeError &error, RunTimeFailure failure, std::string_view text) noexcept
{
    error.failure = failure;
    // One byte of the buffer is kept for the terminator, so at most 511 bytes of text are copied.
    std::size_t size =
        text.size() < FAILURE_MESSAGE_SIZE - 1 ? text.size() : FAILURE_MESSAGE_SIZE - 1;
    if (size < text.size()) {
        // text[size] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx)
        // the cut lies inside a character, so it moves back to that character's lead byte: with a
        // three-byte character at 509 to 511, size goes from 511 to 509.
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
            --size;
        }
    }
    std::memcpy(error.message, text.data(), size);
    error.message[size] = '\0';
}


template <class T> void fit(std::vector<T> &array)
{
    array.shrink_to_fit();
}

// Extra rules take the line numbers after the text's last, so that a
// failure found while building names one of them as a line would.
void report(const ListError &list_error, std::size_t text_lines, RunTimeError &error) noexcept
{
    if (list_error.line > text_lines) {
        error.line = 0;
        error.extra = list_error.line - text_lines - 1;
    } else {
        error.line = list_error.line;
    }
    // A field name marks an exceeded capacity and is tested first. Of the rest, only messages that
    // begin with INTERNAL_ERROR count as a broken table, so rewording that prefix in one place
    // alone would turn them into bad_list.
    if (list_error.field != nullptr) {
        error.field = list_error.field;
        set_message(error, RunTimeFailure::too_large, list_error.message);
    } else if (std::string_view(list_error.message).starts_with(INTERNAL_ERROR)) {
        set_message(error, RunTimeFailure::broken, list_error.message);
    } else {
        set_message(error, RunTimeFailure::bad_list, list_error.message);
    }
}

RunTimeList *build(std::string_view text, std::span<const std::string_view> extra, Section section,
                   const FieldLimits &limits, std::string_view given_checksum, RunTimeError &error)
{
    ParsedList parsed;
    if (auto list_error = parse_list(text, parsed)) {
        // Passing the error's own line as the text's length makes the comparison in report false:
        // no extra rule has been read yet, so the fault is named as a line of the text.
        report(*list_error, list_error->line, error);
        return nullptr;
    }
    const std::size_t text_lines = parsed.last_line;
    std::string checksum_text;
    const bool hashed_here = given_checksum.empty();
    if (!extra.empty() && hashed_here) {
        // The text is copied only when rules must be appended for hashing; without extra rules it
        // is hashed where it lies.
        checksum_text.assign(text);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        ListRule rule;
        const std::string wrong = read_extra_rule(extra[i], section, rule);
        // An empty string means the rule was read. On failure error.line is still 0 from
        // guarded_build, which marks the fault as an extra rule's.
        if (!wrong.empty()) {
            error.extra = i;
            set_message(error, RunTimeFailure::bad_list, wrong);
            return nullptr;
        }
        rule.line = text_lines + 1 + i;
        parsed.rules.push_back(std::move(rule));
        if (hashed_here) {
            checksum_text += '\0';
            // The section is hashed too, since the same rule added to the other section gives a
            // different table.
            checksum_text += section_word(section);
            checksum_text += '\0';
            checksum_text += extra[i];
        }
    }
    // Held by a unique_ptr so that a failed check or an exception below frees the partly built
    // list; ownership leaves only at release().
    auto list = std::make_unique<RunTimeList>();
    const std::string checksum =
        !hashed_here    ? std::string(given_checksum)
        : extra.empty() ? sha256_hex(text)
                        : sha256_hex(checksum_text);
    if (auto list_error = build_checked_table(parsed, checksum, limits, list->table)) {
        report(*list_error, text_lines, error);
        return nullptr;
    }
    // Grown by appending; what is kept is only what is read.
    BuiltTable &table = list->table;
    // Shrinking may move the arrays, so it is done before anyone can hold a view of them.
    fit(table.nodes);
    fit(table.edges);
    table.label_bytes.shrink_to_fit();
    fit(table.child_index);
    fit(table.path_index);
    fit(table.path_edges);
    fit(table.path_heads);
    list->version = std::move(parsed.version);
    list->commit = std::move(parsed.commit);
    return list.release();
}

RunTimeList *guarded_build(std::string_view text, std::span<const std::string_view> extra,
                           Section section, const FieldLimits &limits, std::string_view checksum,
                           RunTimeError &error) noexcept
{
    // Clears what an earlier call left in a reused error, since build sets only the fields its
    // failure needs.
    error = RunTimeError{};
    try {
        return build(text, extra, section, limits, checksum, error);
    } catch (...) {
        // The containers throw only for memory (bad_alloc, or a length past
        // their maximum, which is memory too).
        error = RunTimeError{};
        set_message(error, RunTimeFailure::out_of_memory, "out of memory");
    }
    return nullptr;
}

} // namespace

const char *section_word(Section section) noexcept
{
    return section == Section::icann ? "icann" : "private";
}

RunTimeList *build_run_time_list(std::string_view text, std::span<const std::string_view> extra,
                                 Section section, const FieldLimits &limits,
                                 RunTimeError &error) noexcept
{
    // The empty checksum tells build to hash the text itself.
    return guarded_build(text, extra, section, limits, {}, error);
}

RunTimeList *build_run_time_list(std::string_view text, std::span<const std::string_view> extra,
                                 Section section, RunTimeError &error,
                                 std::string_view checksum) noexcept
{
    return guarded_build(text, extra, section, FieldLimits{}, checksum, error);
}

void free_run_time_list(RunTimeList *list) noexcept
{
    delete list;
}

domainsuffix::SuffixTable run_time_table(const RunTimeList &list) noexcept
{
    return table_view(list.table);
}

RunTimeFigures run_time_figures(const RunTimeList &list) noexcept
{
    const BuiltTable &table = list.table;
    RunTimeFigures figures;
    const RuleCounts *sections[2] = {&table.icann, &table.private_domains};
    for (int s = 0; s < 2; ++s) {
        figures.rules[s][0] = sections[s]->plain;
        figures.rules[s][1] = sections[s]->wildcard;
        figures.rules[s][2] = sections[s]->exception;
    }
    figures.nodes = table.nodes.size();
    figures.edges = table.edges.size();
    figures.label_bytes = table.label_bytes.size();
    // Element counts times element sizes, so spare vector capacity, the checksum and the version
    // strings are not included.
    figures.table_bytes = table.nodes.size() * sizeof(domainsuffix::SuffixNode) +
                          table.edges.size() * sizeof(domainsuffix::SuffixEdge) +
                          table.label_bytes.size() +
                          (table.child_index.size() + table.path_index.size()) *
                              sizeof(domainsuffix::ChildSlot) +
                          table.path_edges.size() * sizeof(domainsuffix::PathEdge) +
                          table.path_heads.size() * sizeof(std::uint64_t);
    figures.version = list.version;
    figures.commit = list.commit;
    return figures;
}

char *table_list_text(const domainsuffix::SuffixTable &table, std::size_t &size) noexcept
{
    size = 0;
    try {
        const std::vector<std::string> names = node_names(table);
        std::string sections[2];
        // Node 0 is the root, which has no name and so no rule line to write.
        for (std::size_t i = 1; i < table.nodes.size(); ++i) {
            const std::uint8_t flags = table.nodes[i].flags;
            const std::uint8_t icann =
                (flags >> domainsuffix::ICANN_SHIFT) & domainsuffix::RULE_BITS;
            // The low bits hold the rules of both sections, the shifted ones those of ICANN alone.
            // With RULE from ICANN and WILDCARD from a private rule, the low bits have both and
            // icann has RULE, which leaves WILDCARD here. A kind present in both sections is
            // written under ICANN only and still gives the same flags.
            const std::uint8_t other = flags & domainsuffix::RULE_BITS & ~icann;
            for (int s = 0; s < 2; ++s) {
                const std::uint8_t bits = s == 0 ? icann : other;
                // The kinds are tested independently, as one node can carry several and then
                // yields a line for each.
                if (bits & domainsuffix::RULE) {
                    sections[s] += names[i] + "\n";
                }
                if (bits & domainsuffix::WILDCARD) {
                    sections[s] += "*." + names[i] + "\n";
                }
                if (bits & domainsuffix::EXCEPTION) {
                    sections[s] += "!" + names[i] + "\n";
                }
            }
        }
        const std::string text = "// The rules of the suffix table of sha256 " +
                                 std::string(table.checksum) +
                                 "\n// ===BEGIN ICANN DOMAINS===\n" + sections[0] +
                                 "// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\n" +
                                 sections[1] + "// ===END PRIVATE DOMAINS===\n";
        char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
        if (buffer == nullptr) {
            return nullptr;
        }
        // The extra byte copies the string's terminating NUL, which `size` leaves out.
        std::memcpy(buffer, text.data(), text.size() + 1);
        size = text.size();
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

} // namespace table_gen
