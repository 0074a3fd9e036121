#include "cli/line_stream.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/line_job.h"
#include "cli/line_team.h"
#include "cli/line_writer.h"

// Bound to the versions glibc has had since 2.2.5, as line_team.cpp does: the
// wheels carry a manylinux_2_17 tag.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_detach,pthread_detach@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

constexpr long NAP_NS = 20'000'000;

timespec nap_end() noexcept
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += NAP_NS;
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_nsec -= 1'000'000'000;
        ++until.tv_sec;
    }
    return until;
}

// The input buffer: a block's bytes, and a line longer than a block grown in
// place by what each further read brings.
struct InputBuffer {
    char *data = nullptr;
    std::size_t capacity = 0;
    ~InputBuffer() { std::free(data); }

    bool resize(std::size_t wanted) noexcept
    {
        void *grown = std::realloc(data, wanted);
        if (grown == nullptr) {
            return false;
        }
        data = static_cast<char *>(grown);
        capacity = wanted;
        return true;
    }
};

class Run {
public:
    Run(const SuffixTable &table, const LineOptions &options, const StreamHooks &hooks,
        Writing *writing) noexcept
        : table_(table), options_(options), hooks_(hooks), writing_(writing)
    {
    }

    // Waits, checking the hooks between naps, until `ready` holds; false
    // when a hook said stop.
    template <class Ready> bool wait_until(Ready ready) noexcept
    {
        pthread_mutex_lock(&writing_->lock);
        while (!ready()) {
            const timespec until = nap_end();
            if (pthread_cond_timedwait(&writing_->changed, &writing_->lock, &until) == ETIMEDOUT &&
                !ready()) {
                pthread_mutex_unlock(&writing_->lock);
                if (!hooks_.check(hooks_.context, 0)) {
                    return false;
                }
                pthread_mutex_lock(&writing_->lock);
            }
        }
        pthread_mutex_unlock(&writing_->lock);
        return true;
    }

    // Waits until `ready` holds, then true unless a write has failed; the
    // run's end is set otherwise.
    template <class Ready> bool wait_for_writer(Ready ready, StreamResult &result) noexcept
    {
        if (!wait_until(ready)) {
            result.end = StreamEnd::stopped;
            return false;
        }
        if (const int error = write_error()) {
            result.end = StreamEnd::write_failed;
            result.error = error;
            return false;
        }
        return true;
    }

    int write_error() noexcept
    {
        pthread_mutex_lock(&writing_->lock);
        const int error = writing_->error;
        pthread_mutex_unlock(&writing_->lock);
        return error;
    }

    // Starts answering the whole lines of `data` into the next slot, once
    // one is free; false when the run ends instead.
    bool begin(Team &team, std::string_view data, StreamResult &result) noexcept
    {
        Writing &writing = *writing_;
        if (!wait_for_writer([&] { return writing.filled - writing.written < SLOTS; }, result)) {
            return false;
        }
        Slot &slot = writing.slots[writing.filled % SLOTS];
        slot.count = cut_pieces(data, false, starts_.data());
        slot.lend_texts(data, starts_.data(), options_.json);
        for (std::size_t k = 0; k < slot.count; ++k) {
            PieceAnswers &piece = slot.pieces[k];
            piece.text.size = 0;
            piece.text.overran = false;
            piece.bad_count = 0;
            piece.lines = 0;
            piece.failure = PieceFailure::none;
        }
        start_block(team, table_, options_, data, starts_.data(), slot.count, slot.pieces.data());
        return true;
    }

