#include "cli/line_job.h"

#include <pthread.h>

#include <array>
#include <cstring>

// Wheels carry a manylinux_2_17 tag, so the thread functions are bound to
// the versions glibc has had since 2.2.5 (in libpthread before 2.34).
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

// Enough for the walk and one prepared domain; the default would reserve
// megabytes of address space a thread.
constexpr std::size_t THREAD_STACK_BYTES = 1 << 20;

struct PieceWork {
    const SuffixTable *table;
    const LineOptions *options;
    std::string_view data;
    PieceAnswers *out;
};

void *answer_piece_work(void *context) noexcept
{
    auto *work = static_cast<PieceWork *>(context);
    answer_piece(*work->table, *work->options, work->data, false, *work->out);
    return nullptr;
}

// The end of the line that holds byte `from`, just past its LF; the end of
// the data when no LF follows.
std::size_t line_end_after(std::string_view data, std::size_t from) noexcept
{
    if (from >= data.size()) {
        return data.size();
    }
    const void *lf = std::memchr(data.data() + from, '\n', data.size() - from);
    return lf == nullptr ? data.size()
                         : static_cast<std::size_t>(static_cast<const char *>(lf) - data.data()) + 1;
}

} // namespace

void answer_block(const SuffixTable &table, const LineOptions &options, std::string_view data,
                  bool whole, std::size_t threads, PieceAnswers *pieces,
                  std::size_t &count) noexcept
{
    std::size_t wanted = data.size() / LEAST_PIECE_BYTES;
    wanted = wanted < threads ? wanted : threads;
    wanted = wanted < MOST_PIECES ? wanted : MOST_PIECES;
    if (whole || wanted <= 1) {
        count = 1;
        pieces[0] = PieceAnswers{};
        answer_piece(table, options, data, whole, pieces[0]);
        return;
    }
    std::array<PieceWork, MOST_PIECES> work{};
    count = 0;
    std::size_t start = 0;
    for (std::size_t k = 1; k <= wanted && start < data.size(); ++k) {
        const std::size_t end =
            k == wanted ? data.size() : line_end_after(data, data.size() / wanted * k);
        if (end <= start) {
            continue;
        }
        pieces[count] = PieceAnswers{};
        work[count] = PieceWork{&table, &options, std::string_view{data.data() + start, end - start},
                                &pieces[count]};
        ++count;
        start = end;
    }
    std::array<pthread_t, MOST_PIECES> workers{};
    std::array<bool, MOST_PIECES> started{};
    pthread_attr_t attributes;
    const bool have_attributes = pthread_attr_init(&attributes) == 0;
    if (have_attributes) {
        pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES);
    }
    for (std::size_t k = 1; k < count; ++k) {
        started[k] = pthread_create(&workers[k], have_attributes ? &attributes : nullptr,
                                    answer_piece_work, &work[k]) == 0;
    }
    answer_piece_work(&work[0]);
    for (std::size_t k = 1; k < count; ++k) {
        if (started[k]) {
            pthread_join(workers[k], nullptr);
        } else {
            answer_piece_work(&work[k]);
        }
    }
    if (have_attributes) {
        pthread_attr_destroy(&attributes);
    }
}

} // namespace domainsuffix
