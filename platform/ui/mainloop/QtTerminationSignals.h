// Ends the program the usual way when its session ends: SIGTERM (logout,
// shutdown, `kill`), SIGHUP (its terminal closed) and SIGINT (Ctrl+C) are
// caught while one of these lives. The signal handler only writes the
// signal's number into a pipe; the Qt event loop watches the pipe's reading
// end on the main thread and hands `handler` to the main queue, so the
// handler runs as any other main-thread work.
//
// Threads: make and destroy on the main thread, after the QCoreApplication
// and the main queue's driver exist; one at a time. Destroying it restores
// the signals' previous dispositions.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvo::ui {

class QtTerminationSignals {
public:
    explicit QtTerminationSignals(std::function<void(int signal)> handler);
    ~QtTerminationSignals();
    QtTerminationSignals(const QtTerminationSignals&) = delete;
    QtTerminationSignals& operator=(const QtTerminationSignals&) = delete;

    // Whether the handlers are installed (false when the pipe could not be made).
    bool isInstalled() const { return notifier_ != nullptr; }

private:
    static constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};
    std::function<void(int)> handler_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
};

} // namespace orvo::ui
