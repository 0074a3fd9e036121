#include "columns/column_job.h"

#include <pthread.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "columns/block_answers.h"
#include "columns/worker_pool.h"

namespace domainsuffix {
namespace {

constexpr std::int64_t NO_BLOCK = std::numeric_limits<std::int64_t>::max();
constexpr long INTERRUPT_INTERVAL_NS = 20'000'000;

// `waiting` must stay the zero value: blocks come from calloc and are never given a first state
// explicitly.
enum class BlockState : unsigned char { waiting, answered, failed };

struct Job;
using Kernel = void (*)(Job &, Block &, RowRecords &) noexcept;

struct Job {
    ColumnSwitches switches;
    const StringChunk *inputs = nullptr;
    AnswerColumn *column = nullptr;
    Kernel kernel = nullptr;
    Block *blocks = nullptr;
    std::int64_t block_count = 0;
    InterruptCheck interrupt;
    BufferPool pool;
    bool in_place = false; // one thread: blocks are answered in row order
    std::size_t text_limit = 0; // most text a chunk may hold, for its offsets

    // Runs past block_count at the end, since a thread learns that no block is left by taking an
    // index too many.
    std::atomic<std::int64_t> next_block{0};
    // The lowest failed index so far; it only ever goes down.
    std::atomic<std::int64_t> first_failed{NO_BLOCK};
    std::atomic<bool> interrupted{false};

    // Only ever tried, never waited for: a flag does.
    std::atomic<bool> joining{false};
    std::int64_t next_commit = 0; // written while joining, read atomically