    // Answers the rest of the block begun, reports its bad lines once the
    // blocks before it are written, and hands it to the writer.
    bool finish(Team &team, StreamResult &result) noexcept
    {
        finish_block(team);
        Writing &writing = *writing_;
        Slot &slot = writing.slots[writing.filled % SLOTS];
        bool any_bad = false;
        for (std::size_t k = 0; k < slot.count; ++k) {
            const PieceAnswers &piece = slot.pieces[k];
            if (piece.failure == PieceFailure::out_of_memory) {
                result.end = StreamEnd::out_of_memory;
                return false;
            }
            if (piece.failure == PieceFailure::fault) {
                result.end = StreamEnd::fault;
                result.fault = piece.fault;
                return false;
            }
            any_bad = any_bad || piece.bad_count > 0;
        }
        if (any_bad) {
            // Said after the output of the blocks before this one, as each line's message
            // has always come.
            if (!wait_for_writer([&] { return writing.written == writing.filled; }, result)) {
                return false;
            }
        }
        for (std::size_t k = 0; k < slot.count; ++k) {
            const PieceAnswers &piece = slot.pieces[k];
            for (std::size_t i = 0; i < piece.bad_count; ++i) {
                if (!hooks_.report(hooks_.context, result.lines + piece.bad[i].line,
                                   piece.bad[i].byte)) {
                    result.end = StreamEnd::stopped;
                    return false;
                }
            }
            result.lines += piece.lines;
        }
        pthread_mutex_lock(&writing.lock);
        ++writing.filled;
        pthread_cond_broadcast(&writing.changed);
        pthread_mutex_unlock(&writing.lock);
        if (writing.by_caller) {
            // Written here, before the next block is read.
            WriteStop stop{&hooks_};
            const int error = write_slot(writing.out_fd, slot, write_error(), stop);
            pthread_mutex_lock(&writing.lock);
            writing.error = error;
            ++writing.written;
            pthread_mutex_unlock(&writing.lock);
            if (stop.stopped) {
                result.end = StreamEnd::stopped;
                return false;
            }
        }
        return true;
    }

private:
    const SuffixTable &table_;
    const LineOptions &options_;
    const StreamHooks &hooks_;
    Writing *writing_;
    std::array<std::size_t, MOST_PIECES> starts_{};
};

// One read into `buffer` after its first `start` bytes, growing it by a
// block when it is full. What came of it is for the caller to act on once
// the block being answered meanwhile is done.
struct ReadOutcome {
    ssize_t got = 0;
    int error = 0;
    bool stopped = false; // a hook said stop during an interrupted read
    bool no_memory = false;
};

ReadOutcome read_once(int fd, InputBuffer &buffer, std::size_t start, std::size_t block_bytes,
                      const StreamHooks &hooks) noexcept
{
    ReadOutcome outcome;
    if (start == buffer.capacity &&
        (block_bytes > SIZE_MAX / 2 - buffer.capacity ||
         !buffer.resize(buffer.capacity + block_bytes))) {
        // A line longer than the buffer grows it by a block at a time.
        outcome.no_memory = true;
        return outcome;
    }
    // A pipe or a terminal may keep read waiting for as long as its writer
    // does, and an interrupt that lands after the last look for one but
    // before read waits would go unseen until more input came: the wait is
    // made in naps, each followed by a look. A regular file is ready at once.
    for (;;) {
        pollfd input{fd, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(NAP_NS / 1'000'000));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            break; // read says what a failed poll meant
        }
        if (!hooks.check(hooks.context, 0)) {
            outcome.stopped = true;
            return outcome;
        }
    }
    for (;;) {
        outcome.got = ::read(fd, buffer.data + start, buffer.capacity - start);
        if (outcome.got >= 0) {
            break;
        }
        if (errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
        if (!hooks.check(hooks.context, 0)) {
            outcome.stopped = true;
            return outcome;
        }
    }
    outcome.stopped = !hooks.check(hooks.context, static_cast<std::uint64_t>(outcome.got));
    return outcome;
}

