#include "lib/queries.h"

#include <cstring>

#include "lib/internal_failure.h"
#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "lookup/utf8.h"
#include "url/hostname.h"

namespace domainsuffix {
namespace {

enum class Step : unsigned char {
    matched, // n and c hold the counts
    invalid, // the domain is not a name: no answer
    failed,  // failure holds the answer to return
};

struct Lookup {
    Step step = Step::failed;
    std::uint64_t n = 0; // labels of the prepared domain
    std::uint64_t c = 0; // labels of its public suffix; 0: none
    Answer failure{};
};

Lookup look_up(const SuffixTable &table, const QueryArguments &arguments,
               PreparedDomain &domain) noexcept
{
    switch (prepare_domain(arguments.domain, domain)) {
    case Preparation::ready:
        break;
    case Preparation::invalid:
        return Lookup{.step = Step::invalid};
    case Preparation::out_of_memory:
        PyErr_NoMemory();
        return Lookup{.step = Step::failed};
    }
    SuffixMatch match = match_suffix(table, domain, arguments.accept_unknown, arguments.icann_only);
    if (match.fault) {
        return Lookup{.step = Step::failed, .failure = Answer{nullptr, match.fault}};
    }
    return Lookup{.step = Step::matched, .n = domain.label_count(), .c = match.count};
}

std::string_view source_text(const PreparedDomain &domain, bool keep_case) noexcept
{
    return keep_case ? domain.verbatim() : domain.lowered();
}

Answer new_none() noexcept
{
    return Answer{Py_NewRef(Py_None)};
}

Answer new_bool(bool value) noexcept
{
    return Answer{Py_NewRef(value ? Py_True : Py_False)};
}

bool high_bits_in_word(const char *at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return (word & 0x8080808080808080u) != 0;
}

bool is_ascii(std::string_view text) noexcept
{
    if (text.size() < 8) {
        unsigned high = 0;
        for (char byte : text) {
            high |= static_cast<unsigned char>(byte);
        }
        return high < 0x80;
    }
    // Whole words, then the word that ends the text for the bytes left over.
    for (std::size_t at = 0; text.size() - at >= 8; at += 8) {
        if (high_bits_in_word(text.data() + at)) {
            return false;
        }
    }
    return !high_bits_in_word(text.data() + text.size() - 8);
}

// The str of well-formed UTF-8 text, of the narrowest kind as the
// interpreter's decoder makes it, decoded here in two short passes instead
// of through the decoder's growing buffer. The kind follows from the largest
// byte: a lead byte up to 0xC3 starts only characters up to U+00FF, up to
// 0xEF up to U+FFFF. Null, with nothing raised, for text that is not
// well-formed, which the interpreter's decoder then reports.
PyObject *decoded_text(std::string_view text, bool &not_well_formed) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t characters = 0;
    unsigned char largest = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        characters += (bytes[at] & 0xC0) != 0x80;
        largest = bytes[at] > largest ? bytes[at] : largest;
    }
    const Py_UCS4 maximum = largest < 0x80   ? 0x7F
                            : largest < 0xC4 ? 0xFF
                            : largest < 0xF0 ? 0xFFFF
                                             : 0x10FFFF;
    OwnedRef object(PyUnicode_New(static_cast<Py_ssize_t>(characters), maximum));
    if (!object) {
        return nullptr;
    }
    const int kind = PyUnicode_KIND(object.get());
    void *data = PyUnicode_DATA(object.get());
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size();) {
        const TextUnit unit = decode_unit(bytes + at, text.size() - at);
        if (!unit.well_formed || written == characters) {
            not_well_formed = true;
            return nullptr;
        }
        PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(written), unit.cp);
        ++written;
        at += unit.length;
    }
    return object.release();
}

// Always a new str, also when the text is the caller's whole argument. ASCII
// text, the usual answer, is copied into a str of one byte per character.
// `known_ascii`: the domain was ASCII, so any part of it is, unlooked at.
PyObject *new_text(std::string_view text, bool known_ascii) noexcept
{
    const auto size = static_cast<Py_ssize_t>(text.size());
    PyObject *object = nullptr;
    if (known_ascii || is_ascii(text)) {
        object = PyUnicode_New(size, 127);
        if (object != nullptr) {
            copy_answer(static_cast<char *>(PyUnicode_DATA(object)), text.data(), text.size());
        }
    } else {
        bool not_well_formed = false;
        object = decoded_text(text, not_well_formed);
        if (not_well_formed) {
            object = PyUnicode_FromStringAndSize(text.data(), size);
        }
    }
    if (object == nullptr) {
        raise_creation_failure();
    }
    return object;
}

std::size_t count_characters(const char *text, std::size_t size) noexcept
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < size; ++at) {
        characters += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    }
    return characters;
}

