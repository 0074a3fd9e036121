// Turning the caller's domain text into lowered labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lookup/short_scan.h"

namespace domainsuffix {

enum class Preparation : unsigned char {
    ready,          // the record holds the prepared domain
    invalid,        // no readable labels: empty, or an empty label
    out_of_memory,  // no memory for the lowered text; nothing is held
};

// One per call, never shared. `verbatim` borrows the caller's text;
// `lowered` lives in the record: inline for short domains, else on the heap.
class PreparedDomain {
public:
    static constexpr std::size_t INLINE_CAPACITY = 256;

    PreparedDomain() noexcept = default;
    PreparedDomain(const PreparedDomain &) = delete;
    PreparedDomain &operator=(const PreparedDomain &) = delete;
    ~PreparedDomain();

    std::string_view lowered() const noexcept { return {lowered_data_, lowered_size_}; }
    std::string_view verbatim() const noexcept { return verbatim_; }
    std::size_t label_count() const noexcept { return label_count_; }
    // Both texts are ASCII: the caller's text holds no byte of 0x80 or more.
    bool ascii() const noexcept { return ascii_; }
    // The caller's text is well-formed UTF-8, as a str's always is; bytes
    // from elsewhere may not be.
    bool well_formed() const noexcept { return well_formed_; }
    // For an ASCII text of at most SHORT_TEXT bytes, bit i is set when its
    // byte i is a dot; the text then has eight readable bytes before it, so a
    // word that ends inside it can be loaded whole.
    bool has_dot_bits() const noexcept { return has_dot_bits_; }
    std::uint64_t dot_bits() const noexcept { return dot_bits_; }

    // This record, which holds nothing yet, becomes `other`'s, its bytes
    // borrowed: valid while `other` holds them unchanged.
    void borrow(const PreparedDomain &other) noexcept
    {
        lowered_data_ = other.lowered_data_;
        lowered_size_ = other.lowered_size_;
        verbatim_ = other.verbatim_;
        label_count_ = other.label_count_;
        ascii_ = other.ascii_;
        well_formed_ = other.well_formed_;
        has_dot_bits_ = other.has_dot_bits_;
        dot_bits_ = other.dot_bits_;
    }

private:
    friend Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept;
    friend Preparation prepare_general(std::string_view text, PreparedDomain &out) noexcept;
    friend Preparation prepare_short_unicode(std::string_view text, PreparedDomain &out,
                                             const ShortScan &scan) noexcept;
    friend MarkedScan scan_marked_into(std::string_view text, PreparedDomain &out) noexcept;
    friend Preparation prepare_marked_part(std::string_view text, std::size_t from,
                                           std::size_t size, const MarkedScan &scan,
                                           PreparedDomain &out) noexcept;
    friend Preparation lower_short_unicode(std::string_view text, PreparedDomain &out,
                                           const ShortScan &scan, std::size_t from) noexcept;

    void release() noexcept;
    // Every field as a new record has it but the heap block, which must be null.
    void clear() noexcept;
    // The record of a text lowered past its ASCII; `heap` is taken over.
    void hold(char *heap, std::string_view lowered, std::string_view verbatim,
              std::size_t label_count, bool ascii, bool well_formed) noexcept;
    // The record of a short text lowered in place as the scan left it, in the
    // inline bytes, with the scan's dots.
    void hold_scanned(const char *lowered, std::string_view verbatim, const ShortScan &scan,
                      bool ascii) noexcept;

    const char *lowered_data_ = nullptr;
    std::size_t lowered_size_ = 0;
    std::string_view verbatim_{};
    std::size_t label_count_ = 0;
    bool ascii_ = false;
    bool well_formed_ = false;
    bool has_dot_bits_ = false;
    std::uint64_t dot_bits_ = 0;
    char *heap_ = nullptr;  // malloc'd when the inline bytes are too few
    // The lowered text starts WORD_BEFORE bytes in; the bytes before it are zero.
    static constexpr std::size_t WORD_BEFORE = 8;
    char inline_bytes_[WORD_BEFORE + INLINE_CAPACITY];
};

// Drops one trailing dot, lowers (Unicode 17.0 full lowercase mapping with
// Final_Sigma), rejects empty labels and counts them. Safe on any bytes:
// malformed UTF-8 is copied through a byte at a time, never read past.
Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept;

// The first min(size, SHORT_TEXT) bytes of a non-empty text, lowered into the
// record's own bytes by the short scan, with their dots and marks: a caller
// that finds where a name ends among the marks (a URL's host) then has the
// record made from this one reading. The record holds nothing until
// prepare_marked_prefix.
MarkedScan scan_marked_into(std::string_view text, PreparedDomain &out) noexcept;

// prepare_domain(text.substr(from, size), out) for a part of the scanned
// bytes of the text that scan_marked_into just scanned into `out`: an ASCII
// part is ready from the scan's bytes and dots as they are; any other is
// prepared anew.
Preparation prepare_marked_part(std::string_view text, std::size_t from, std::size_t size,
                                const MarkedScan &scan, PreparedDomain &out) noexcept;

}  // namespace domainsuffix
