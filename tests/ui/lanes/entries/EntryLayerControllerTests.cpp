// The entry layer controller's set-difference update and bounce, over a
// controller showing frame numbers and entries as 10 × 10 squares at x =
// the value.
#include "TestViewport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/tracking/DragSession.h"
#include "ui/lanes/entries/OrvoEntryLayerController.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::lanes;

namespace {

// Counts the layers it makes, which tells a kept layer from one that was dropped and made again
// with the same value.
class SquareController final : public OrvoEntryLayerController {
public:
    using OrvoEntryLayerController::OrvoEntryLayerController;
    int made = 0;
    bool handleEvent(const ui::TrackingEvent&, ui::View&) override { return false; }
    // Places a layer by the value it holds, so an entry that compares equal but lies elsewhere
    // does not move it.
    ui::Point positionForLayer(const EntryLayer& layer) override {
        const EntryValue& v = layer.entryValue();
        return {double(v.frame() ? *v.frame() : v.entry()->location()), 0};
    }
    ui::Size sizeForLayer(const EntryLayer&) override { return {10, 10}; }
    EntryLayerPtr newLayerWithEntryValue(const EntryValue& value) override {
        ++made;
        auto layer = std::make_shared<EntryLayer>();
        // Makes the position the layer's corner: at 20 the frame begins at 20, where a centred
        // anchor would begin it at 15.
        layer->setAnchorPoint({0, 0});
        layer->setEntryValue(value);
        return layer;
    }
};

struct Fixture : ::testing::Test {
    std::shared_ptr<test::TestViewport> viewport = std::make_shared<test::TestViewport>();
    ui::LayerPtr container = ui::Layer::layer();
    SquareController controller{viewport, container};

