/*
 * Cuts a block just past the first LF found PIECE_BYTES or more into each piece, so no line spans
 * two.
 */
#include "cli/line_job.h"

#include <cstring>

namespace domainsuffix {

std::size_t cut_pieces(std::string_view data, bool whole, std::size_t *starts) noexcept
{
    starts[0] = 0;
    if (whole) {
        return 1;
    }
    std::size_t count = 1;
    std::size_t at = PIECE_BYTES;
    // At MOST_PIECES the last piece takes all the rest, however long.
    while (count < MOST_PIECES && at < data.size()) {
        const void *lf = std::memchr(data.data() + at, '\n', data.size() - at);
        if (lf == nullptr) {
            break;
        }
        const auto next = static_cast<std::size_t>(static_cast<const char *>(lf) - data.data()) + 1;
        // An LF ending the data must not start an empty piece.
        if (next >= data.size()) {
            break;
        }
        starts[count++] = next;
        at = next + PIECE_BYTES;
    }
    return count;
}

} // namespace domainsuffix
