// prepare_domain: one trailing dot dropped, the text lowered, empty labels
// rejected, labels counted.
//
// The lowering is Unicode's full toLowercase with no language rules: ASCII by
// arithmetic, everything else through the generated case tables, and the
// capital sigma by the Final_Sigma context of the whole text. Bytes that are
// not well-formed UTF-8 are copied one at a time and count as neither Cased
// nor Case_Ignorable, so any input is safe.
#include "lookup/prepare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lookup/cpu_path.h"
#include "lookup/lowered_buffer.h"
#include "lookup/unicode_lowering.h"

namespace domainsuffix {
namespace {

using lowering::allocate;
using lowering::cased_after_ascii;
using lowering::LoweredBuffer;
using lowering::lower_from;
using lowering::lower_in_place;

// Adds the dots of text[from, size) to `dots`; false when two stand in a
// row. text[from] must not be a dot. A dot byte is never part of a
// multi-byte sequence, so no decoding is needed.
bool count_dots(const char *text, std::size_t from, std::size_t size, std::size_t &dots) noexcept
{
    const char *const end = text + size;
    const char *label = text + from;
    for (;;) {
        const auto *dot = static_cast<const char *>(
            std::memchr(label, '.', static_cast<std::size_t>(end - label)));
        if (dot == nullptr) {
            return true;
        }
        if (dot == label) {
            return false;
        }
        ++dots;
        label = dot + 1;
    }
}

} // namespace

PreparedDomain::~PreparedDomain()
{
    release();
}

void PreparedDomain::release() noexcept
{
    if (heap_ != nullptr) {
        std::free(heap_);
        heap_ = nullptr;
    }
    clear();
}

void PreparedDomain::clear() noexcept
{
    lowered_data_ = nullptr;
    lowered_size_ = 0;
    verbatim_ = {};
    label_count_ = 0;
    ascii_ = false;
    well_formed_ = false;
    has_dot_bits_ = false;
    dot_bits_ = 0;
}

void PreparedDomain::hold(char *heap, std::string_view lowered, std::string_view verbatim,
                          std::size_t label_count, bool ascii, bool well_formed) noexcept
{
    heap_ = heap;
    lowered_data_ = lowered.data();
    lowered_size_ = lowered.size();
    verbatim_ = verbatim;
    label_count_ = label_count;
    ascii_ = ascii;
    well_formed_ = well_formed;
}

inline void PreparedDomain::hold_scanned(const char *lowered, std::string_view verbatim,
                                         const ShortScan &scan, bool ascii) noexcept
{
    lowered_data_ = lowered;
    lowered_size_ = verbatim.size();
    verbatim_ = verbatim;
    label_count_ = std::size_t{scan.dot_count} + 1;
    ascii_ = ascii;
    well_formed_ = true;
    has_dot_bits_ = true;
    dot_bits_ = scan.dots;
}

// A text too long for one scan. Kept out of line so the short road stays small.
[[gnu::noinline]] Preparation prepare_general(std::string_view text, PreparedDomain &out) noexcept
{
    const auto *source = reinterpret_cast<const unsigned char *>(text.data());
    char *const inline_text = out.inline_bytes_ + PreparedDomain::WORD_BEFORE;
    // Room for as many bytes as the text has; only lengthening mappings grow it.
    LoweredBuffer buffer(inline_text, PreparedDomain::INLINE_CAPACITY);
    if (text.size() > PreparedDomain::INLINE_CAPACITY && !allocate(buffer, text.size())) {
        return Preparation::out_of_memory;
    }
    const AsciiRun run =
        lower_ascii_run(source, text.size(), reinterpret_cast<unsigned char *>(buffer.bytes));
    std::size_t dots = run.dots;
    if (run.adjacent_dots) {
        return Preparation::invalid;
    }
    buffer.size = run.length;
    bool well_formed = true;
    if (run.length < text.size()) {
        // The run ends before a byte of 0x80 or more, which is no dot.
        if (!count_dots(text.data(), run.length, text.size(), dots)) {
            return Preparation::invalid;
        }
        bool same_offsets = true; // unused: the text is too long for dot bits
        const bool cased_behind = cased_after_ascii(source, 0, run.length, false);
        if (!lower_from(source, run.length, text.size(), buffer, cased_behind, well_formed,
                        same_offsets)) {
            return Preparation::out_of_memory;
        }
    }
    out.hold(buffer.take_heap(), {buffer.bytes, buffer.size}, text, dots + 1,
             run.length == text.size(), well_formed);
    return Preparation::ready;
}

// The short text of prepare_short_unicode from `from`, its first unit to
// lower, on. Out of line, so that a text of copies sets up nothing of this.
[[gnu::noinline]] Preparation lower_short_unicode(std::string_view text, PreparedDomain &out,
                                                  const ShortScan &scan, std::size_t from) noexcept
{
    const auto *source = reinterpret_cast<const unsigned char *>(text.data());
    LoweredBuffer buffer(out.inline_bytes_ + PreparedDomain::WORD_BEFORE,
                         PreparedDomain::INLINE_CAPACITY);
    bool well_formed = true;
    bool same_offsets = true;
    if (!lower_in_place(source, text.size(), scan.high, from, buffer, well_formed, same_offsets)) {
        return Preparation::out_of_memory;
    }
    out.hold(buffer.take_heap(), {buffer.bytes, buffer.size}, text,
             std::size_t{scan.dot_count} + 1, false, well_formed);
    // The scan's dots hold for the lowered text while every character kept
    // its length, as nearly every one does; otherwise the text is walked.
    if (same_offsets && out.heap_ == nullptr) {
        out.has_dot_bits_ = true;
        out.dot_bits_ = scan.dots;
    }
    return Preparation::ready;
}

// A short text with a byte of 0x80 or more, after its scan: every dot is
// found (a dot is never part of a longer character) and the ASCII run before
// the first such byte is lowered already. Most such texts hold only
// characters that lower to themselves, and are ready as the scan left them.
[[gnu::noinline]] Preparation prepare_short_unicode(std::string_view text, PreparedDomain &out,
                                                    const ShortScan &scan) noexcept
{
    if ((scan.dots & scan.dots >> 1) != 0) {
        return Preparation::invalid;
    }
    char *const inline_text = out.inline_bytes_ + PreparedDomain::WORD_BEFORE;
    auto *const bytes = reinterpret_cast<unsigned char *>(inline_text);
    // Zeros after the text: each unit is read as one word with no test of
    // its length, and a run of units past ASCII stops at the end.
    static_assert(PreparedDomain::INLINE_CAPACITY >= SHORT_TEXT + 4);
    std::memset(bytes + text.size(), 0, 4);
    const std::size_t from = lowering::first_to_lower(bytes, scan.high);
    if (from != lowering::ALL_COPIES) {
        return lower_short_unicode(text, out, scan, from);
    }
    out.hold_scanned(inline_text, text, scan, false);
    return Preparation::ready;
}

Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept
{
    // The fields are cleared on every road but the usual one, a short ASCII
    // name, whose record hold_scanned sets whole.
    if (out.heap_ != nullptr) {
        out.release();
    }
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    // Empty labels are judged on the caller's text: lowering maps a dot to
    // itself and every other character to a non-empty text without dots, so
    // the labels of both texts are empty alike and the dots are the same.
    if (text.empty() || text.front() == '.' || text.back() == '.') {
        out.clear();
        return Preparation::invalid;
    }
    std::memset(out.inline_bytes_, 0, PreparedDomain::WORD_BEFORE);
    if (text.size() > SHORT_TEXT) {
        out.clear();
        return prepare_general(text, out);
    }
    char *const inline_text = out.inline_bytes_ + PreparedDomain::WORD_BEFORE;
    static_assert(PreparedDomain::INLINE_CAPACITY >= SHORT_TEXT); // the scan's room
    const ShortScan scan = scan_short(reinterpret_cast<const unsigned char *>(text.data()),
                                      text.size(), reinterpret_cast<unsigned char *>(inline_text));
    if (!scan.ascii) {
        out.clear();
        return prepare_short_unicode(text, out, scan);
    }
    if ((scan.dots & scan.dots >> 1) != 0) {
        out.clear();
        return Preparation::invalid;
    }
    out.hold_scanned(inline_text, text, scan, true);
    return Preparation::ready;
}

} // namespace domainsuffix
