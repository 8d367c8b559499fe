#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/mainloop/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvo;

TEST(QtMainQueueDriver, QtLoopRunsBlocksFromOtherThreadsOnTheMainThread) {
    mainQueue().async([] {}); // queued before the driver exists: still runs
    ui::QtMainQueueDriver driver;
    std::atomic<int> ranOnMain{0};
    int syncResult = 0;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatchAsyncMain([&] { ranOnMain += mainQueue().isCurrent() ? 1 : 0; });
        // sync from another thread waits for the Qt loop to run it
        mainQueue().sync([&] { syncResult = 42; });
        dispatchAsyncMain([] { QCoreApplication::quit(); });
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); }); // a hang fails, not blocks CI
    const int rc = QCoreApplication::exec();
    worker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ranOnMain.load(), 100);
    EXPECT_EQ(syncResult, 42);
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
