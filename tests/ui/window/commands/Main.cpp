/*
 * Runs the tests within one QApplication, with a test font and in-memory user defaults set up
 * before the first test.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/drawing/Text.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orvo::ui::registerTestFont();
    orvo::UserDefaults::setStandardUserDefaults(orvo::UserDefaults::inMemory());
    return RUN_ALL_TESTS();
}
