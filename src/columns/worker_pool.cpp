#include "columns/worker_pool.h"

#include <time.h>

#include "columns/cpu_count.h"

// Wheels carry a manylinux_2_17 tag, so the thread functions are bound to
// the versions glibc has had since 2.2.5 (in libpthread before 2.34), not to
// the 2.34 ones this toolchain would choose.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_once,pthread_once@GLIBC_2.2.5");
#endif

namespace domainsuffix {
namespace {

// A helper with nothing to do for this long ends, so that an idle process
// keeps no threads.
constexpr long IDLE_LIMIT_NS = 10'000'000'000L;

// Everything below is guarded by `lock`. After fork the child starts from an
// empty pool: the parent's helpers do not exist there.
struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work_offered = PTHREAD_COND_INITIALIZER;
    HelpWanted *offers = nullptr; // open jobs, newest first
    unsigned limit = 1;           // busy threads allowed: the CPUs this process may use
    unsigned busy = 0;            // callers in a job and helpers in one
    unsigned helpers = 0;         // threads of the pool
    unsigned idle = 0;            // of them, waiting for work
};

Pool pool;
pthread_once_t pool_once = PTHREAD_ONCE_INIT;

void lock_for_fork() noexcept
{
    pthread_mutex_lock(&pool.lock);
}

void unlock_after_fork() noexcept
{
    pthread_mutex_unlock(&pool.lock);
}

void reset_in_child() noexcept
{
    const unsigned limit = pool.limit;
    pthread_mutex_init(&pool.lock, nullptr);
    pthread_cond_init(&pool.work_offered, nullptr);
    pool.offers = nullptr;
    pool.limit = limit;
    pool.busy = 0;
    pool.helpers = 0;
    pool.idle = 0;
}

void set_up_pool() noexcept
{
    const unsigned count = allowed_cpu_count();
    pool.limit = count > 0 ? count : 1; // unknown: no helper at all, as on one CPU
    pthread_atfork(lock_for_fork, unlock_after_fork, reset_in_child);
}

void deadline_after(long ns, timespec &until) noexcept
{
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ns / 1'000'000'000L;
    until.tv_nsec += ns % 1'000'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_nsec -= 1'000'000'000L;
        ++until.tv_sec;
    }
}

HelpWanted *job_wanting_help() noexcept
{
    if (pool.busy >= pool.limit) {
        return nullptr;
    }
    for (HelpWanted *job = pool.offers; job != nullptr; job = job->next) {
        if (job->joined < job->wanted) {
            return job;
        }
    }
    return nullptr;
}

void *helper_entry(void *) noexcept
{
    pthread_mutex_lock(&pool.lock);
    --pool.idle; // counted from its start, so that no more were started for the same work
    for (;;) {
        HelpWanted *job = job_wanting_help();
        if (job == nullptr) {
            timespec until;
            deadline_after(IDLE_LIMIT_NS, until);
            ++pool.idle;
            const int waited = pthread_cond_timedwait(&pool.work_offered, &pool.lock, &until);
            --pool.idle;
            if (waited != 0 && job_wanting_help() == nullptr) {
                break;
            }
            continue;
        }
        ++job->joined;
        ++job->working;
        ++pool.busy;
        pthread_mutex_unlock(&pool.lock);
        job->help(job->context);
        pthread_mutex_lock(&pool.lock);
        --pool.busy;
        if (--job->working == 0) {
            pthread_cond_signal(&job->helper_left);
        }
    }
    --pool.helpers;
    pthread_mutex_unlock(&pool.lock);
    return nullptr;
}

// Threads for what the open jobs can use now, beyond the idle ones. A
// thread that cannot be started leaves its share to the others.
void start_helpers() noexcept
{
    unsigned wanted = 0;
    for (HelpWanted *job = pool.offers; job != nullptr; job = job->next) {
        wanted += job->wanted - job->joined;
    }
    const unsigned free_cpus = pool.busy < pool.limit ? pool.limit - pool.busy : 0;
    if (wanted > free_cpus) {
        wanted = free_cpus;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    while (pool.idle < wanted && pool.helpers + 1 < pool.limit) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, helper_entry, nullptr) != 0) {
            break;
        }
        ++pool.helpers;
        ++pool.idle;
    }
    pthread_attr_destroy(&attributes);
}

void unlink(HelpWanted &job) noexcept
{
    for (HelpWanted **link = &pool.offers; *link != nullptr; link = &(*link)->next) {
        if (*link == &job) {
            *link = job.next;
            break;
        }
    }
    job.open = false;
    job.next = nullptr;
}

} // namespace

void enter_pool(HelpWanted &job) noexcept
{
    pthread_once(&pool_once, set_up_pool);
    pthread_cond_init(&job.helper_left, nullptr);
    pthread_mutex_lock(&pool.lock);
    ++pool.busy;
    job.joined = 0;
    job.working = 0;
    if (job.wanted > 0) {
        job.next = pool.offers;
        pool.offers = &job;
        job.open = true;
        start_helpers();
        pthread_cond_broadcast(&pool.work_offered);
    }
    pthread_mutex_unlock(&pool.lock);
}

void close_to_helpers(HelpWanted &job) noexcept
{
    pthread_mutex_lock(&pool.lock);
    if (job.open) {
        unlink(job);
    }
    pthread_mutex_unlock(&pool.lock);
}

bool helpers_left(HelpWanted &job, long nap_ns) noexcept
{
    pthread_mutex_lock(&pool.lock);
    if (job.working > 0) {
        timespec until;
        deadline_after(nap_ns, until);
        pthread_cond_timedwait(&job.helper_left, &pool.lock, &until);
    }
    const bool left = job.working == 0;
    pthread_mutex_unlock(&pool.lock);
    return left;
}

void leave_pool(HelpWanted &job) noexcept
{
    pthread_mutex_lock(&pool.lock);
    if (job.open) {
        unlink(job);
    }
    --pool.busy;
    // A CPU is free: a job still open may take a helper now.
    if (pool.offers != nullptr) {
        start_helpers();
        pthread_cond_broadcast(&pool.work_offered);
    }
    pthread_mutex_unlock(&pool.lock);
    pthread_cond_destroy(&job.helper_left);
}

} // namespace domainsuffix
