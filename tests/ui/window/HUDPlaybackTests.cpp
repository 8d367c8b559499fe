// The heads-up display with a real playback controller on the manual
// device: a speed drag sets the controller's speed and undo restores it.
#include "ui/window/OrvoHUDViewController.h"

#include "ControllerRig.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::window;

namespace {

class Document : public Observable {
public:
    // One controller answers both of the document's keys, so everything the display binds to
    // reaches the object the rig owns.
    std::shared_ptr<OrvoPlaybackController> controller;
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackControl" || key == "beatsInfoManager") return controller;
        return {};
    }
};

} // namespace

TEST(HUDWithPlaybackController, DragSetsTheSpeedAndUndoRestoresIt) {
    playbacktest::ControllerRig rig;
    ASSERT_TRUE(rig.controller);
    auto undoOwner = std::make_shared<UndoManager>();
    UndoManager& undo = *undoOwner;
    auto document = std::make_shared<Document>();
    document->controller = rig.controller;
    OrvoHUDViewController hud(undoOwner);
    hud.setRepresentedObject(document);
    // Closes the group that binding may have opened, so the undo further down can revert only what
    // the drag registered.
    undo.endGroupingForEvent();
    HUDSpeedControlView& speed = *hud.speedControlView();
    ASSERT_DOUBLE_EQ(speed.playbackSpeed(), 1.0);

    const ui::Point knob = speed.scrollKnobLayer()->position();
    speed.pressAt(knob);
    // The drag passes 0.5 at mark 1 and is released on 0.75 at mark 2. A single undo has to go
    // back to 1.0, not to the 0.5 on the way.
    speed.dragTo({speed.markPoint(1), knob.y}, false);
    speed.releaseAt({speed.markPoint(2), knob.y}, false);
    undo.endGroupingForEvent();
    EXPECT_DOUBLE_EQ(rig.controller->playbackSpeed(), 0.75);

    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), kChangePlaybackSpeedActionName);
    undo.undo();
    EXPECT_DOUBLE_EQ(rig.controller->playbackSpeed(), 1.0);
    EXPECT_DOUBLE_EQ(speed.playbackSpeed(), 1.0);
    // Detaches the controls while the document, the undo manager and the rig are still alive.
    hud.setRepresentedObject(nullptr);
    hud.unbindEverythingInViewTree();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt widgets need an application object first. It is built after InitGoogleTest has taken its
    // own flags out of argv.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
