// The threads that answer an input's blocks with the calling thread: started
// once for the input, each block's pieces taken in turn.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/line_job.h"

namespace domainsuffix {

// Helpers kept for the whole input, each block's pieces taken in turn by
// them and the calling thread.
struct Team {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    std::array<pthread_t, MOST_THREADS> helpers{};
    std::size_t wanted = 0;  // helpers to start as blocks have pieces for them
    std::size_t started = 0;
    std::uint64_t generation = 0; // one a block
    std::size_t busy = 0;         // helpers in the current block's pieces
    bool quit = false;
    // The block; changed only while no helper is busy.
    const SuffixTable *table = nullptr;
    const LineOptions *options = nullptr;
    std::string_view data;
    const std::size_t *starts = nullptr;
    std::size_t count = 0;
    PieceAnswers *pieces = nullptr;
    std::atomic<std::size_t> next{0};

    void take_pieces() noexcept
    {
        for (;;) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= count) {
                return;
            }
            const std::size_t start = starts[k];
            const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
            answer_piece(*table, *options, std::string_view{data.data() + start, end - start},
                         false, pieces[k]);
        }
    }
};

// Starts a thread with every signal blocked, so that an interrupt reaches the
// calling thread, whose reads and waits it cuts short. False when none can be
// had.
bool start_quiet_thread(pthread_t &thread, void *(*entry)(void *), void *context) noexcept;

void stop_team(Team &team) noexcept;

// Hands a block's pieces to the team, which starts helpers for them the
// first time it has pieces enough, up to `wanted`: they take pieces of this
// block as soon as they run, while the calling thread starts the others and
// then joins in finish_block. An input of one piece starts none. Helpers
// that cannot be had leave their pieces to the others.
void start_block(Team &team, const SuffixTable &table, const LineOptions &options,
                 std::string_view data, const std::size_t *starts, std::size_t count,
                 PieceAnswers *pieces) noexcept;

// Answers what is left of the block, then waits for the helpers in it.
void finish_block(Team &team) noexcept;

// Answers the pieces of `data` on at most `threads` threads, into
// pieces[0, count), whose texts may hold room already. Threads that cannot
// be started leave their pieces to the calling one.
void answer_pieces(const SuffixTable &table, const LineOptions &options, std::string_view data,
                   bool whole, const std::size_t *starts, std::size_t count, std::size_t threads,
                   PieceAnswers *pieces) noexcept;

} // namespace domainsuffix
