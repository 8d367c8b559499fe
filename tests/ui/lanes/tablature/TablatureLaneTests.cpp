// The tablature lane: frets per string, thinning of colliding numbers, the
// playback pitch, the staff geometry per string count, the header, drawing
// without a storage and pinches.
#include "../entries/TestViewport.h"
#include "PlaybackRoleStubs.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <QImage>

#include <gtest/gtest.h>

#include <random>

namespace orvo::test {
namespace {

// Lets a test choose the playback pitch through a plain field; the rest of the role comes from the
// quiet stub.
class ShiftedInfo final : public QuietPlaybackInfo {
public:
    double shift = 0;
    double playbackPitchInSemitones() const override { return shift; }
};

// A tuning of `n` strings, highest first, a fourth apart from E4 down.
VStringedInstrumentDescriptionPtr instrumentWithStrings(int n) {
    std::vector<VPitchPtr> pitches;
    // Five semitones per string: four strings give the MIDI notes 64, 59, 54, 49, and a seventh
    // string would be 34. Index 0 is the highest string, the same order in which the lane numbers
    // its strings.
    for (int i = 0; i < n; ++i) pitches.push_back(VPitch::pitchWithMIDINote(uint8_t(64 - 5 * i)));
    return VStringedInstrumentDescription::descriptionWithTuning(
        VStringedInstrumentTuning::tuningWithPitches(pitches, 22, 0, "Test", "", std::nullopt), "Test");
}

// A lane inside a 600 by 94 scroll view, bound to a viewport, a playback role and a storage.
// Scroll view and lane are raw pointers; the lane is handed over as document view and the
// destructor deletes only the scroll view. That happens in the destructor's body, when the shared
// viewport, storage and info are still alive.
struct TabRig {
    std::shared_ptr<TestViewport> viewport = std::make_shared<TestViewport>();
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<ShiftedInfo> info = std::make_shared<ShiftedInfo>();
    ui::ScrollView* scroll = new ui::ScrollView(ui::makeRect(0, 0, 600, 94));
    lanes::OrvoTabNotationView* lane = new lanes::OrvoTabNotationView();

    TabRig() {
        scroll->setDocumentView(lane);
        // The document is as wide as the viewport's whole length in points, so scrolling has
        // somewhere to go.
        scroll->setDocumentSize({viewport->pointFromSample(viewport->total), 94});
        lane->setViewportManager(viewport);
        lane->setPlaybackInfoManager(info);
        lane->setNoteEntryStorage(storage);
    }
    ~TabRig() { delete scroll; }

