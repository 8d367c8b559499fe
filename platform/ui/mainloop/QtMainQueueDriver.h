// Runs the main dispatch queue on the Qt event loop: every wake-up posts one
// queued call to the application object, which drains the queue on the GUI
// thread. Install after the QCoreApplication exists and keep it for the
// program's life (it uninstalls itself when destroyed).
#pragma once

#include "platform/dispatch/DispatchQueue.h"

namespace orvo::ui {

class QtMainQueueDriver final : public MainQueueDriver {
public:
    QtMainQueueDriver();
    ~QtMainQueueDriver() override;
    QtMainQueueDriver(const QtMainQueueDriver&) = delete;
    QtMainQueueDriver& operator=(const QtMainQueueDriver&) = delete;

    // Called from any thread.
    void wakeUp() override;
};

} // namespace orvo::ui
