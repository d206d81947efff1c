#include "signalwatch.h"

#include <csignal>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

SignalWatch::SignalWatch(std::function<void()> received) : received(std::move(received))
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals = signalfd(-1, &set, SFD_CLOEXEC);
    ending = eventfd(0, EFD_CLOEXEC);
    waiting = std::thread([this] { watch(); });
    pthread_setname_np(waiting.native_handle(), threadName);
}

SignalWatch::~SignalWatch()
{
    const std::uint64_t one = 1;
    if (write(ending, &one, sizeof one) < 0) {
        // An eventfd takes a write until its count overflows: nothing to do but wait.
    }
    waiting.join();
    close(signals);
    close(ending);
    // A signal that came after the run ended, and is still pending, ends the process as usual.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SignalWatch::watch()
{
    pollfd waited[2] = {{signals, POLLIN, 0}, {ending, POLLIN, 0}};
    for (;;) {
        if (poll(waited, 2, -1) < 0)
            continue; // interrupted by another signal: wait again
        if (waited[1].revents != 0)
            return;
        signalfd_siginfo info{};
        if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            received_ = true;
            received();
        }
    }
}
