/*
 * Runs the GoogleTest suites with a live QApplication and the test font registered beforehand.
 */
#include "platform/ui/drawing/Text.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orvo::ui::registerTestFont();
    return RUN_ALL_TESTS();
}
