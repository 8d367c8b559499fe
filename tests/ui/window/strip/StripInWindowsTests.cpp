// The strip of real document windows: Customize Strip chosen in one of two
// open windows shows in both at once, and a window closed first is left out.
#include "tests/ui/songview/ControllerFakes.h"
#include "tests/ui/window/DocumentWindowFakes.h"

#include "commands/CommandTable.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/touchbar/TouchBarCustomization.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/strip/WindowTouchBar.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::OrvoDocumentWindowController;

std::shared_ptr<OrvoDocumentWindowController> openWindow(const std::shared_ptr<FakeWindowDocument>& document) {
    OrvoDocumentWindowController::Options options;
    options.laneFactory = songview::test::recordingFactory(); // no OpenGL view
    auto controller = OrvoDocumentWindowController::create(document, std::move(options));
    controller->showWindow();
    return controller;
}

// Opens Customize Strip in `controller`'s window and accepts `ids`.
void customize(OrvoDocumentWindowController& controller, const std::vector<std::string>& ids) {
    ASSERT_TRUE(ui::Application::sendAction(actionOf(Command::toggleTouchBarCustomizationPalette), &controller, nullptr));
    auto* dialog = controller.window()->findChild<ui::TouchBarCustomizationDialog*>();
    ASSERT_TRUE(dialog);
    dialog->setChosenIdentifiers(ids);
    dialog->accept();
    delete dialog;
}

TEST(StripInDocumentWindows, CustomizingOneWindowRebuildsEveryOpenWindowsStrip) {
    auto documentA = FakeWindowDocument::make(), documentB = FakeWindowDocument::make();
    auto a = openWindow(documentA), b = openWindow(documentB);
    ASSERT_TRUE(a->touchBarStrip() && b->touchBarStrip());
    const std::vector<std::string> chosen{kTouchBarItemMetronomeIdentifier, kTouchBarItemPlayIdentifier};

    customize(*a, chosen);
    EXPECT_EQ(a->touchBarStrip()->shownIdentifiers(), chosen);
    EXPECT_EQ(b->touchBarStrip()->shownIdentifiers(), chosen);

    QPointer<ui::TouchBarStrip> closedStrip = b->touchBarStrip();
    b->close();
    b.reset();
    while (DispatchQueue::main()->drain() > 0) {
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closedStrip); // its observer went with it
    customize(*a, {kTouchBarItemSettingsIdentifier});
    EXPECT_EQ(a->touchBarStrip()->shownIdentifiers(), std::vector<std::string>{kTouchBarItemSettingsIdentifier});
    a->close();
}

} // namespace
} // namespace orvo::window::test
