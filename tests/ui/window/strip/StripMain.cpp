#include "platform/foundation/UserDefaults.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The strip's customization lives in the defaults: never the user's file.
    orvo::UserDefaults::setStandardUserDefaults(orvo::UserDefaults::inMemory());
    return RUN_ALL_TESTS();
}
