#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Ctrl-C and SIGTERM, received by a thread that waits for them (signalfd), never polled for: the
// run is told at once through `received`, called on that thread, which raises its stop condition.
// Made on the run's thread before it starts any other, so that every thread started later leaves
// the two signals to it; until then, and once it is gone, a signal ends the process as usual.
class SignalWatch {
public:
    explicit SignalWatch(std::function<void()> received);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool wasReceived() const { return received_; }

    // The name of the waiting thread, as /proc shows it.
    static constexpr const char* threadName = "varnel-signals";

private:
    void watch();

    std::function<void()> received;
    std::atomic<bool> received_{false};
    int signals = -1; // signalfd for SIGINT and SIGTERM
    int ending = -1;  // eventfd that ends the wait
    std::thread waiting;
};
