// Placeholder: ASCII lowering only, until the Unicode tables land.
#include <cstdlib>
#include <cstring>

#include "lookup/prepare.h"

namespace domainsuffix {

PreparedDomain::~PreparedDomain() { release(); }

void PreparedDomain::release() noexcept
{
    std::free(heap_);
    heap_ = nullptr;
}

Preparation prepare_domain(std::string_view text, PreparedDomain &out) noexcept
{
    out.release();
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return Preparation::invalid;
    }
    char *buffer = out.inline_bytes_;
    if (text.size() > PreparedDomain::INLINE_CAPACITY) {
        out.heap_ = static_cast<char *>(std::malloc(text.size()));
        if (out.heap_ == nullptr) {
            return Preparation::out_of_memory;
        }
        buffer = out.heap_;
    }
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (c == '.') {
            if (i == 0 || text[i - 1] == '.' || i + 1 == text.size()) {
                return Preparation::invalid;
            }
            ++dots;
        }
    }
    out.lowered_data_ = buffer;
    out.lowered_size_ = text.size();
    out.verbatim_ = text;
    out.label_count_ = dots + 1;
    return Preparation::ready;
}

}  // namespace domainsuffix
