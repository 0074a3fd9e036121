#include "cli/line_stream.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/line_job.h"

// Bound to the versions glibc has had since 2.2.5, as line_job.cpp does: the
// wheels carry a manylinux_2_17 tag.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_detach,pthread_detach@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask,pthread_sigmask@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

constexpr std::size_t THREAD_STACK_BYTES = 1 << 20;
// Blocks answered but not yet written, and the one being answered: memory
// stays a few blocks, and a block's texts are reused three blocks on, in
// memory already touched.
constexpr std::size_t SLOTS = 3;
constexpr long NAP_NS = 20'000'000;
// A text grown larger than this (a very long line's) is freed once written.
constexpr std::size_t LARGEST_KEPT = 1 << 24;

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
    void lend_texts(std::string_view data, const std::size_t *starts, bool json) noexcept
    {
        constexpr std::size_t ALIGN = 64;
        std::size_t needed = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
            needed += (usual_room(end - starts[k], json) + ALIGN - 1) / ALIGN * ALIGN;
        }
        if (needed > arena_size) {
            constexpr std::size_t HUGE_PAGE = 1 << 21;
            const std::size_t size = (needed + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                -1, 0);
            if (mapped == MAP_FAILED) {
                return;
            }
            madvise(mapped, size, MADV_HUGEPAGE);
            for (PieceAnswers &piece : pieces) {
                if (piece.text.lent) {
                    piece.text = LineText{};
                }
            }
            unmap();
            arena = static_cast<char *>(mapped);
            arena_size = size;
        }
        std::size_t at = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
            const std::size_t room = usual_room(end - starts[k], json);
            LineText &text = pieces[k].text;
            if (text.lent || text.data == nullptr) {
                text.lend(arena + at, room);
            }
            at += (room + ALIGN - 1) / ALIGN * ALIGN;
        }
    }

    void unmap() noexcept
    {
        if (arena != nullptr) {
            munmap(arena, arena_size);
            arena = nullptr;
            arena_size = 0;
        }
    }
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

    void free_texts() noexcept
    {
        for (Slot &slot : slots) {
            for (PieceAnswers &piece : slot.pieces) {
                piece.free();
            }
            slot.unmap();
        }
    }
};

void let_go(Writing *writing) noexcept
{
    pthread_mutex_lock(&writing->lock);
    const bool last = --writing->owners == 0;
    pthread_mutex_unlock(&writing->lock);
    if (last) {
        writing->free_texts();
        writing->~Writing();
        std::free(writing);
    }
}

// The calling thread's writes look at the hooks when a signal cuts one
// short; the writer thread, which blocks every signal, passes none.
struct WriteStop {
    const StreamHooks *hooks = nullptr;
    bool stopped = false;
};

int write_all(int fd, const char *data, std::size_t size, WriteStop &stop) noexcept
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno != EINTR) {
                return errno;
            }
            if (stop.hooks != nullptr && !stop.hooks->check(stop.hooks->context, 0)) {
                stop.stopped = true;
                return ECANCELED;
            }
            continue;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        // A signal during a write that had begun cuts it short without EINTR.
        if (size > 0 && stop.hooks != nullptr && !stop.hooks->check(stop.hooks->context, 0)) {
            stop.stopped = true;
            return ECANCELED;
        }
    }
    return 0;
}

// Writes a block's texts unless a write failed before (`error`): the errno
// of the first failure, or 0.
int write_slot(int fd, Slot &slot, int error, WriteStop &stop) noexcept
{
    for (std::size_t k = 0; k < slot.count; ++k) {
        LineText &text = slot.pieces[k].text;
        if (error == 0) {
            error = write_all(fd, text.data, text.size, stop);
        }
        // A very long line's text goes back to the system; the others are reused.
        if (text.capacity > LARGEST_KEPT) {
            text.free();
        }
    }
    return error;
}

void *write_blocks(void *context) noexcept
{
    auto *writing = static_cast<Writing *>(context);
    pthread_mutex_lock(&writing->lock);
    for (;;) {
        while (writing->written == writing->filled && !writing->closing) {
            pthread_cond_wait(&writing->changed, &writing->lock);
        }
        if (writing->written == writing->filled) {
            break;
        }
        Slot &slot = writing->slots[writing->written % SLOTS];
        const int before = writing->error;
        pthread_mutex_unlock(&writing->lock);
        WriteStop no_hooks;
        const int error = write_slot(writing->out_fd, slot, before, no_hooks);
        pthread_mutex_lock(&writing->lock);
        writing->error = error;
        ++writing->written;
        pthread_cond_broadcast(&writing->changed);
    }
    pthread_mutex_unlock(&writing->lock);
    let_go(writing);
    return nullptr;
}

