// The output of one input: each block's texts in one of a few slots, written
// in input order by a writer thread while the next blocks are read and
// answered.
#pragma once

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/line_job.h"
#include "cli/line_stream.h"

namespace domainsuffix {

// Blocks answered but not yet written, and the one being answered: memory
// stays a few blocks, and a block's texts are reused three blocks on, in
// memory already touched.
inline constexpr std::size_t SLOTS = 3;

// One block's answers, in its pieces' order. The pieces' texts are lent
// from one mapping of the slot's own, kept for the run: a text a piece, each
// its own mapping, cost more to map and fault in on many threads at once.
struct Slot {
    std::array<PieceAnswers, MOST_PIECES> pieces{};
    std::size_t count = 0;
    char *arena = nullptr;
    std::size_t arena_size = 0;

    // Lends each piece of the next block its usual room, the slot's
    // mapping grown for it first; a text that grew on its own before keeps
    // its bytes. Without a mapping the texts take malloc'd room as they go.
    void lend_texts(std::string_view data, const std::size_t *starts, bool json) noexcept;
    void unmap() noexcept;
};

// Shared by the calling thread and the writer. The writer may outlive the
// call (an interrupt while it is stuck writing to a pipe nobody reads), so
// whichever of the two lets go last frees it.
struct Writing {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    std::array<Slot, SLOTS> slots{};
    std::uint64_t filled = 0;  // blocks handed to the writer
    std::uint64_t written = 0; // blocks the writer is done with
    int error = 0;             // the first write's errno; then nothing more is written
    bool closing = false;      // no more blocks come
    bool by_caller = false;    // no writer thread to be had: the caller writes each block
    int owners = 2;
    int out_fd = -1;

    // Frees every text and mapping of the slots.
    void free_texts() noexcept;
};

// The calling thread's writes look at the hooks when a signal cuts one
// short; the writer thread, which blocks every signal, passes none.
struct WriteStop {
    const StreamHooks *hooks = nullptr;
    bool stopped = false;
};

// The last of the calling thread and the writer to let go frees it.
void let_go(Writing *writing) noexcept;

// Writes a block's texts unless a write failed before (`error`): the errno
// of the first failure, or 0.
int write_slot(int fd, Slot &slot, int error, WriteStop &stop) noexcept;

// The writer thread's loop, over a Writing it owns a share of.
void *write_blocks(void *context) noexcept;

} // namespace domainsuffix
