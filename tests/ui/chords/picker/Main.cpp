#include "platform/foundation/UserDefaults.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The left-handed switch lives in the defaults: never the user's file.
    orvo::UserDefaults::setStandardUserDefaults(orvo::UserDefaults::inMemory());
    return RUN_ALL_TESTS();
}