    // A note at document x (frames of 100 per point).
    void addNote(double x, int midi) {
        auto e = storage->newNoteEntry();
        // Turns points into frames: at 100 frames per point, x 103 is stored as location 10300.
        e->setLocation(int64_t(x * viewport->framesPerPoint));
        e->setLength(1000);
        e->setPitch(VPitch::pitchWithMIDINote(uint8_t(midi)));
        storage->addNoteEntry(e);
    }
    const std::vector<lanes::OrvoTabNotationEntry>& string(int s) {
        // The layout has to run before the entries are read, because notationEntriesByString()
        // holds no value after a pitch change until the next layout. The method returns a
        // reference and no copy, so take what you need before the lane is laid out again.
        lane->layoutTabEntries();
        return lane->notationEntriesByString()->at(size_t(s));
    }
    std::vector<std::string> texts(int s) {
        std::vector<std::string> out;
        for (const auto& e : string(s)) out.push_back(e.renderString());
        return out;
    }
};

const std::string kEllipsis = "\u2026";

// Of a group of colliding numbers the leftmost one stays at its own x and gets an ellipsis for
// those it hides. In the second case 100 stands clear and keeps a plain 0, while 140 swallows 143.
// The last case stores the same notes in another order and must look the same, so the thinning has
// to go by x and not by storage order.
TEST(TablatureLane, CollidingNumbersAreThinnedToTheFirstWithAnEllipsis) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        std::vector<std::string> shown;
        std::vector<double> shownAt;
    } cases[] = {
        {"two notes 3 points apart", {100, 103}, {"0" + kEllipsis}, {100}},
        {"only the second and third collide", {100, 140, 143}, {"0", "0" + kEllipsis}, {100, 140}},
        {"far apart", {100, 200, 300}, {"0", "0", "0"}, {100, 200, 300}},
        {"out of order in the storage", {143, 100, 140}, {"0", "0" + kEllipsis}, {100, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TabRig rig;
        for (double x : c.xs) rig.addNote(x, 64); // E4: fret 0 on the top string
        EXPECT_EQ(rig.texts(0), c.shown);
        std::vector<double> at;
        for (const auto& e : rig.string(0)) at.push_back(e.point().x);
        EXPECT_EQ(at, c.shownAt);
        // Each note belongs to one string only and must not turn up a second time on a lower one.
        for (int s = 1; s < 6; ++s) EXPECT_TRUE(rig.string(s).empty());
    }
}

// Compares the lane's thinning with a plain scan over every pair, written out below, on a crowded
// lane. The fixed seed makes a failure repeatable, and 1500 notes rounded to whole points within
// 3000 bring many collisions and equal positions.
TEST(TablatureLane, TheShortenedScanKeepsTheFullScansResult) {
    TabRig rig;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0, 3000);
    std::uniform_int_distribution<int> midi(40, 76);
    for (int i = 0; i < 1500; ++i) rig.addNote(std::round(x(random)), midi(random));
    rig.lane->layoutTabEntries();
    // The division of notes among strings is taken from the lane itself, so this test judges the
    // thinning alone and not the choice of string.
    const auto groups = rig.lane->noteEntriesGroupedByStringInRect(rig.lane->laneBounds());
    for (size_t s = 0; s < groups.size(); ++s) {
        // The full scan, written out: every pair looked at.
        std::vector<lanes::OrvoTabNotationEntry> all;
        for (const auto& note : groups[s]) {
            // Rebuilds each entry as the lane would place it. With six strings the lines are 11
            // points apart and string 0 is on top: with the first line at 17, its numbers sit at
            // 17 + 1 + 55 = 73 and those of string 5 at 18.
            const int fret = note->pitch()->fretForString(uint8_t(s), *rig.storage->instrumentDescription()->tuning());
            all.emplace_back(std::to_string(fret), ui::Point{rig.viewport->pointFromSample(note->location()),
                                                            rig.lane->tabLineStartY() + 1 + 11.0 * (5 - int(s))});
        }
        // The sort is stable so that notes at the same x keep their group order; that order
        // decides which of them stays visible.
        std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.point().x < b.point().x; });
        // Adds one point on every side of the left number, so numbers that nearly touch count as
        // colliding too.
        auto grown = [](ui::Rect r) { return ui::makeRect(r.minX() - 1, r.minY() - 1, r.width() + 2, r.height() + 2); };
        std::vector<bool> gone(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            // A number already hidden hides nothing itself. If a covers b, and b but not a reaches
            // c, then c stays visible.
            if (gone[i]) continue;
            for (size_t j = i + 1; j < all.size(); ++j)
                if (ui::rectsIntersect(grown(all[i].frame()), all[j].frame())) {
                    all[i].setHasOverlapModifier(true);
                    break;
                }
            // A second pass is needed because frame() is asked again once the modifier is set:
            // should the ellipsis widen the number, the notes under the wider frame go as well.
            for (size_t j = i + 1; j < all.size(); ++j)
                if (ui::rectsIntersect(grown(all[i].frame()), all[j].frame())) gone[j] = true;
        }
        std::vector<std::pair<double, std::string>> expected, actual;
        for (size_t i = 0; i < all.size(); ++i)
            if (!gone[i]) expected.push_back({all[i].point().x, all[i].renderString()});
        for (const auto& e : rig.lane->notationEntriesByString()->at(s)) actual.push_back({e.point().x, e.renderString()});
        EXPECT_EQ(actual, expected) << "string " << s;
    }
}

// Sums over all strings to show that the low note is dropped completely and not placed on the
// nearest string. Index 4 is the fifth string.
TEST(TablatureLane, AnUnplayablePitchAppearsNowhere) {
    TabRig rig;
    rig.addNote(100, 20); // far below the low E
    rig.addNote(200, 45); // A2: fret 0 on the fifth string
    rig.lane->layoutTabEntries();
    size_t total = 0;
    for (const auto& s : *rig.lane->notationEntriesByString()) total += s.size();
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(rig.texts(4), std::vector<std::string>{"0"});
}

// The shift is rounded to whole semitones before it is added to fret 2: 0.4 adds nothing, 0.6 adds
// one, -0.6 takes one away, and 2.5 counts as two and gives fret 4. One rig serves all cases, so
// every case after the first also replaces an existing layout.
TEST(TablatureLane, ThePlaybackPitchMovesFretsByWholeSemitones) {
    struct Case {
        double shift;
        std::string fret;
    } cases[] = {{0, "2"}, {0.4, "2"}, {0.6, "3"}, {-0.6, "1"}, {2.5, "4"}};
    TabRig rig;
    rig.addNote(100, 66); // F#4: fret 2 on the top string
    for (const Case& c : cases) {
        rig.info->shift = c.shift;
        // The playback role and the lane's own adjustment get the same value. The setter must
        // throw away the old layout, which the next check sees as a missing value.
        rig.lane->setPitchAdjustment(c.shift);
        EXPECT_EQ(rig.lane->notationEntriesByString(), std::nullopt) << "laid out again after a pitch change";
        EXPECT_EQ(rig.texts(0), std::vector<std::string>{c.fret}) << c.shift;
    }
}

