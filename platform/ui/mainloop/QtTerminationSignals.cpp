/*
 * Carries a termination signal out of signal context to the main queue through a pipe. The signal
 * handler writes one byte, and the notifier's slot reads the bytes back and queues one call for
 * each. Setup goes from pipe to notifier to signal dispositions, and teardown puts the
 * dispositions back before the pipe closes.
 */
#include "platform/ui/mainloop/QtTerminationSignals.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvo::ui {

namespace {

// The pipe's writing end, for the handler (-1: none installed).
std::atomic<int> signalPipe{-1};

// Async-signal-safe: one write, errno kept.
void writeSignalNumber(int signal) {
    const int saved = errno;
    const int fd = signalPipe.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

QtTerminationSignals::QtTerminationSignals(std::function<void(int)> handler) : handler_(std::move(handler)) {
    // O_NONBLOCK makes a write to a full pipe fail instead of hanging inside the signal handler,
    // and lets the read loop end once the pipe is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    signalPipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char numbers[16];
        ssize_t n;
        // Each queued block owns a copy of the function, so it can still run after this object is
        // destroyed.
        while ((n = ::read(pipe_[0], numbers, sizeof numbers)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                mainQueue().async([handler = handler_, signal = int(numbers[i])] { handler(signal); });
    });
    struct sigaction action = {};
    action.sa_handler = &writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
}

QtTerminationSignals::~QtTerminationSignals() {
    if (!notifier_) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    signalPipe.store(-1);
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

} // namespace orvo::ui
