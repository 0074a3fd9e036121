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
    static constexpr std::size_t READABLE_AFTER = INLINE_CAPACITY - SHORT_TEXT;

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
    // word that ends inside it can be loaded whole, and lies in the record's
    // inline bytes, so that READABLE_AFTER bytes from any of its offsets can
    // be read (past its end they hold nothing to rely on).
    bool has_dot_bits() const noexcept { return has_dot_bits_; }
    std::uint64_t dot_bits() const noexcept { return dot_bits_; }

private:
    friend Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept;
    friend Preparation prepare_general(std::string_view text, PreparedDomain &out) noexcept;
    friend Preparation prepare_short_unicode(std::string_view text, PreparedDomain &out,
                                             const ShortScan &scan) noexcept;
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

}  // namespace domainsuffix