// A new str of the characters that `tail` holds, taken from the argument's
// str rather than decoded from UTF-8, when the bytes of `tail` stand unchanged
// in the caller's text (the lowering left them as they were, or the answer
// keeps the case). `taken` false: not so, nothing done. Null with `taken`:
// the interpreter failed, an exception is set.
PyObject *characters_of(const QueryArguments &arguments, const PreparedDomain &domain,
                        std::string_view tail, bool &taken) noexcept
{
    taken = false;
    PyObject *const source = arguments.source;
    const std::string_view verbatim = domain.verbatim();
    if (source == nullptr || !domain.well_formed() || tail.empty()) {
        return nullptr;
    }
    const char *at = tail.data();
    if (!arguments.keep_case) {
        // A tail of the lowered text, at the same offset in the caller's.
        const std::string_view lowered = domain.lowered();
        if (lowered.size() != verbatim.size()) {
            return nullptr;
        }
        at = verbatim.data() + (tail.data() - lowered.data());
        if (std::memcmp(at, tail.data(), tail.size()) != 0) {
            return nullptr;
        }
    }
    taken = true;
    const auto before =
        static_cast<Py_ssize_t>(count_characters(arguments.source_utf8, at - arguments.source_utf8));
    const auto length = static_cast<Py_ssize_t>(count_characters(at, tail.size()));
    PyObject *object = nullptr;
    if (before == 0 && length == PyUnicode_GET_LENGTH(source) && PyUnicode_CheckExact(source)) {
        // The whole argument: PyUnicode_Substring would hand back the
        // argument itself, and every answer is a new str. A copy of its
        // characters is of the same, narrowest kind.
        object = PyUnicode_New(length, PyUnicode_MAX_CHAR_VALUE(source));
        if (object != nullptr) {
            std::memcpy(PyUnicode_DATA(object), PyUnicode_DATA(source),
                        static_cast<std::size_t>(length) * PyUnicode_KIND(source));
        }
    } else {
        object = PyUnicode_Substring(source, before, before + length);
    }
    if (object == nullptr) {
        raise_creation_failure();
    }
    return object;
}

// The source text, one of the domain's, less its first k labels.
Answer cut_answer(const QueryArguments &arguments, const PreparedDomain &domain,
                  std::string_view source, std::uint64_t k) noexcept
{
    std::optional<std::string_view> tail = skip_labels(domain, source, k);
    if (!tail) {
        return Answer{nullptr, make_fault(CUT_MISSING_DOT)};
    }
    // Measured on names past ASCII: an ASCII answer is copied, and one of a
    // few characters decoded, faster than their characters are found in the
    // argument; a longer one is not.
    if (!domain.ascii() && tail->size() > 8 && !is_ascii(*tail)) {
        bool taken = false;
        PyObject *object = characters_of(arguments, domain, *tail, taken);
        if (taken) {
            return Answer{object};
        }
    }
    return Answer{new_text(*tail, domain.ascii())};
}

bool take_host(QueryArguments &arguments, HostText &decoded, const UrlHost &found) noexcept
{
    if (!found.found || found.is_ip) {
        arguments.domain = std::string_view{};
        return true;
    }
    if (found.escaped) {
        // The decoded text lies in no str, so answers are made from its bytes.
        arguments.source = nullptr;
        arguments.source_utf8 = nullptr;
    }
    if (!decoded.read(found, arguments.domain)) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

} // namespace

bool reduce_to_host(QueryArguments &arguments, HostText &decoded) noexcept
{
    return take_host(arguments, decoded, find_host(arguments.domain));
}

bool reduce_to_host(QueryArguments &arguments, HostText &decoded, HostReader &reader) noexcept
{
    return take_host(arguments, decoded, reader.find(arguments.domain));
}

Answer query_publicsuffix(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_none() : found.failure;
    }
    const std::optional<std::uint64_t> skip = publicsuffix_skip(found.n, found.c);
    if (!skip) {
        return new_none();
    }
    return cut_answer(arguments, domain, source_text(domain, arguments.keep_case), *skip);
}

Answer query_privatesuffix(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_none() : found.failure;
    }
    const std::optional<std::uint64_t> skip = privatesuffix_skip(found.n, found.c);
    if (!skip) {
        return new_none();
    }
    return cut_answer(arguments, domain, source_text(domain, arguments.keep_case), *skip);
}

Answer query_is_public(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_bool(false) : found.failure;
    }
    return new_bool(counts_public(found.n, found.c));
}

Answer query_is_private(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_bool(false) : found.failure;
    }
    return new_bool(counts_private(found.n, found.c));
}

Answer query_subdomain(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_none() : found.failure;
    }
    const std::optional<std::uint64_t> skip = subdomain_skip(found.n, found.c, arguments.depth);
    if (!skip) {
        return new_none();
    }
    return cut_answer(arguments, domain, source_text(domain, arguments.keep_case), *skip);
}

Answer query_privateparts(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    Lookup found = look_up(table, arguments, domain);
    if (found.step != Step::matched) {
        return found.step == Step::invalid ? new_none() : found.failure;
    }
    const std::optional<std::uint64_t> skip = privatesuffix_skip(found.n, found.c);
    if (!skip) {
        return new_none();
    }
    const std::uint64_t s = *skip;

    // s + 1 <= n, and n is at most the text's length, so the size fits.
    OwnedRef parts(PyTuple_New(static_cast<Py_ssize_t>(s + 1)));
    if (!parts) {
        raise_creation_failure();
        return Answer{};
    }
    // The subdomain labels one by one; what remains is the private suffix.
    std::string_view rest = source_text(domain, arguments.keep_case);
    for (std::uint64_t i = 0; i < s; ++i) {
        const void *dot = rest.empty() ? nullptr : std::memchr(rest.data(), '.', rest.size());
        if (dot == nullptr) {
            return Answer{nullptr, make_fault(CUT_MISSING_DOT)};
        }
        std::size_t length = static_cast<std::size_t>(static_cast<const char *>(dot) - rest.data());
        PyObject *label = new_text({rest.data(), length}, domain.ascii());
        if (label == nullptr) {
            return Answer{};
        }
        PyTuple_SET_ITEM(parts.get(), static_cast<Py_ssize_t>(i), label);
        rest.remove_prefix(length + 1);
    }
    PyObject *suffix = new_text(rest, domain.ascii());
    if (suffix == nullptr) {
        return Answer{};
    }
    PyTuple_SET_ITEM(parts.get(), static_cast<Py_ssize_t>(s), suffix);
    return Answer{parts.release()};
}

} // namespace domainsuffix
