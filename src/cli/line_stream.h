// A whole input answered from file number to file number: read in blocks,
// each answered on a team of threads kept for the run, and written in input
// order by a writer thread while the next block is read and answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/line_answers.h"

namespace domainsuffix {

// What the caller does between blocks, on the calling thread; each returns
// false to stop the run (an interrupt, or a report that failed).
struct StreamHooks {
    // After each read that got bytes, and about every 20 ms of waiting.
    bool (*check)(void *context, std::uint64_t bytes_read) noexcept = nullptr;
    // A line that is not UTF-8: its number from the input's first line (0)
    // and the offset of its first bad byte. Called once the output of every
    // block before its own is written.
    bool (*report)(void *context, std::uint64_t line, std::uint64_t byte) noexcept = nullptr;
    void *context = nullptr;
};

enum class StreamEnd : unsigned char {
    done,          // everything read, answered and written
    read_failed,   // `error` is the errno; the output before it is written
    write_failed,  // `error` is the errno; nothing more is written
    stopped,       // a hook said stop; nothing more is read
    out_of_memory,
    fault,         // `fault` says where
};

struct StreamResult {
    StreamEnd end = StreamEnd::done;
    int error = 0;
    std::uint64_t lines = 0; // lines read and answered or reported
    Fault fault{};
};

// Reads `in_fd` to its end, at most `block_bytes` a read (one read call a
// block, so that a pipe's lines are answered as they come), and writes the
// answers to `out_fd`. With `read_ahead` (a file, whose reads never wait for
// a writer) the next block is read while one is answered; a pipe's writer
// may wait for the answers before it sends more, so there the next read
// waits until the block is handed to the writer. Called without the
// interpreter lock; the hooks take it themselves.
StreamResult answer_stream(const SuffixTable &table, const LineOptions &options, int in_fd,
                           bool read_ahead, int out_fd, std::size_t block_bytes,
                           std::size_t threads, const StreamHooks &hooks) noexcept;

} // namespace domainsuffix
