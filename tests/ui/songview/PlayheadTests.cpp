// The playheads: following playback, jumping after seeks, the transcription
// cursor, knobs while scrubbing, resizing, and the mouse passing through.
#include "tests/ui/songview/LaneFakes.h"
#include "platform/ui/drawing/Images.h"
#include "ui/songview/OrvoPlayheadViews.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Drives the playhead overlay with fake playback, cursor and viewport objects and checks where the
// lines land and how the view scrolls. The Playheads fixture connects these objects to a container
// inside a 400 point wide scroll view. Tests change a playback or cursor object, and the
// container's response shows in the line's x, the scroll position, the knobs or the rendered
// pixels. At 100 frames per point, positions can be written as points and turned into frames by
// multiplying.
constexpr double kFramesPerPoint = 100;

struct Playheads {
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();
    std::shared_ptr<FakeCursorInfo> cursor = std::make_shared<FakeCursorInfo>();
    OrvoPlayheadContainerScrollView scrollView{ui::makeRect(0, 0, 400, 100)};
    OrvoPlayheadContainerView* container = new OrvoPlayheadContainerView();

    Playheads() {
        viewport->framesPerPoint = kFramesPerPoint;
        scrollView.setDocumentView(container);
        // Much wider than the view: the largest scroll position is 100000 - 400 = 99600, so the
        // positions in these tests are not cut off at the end of the document.
        scrollView.setDocumentSize({100000, 100});
        container->setViewportManager(viewport);
        container->setTranscriptionCursorInfo(cursor);
        container->setPlaybackInfoManager(info);
    }
    double scrollX() const { return scrollView.scrollPosition().x; }
    // The playhead line's x.
    double lineX() const {
        // The line sits in the column at the middle of the view's frame. A frame 15 wide at x 93
        // has its middle at 100.5, and rounding down gives column 100.
        const ui::Rect f = container->playheadView()->frame();
        return std::floor(f.minX() + f.width() * 0.5);
    }
    // Sets the frame through the playback object, so the container has to react to the change on
    // its own. Point 100 becomes frame 10000.
    void moveTo(double point) { info->setFrame(int64_t(point * kFramesPerPoint)); }
};

// One row of the follow table: the playback state, where the view and the line start out, and the
// scroll position expected after a single move.
struct FollowCase {
    const char* name;
    bool playing, looping, scrubbing;
    double startX;  // scroll position before
    double line;    // the line's x after the move
    double expectX; // scroll position after
};

TEST(Playheads, FollowAndJumpTable) {
    // The view's middle is 200. A playing line at 220 is 20 past it and scrolls 20; at 390 it is
    // 190 past and the step is capped at 32. A jump to 1000 puts the line in the last of the 400
    // columns, at 1000 - 399 = 601.
    const FollowCase cases[] = {
        {"stopped, inside", false, false, false, 0, 100, 0},
        {"playing, left half", true, false, false, 0, 150, 0},
        {"playing, just past the middle", true, false, false, 0, 220, 20},
        {"playing, far past the middle", true, false, false, 0, 390, 32},
        {"looping inside", true, true, false, 0, 390, 0},
        {"scrubbing inside", true, false, true, 0, 390, 0},
        {"stopped, seek right", false, false, false, 0, 1000, 1000 - 399},
        {"stopped, seek left", false, false, false, 500, 100, 100},
        {"looping, leaves the view", true, true, false, 0, 1000, 601},
        {"scrubbing, leaves the view", true, false, true, 0, 1000, 601},
    };
    for (const FollowCase& c : cases) {
        Playheads p;
        p.scrollView.scrollToPoint({c.startX, 0});
        // The three flags are set while the line still stands at 0, so that the move below is
        // judged in the state the row describes.
        p.info->setPlaying(c.playing);
        p.info->setLooping(c.looping);
        p.info->setScrubbing(c.scrubbing);
        p.moveTo(c.line);
        EXPECT_EQ(p.lineX(), c.line) << c.name;
        EXPECT_EQ(p.scrollX(), c.expectX) << c.name;
        // Rows whose line lies within the expected view are done here. The three rows that move to
        // 1000 go on to the edge check, where 1000 - 601 = 399 is the last column.
        if (c.line >= c.expectX && c.line <= c.expectX + 400 && c.line != 1000)
            continue;
        // A jump leaves the line on the nearest edge column.
        EXPECT_TRUE(p.lineX() == p.scrollX() || p.lineX() == p.scrollX() + 399) << c.name;
    }
}

