// Qt in tests: one application object for the whole test program, and a
// loop that runs Qt events and the main dispatch queue until a condition
// holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

#include "Patience.h"
#include "platform/dispatch/DispatchQueue.h"

namespace orvo::test {

// The program's application object (QCoreApplication, QGuiApplication or
// QApplication), made on first use and kept to the end.
template <class Application> Application& qtApplication() {
    static int argc = 1;
    static char name[] = "orvo-tests";
    static char* argv[] = {name, nullptr};
    static Application instance(argc, argv);
    return instance;
}

// Runs Qt events and the main dispatch queue until `done` holds; false once
// `ms` pass (a guard against a hang, not a wait).
inline bool pumpUntil(const std::function<bool()>& done, int ms = kHangGuardMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        DispatchQueue::main()->drain();
    }
    return true;
}

// Runs Qt events and the main dispatch queue until everything posted to
// them before the call has run: a marker queued to the event loop now has
// been delivered, and the main queue drained after it. What that work posts
// in turn may still wait. `ms` guards against a hang only; false then.
inline bool runPostedEvents(int ms = 30000) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    if (!pumpUntil([&] { return *reached; }, ms)) return false;
    DispatchQueue::main()->drain();
    return true;
}

} // namespace orvo::test
