/*
 * Decodes a host's percent-escapes into the holder's inline array, or into a heap block kept for
 * later long hosts.
 */
#include "url/escapes.h"

#include <cstdlib>

#include "url/hostname.h"

namespace domainsuffix {

std::size_t decode_escapes(std::string_view host, char *out) noexcept
{
    std::size_t size = 0;
    each_decoded(host, [&](unsigned char byte) noexcept {
        out[size++] = static_cast<char>(byte);
        return true;
    });
    return size;
}

HostText::~HostText()
{
    std::free(heap_);
}

bool HostText::decode(std::string_view host, std::string_view &text) noexcept
{
    char *room = inline_bytes_;
    // Decoding never lengthens a host ("a%2Eb", 5 bytes, gives 3), so room for its raw size is
    // enough.
    if (host.size() > INLINE_CAPACITY) {
        if (host.size() > heap_capacity_) {
            char *grown = static_cast<char *>(std::malloc(host.size()));
            if (grown == nullptr) {
                return false;
            }
            // Freed only once the new block exists, so a failed malloc leaves heap_ and
            // heap_capacity_ in step.
            std::free(heap_);
            heap_ = grown;
            heap_capacity_ = host.size();
        }
        room = heap_;
    }
    text = std::string_view(room, decode_escapes(host, room));
    return true;
}

} // namespace domainsuffix
