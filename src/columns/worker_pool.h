// The process's helper threads, shared by every column call at once. The
// threads answering columns (callers and helpers together) stay within about
// the number of CPUs, whatever the number of callers: a caller always works
// on its own job, and a helper joins one only while a CPU is free.
#pragma once

#include <pthread.h>

namespace domainsuffix {

// A job that helpers may join: `help` runs on a helper until the job has no
// more work for it. Fields below `help` and `context` belong to the pool.
struct HelpWanted {
    void (*help)(void *context) noexcept = nullptr;
    void *context = nullptr;
    unsigned wanted = 0;  // helpers it can use
    unsigned joined = 0;  // helpers that took it
    unsigned working = 0; // helpers still in `help`
    bool open = false;    // on the pool's list
    HelpWanted *next = nullptr;
    pthread_cond_t helper_left;
};

// The calling thread starts its job: it counts as one busy thread, and the
// job is offered to `wanted` helpers (none when 0).
void enter_pool(HelpWanted &job) noexcept;

// No more helpers join the job. Then true once every helper has left it,
// else false after a nap of about `nap_ns`, so that the caller can look at
// its interrupt check between naps.
void close_to_helpers(HelpWanted &job) noexcept;
bool helpers_left(HelpWanted &job, long nap_ns) noexcept;

// The calling thread's job is over: its CPU is free for others' helpers.
void leave_pool(HelpWanted &job) noexcept;

} // namespace domainsuffix
