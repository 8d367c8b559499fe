#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/drawing/Text.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orvo::ui::registerTestFont();
    // The lane reads and writes its switches in the defaults: never the user's file.
    orvo::UserDefaults::setStandardUserDefaults(orvo::UserDefaults::inMemory());
    return RUN_ALL_TESTS();
}