TEST(Playheads, PlaybackDriftsToTheMiddleAtMost32PointsAnUpdate) {
    Playheads p;
    p.info->setPlaying(true);
    p.moveTo(300);
    // The move has already taken the first step, so the list starts at 32. The target is 300 - 200
    // = 100: the steps reach 64 and 96, the last is just 4, and further updates change nothing.
    std::vector<double> positions{p.scrollX()};
    for (int i = 0; i < 5; ++i) {
        p.container->updatePositions(true);
        positions.push_back(p.scrollX());
    }
    EXPECT_EQ(positions, (std::vector<double>{32, 64, 96, 100, 100, 100}));
    EXPECT_EQ(p.lineX() - p.scrollX(), 200); // the middle
}

TEST(Playheads, ScrubbingPressesBothKnobs) {
    Playheads p;
    EXPECT_EQ(p.container->playheadView()->thumb()->imageName(), "TimelineKnob");
    p.info->setScrubbing(true);
    EXPECT_EQ(p.container->playheadView()->thumb()->imageName(), "TimelineKnobPressed");
    EXPECT_EQ(p.container->transcriptionPlayheadView()->thumb()->imageName(), "TranscriptionKnobPressed");
    p.info->setScrubbing(false);
    EXPECT_EQ(p.container->transcriptionPlayheadView()->thumb()->imageName(), "TranscriptionKnob");
    // A knob reports its image name whether or not a picture exists under it, so the catalogue is
    // asked as well.
    EXPECT_FALSE(ui::ImageCatalog::named("TimelineKnobPressed").isNull());
    EXPECT_FALSE(ui::ImageCatalog::named("TranscriptionKnob").isNull());
}

TEST(Playheads, TheTranscriptionCursorShowsTheMagentaLineAndShortensTheBlueOne) {
    Playheads p;
    OrvoPlayheadView* blue = p.container->playheadView();
    OrvoTranscriptionPlayheadView* magenta = p.container->transcriptionPlayheadView();
    // y grows upwards in these views: the knob sits at the top, and its minY is the edge where the
    // line meets it.
    const double knobBottom = blue->thumb()->frame().minY();
    EXPECT_EQ(knobBottom, 100 - PlayheadLineView::kKnobHeight);
    EXPECT_TRUE(magenta->isHiddenView());
    // The line starts at the bottom and reaches 4 points into the knob, so no gap shows between
    // them.
    EXPECT_EQ(blue->cursorlineRect(), ui::makeRect(7, 0, 1, knobBottom + 4));

    // The frame is set while the cursor is still disabled; the magenta line must stand at 25000 /
    // 100 = 250 once it is enabled.
    p.cursor->setFrame(250 * int64_t(kFramesPerPoint));
    p.cursor->setEnabled(true);
    EXPECT_FALSE(magenta->isHiddenView());
    EXPECT_TRUE(blue->thumb()->isHiddenView());
    // With its knob hidden the blue line ends 10 points below the knob's edge instead of 4 above
    // it, so it is 14 points shorter.
    EXPECT_EQ(blue->cursorlineRect().height(), knobBottom - 10);
    EXPECT_EQ(magenta->frame().minX() + 7, 250);
    EXPECT_EQ(magenta->cursorlineRect(), ui::makeRect(7, 0, 1, knobBottom + 4));

    p.cursor->setEnabled(false);
    EXPECT_TRUE(magenta->isHiddenView());
    EXPECT_FALSE(blue->thumb()->isHiddenView());
    EXPECT_EQ(blue->cursorlineRect().height(), knobBottom + 4);
}

TEST(Playheads, LinesAreDrawnInTheirColours) {
    Playheads p;
    p.cursor->setFrame(250 * int64_t(kFramesPerPoint));
    p.cursor->setEnabled(true);
    // Playback is stopped and 100 is inside the view, so nothing scrolls and image columns equal
    // document points.
    p.moveTo(100);
    const QImage image = p.scrollView.renderToImage();
    // Row 50: above the horizontal scroll bar, below the knobs.
    EXPECT_EQ(image.pixel(100, 50), 0xFF0076FFu);
    EXPECT_EQ(image.pixel(250, 50), 0xFFDB48DAu);
    // The top byte of an ARGB pixel is its alpha, so 0 means fully transparent whatever the colour
    // bytes hold.
    EXPECT_EQ(image.pixel(101, 50) >> 24, 0u); // transparent beside the line
    EXPECT_EQ(image.pixel(250, 5), 0xFFDB48DAu); // its knob (the blue one is hidden)
    EXPECT_EQ(image.pixel(100, 5) >> 24, 0u);
}

