#include "platform/ui/mainloop/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvo::ui {

// Installing wakes the loop at once when blocks were queued before it.
QtMainQueueDriver::QtMainQueueDriver() { mainQueue().setDriver(this); }

QtMainQueueDriver::~QtMainQueueDriver() { mainQueue().setDriver(nullptr); }

void QtMainQueueDriver::wakeUp() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return; // shutting down: nothing will run the queue any more
    QMetaObject::invokeMethod(app, [] { mainQueue().drain(); }, Qt::QueuedConnection);
}

} // namespace orvo::ui
