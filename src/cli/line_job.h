// A block of input answered on several threads: cut into pieces at line
// ends, each piece answered into its own text, the texts kept in input order.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/line_answers.h"

namespace domainsuffix {

// The most pieces a block is cut into, and so the most threads it takes.
inline constexpr std::size_t MOST_PIECES = 256;
// A piece smaller than this is not worth a thread of its own.
inline constexpr std::size_t LEAST_PIECE_BYTES = 1 << 16;

// Answers `data` (as answer_piece reads it) in at most `threads` pieces,
// written to pieces[0, count) in input order; the caller frees each. Threads
// that cannot be started leave their pieces to the calling one.
void answer_block(const SuffixTable &table, const LineOptions &options, std::string_view data,
                  bool whole, std::size_t threads, PieceAnswers *pieces,
                  std::size_t &count) noexcept;

} // namespace domainsuffix
