/*
 * Sorts a program's words into domains, files and options in one left-to-right pass, or hands the
 * whole line to Python at the first thing it does not take. Words are checked for encoding first,
 * then each is matched against a table of plain switches or one of options with values, and the
 * setting found there says what to store. Rules between options are checked only after the pass,
 * so their order on the line does not matter. Results hold pointers into the caller's words, which
 * must outlive them, and may be partly filled when the answer is to_python.
 */
#include "program/command_line.h"

#include <array>
#include <cstring>
#include <string_view>

#include "lookup/utf8.h"

namespace domainsuffix {
namespace {

// What each option of the quick reading sets; kept in step with cli.py's
// QUICK_SWITCHES and QUICK_VALUES by tests/python/test_program.py.
enum class Setting : unsigned char {
    json,
    header,
    icann_only,
    no_accept_unknown,
    keep_case,
    url,
    no_progress,
    file,
    fields,
    depth,
    threads,
    list,  // left to Python
    extra, // left to Python
};

// A row of either option table; the table it stands in, not the row, says whether a value follows.
struct Switch {
    std::string_view word;
    Setting setting;
};

// Matched whole, so a shortened "--js" or a "--json=1" is found in neither table and goes to
// Python.
constexpr std::array<Switch, 7> SWITCHES = {{
    {"--json", Setting::json},
    {"--header", Setting::header},
    {"--icann-only", Setting::icann_only},
    {"--no-accept-unknown", Setting::no_accept_unknown},
    {"--keep-case", Setting::keep_case},
    {"--url", Setting::url},
    {"--no-progress", Setting::no_progress},
}};

// The options that take a value, from the next word or after "=".
constexpr std::array<Switch, 7> VALUES = {{
    {"-f", Setting::file},
    {"--file", Setting::file},
    {"--fields", Setting::fields},
    {"--depth", Setting::depth},
    {"--threads", Setting::threads},
    {"--list", Setting::list},
    {"--extra", Setting::extra},
}};

// Returns a pointer into the table, or null when no row has exactly this word.
template <std::size_t N>
const Switch *find_option(const std::array<Switch, N> &table, std::string_view word) noexcept
{
    for (const Switch &entry : table) {
        if (entry.word == word) {
            return &entry;
        }
    }
    return nullptr;
}

// The first `length` bytes (all when fewer): substr's bounds check would
// throw, which nothing here may.
std::string_view prefix(std::string_view text, std::size_t length) noexcept
{
    return {text.data(), length < text.size() ? length : text.size()};
}

bool ascii_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) noexcept
{
    while (!text.empty() && ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole number as int(text, 10) reads it, in the plain forms only (ASCII
// spaces around, a sign, ASCII digits), saturated at the largest uint64:
// false for anything else, which then goes to Python.
struct WholeNumber {
    std::uint64_t value = 0;
    bool negative = false;
};

// Sets number.negative only when a sign is present, so the caller passes a fresh WholeNumber. A
// sign alone or blank text gives false.
bool read_whole_number(std::string_view text, WholeNumber &number) noexcept
{
    text = trimmed(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    number.value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. With 1844674407370955161 so far, a digit 5
        // gives exactly UINT64_MAX, while a 6 has the limit 1844674407370955160 and saturates.
        // Later digits are still read, so a stray letter is refused even then.
        if (number.value > (UINT64_MAX - digit) / 10) {
            number.value = UINT64_MAX;
        } else if (number.value != UINT64_MAX) {
            number.value = number.value * 10 + digit;
        }
    }
    return true;
}

// --fields: names split at commas, each trimmed, known and given once.
bool read_fields(std::string_view text, LineOptions &options) noexcept
{
    std::array<bool, LINE_FIELD_COUNT> seen{};
    std::size_t count = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma left, npos is longer than the text and prefix gives all of it. For "a,
        // b" the rounds see "a" and then " b", trimmed to "b".
        const std::string_view name = trimmed(prefix(text, comma));
        std::size_t field = 0;
        while (field < LINE_FIELD_COUNT && LINE_FIELD_NAMES[field] != name) {
            ++field;
        }
        if (field == LINE_FIELD_COUNT || seen[field] || count == LINE_FIELD_COUNT) {
            return false;
        }
        seen[field] = true;
        // The name's index becomes the enumerator, so LINE_FIELD_NAMES must stay in the order of
        // LineField.
        options.fields[count++] = static_cast<LineField>(field);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    options.field_count = count;
    return true;
}

bool has_field(const LineOptions &options, LineField field) noexcept
{
    for (std::size_t k = 0; k < options.field_count; ++k) {
        if (options.fields[k] == field) {
            return true;
        }
    }
    return false;
}

// False sends the whole line to Python. A repeated --fields, --depth or --threads replaces the
// earlier value, while files add up.
bool take_value(Setting setting, std::string_view text, CommandLine &out,
                bool &depth_given) noexcept
{
    WholeNumber number;
    switch (setting) {
    case Setting::file:
        // Stores the bare pointer without its length, which works because the value runs to the
        // end of a NUL-terminated word.
        out.files[out.file_count++] = text.data();
        return true;
    case Setting::fields:
        return read_fields(text, out.options);
    case Setting::depth:
        // "-0" passes as depth 0 and "-3" does not; a number too large for 64 bits is taken as
        // UINT64_MAX.
        if (!read_whole_number(text, number) || (number.negative && number.value > 0)) {
            return false;
        }
        out.options.depth = number.value;
        depth_given = true;
        return true;
    case Setting::threads:
        if (!read_whole_number(text, number) || number.negative || number.value < 1 ||
            number.value > MOST_THREADS_TAKEN) {
            return false;
        }
        out.threads = number.value;
        return true;
    // --list and --extra end here: known as options with values, but not taken.
    default:
        return false;
    }
}

void take_switch(Setting setting, CommandLine &out) noexcept
{
    switch (setting) {
    case Setting::json:
        out.options.json = true;
        break;
    case Setting::header:
        out.header = true;
        break;
    case Setting::icann_only:
        out.options.icann_only = true;
        break;
    case Setting::no_accept_unknown:
        out.options.accept_unknown = false;
        break;
    case Setting::keep_case:
        out.options.keep_case = true;
        break;
    case Setting::url:
        out.options.url = true;
        break;
    case Setting::no_progress:
        out.progress = false;
        break;
    default:
        break;
    }
}

bool word_taken(const char *word, bool utf8_words) noexcept
{
    const std::string_view text(word);
    if (!well_formed_utf8(text)) {
        return false;
    }
    if (!utf8_words) {
        for (const char c : text) {
            // Where char is signed, bytes past ASCII are negative, so without the cast this would
            // never be true.
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

Reading read_command_line(const char *const *words, std::size_t count, bool utf8_words,
                          CommandLine &out) noexcept
{
    out.options.fields = {LineField::domain, LineField::publicsuffix, LineField::privatesuffix};
    out.options.field_count = 3;
    bool depth_given = false;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Covers every word, those after "--" included, before any is stored.
        if (!word_taken(words[k], utf8_words)) {
            return Reading::to_python;
        }
    }
    // Everything after the first "--" is a domain.
    std::size_t options_end = 0;
    // Stopping here also keeps "--" from being read as an option's value: in "--file --" no word
    // is left for --file.
    while (options_end < count && std::strcmp(words[options_end], "--") != 0) {
        ++options_end;
    }
    while (at < options_end) {
        const char *word = words[at++];
        const std::string_view text(word);
        // An empty word counts as a domain; a lone "-" goes on as an option, matches nothing and
        // is left to Python.
        if (text.empty() || text.front() != '-') {
            out.domains[out.domain_count++] = word;
            continue;
        }
        if (const Switch *entry = find_option(SWITCHES, text)) {
            take_switch(entry->setting, out);
            continue;
        }
        std::string_view option = text;
        std::string_view value;
        const std::size_t equals = text.find('=');
        // Only the first "=" splits, so "--file=a=b" gives "a=b". A short "-f=x" fails this test,
        // is not in VALUES as a whole, and goes to Python.
        if (equals != std::string_view::npos && text.starts_with("--")) {
            option = prefix(text, equals);
            // Built from the pointer alone, so it reaches the word's NUL and may be empty. This
            // form skips the dash check below: "--depth=-0" is taken, "--depth -0" is not.
            value = std::string_view{text.data() + equals + 1};
        } else {
            // Both tests come before the next word is consumed, so words[at++] stays below
            // options_end.
            if (find_option(VALUES, text) == nullptr || at == options_end) {
                return Reading::to_python;
            }
            value = words[at++];
            // "-" is a value, a word like an option is not.
            if (!value.empty() && value.front() == '-' && value != "-") {
                return Reading::to_python;
            }
        }
        const Switch *entry = find_option(VALUES, option);
        if (entry == nullptr || !take_value(entry->setting, value, out, depth_given)) {
            return Reading::to_python;
        }
    }
    // Without a "--", options_end equals count and this loop does not run.
    for (std::size_t k = options_end + 1; k < count; ++k) {
        out.domains[out.domain_count++] = words[k];
    }
    if (out.options.json && out.header) {
        return Reading::to_python;
    }
    // The default fields lack subdomain, so --depth is taken only along with a --fields that names
    // it.
    if (depth_given && !has_field(out.options, LineField::subdomain)) {
        return Reading::to_python;
    }
    return Reading::taken;
}

} // namespace domainsuffix