// Helpers kept for the whole input, each block's pieces taken in turn by
// them and the calling thread.
struct Team {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    std::array<pthread_t, MOST_THREADS> helpers{};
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

void *help_team(void *context) noexcept
{
    auto *team = static_cast<Team *>(context);
    std::uint64_t seen = 0;
    pthread_mutex_lock(&team->lock);
    for (;;) {
        while (team->generation == seen && !team->quit) {
            pthread_cond_wait(&team->work, &team->lock);
        }
        if (team->quit) {
            break;
        }
        seen = team->generation;
        ++team->busy;
        pthread_mutex_unlock(&team->lock);
        team->take_pieces();
        pthread_mutex_lock(&team->lock);
        if (--team->busy == 0) {
            pthread_cond_signal(&team->done);
        }
    }
    pthread_mutex_unlock(&team->lock);
    return nullptr;
}

// Threads started with every signal blocked, so that an interrupt reaches
// the calling thread, whose reads and waits it cuts short.
struct SignalsBlocked {
    sigset_t saved;
    bool blocked;
    SignalsBlocked() noexcept
    {
        sigset_t all;
        sigfillset(&all);
        blocked = pthread_sigmask(SIG_BLOCK, &all, &saved) == 0;
    }
    ~SignalsBlocked()
    {
        if (blocked) {
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        }
    }
};

bool start_thread(pthread_t &thread, void *(*entry)(void *), void *context) noexcept
{
    pthread_attr_t attributes;
    const bool have_attributes = pthread_attr_init(&attributes) == 0;
    if (have_attributes) {
        pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES);
    }
    const bool started =
        pthread_create(&thread, have_attributes ? &attributes : nullptr, entry, context) == 0;
    if (have_attributes) {
        pthread_attr_destroy(&attributes);
    }
    return started;
}

void start_team(Team &team, std::size_t helpers) noexcept
{
    const SignalsBlocked blocked;
    while (team.started < helpers && team.started < MOST_THREADS &&
           start_thread(team.helpers[team.started], help_team, &team)) {
        ++team.started;
    }
}

void stop_team(Team &team) noexcept
{
    pthread_mutex_lock(&team.lock);
    team.quit = true;
    pthread_cond_broadcast(&team.work);
    pthread_mutex_unlock(&team.lock);
    for (std::size_t k = 0; k < team.started; ++k) {
        pthread_join(team.helpers[k], nullptr);
    }
}

// Hands a block's pieces to the team; the caller joins in finish_block.
void start_block(Team &team, const SuffixTable &table, const LineOptions &options,
                 std::string_view data, const std::size_t *starts, std::size_t count,
                 PieceAnswers *pieces) noexcept
{
    pthread_mutex_lock(&team.lock);
    // A helper that woke late for the block before may still be looking for a piece of it.
    while (team.busy > 0) {
        pthread_cond_wait(&team.done, &team.lock);
    }
    team.table = &table;
    team.options = &options;
    team.data = data;
    team.starts = starts;
    team.count = count;
    team.pieces = pieces;
    team.next.store(0, std::memory_order_relaxed);
    if (team.started > 0 && count > 1) {
        ++team.generation;
        pthread_cond_broadcast(&team.work);
    }
    pthread_mutex_unlock(&team.lock);
}

// Answers what is left of the block, then waits for the helpers in it.
void finish_block(Team &team) noexcept
{
    team.take_pieces();
    pthread_mutex_lock(&team.lock);
    while (team.busy > 0) {
        pthread_cond_wait(&team.done, &team.lock);
    }
    pthread_mutex_unlock(&team.lock);
}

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
        if (!wait_until([&] { return writing.filled - writing.written < SLOTS; })) {
            result.end = StreamEnd::stopped;
            return false;
        }
        if (const int error = write_error()) {
            result.end = StreamEnd::write_failed;
            result.error = error;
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
            if (!wait_until([&] { return writing.written == writing.filled; })) {
                result.end = StreamEnd::stopped;
                return false;
            }
            if (const int error = write_error()) {
                result.end = StreamEnd::write_failed;
                result.error = error;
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
    bool writer_started = false;
    {
        const SignalsBlocked blocked;
        writer_started = start_thread(writer, write_blocks, writing);
    }
    if (!writer_started) {
        writing->owners = 1;
        writing->by_caller = true;
    }
    Team team;
    start_team(team, threads > 1 ? threads - 1 : 0);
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