TEST(Playheads, AResizeRepositionsWithoutTheJump) {
    Playheads p;
    p.scrollView.show(); // resizes arrive at once
    p.moveTo(1000); // stopped: the view jumps
    EXPECT_EQ(p.scrollX(), 601);
    // Puts the line at 1000 out of view again, so a jump during the resize would show up as a
    // changed scroll position.
    p.scrollView.scrollToPoint({0, 0});
    p.scrollView.setFrameSize({500, 120});
    EXPECT_EQ(p.scrollX(), 0);
    EXPECT_EQ(p.container->playheadView()->frame().height(), 120);
    EXPECT_EQ(p.lineX(), 1000);
    p.info->setPlaying(true); // a playing view still follows on a resize
    p.scrollView.setFrameSize({600, 120});
    // A single capped step from 0. A jump in the 600 wide view would have gone to 1000 - 599 =
    // 401.
    EXPECT_EQ(p.scrollX(), 32);
}

TEST(Playheads, NewRoleObjectsTakeOverAtOnce) {
    Playheads p;
    auto other = std::make_shared<ObservablePlaybackInfo>();
    other->setFrame(int64_t(50 * kFramesPerPoint));
    // The new object already stands at frame 5000, and taking it over has to move the line to 50
    // without waiting for a change.
    p.container->setPlaybackInfoManager(other);
    EXPECT_EQ(p.lineX(), 50);
    p.moveTo(80); // the old object no longer moves the line
    EXPECT_EQ(p.lineX(), 50);
    other->setFrame(int64_t(70 * kFramesPerPoint));
    EXPECT_EQ(p.lineX(), 70);
}

// The document as the bindings see it: its playback info by key.
class Document : public Observable {
public:
    std::shared_ptr<PlaybackInfoManager> info;
    void setInfo(std::shared_ptr<PlaybackInfoManager> i) {
        // The two notices surround the assignment, so observers can still read the old object in
        // the first and find the new one in the second.
        willChangeValueForKey("playbackInfoManager");
        info = std::move(i);
        didChangeValueForKey("playbackInfoManager");
    }
    // An unknown key, or a document without playback info, yields an empty value.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackInfoManager" && info) return info;
        return {};
    }
};

TEST(Playheads, BoundRoleObjectsAreFollowedAndHeldWeakly) {
    Playheads p;
    // Drops the object the fixture installed, so any later movement of the line comes through the
    // binding.
    p.container->setPlaybackInfoManager(nullptr);
    auto document = std::make_shared<Document>();
    auto first = std::make_shared<ObservablePlaybackInfo>();
    first->setFrame(int64_t(40 * kFramesPerPoint));
    document->setInfo(first);
    p.container->bind("playbackInfoManager", document, "playbackInfoManager");
    EXPECT_EQ(p.lineX(), 40);
    auto second = std::make_shared<ObservablePlaybackInfo>();
    second->setFrame(int64_t(60 * kFramesPerPoint));
    document->setInfo(second);
    EXPECT_EQ(p.lineX(), 60);
    // The local variable is the one remaining owner. A higher count would mean the container or
    // the binding still holds the replaced object.
    EXPECT_EQ(first.use_count(), 1); // nobody else keeps the old one
    document->setInfo(nullptr);
    EXPECT_EQ(second.use_count(), 1);
    second->setFrame(int64_t(90 * kFramesPerPoint)); // no longer followed
    // Losing the object leaves the line where it was: it goes neither to 90 nor back to 0.
    EXPECT_EQ(p.lineX(), 60);
    // The document was created after the fixture and so is destroyed first; the binding is ended
    // while both still exist.
    p.container->unbind("playbackInfoManager");
}

TEST(Playheads, TheMouseOverTheLinesReachesTheLaneBeneath) {
    QWidget window;
    window.resize(400, 120);
    // The window becomes the lane's parent and deletes it, so the test does not.
    auto* lane = new ui::View(ui::makeRect(0, 0, 400, 120));
    lane->setParent(&window);
    lane->setGeometry(0, 0, 400, 120);
    Playheads p;
    p.scrollView.setParent(&window);
    p.scrollView.setGeometry(0, 0, 400, 120);
    p.scrollView.setFrameSize({400, 120});
    p.moveTo(100);
    window.show();

    // Over a line, and anywhere else, the window finds the lane: presses,
    // the wheel and the pointer's shape are the lane's.
    EXPECT_EQ(window.childAt(QPoint(100, 50)), lane);
    // Near the bottom edge, where a horizontal scroll bar would lie and catch the mouse if the
    // playhead view had one.
    EXPECT_EQ(window.childAt(QPoint(200, 115)), lane);
    EXPECT_FALSE(p.scrollView.hasHorizontalScroller());
    p.scrollView.setParent(nullptr); // the fixture owns it
}

} // namespace
