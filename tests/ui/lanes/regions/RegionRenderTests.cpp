// Renders the bar with a generated song to PNG files in /tmp for a look
// (sections of several kinds, short and very short regions, a selection, a
// running loop, a move in progress), and the song view with the bar made
// through the lane factory.
#include "platform/ui/controllers/FieldEditor.h"
#include "platform/ui/layers/Layer.h"
#include "tests/ui/lanes/regions/BarFixture.h"
#include "tests/ui/songview/ControllerFakes.h"
#include "ui/lanes/regions/OrvoRegionScrubberBarItem.h"
#include "TestOutput.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::BarFixture;

using Make = std::shared_ptr<OrvoRegionEntry> (*)(OrvoNoteEntryStorage&);

// A four-minute song in sections, 44.1 kHz; returns the entries in order.
std::vector<OrvoRegionEntryPtr> addSong(BarFixture& f) {
    struct Section {
        double start, end;
        const char* name;
        int kind; // 0 region, 1 verse, 2 chorus, 3 bridge
    };
    const std::vector<Section> song{
        {0, 9.5, "Intro", 0},      {9.5, 31, "Verse 1", 1}, {31, 47.5, "Chorus", 2}, {47.5, 48.6, "Fill", 0},
        {48.6, 70, "Verse 2", 1},  {70, 86.5, "Chorus", 2}, {86.5, 102, "Bridge", 3}, {102, 102.3, "Hit", 0},
        {104, 108, "Break", 0},    {108, 140, "Guitar solo with the long bend", 2}, {140, 175, "Outro", 0}};
    std::vector<OrvoRegionEntryPtr> out;
    for (const Section& s : song) {
        OrvoRegionEntryPtr r;
        switch (s.kind) {
        case 1: r = f.storage->newVerseRegionEntry(); break;
        case 2: r = f.storage->newChorusRegionEntry(); break;
        case 3: r = f.storage->newBridgeRegionEntry(); break;
        default: r = f.storage->newMarkerRegionEntry(); break;
        }
        const auto a = static_cast<uint64_t>(s.start * 44100), b = static_cast<uint64_t>(s.end * 44100);
        r->setRange({a, b - a});
        r->setName(s.name);
        out.push_back(r);
    }
    f.storage->addRegionEntriesFromArray(out);
    return f.storage->regionEntries();
}

// Saves the bar at 2x, and its stretches of 700 points on white as
// <path>-<n>.png for a closer look.
QImage renderBar(BarFixture& f, const char* path) {
    QImage image = f.window->contentView()->renderToImage(2.0);
    EXPECT_TRUE(image.save(path));
    image.setDevicePixelRatio(1);
    const QString base = QString(path).chopped(4);
    for (int n = 0; n * 1400 < image.width(); ++n) {
        QImage part(std::min(1400, image.width() - n * 1400), image.height(), QImage::Format_ARGB32);
        part.fill(Qt::white);
        QPainter p(&part);
        p.drawImage(0, 0, image, n * 1400, 0, part.width(), part.height());
        p.end();
        part.save(QString("%1-%2.png").arg(base).arg(n));
    }
    return image;
}

bool drawnAt(const QImage& image, double x, double y, double barBottom = 12) {
    // y-up points to the 2x image.
    const int px = int(x * 2), py = image.height() - 1 - int((barBottom + y) * 2);
    return qAlpha(image.pixel(px, py)) > 0;
}

// Ten points a second, a mark every 11 points (two beats at 110 bpm).
void showSong(BarFixture& f) {
    f.viewport->framesPerPoint = 4410;
    f.viewport->frames = 240 * 44100;
    f.viewport->spacing = 11;
    f.snaps->points.clear();
    for (int64_t beat = 0; beat < f.viewport->frames; beat += 24054) f.snaps->points.push_back(beat);
}

TEST(RegionBarRender, ASongInSectionsWithASelectionAndALoop) {
    BarFixture f(1800);
    showSong(f);
    const auto regions = addSong(f);
    f.bar->setSelectedRegion(regions[2]);
    QImage plain = renderBar(f, orvo::test::outputPath("regionbar-song.png").c_str());
    // Sections are drawn; the gap between Hit and Break is not.
    EXPECT_TRUE(drawnAt(plain, 100, 8));
    EXPECT_FALSE(drawnAt(plain, 1035, 8));
    // The "Fill" (1.1 s, 11 points) is narrow; "Hit" (0.3 s) is a pin.
    EXPECT_EQ(f.bar->regionViews()[3]->state(), OrvoRegionView::narrow);
    EXPECT_EQ(f.bar->regionViews()[7]->state(), OrvoRegionView::pinned);
    EXPECT_TRUE(drawnAt(plain, 1020, 8));

    f.bar->setActiveRegion(regions[4]);
    f.clock.advance(1); // the veils have faded in
    QImage looping = renderBar(f, orvo::test::outputPath("regionbar-looping.png").c_str());
    // The looped Verse 2 keeps its colour; Verse 1 is veiled.
    const auto colourAt = [](const QImage& image, double x) { return image.pixelColor(int(x * 2), image.height() - 1 - 40); };
    EXPECT_EQ(colourAt(looping, 600), colourAt(plain, 600));
    EXPECT_NE(colourAt(looping, 250), colourAt(plain, 250));
}

