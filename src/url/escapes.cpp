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

bool HostText::read(const UrlHost &found, std::string_view &text) noexcept
{
    if (!found.escaped) {
        text = found.host;
        return true;
    }
    char *room = inline_bytes_;
    if (found.host.size() > INLINE_CAPACITY) {
        if (found.host.size() > heap_capacity_) {
            char *grown = static_cast<char *>(std::malloc(found.host.size()));
            if (grown == nullptr) {
                return false;
            }
            std::free(heap_);
            heap_ = grown;
            heap_capacity_ = found.host.size();
        }
        room = heap_;
    }
    text = std::string_view(room, decode_escapes(found.host, room));
    return true;
}

} // namespace domainsuffix
