/*
 * Both signals set one process-wide flag that nothing here resets, so after the first
 * wasInterrupted() stays true.
 */
#include "interruption.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int)
{
    interrupted = true;
}
} // namespace

void catchInterruptions()
{
    struct sigaction action {};
    // The flags stay 0, without SA_RESTART, so a blocking call can return early with EINTR.
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool wasInterrupted()
{
    return interrupted;
}