TEST(RegionBarRender, AMoveInProgressShowsTheCopy) {
    BarFixture f(1800);
    showSong(f);
    const auto regions = addSong(f);
    f.document.writes = 0;
    const double x = 1500; // inside the Outro (1400 … 1750)
    ui::DragSession* session =
        f.bar->mouseDown({ui::TrackingEvent::Type::MouseDown, {x, 8}, 0, ui::kKeyCodeUnknown, 1, f.t});
    ASSERT_NE(session, nullptr);
    ui::ScriptedEventSource source(*session, f.clock);
    source.press({x, 8}, f.t);
    source.drag({x + 20, 8}, f.t + 0.2, ui::kShiftKeyMask);
    // The view shows a moved copy; the storage keeps the old entry until
    // the release.
    EXPECT_EQ(f.storage->regionEntries()[10], regions[10]);
    OrvoRegionView* moved = f.bar->regionViews()[10];
    EXPECT_NE(moved->regionEntry(), regions[10]);
    EXPECT_EQ(moved->regionFrame().minX(), 1420);
    renderBar(f, orvo::test::outputPath("regionbar-moving.png").c_str());
    source.keyUp(ui::kKeyCodeEscape, f.t + 0.4);
    EXPECT_EQ(f.document.writes, 0);
    EXPECT_EQ(f.bar->regionViews()[10]->regionEntry(), regions[10]);
}

TEST(RegionBarRender, ARenameInProgressSitsOverTheTitle) {
    BarFixture f(600);
    showSong(f);
    addSong(f);
    f.window->show();
    ui::ScriptedModalRunner runner;
    ui::ModalRunner::setShared(&runner);
    ui::Rect editorFrame;
    runner.script = [&](QWidget* w) {
        auto* fieldWindow = static_cast<ui::FieldEditorWindow*>(w);
        fieldWindow->editor()->setString("Verse 1 (quiet)");
        fieldWindow->editor()->sizeToFit();
        editorFrame = fieldWindow->editorFrame();
        QImage image(f.window->size() * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        QPainter p(&image);
        f.window->render(&p);
        fieldWindow->render(&p, fieldWindow->mapFrom(f.window.get(), QPoint(0, 0)) * -1);
        p.end();
        image.save(orvo::test::outputPath("regionbar-rename.png").c_str());
        fieldWindow->editor()->doCommand("cancelOperation:");
    };
    // Verse 1 spans 95 … 310 points; its title sits at its start.
    EXPECT_FALSE(f.gesture(100, 100, 0, false, 2));
    ui::ModalRunner::setShared(nullptr);
    EXPECT_EQ(runner.sessions(), 1);
    EXPECT_GE(editorFrame.minX(), 90);
    EXPECT_LE(editorFrame.minX(), 110);
    EXPECT_GT(editorFrame.height(), 10);
}

TEST(RegionBarRender, MenuChipsAndTheScrubber) {
    BarFixture f(1800);
    showSong(f);
    addSong(f);
    // The menu's kind chips: 72 points wide, the chip's height + 2.
    QImage chips(4 * 80, 20, QImage::Format_ARGB32);
    chips.fill(Qt::white);
    QPainter p(&chips);
    int i = 0;
    for (RegionKind kind : {RegionKind::marker, RegionKind::bridge, RegionKind::chorus, RegionKind::verse}) {
        const QImage chip = regionKindChipImage(kind, 72, 14);
        EXPECT_EQ(chip.size(), QSize(72, 16));
        EXPECT_GT(qAlpha(chip.pixel(36, 8)), 200); // the middle is filled, not only the ends
        p.drawImage(4 + 80 * i++, 2, chip);
    }
    p.end();
    EXPECT_TRUE(chips.save(orvo::test::outputPath("regionbar-menu-chips.png").c_str()));

    OrvoRegionScrubberBarItem item("regions");
    item.setNoteEntryStorage(f.storage);
    ui::Scrubber* scrubber = item.scrubber();
    scrubber->resize(700, 30);
    scrubber->show();
    QImage strip = scrubber->grab().toImage();
    EXPECT_TRUE(strip.save(orvo::test::outputPath("regionbar-scrubber.png").c_str()));
    scrubber->hide();
}

TEST(RegionBarRender, TheSongViewMakesTheBarThroughItsLaneFactory) {
    songview::SongViewLaneFactory factory = songview::test::recordingFactory();
    registerRegionBar(factory);
    songview::test::ControllerFixture fixture(240 * 44100, 44100, true, factory);
    auto* bar = dynamic_cast<OrvoRegionContainerView*>(fixture.controller->lane(songview::LaneKind::regionBar));
    ASSERT_NE(bar, nullptr);
    auto storage = OrvoNoteEntryStorage::create();
    for (int i = 0; i < 12; ++i) {
        OrvoRegionEntryPtr r = i % 3 == 0 ? OrvoRegionEntryPtr(storage->newVerseRegionEntry())
                               : i % 3 == 1 ? OrvoRegionEntryPtr(storage->newChorusRegionEntry())
                                            : OrvoRegionEntryPtr(storage->newMarkerRegionEntry());
        r->setRange({static_cast<uint64_t>(i) * 20 * 44100, 18 * 44100});
        r->setName(i % 3 == 0 ? "Verse" : i % 3 == 1 ? "Chorus" : "Interlude");
        storage->addRegionEntry(r);
    }
    fixture.document->setStorage(storage);
    // Bound: the storage's regions are shown, placed by the song view's scale.
    ASSERT_EQ(bar->regionViews().size(), 12u);
    EXPECT_EQ(bar->noteEntryStorage(), storage);
    EXPECT_EQ(bar->regionViews()[1]->regionFrame().minX(),
              fixture.controller->pointFromSample(20 * 44100));
    // Selecting on the bar makes the region the engine's active region.
    bar->setSelectedRegion(storage->regionEntries()[1]);
    EXPECT_EQ(fixture.document->regions->activeRegion(), storage->regionEntries()[1]);
    QImage image = fixture.controller->view()->renderToImage();
    EXPECT_TRUE(image.save(orvo::test::outputPath("regionbar-songview.png").c_str()));
}

} // namespace
} // namespace orvo::lanes
