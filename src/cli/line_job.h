// A block of input cut into pieces at line ends, each piece answered into
// its own text, the texts kept in input order.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/line_answers.h"

namespace domainsuffix {

// The most pieces a block is cut into.
inline constexpr std::size_t MOST_PIECES = 1024;
// The most threads a block takes.
inline constexpr std::size_t MOST_THREADS = 256;
// About the size of a piece: small enough that threads slowed by others'
// work hold up the block little, large enough that its overhead is nothing.
inline constexpr std::size_t PIECE_BYTES = 1 << 16;

// How `data` (as answer_piece reads it) is cut: the number of pieces, at
// most MOST_PIECES, and their starts. Each piece ends where the next starts,
// the last at the end of the data; a whole block is one piece.
std::size_t cut_pieces(std::string_view data, bool whole, std::size_t *starts) noexcept;

} // namespace domainsuffix
