#include "cli/line_team.h"

#include <signal.h>

// Wheels carry a manylinux_2_17 tag, so the thread functions are bound to
// the versions glibc has had since 2.2.5 (in libpthread before 2.34), not
// to the 2.34 ones this toolchain would choose.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask,pthread_sigmask@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

// Enough for the walk and one prepared domain; the default would reserve
// megabytes of address space a thread.
constexpr std::size_t THREAD_STACK_BYTES = 1 << 20;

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

// Every signal blocked while it lives, and the mask before put back.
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

} // namespace

bool start_quiet_thread(pthread_t &thread, void *(*entry)(void *), void *context) noexcept
{
    const SignalsBlocked blocked;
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
    if (count > 1) {
        ++team.generation;
        pthread_cond_broadcast(&team.work);
    }
    pthread_mutex_unlock(&team.lock);
    // Only the calling thread starts helpers or counts them.
    while (team.started < team.wanted && team.started + 1 < count &&
           team.started < MOST_THREADS) {
        if (!start_quiet_thread(team.helpers[team.started], help_team, &team)) {
            team.wanted = team.started;
            break;
        }
        ++team.started;
    }
}

void finish_block(Team &team) noexcept
{
    team.take_pieces();
    pthread_mutex_lock(&team.lock);
    while (team.busy > 0) {
        pthread_cond_wait(&team.done, &team.lock);
    }
    pthread_mutex_unlock(&team.lock);
}

void answer_pieces(const SuffixTable &table, const LineOptions &options, std::string_view data,
                   bool whole, const std::size_t *starts, std::size_t count, std::size_t threads,
                   PieceAnswers *pieces) noexcept
{
    if (threads <= 1 || count <= 1) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
            answer_piece(table, options,
                         std::string_view{data.data() + starts[k], end - starts[k]}, whole,
                         pieces[k]);
        }
        return;
    }
    // A whole block is one piece, so it never comes here.
    Team team;
    team.wanted = threads - 1;
    start_block(team, table, options, data, starts, count, pieces);
    finish_block(team);
    stop_team(team);
}

} // namespace domainsuffix
