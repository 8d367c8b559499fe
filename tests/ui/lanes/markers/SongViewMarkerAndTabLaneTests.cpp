// The marker lane and the tablature lane in the song view: made by the lane
// factory, bound by the controller, following the storage; and a rendering
// of the song view with a few dozen notes and markers, one selected.
#include "tests/ui/songview/ControllerFakes.h"
#include "tests/ui/songview/SongViewFakes.h"

#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "TestOutput.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

SongViewLaneFactory factoryWithTheseLanes() {
    SongViewLaneFactory factory = recordingFactory();
    lanes::registerMarkerLane(factory);
    lanes::registerTablatureLane(factory);
    return factory;
}

TEST(SongViewMarkerAndTabLanes, TheControllerShowsAndBindsBothLanes) {
    ui::Window window({1400, 600}); // outlives the controller, as the document window does
    ControllerFixture f(600 * 44100, 44100, false, factoryWithTheseLanes());
    auto storage = OrvoNoteEntryStorage::create();
    f.document->setStorage(storage);
    storage->setDisplay(f.controller);
    f.controller->setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(f.document)));

    auto* markers = dynamic_cast<lanes::OrvoMarkerContainerView*>(f.controller->lane(LaneKind::markerView));
    auto* tab = dynamic_cast<lanes::OrvoTabNotationView*>(f.controller->lane(LaneKind::tabLane));
    ASSERT_NE(markers, nullptr);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(markers->controller()->noteEntryStorage(), storage);

    for (int i = 0; i < 36; ++i) {
        auto note = storage->newNoteEntry();
        note->setLocation(int64_t(i) * 16000);
        note->setLength(8000);
        note->setPitch(VPitch::pitchWithMIDINote(uint8_t(45 + (i * 7) % 20)));
        storage->addNoteEntry(note);
    }
    std::vector<OrvoMarkerEntryPtr> added;
    for (int i = 0; i < 8; ++i) {
        auto m = storage->newMarkerEntry();
        m->setLocation(40000 + int64_t(i) * 70000);
        storage->addMarkerEntry(m);
        added.push_back(m);
    }
    ASSERT_EQ(markers->controller()->markerViews().size(), 8u);
    for (auto* v : markers->controller()->markerViews())
        EXPECT_DOUBLE_EQ(v->frame().minX(), f.controller->pointFromSample(v->markerEntry()->location()) - 4);

    // The controller forwards the storage's redraw requests: the tab lane
    // lays out again and shows the notes.
    EXPECT_EQ(tab->notationEntriesByString(), std::nullopt);
    tab->layoutTabEntries();
    size_t frets = 0;
    for (const auto& s : *tab->notationEntriesByString()) frets += s.size();
    EXPECT_GT(frets, 20u);
    ASSERT_NE(tab->tabHeaderView(), nullptr);

    // A click on a marker in the song view selects it and seeks.
    ui::View* root = f.controller->view();
    window.setContentView(root);
    root->setFrame(ui::makeRect(0, 0, 1400, 600));
    lanes::OrvoMarkerView* target = markers->controller()->markerViewForEntry(*added[2]);
    ASSERT_EQ(root->childAt(target->mapTo(root, QPoint(4, 4))), target);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), target->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    EXPECT_EQ(markers->controller()->selectedMarkerEntry(), added[2]);
    const std::string seek = "seekToFrame:" + std::to_string(added[2]->location());
    EXPECT_NE(std::find(f.document->control->calls.begin(), f.document->control->calls.end(), seek),
              f.document->control->calls.end());
    // Between markers the press reaches the lanes underneath.
    lanes::OrvoMarkerView* next = markers->controller()->markerViewForEntry(*added[3]);
    const QPoint between = target->mapTo(root, QPoint((next->x() - target->x()) / 2 + 4, 30));
    EXPECT_FALSE(dynamic_cast<lanes::OrvoMarkerView*>(root->childAt(between)));
    EXPECT_NE(root->childAt(between), markers);

    QImage image = root->renderToImage(1.0);
    image.save(orvo::test::outputPath("markerlanes-songview.png").c_str());
    root->renderToImage(2.0).copy(0, 200, 760, 220).save(orvo::test::outputPath("markerlanes-tab-crop@2x.png").c_str());
}

} // namespace