// Ties spacing, margins and header together for four to seven strings. With six strings the lines
// start at 94 - 5 × 11 - 22 = 17; with four, at 94 - 3 × 13 - 27 = 28. The header covers the lines
// plus one point: 5 × 11 + 1 = 56.
TEST(TablatureLane, StaffGeometryAndHeaderFollowTheStringCount) {
    struct Case {
        int strings;
        double spacing, topMargin, headerHeight, letterSpacing;
    } cases[] = {{4, 13, 27, 40, 12}, {5, 13, 14, 53, 37.0 / 3}, {6, 11, 22, 56, 40.0 / 3}, {7, 11, 22, 67, 17}};
    TabRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strings);
        rig.storage->setInstrumentDescription(instrumentWithStrings(c.strings));
        EXPECT_EQ(rig.lane->stringCount(), c.strings);
        EXPECT_DOUBLE_EQ(rig.lane->tabLineSpacing(), c.spacing);
        EXPECT_DOUBLE_EQ(rig.lane->topMargin(), c.topMargin);
        EXPECT_DOUBLE_EQ(rig.lane->tabLineStartY(), 94 - (c.strings - 1) * c.spacing - c.topMargin);
        // Asked for anew in every round, after the instrument has changed, so that the checks
        // never use a header from the string count before.
        lanes::OrvoTabHeaderView* header = rig.lane->tabHeaderView();
        ASSERT_NE(header, nullptr);
        EXPECT_DOUBLE_EQ(header->frame().height(), c.headerHeight);
        // Its top one point above the top line, measured from the scroll
        // view's top.
        EXPECT_DOUBLE_EQ(94 - header->frame().maxY(), c.topMargin - 1);
        EXPECT_EQ(header->textSize(), c.strings == 4 ? 1 : 0);
        EXPECT_DOUBLE_EQ(header->alphaValue(), 1); // until the pointer first leaves the lane
        EXPECT_NEAR(header->headerTextView()->letterSpacing(), c.letterSpacing, 1e-9);
    }
}

// Draws straight into a transparent image, with no window involved, so every pixel with some alpha
// is something the lane drew.
TEST(TablatureLane, DrawsLinesAndNumbersOnlyWithAStorage) {
    TabRig rig;
    rig.addNote(100, 64);
    auto render = [&] {
        QImage image(600, 94, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        ui::GraphicsContext ctx(image);
        rig.lane->drawRectInContext(rig.lane->bounds(), ctx);
        return image;
    };
    auto inkIn = [](const QImage& image, QRect r) {
        int ink = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) ink += image.pixelColor(x, y).alpha() > 0;
        return ink;
    };
    QImage drawn = render();
    // The top line (y-up 72 → row 94 − 73 = 21) and a number around x 100.
    EXPECT_GT(inkIn(drawn, QRect(300, 21, 10, 1)), 0);
    // The box also crosses the top line, which accounts for about 10 pixels in its single row;
    // more than 20 can only be reached with the number. The next line, 11 rows lower, is outside
    // the box.
    EXPECT_GT(inkIn(drawn, QRect(96, 10, 10, 20)), 20);

    rig.lane->setNoteEntryStorage(nullptr);
    EXPECT_EQ(inkIn(render(), QRect(0, 0, 600, 94)), 0);
}

// The scroll offset must not distort the result. The pinch is made at document x 1200 and
// converted to window coordinates, and the lane has to find its way back: 1200 × 100 = frame
// 120000. The magnification is sent as a factor, 1 + 0.25 = 1.25.
TEST(TablatureLane, APinchPostsTheMagnifyNotice) {
    TabRig rig;
    std::optional<Notification> posted;
    NotificationToken token = NotificationCenter::defaultCenter().addObserver(
        songview::OrvoSpectrogramChildViewDidMagnifyNotification, nullptr,
        [&](const Notification& n) { posted = n; });
    rig.scroll->scrollToPoint({1000, 0});
    ui::MagnifyEvent pinch{0.25, rig.lane->convertPointToView({1200, 10}, nullptr), 0};
    EXPECT_TRUE(rig.lane->magnify(pinch));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->object, identityOf(static_cast<const ui::View*>(rig.lane)));
    // A missing value is compared as -1, so the test fails with a message and does not read an
    // empty optional.
    EXPECT_EQ(userInfoValue<int64_t>(posted->userInfo, "cursorFrame") ? *userInfoValue<int64_t>(posted->userInfo, "cursorFrame") : -1,
              120000);
    EXPECT_DOUBLE_EQ(*userInfoValue<double>(posted->userInfo, "magnification"), 1.25);
}

// Goes through the factory as the song view would: register, then make by kind. No parent is
// passed, so the unique_ptr owns the lane. The binding names are compared as a set, which leaves
// their order open.
TEST(TablatureLaneFactory, TheSongViewMakesTheTablatureLaneWithItsBindings) {
    songview::SongViewLaneFactory factory;
    lanes::registerTablatureLane(factory);
    std::unique_ptr<songview::SongViewLane> lane(factory.makeLane(songview::LaneKind::tabLane, nullptr));
    ASSERT_NE(dynamic_cast<lanes::OrvoTabNotationView*>(lane.get()), nullptr);
    EXPECT_EQ(lane->exposedBindings(),
              (std::set<std::string>{"viewportManager", "noteEntryStorage", "playbackInfoManager", "pitchAdjustment"}));
}

} // namespace
} // namespace orvo::test
