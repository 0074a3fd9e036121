#include "cli/line_job.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>

// Wheels carry a manylinux_2_17 tag, so the thread functions are bound to
// the versions glibc has had since 2.2.5 (in libpthread before 2.34), not
// to the 2.34 ones this toolchain would choose.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

// Enough for the walk and one prepared domain; the default would reserve
// megabytes of address space a thread.
constexpr std::size_t THREAD_STACK_BYTES = 1 << 20;

struct Job {
    const SuffixTable *table;
    const LineOptions *options;
    std::string_view data;
    bool whole;
    const std::size_t *starts;
    std::size_t count;
    PieceAnswers *pieces;
    std::atomic<std::size_t> next{0};
};

// Takes pieces in order until none is left, so a thread slowed down by
// other work takes fewer.
void *answer_taken_pieces(void *context) noexcept
{
    auto *job = static_cast<Job *>(context);
    for (;;) {
        const std::size_t k = job->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= job->count) {
            return nullptr;
        }
        const std::size_t start = job->starts[k];
        const std::size_t end = k + 1 < job->count ? job->starts[k + 1] : job->data.size();
        answer_piece(*job->table, *job->options,
                     std::string_view{job->data.data() + start, end - start}, job->whole,
                     job->pieces[k]);
    }
}

} // namespace

std::size_t cut_pieces(std::string_view data, bool whole, std::size_t *starts) noexcept
{
    starts[0] = 0;
    if (whole) {
        return 1;
    }
    std::size_t count = 1;
    std::size_t at = PIECE_BYTES;
    while (count < MOST_PIECES && at < data.size()) {
        const void *lf = std::memchr(data.data() + at, '\n', data.size() - at);
        if (lf == nullptr) {
            break;
        }
        const auto next = static_cast<std::size_t>(static_cast<const char *>(lf) - data.data()) + 1;
        if (next >= data.size()) {
            break;
        }
        starts[count++] = next;
        at = next + PIECE_BYTES;
    }
    return count;
}

void answer_pieces(const SuffixTable &table, const LineOptions &options, std::string_view data,
                   bool whole, const std::size_t *starts, std::size_t count, std::size_t threads,
                   PieceAnswers *pieces) noexcept
{
    Job job{&table, &options, data, whole, starts, count, pieces};
    std::size_t helpers = (threads < count ? threads : count) - 1;
    helpers = helpers < MOST_THREADS ? helpers : MOST_THREADS - 1;
    std::array<pthread_t, MOST_THREADS> workers{};
    std::size_t started = 0;
    pthread_attr_t attributes;
    const bool have_attributes = helpers > 0 && pthread_attr_init(&attributes) == 0;
    if (have_attributes) {
        pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES);
    }
    while (started < helpers &&
           pthread_create(&workers[started], have_attributes ? &attributes : nullptr,
                          answer_taken_pieces, &job) == 0) {
        ++started;
    }
    answer_taken_pieces(&job);
    for (std::size_t k = 0; k < started; ++k) {
        pthread_join(workers[k], nullptr);
    }
    if (have_attributes) {
        pthread_attr_destroy(&attributes);
    }
}

} // namespace domainsuffix
