// The note lane in the song view: made by the lane factory, bound by the
// controller (geometry first, then storage and playback info), fed the
// storage's display calls; and a rendering with the bundled bar images.
#include "tests/ui/songview/ControllerFakes.h"
#include "tests/ui/songview/SongViewFakes.h"

#include "platform/ui/drawing/Images.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "TestOutput.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Builds a song view whose factory has the real note lane registered on top of the recording one,
// then drives it only through the controller and the storage. Notes added to the storage reach the
// lane as bar layers, whose frames are checked against the controller's own sample and pitch
// conversions. Storage, display and document have to be connected before the first note is added.
SongViewLaneFactory factoryWithNoteLane() {
    SongViewLaneFactory factory = recordingFactory();
    lanes::registerNoteLane(factory);
    return factory;
}

TEST(SongViewNoteLane, TheControllerShowsAndBindsTheNoteLane) {
    ui::ImageCatalog::clearCache();
    ControllerFixture f(600 * 44100, 44100, false, factoryWithNoteLane());
    auto storage = OrvoNoteEntryStorage::create();
    f.document->setStorage(storage);
    storage->setDisplay(f.controller);
    f.controller->setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(f.document)));
    auto* lane = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(f.controller->lane(LaneKind::noteLane));
    ASSERT_NE(lane, nullptr);
    ASSERT_NE(lane->noteEntryLayerController(), nullptr);
    EXPECT_EQ(lane->noteEntryStorage(), storage);
    EXPECT_NE(lane->noteEntryLayerController()->playbackInfoManager(), nullptr);

    // The lane follows the storage through the controller's display calls.
    for (int i = 0; i < 24; ++i) {
        auto note = storage->newNoteEntry();
        note->setLocation(int64_t(i) * 22050);
        // Lengths cycle through 11025, 13025, 15025 and 17025, all below the 22050 spacing of the
        // starts, so no two notes overlap.
        note->setLength(11025 + 2000 * (i % 4));
        // The pitch stays within 40 to 53; as 5 and 14 share no factor, 14 successive notes take
        // 14 different pitches, starting 40, 45, 50, 41.
        note->setPitch(VPitch::pitchWithMIDINote(uint8_t(40 + (i * 5) % 14)));
        storage->addNoteEntry(note);
    }
    auto& c = *lane->noteEntryLayerController();
    // Stops the test on a wrong count, since the loop below indexes bars and frames by the same i.
    ASSERT_EQ(c.layers().size(), 24u);
    for (std::size_t i = 0; i < c.layers().size(); ++i) {
        auto e = c.bar(i).noteEntry();
        EXPECT_EQ(c.layerFrames()[i].minX(), f.controller->pointFromSample(e->location()));
        EXPECT_EQ(c.layerFrames()[i].minY(), f.controller->pointFromNote(e->pitch()->midiNote()));
    }
    lane->setSelectedNoteEntries({storage->noteEntries()[3], storage->noteEntries()[4]});
    lane->updateNoteHelperDisplayWithPoint({lane->bounds().minX() + 100, f.controller->pointFromNote(49, false) + 2});
    QImage image = f.controller->view()->renderToImage(1.0);
    image.save(orvo::test::outputPath("notelane-songview.png").c_str());
    QImage laneImage = lane->renderToImage(2.0);
    laneImage.save(orvo::test::outputPath("notelane-lane@2x.png").c_str());
    // The saved pictures are compared with nothing; only a null lane image fails here.
    EXPECT_FALSE(laneImage.isNull());
}

} // namespace
