#include <pthread.h>
#include <signal.h>

#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/stack_guard.hpp"

namespace kro::machine_stack {

uintptr_t limit = 0;
uintptr_t guard_low = 0;
uintptr_t stack_low = 0;
uintptr_t stack_high = 0;

void overflow() { fire("internal", "stack-overflow"); }

namespace {
struct Job {
    void (*fn)(void*);
    void* arg;
    sigset_t mask;  // the caller's mask, which the code runs with
};

void* trampoline(void* p) {
    auto* job = static_cast<Job*>(p);
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    size_t guard = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
        stack_low = reinterpret_cast<uintptr_t>(addr);
        stack_high = stack_low + size;
        guard_low = stack_low - guard;
        limit = stack_low + GUARD_MARGIN;
    }
    pthread_sigmask(SIG_SETMASK, &job->mask, nullptr);
    rt_error::install_signal_handlers();
    job->fn(job->arg);
    rt_error::release_signal_stack();
    return nullptr;
}

struct Bounds {
    uintptr_t limit, guard_low, stack_low, stack_high;
};
}  // namespace

void run_on_big_stack(void (*fn)(void*), void* arg) {
    Job job{fn, arg, {}};
    Bounds saved{limit, guard_low, stack_low, stack_high};
    // The signals that end the process (Ctrl-C, a hang-up, a kill) are taken
    // by the thread that runs the code, not this one: taken here, their
    // handler could run late, while the code goes on (a child killed by the
    // same Ctrl-C would have its status shown as a result first). They are
    // blocked before the thread exists, so that none falls between its start
    // and the block; the thread unblocks them for itself.
    sigset_t ending;
    sigemptyset(&ending);
    rt_error::for_each_ending_signal([&](int sig) { sigaddset(&ending, sig); });
    pthread_sigmask(SIG_BLOCK, &ending, &job.mask);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, RUNTIME_STACK);
    // A wide no-access zone: a frame larger than one page cannot step over it.
    pthread_attr_setguardsize(&attr, GUARD_PAGES);
    pthread_t t;
    if (pthread_create(&t, &attr, &trampoline, &job) != 0) {
        // No thread: run here, unguarded, rather than not at all.
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &job.mask, nullptr);
        rt_error::install_signal_handlers();
        fn(arg);
        return;
    }
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
    pthread_sigmask(SIG_SETMASK, &job.mask, nullptr);
    // The thread's stack is gone: checks and fault classification must not use it.
    limit = saved.limit;
    guard_low = saved.guard_low;
    stack_low = saved.stack_low;
    stack_high = saved.stack_high;
}

}  // namespace kro::machine_stack