// Two input buffers: the next block is read into one while the team answers
// the block in the other, and the unended line at the end of a block moves to
// the start of the next.
StreamResult read_and_answer(Run &run, Team &team, int in_fd, bool read_ahead,
                             std::size_t block_bytes, const StreamHooks &hooks) noexcept
{
    StreamResult result;
    std::array<InputBuffer, 2> buffers;
    if (!buffers[0].resize(block_bytes) || !buffers[1].resize(block_bytes)) {
        result.end = StreamEnd::out_of_memory;
        return result;
    }
    std::size_t current = 0;
    std::size_t start = 0;
    ReadOutcome read = read_once(in_fd, buffers[current], start, block_bytes, hooks);
    for (;;) {
        if (read.stopped) {
            result.end = StreamEnd::stopped;
            return result;
        }
        if (read.no_memory) {
            result.end = StreamEnd::out_of_memory;
            return result;
        }
        if (read.error != 0) {
            // The unended line read so far is dropped with the rest of the input.
            result.end = StreamEnd::read_failed;
            result.error = read.error;
            return result;
        }
        if (read.got == 0) {
            break;
        }
        InputBuffer &buffer = buffers[current];
        const std::size_t filled = start + static_cast<std::size_t>(read.got);
        std::size_t end = filled;
        while (end > start && buffer.data[end - 1] != '\n') {
            --end;
        }
        if (end == start) {
            start = filled;
            read = read_once(in_fd, buffer, start, block_bytes, hooks);
            continue;
        }
        InputBuffer &next = buffers[1 - current];
        const std::size_t rest = filled - end;
        if (rest > next.capacity && !next.resize(rest)) {
            result.end = StreamEnd::out_of_memory;
            return result;
        }
        std::memcpy(next.data, buffer.data + end, rest);
        if (!run.begin(team, std::string_view{buffer.data, end}, result)) {
            return result;
        }
        if (read_ahead) {
            read = read_once(in_fd, next, rest, block_bytes, hooks);
        }
        if (!run.finish(team, result)) {
            return result;
        }
        if (!read_ahead) {
            read = read_once(in_fd, next, rest, block_bytes, hooks);
        }
        // A buffer grown for a long line shrinks back once its block is answered.
        if (buffer.capacity > block_bytes && !buffer.resize(block_bytes)) {
            result.end = StreamEnd::out_of_memory;
            return result;
        }
        current = 1 - current;
        start = rest;
    }
    if (start > 0) {
        // The last line, without an ending: a CR at its end stays part of the domain.
        if (run.begin(team, std::string_view{buffers[current].data, start}, result)) {
            run.finish(team, result);
        }
    }
    return result;
}

} // namespace

StreamResult answer_stream(const SuffixTable &table, const LineOptions &options, int in_fd,
                           bool read_ahead, int out_fd, std::size_t block_bytes,
                           std::size_t threads, const StreamHooks &hooks) noexcept
{
    StreamResult result;
    void *memory = std::malloc(sizeof(Writing));
    if (memory == nullptr || block_bytes == 0) {
        std::free(memory);
        result.end = StreamEnd::out_of_memory;
        return result;
    }
    auto *writing = new (memory) Writing{};
    writing->out_fd = out_fd;
    pthread_t writer;
    const bool writer_started = start_quiet_thread(writer, write_blocks, writing);
    if (!writer_started) {
        writing->owners = 1;
        writing->by_caller = true;
    }
    Team team;
    team.wanted = threads > 1 ? threads - 1 : 0;
    Run run(table, options, hooks, writing);
    result = read_and_answer(run, team, in_fd, read_ahead, block_bytes, hooks);
    stop_team(team);
    // Everything handed over is written before the caller goes on (to a message, or to the
    // next input), unless the run is stopped: then the writer may be stuck on a pipe that
    // nobody reads, and is left to end by itself.
    const bool drain = result.end != StreamEnd::stopped;
    if (drain && !run.wait_until([&] { return writing->written == writing->filled; })) {
        result.end = StreamEnd::stopped;
    }
    if (result.end == StreamEnd::stopped) {
        // Nothing more is written of what is still waiting.
        pthread_mutex_lock(&writing->lock);
        writing->error = writing->error != 0 ? writing->error : ECANCELED;
        pthread_mutex_unlock(&writing->lock);
    }
    if (result.end != StreamEnd::stopped && result.end != StreamEnd::write_failed) {
        if (const int error = run.write_error()) {
            result.end = StreamEnd::write_failed;
            result.error = error;
        }
    }
    pthread_mutex_lock(&writing->lock);
    writing->closing = true;
    pthread_cond_broadcast(&writing->changed);
    const bool finished = writing->written == writing->filled;
    pthread_mutex_unlock(&writing->lock);
    if (writer_started && finished) {
        pthread_join(writer, nullptr);
    } else if (writer_started) {
        pthread_detach(writer);
    }
    let_go(writing);
    return result;
}

} // namespace domainsuffix