    // Reads the frame without a check, so it is for tests that show frames and no entries.
    std::vector<int64_t> shownFrames() const {
        std::vector<int64_t> out;
        for (const auto& l : controller.layers()) out.push_back(*l->entryValue().frame());
        return out;
    }
    // Equal counts and the right parent for each layer together mean that the container holds
    // these layers and no strays.
    void expectInvariant() const {
        EXPECT_EQ(container->sublayers().size(), controller.layers().size());
        for (const auto& l : controller.layers()) EXPECT_EQ(l->superlayer(), container.get());
    }
};

std::vector<EntryValue> frames(std::initializer_list<int64_t> list) {
    std::vector<EntryValue> out;
    for (int64_t f : list) out.emplace_back(f);
    return out;
}

TEST_F(Fixture, SetDifferenceKeepsMakesAndDropsLayersInOrder) {
    struct Step {
        std::vector<EntryValue> values;
        std::vector<int64_t> shown;
        int made;
    };
    // The steps share one controller, so each starts from what the one before left. The last
    // number is what that step alone makes: going from 10, 20, 30 to 20, 30, 40 makes one layer.
    const std::vector<Step> steps{
        {frames({10, 20, 30}), {10, 20, 30}, 3},
        {frames({20, 30, 40}), {20, 30, 40}, 1},  // 10 leaves, 40 is appended
        {frames({40, 40, 50}), {40, 50}, 1},      // equal values give one layer
        {frames({40, 50}), {40, 50}, 0},          // the same values twice: nothing made or dropped
        {frames({}), {}, 0},                      // an empty array empties
    };
    for (const Step& s : steps) {
        const int before = controller.made;
        controller.updateLayersWithValuesInArray(s.values);
        EXPECT_EQ(shownFrames(), s.shown);
        EXPECT_EQ(controller.made - before, s.made);
        expectInvariant();
    }
}

TEST_F(Fixture, RepeatedUpdateKeepsLayerObjectsAndRecomputesPositions) {
    controller.updateLayersWithValuesInArray(frames({10, 20}));
    const auto first = controller.layers();
    // Moves a kept layer out of place; the next update has to bring it back to x = 20 although its
    // value has not changed.
    first[1]->setFrame(ui::makeRect(999, 5, 1, 1));
    controller.updateLayersWithValuesInArray(frames({10, 20}));
    EXPECT_EQ(controller.layers(), first);
    EXPECT_EQ(controller.layers()[1]->frame(), ui::makeRect(20, 0, 10, 10));
}

TEST_F(Fixture, EqualButDifferentEntryKeepsLayerAndItsStoredValue) {
    auto stored = std::make_shared<OrvoNoteEntry>(7);
    stored->setLocation(100);
    controller.updateLayersWithValuesInArray({EntryValue(OrvoUserEntryPtr(stored))});
    auto layer = controller.layers().at(0);

    // The same id makes the two entries equal, and the different location shows which of them the
    // layer is placed from.
    auto sameId = std::make_shared<OrvoNoteEntry>(7);
    sameId->setLocation(300);
    controller.updateLayersWithValuesInArray({EntryValue(OrvoUserEntryPtr(sameId))});
    ASSERT_EQ(controller.layers().size(), 1u);
    EXPECT_EQ(controller.layers()[0], layer);
    EXPECT_EQ(layer->entryValue().entry(), stored);             // not replaced by the new object
    EXPECT_EQ(layer->frame().minX(), 100);                      // placed from the stored value
    EXPECT_EQ(controller.layerWithEntryValue(EntryValue(OrvoUserEntryPtr(sameId))), layer);
    EXPECT_EQ(controller.made, 1);
}

TEST_F(Fixture, DetachedLayerReturnsToTheContainer) {
    controller.updateLayersWithValuesInArray(frames({10, 20, 30}));
    auto detached = controller.layers()[0];
    // Leaves the controller's own list as it was, so the next update finds a known value whose
    // layer has lost its parent.
    detached->removeFromSuperlayer();
    controller.updateLayersWithValuesInArray(frames({10, 20, 30}));
    EXPECT_EQ(detached->superlayer(), container.get());
    // The container's order can thus differ from the order of the values: 10 now comes after 20
    // and 30.
    EXPECT_EQ(container->sublayers().back(), detached); // appended at the end
    expectInvariant();
}

TEST_F(Fixture, FramesAndEntriesNeverCompareEqual) {
    auto entry = std::make_shared<OrvoNoteEntry>(10);
    // The same number on both sides, 10 as a frame and 10 as an id, must not match. Two separate
    // entry objects with one id do.
    EXPECT_NE(EntryValue(int64_t(10)), EntryValue(OrvoUserEntryPtr(entry)));
    EXPECT_EQ(EntryValue(OrvoUserEntryPtr(entry)), EntryValue(OrvoUserEntryPtr(std::make_shared<OrvoNoteEntry>(10))));
}

TEST_F(Fixture, BounceIsRecordedUnlessDisabled) {
    auto defaults = UserDefaults::inMemory();
    // The bounce switch is read from the standard defaults, so the test puts its own in place and
    // takes them out again at the end.
    UserDefaults::setStandardUserDefaults(defaults);
    struct Case {
        bool defaultSet;
        bool disablingTransaction;
        bool bounces;
    };
    // Either switch alone is enough to stop the bounce.
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        defaults->setBool(c.defaultSet, ui::kDisableBounceAnimationsKey);
        auto layer = ui::Layer::layer();
        layer->setZPosition(10);
        {
            // The block ends the transaction before the next case, so disabled actions do not
            // carry over.
            ui::Transaction transaction;
            transaction.setDisableActions(c.disablingTransaction);
            EXPECT_EQ(controller.addAnimationsToLayer(*layer), c.bounces);
        }
        if (!c.bounces) {
            EXPECT_TRUE(layer->animationKeys().empty());
            continue;
        }
        const ui::Animation* scale = layer->animationForKey("scaleBounce");
        const ui::Animation* z = layer->animationForKey("zBounce");
        // Both pointers are followed below, so a missing animation has to end the test here.
        ASSERT_TRUE(scale && z);
        EXPECT_EQ(scale->keyPath, "transform.scale");
        EXPECT_EQ(scale->keyTimes, (std::vector<double>{0.2, 0.5, 0.8}));
        EXPECT_EQ(z->keyPath, "zPosition");
        // The bounce starts at a raised 60, while the layer's own zPosition stays 10: the
        // animation changes what is drawn and not the stored value.
        EXPECT_EQ(std::get<double>(*z->fromValue), 60.0);
        EXPECT_EQ(layer->zPosition(), 10.0);
    }
    UserDefaults::setStandardUserDefaults(nullptr);
}

} // namespace