    HelpWanted help;
    timespec checked{}; // when the calling thread last asked its interrupt check
};

template <ColumnQuery query, StringLayout layout>
void run_kernel(Job &job, Block &block, RowRecords &records) noexcept
{
    AnswerChunk &output = job.column->chunks[block.chunk];
    // Answers written as views take a loop of their own, which the others'
    // loop does not pay for.
    if constexpr (answer_type(query) == AnswerType::text) {
        if (output.views != nullptr) {
            answer_block<query, layout, true>(job.switches, job.inputs[block.chunk], output,
                                              job.column->wide, job.text_limit, block, job.pool,
                                              job.in_place, records);
            return;
        }
    }
    answer_block<query, layout, false>(job.switches, job.inputs[block.chunk], output,
                                       job.column->wide, job.text_limit, block, job.pool,
                                       job.in_place, records);
}

template <ColumnQuery query> constexpr std::array<Kernel, 4> kernels_of() noexcept
{
    // The order must follow the values of StringLayout, because KERNELS is indexed by them.
    return {run_kernel<query, StringLayout::offsets32>, run_kernel<query, StringLayout::offsets64>,
            run_kernel<query, StringLayout::views>, run_kernel<query, StringLayout::nulls>};
}

// Indexed by ColumnQuery, then StringLayout.
constexpr std::array<std::array<Kernel, 4>, COLUMN_QUERY_COUNT> KERNELS = {
    kernels_of<ColumnQuery::publicsuffix>(), kernels_of<ColumnQuery::privatesuffix>(),
    kernels_of<ColumnQuery::is_public>(),    kernels_of<ColumnQuery::is_private>(),
    kernels_of<ColumnQuery::subdomain>(),    kernels_of<ColumnQuery::privateparts>(),
};

// Keeps the minimum. A failed exchange reloads `seen`, so the test is made again: with 7 stored
// and threads reporting 5 and 3, the result is 3 in either order, as 5 gives up once it sees 3.
void note_failure(Job &job, std::int64_t index) noexcept
{
    std::int64_t seen = job.first_failed.load(std::memory_order_relaxed);
    while (index < seen &&
           !job.first_failed.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
}

unsigned char state_of(const Block &block) noexcept
{
    return __atomic_load_n(&block.state, __ATOMIC_SEQ_CST);
}

// False also when the next block is waiting or failed, so a failed block holds back all blocks
// after it for good.
bool next_is_answered(const Job &job) noexcept
{
    const std::int64_t next = __atomic_load_n(&job.next_commit, __ATOMIC_SEQ_CST);
    return next < job.block_count &&
           state_of(job.blocks[next]) == static_cast<unsigned char>(BlockState::answered);
}

long elapsed_ns(const timespec &since) noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1'000'000'000L + (now.tv_nsec - since.tv_nsec);
}

// False once the job is to stop. On the calling thread it asks the
// interrupt check whenever the interval has passed: wherever that thread
// spends its time (answering, joining for everyone, waiting for helpers),
// Ctrl-C reaches it within an interval and a block.
bool going_on(Job &job, bool calling_thread) noexcept
{
    if (job.interrupted.load(std::memory_order_relaxed)) {
        return false;
    }
    if (!calling_thread || job.interrupt.check == nullptr ||
        elapsed_ns(job.checked) < INTERRUPT_INTERVAL_NS) {
        return true;
    }
    if (!job.interrupt.check(job.interrupt.context)) {
        job.interrupted.store(true, std::memory_order_relaxed);
        return false;
    }
    clock_gettime(CLOCK_MONOTONIC, &job.checked);
    return true;
}

// Joins blocks to their chunks in row order for as long as the next one is
// answered. Whoever holds the lock joins for everyone: a thread that finds it
// taken goes back to work, and the holder looks again once it has let go.
void join_answered(Job &job, bool calling_thread) noexcept
{
    while (next_is_answered(job) && !job.interrupted.load(std::memory_order_relaxed)) {
        if (job.joining.exchange(true, std::memory_order_acquire)) {
            return;
        }
        while (next_is_answered(job) && going_on(job, calling_thread)) {
            Block &next = job.blocks[job.next_commit];
            const JobFailure failure =
                join_block(job.column->type, job.column->wide, job.text_limit,
                           job.column->chunks[next.chunk], next, job.pool);
            if (failure != JobFailure::none) {
                next.failure = failure;
                note_failure(job, job.next_commit);
                __atomic_store_n(&next.state, static_cast<unsigned char>(BlockState::failed),
                                 __ATOMIC_SEQ_CST);
                break;
            }
            __atomic_store_n(&job.next_commit, job.next_commit + 1, __ATOMIC_SEQ_CST);
        }
        job.joining.store(false, std::memory_order_release);
    }
}

void finish_block(Job &job, std::int64_t index, bool calling_thread) noexcept
{
    Block &block = job.blocks[index];
    const bool failed = block.failure != JobFailure::none;
    if (failed) {
        note_failure(job, index);
    }
    __atomic_store_n(&block.state,
                     static_cast<unsigned char>(failed ? BlockState::failed : BlockState::answered),
                     __ATOMIC_SEQ_CST);
    join_answered(job, calling_thread);
}

void work(Job &job, bool calling_thread) noexcept
{
    RowRecords records;
    for (;;) {
        const std::int64_t index = job.next_block.fetch_add(1, std::memory_order_relaxed);
        // Blocks are taken in row order, so past a failed one none can fail earlier.
        if (index >= job.block_count || index > job.first_failed.load(std::memory_order_relaxed) ||
            !going_on(job, calling_thread)) {
            return;
        }
        job.kernel(job, job.blocks[index], records);
        finish_block(job, index, calling_thread);
    }
}

void help_with(void *job) noexcept
{
    work(*static_cast<Job *>(job), false);
}

// The calling thread's wait for its helpers, in short naps so that its
// interrupt check keeps being asked; once it says stop, the helpers stop
// within a block.
void wait_for_helpers(Job &job) noexcept
{
    close_to_helpers(job.help);
    while (!helpers_left(job.help, 5'000'000)) {
        going_on(job, true);
    }
}

// Called twice: with null blocks it only counts, then it fills the array sized by that count.
// Blocks never span two chunks, and an empty chunk gets none.
std::int64_t plan_blocks(const StringChunk *chunks, std::int64_t chunk_count,
                         Block *blocks) noexcept
{
    std::int64_t count = 0;
    std::int64_t column_row = 0;
    for (std::int64_t chunk = 0; chunk < chunk_count; ++chunk) {
        for (std::int64_t first = 0; first < chunks[chunk].length; first += BLOCK_ROWS) {
            if (blocks != nullptr) {
                Block &block = blocks[count];
                block.chunk = chunk;
                block.first = first;
                block.rows = chunks[chunk].length - first < BLOCK_ROWS
                                 ? chunks[chunk].length - first
                                 : BLOCK_ROWS;
                block.column_row = column_row + first;
            }
            ++count;
        }
        column_row += chunks[chunk].length;
    }
    return count;
}

// Room for the chunk's answers made at once, so that joining rarely moves
// them: about the size of the names, since most answers are their ends.
// Offsets are not checked yet, so the guess is capped by the rows.
void reserve_answers(const StringChunk &input, AnswerChunk &output) noexcept
{
    const std::int64_t cap = input.length * 32;
    const bool offsets =
        input.layout == StringLayout::offsets32 || input.layout == StringLayout::offsets64;
    const std::int64_t guess = offsets ? offsets_span(input) : cap;
    if (guess > 0) {
        output.text.reserve(static_cast<std::size_t>(guess < cap ? guess : cap));
    }
}

// A failure takes precedence over an interrupt. Lower blocks were taken earlier and still run
// after a higher one fails, so the lowest failure wins whatever the timing, barring an interrupt
// or a failed join.
void fill_outcome(const Job &job, JobOutcome &outcome) noexcept
{
    const std::int64_t failed = job.first_failed.load(std::memory_order_relaxed);
    if (failed != NO_BLOCK) {
        const Block &block = job.blocks[failed];
        outcome.failure = block.failure;
        // Turns a row of the block into a row of the column: after a first chunk of 100 rows, row
        // 7 of the second chunk's first block is 107.
        outcome.row = block.column_row + block.failed_row;
        outcome.fault = block.fault;
    } else if (job.interrupted.load(std::memory_order_relaxed)) {
        outcome.failure = JobFailure::interrupted;
    }
}

AnswerColumn *answer_once(ColumnQuery query, const ColumnSwitches &switches,
                          StringLayout layout, const StringChunk *chunks,
                          std::int64_t chunk_count, bool wide, unsigned threads,
                          InterruptCheck interrupt, std::size_t narrow_limit,
                          JobOutcome &outcome) noexcept
{
    outcome = JobOutcome{};
    auto *lengths = static_cast<std::int64_t *>(
        std::malloc((static_cast<std::size_t>(chunk_count) + 1) * sizeof(std::int64_t)));
    if (lengths == nullptr) {
        outcome.failure = JobFailure::out_of_memory;
        return nullptr;
    }
    for (std::int64_t i = 0; i < chunk_count; ++i) {
        lengths[i] = chunks[i].length;
    }
    AnswerColumn *column =
        new_answer_column(answer_type(query), lengths, chunk_count, switches.views && !wide);
    std::free(lengths);
    const std::int64_t block_count = plan_blocks(chunks, chunk_count, nullptr);
    auto *blocks = static_cast<Block *>(
        std::calloc(static_cast<std::size_t>(block_count) + 1, sizeof(Block)));
    // Helpers beyond the calling thread: none for a column of no blocks or one.
    const std::int64_t helpers = (block_count < threads ? block_count : threads) - 1;
    const unsigned extra = helpers > 0 ? static_cast<unsigned>(helpers) : 0;
    if (column == nullptr || blocks == nullptr) {
        if (column != nullptr) {
            release(column);
        }
        std::free(blocks);
        outcome.failure = JobFailure::out_of_memory;
        return nullptr;
    }
    column->wide = wide;
    plan_blocks(chunks, chunk_count, blocks);
    if (column->type != AnswerType::boolean) {
        for (std::int64_t i = 0; i < chunk_count; ++i) {
            reserve_answers(chunks[i], column->chunks[i]);
        }
    }

    Job job;
    job.switches = switches;
    job.inputs = chunks;
    job.column = column;
    job.kernel = KERNELS[static_cast<unsigned>(query)][static_cast<unsigned>(layout)];
    job.blocks = blocks;
    job.block_count = block_count;
    job.interrupt = interrupt;
    job.in_place = extra == 0;
    job.text_limit = wide ? SIZE_MAX : narrow_limit;

    // Two buffers a block: enough for every thread's block in flight and one waiting each.
    const std::size_t spare_capacity = 4 * (static_cast<std::size_t>(extra) + 1);
    job.pool.spare = static_cast<Bytes *>(std::calloc(spare_capacity, sizeof(Bytes)));
    job.pool.capacity = job.pool.spare != nullptr ? spare_capacity : 0;

    clock_gettime(CLOCK_MONOTONIC, &job.checked);
    job.help.help = help_with;
    job.help.context = &job;
    job.help.wanted = extra;
    enter_pool(job.help);
    work(job, true);
    wait_for_helpers(job);
    join_answered(job, true); // what a thread that found the lock taken left
    leave_pool(job.help);
    job.pool.free_all();
    std::free(job.pool.spare);
    pthread_mutex_destroy(&job.pool.lock);

    fill_outcome(job, outcome);
    if (outcome.failure == JobFailure::none && job.next_commit != block_count) {
        outcome.failure = JobFailure::fault;
        outcome.fault = make_fault("a block of answers was never joined");
    }
    for (std::int64_t i = 0; i < block_count; ++i) {
        discard_block(blocks[i]);
    }
    std::free(blocks);
    if (outcome.failure != JobFailure::none) {
        release(column);
        return nullptr;
    }
    finish_answer_column(*column);
    return column;
}

} // namespace

AnswerColumn *answer_chunks(ColumnQuery query, const ColumnSwitches &switches,
                            StringLayout layout, const StringChunk *chunks,
                            std::int64_t chunk_count, bool wide, unsigned threads,
                            InterruptCheck interrupt, JobOutcome &outcome,
                            std::size_t narrow_limit) noexcept
{
    AnswerColumn *column = answer_once(query, switches, layout, chunks, chunk_count, wide,
                                       threads, interrupt, narrow_limit, outcome);
    // Text answers past what 32-bit offsets reach (lowering lengthens some
    // text): answered again with 64-bit ones.
    if (column == nullptr && outcome.failure == JobFailure::offsets_overflow) {
        column = answer_once(query, switches, layout, chunks, chunk_count, true, threads,
                             interrupt, narrow_limit, outcome);
    }
    return column;
}

} // namespace domainsuffix
