/*
 * Lays out the chord views off screen and reads back frames, sublayers and label text, so the
 * expected numbers pin down the diagram's geometry. The VChordView tests set a shape, force a
 * layout and inspect the layers it built; a new shape drops the old layers and the next layout
 * builds fresh ones. The OrvoChordEntryView tests share a fixture that pairs a view with a fake
 * manager, which supplies the transposed chord and the shape. Pending display work has to run
 * before a label or frame is read.
 */
#include "ChordTestSupport.h"

#include "model/OrvoUserEntry.h"
#include "platform/foundation/Log.h"
#include "ui/chords/ChordName.h"
#include "ui/chords/ChordViews.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::shapeOf;

// ---- VChordView ----------------------------------------------------------------

TEST(ChordView, MarkerAndIntrinsicSizeByBaseFret) {
    // The grid keeps the same frame in each row and the marker alone widens the view: 71 + 11 = 82
    // for one digit, 71 + 15 = 86 for two. The marker is centred in that extra strip, at 71 + 11 /
    // 2 = 76.5 or 71 + 15 / 2 = 78.5. The number sits 1 point higher than the marker and, with two
    // digits, half a point further left.
    struct Row {
        uint8_t baseFret;
        Size intrinsic;
        std::optional<Point> markerCentre, numberCentre;
    } rows[] = {
        {0, {71, 79}, std::nullopt, std::nullopt},
        {5, {82, 79}, Point{76.5, 60.5}, Point{76.5, 61.5}},
        {10, {86, 79}, Point{78.5, 60.5}, Point{78.0, 61.5}},
        {12, {86, 79}, Point{78.5, 60.5}, Point{78.0, 61.5}},
    };
    for (const Row& r : rows) {
        VChordView view(makeRect(0, 0, 90, 80));
        view.setShape(shapeOf(r.baseFret, {{1, 0}, {2, 5}}));
        view.layout();
        EXPECT_EQ(view.intrinsicContentSize(), r.intrinsic) << int(r.baseFret);
        EXPECT_EQ(view.grid()->frame(), makeRect(10, 10, 56, 57));
        if (!r.markerCentre) {
            EXPECT_EQ(view.marker(), nullptr);
            continue;
        }
        ASSERT_NE(view.marker(), nullptr);
        EXPECT_EQ(view.marker()->position(), *r.markerCentre) << int(r.baseFret);
        EXPECT_DOUBLE_EQ(view.marker()->opacity(), 0.4);
        EXPECT_DOUBLE_EQ(view.marker()->cornerRadius(), 5.5);
        // The number is found by being the last sublayer, so a layer added after it would break
        // this lookup.
        auto number = std::dynamic_pointer_cast<TextLayer>(view.layer()->sublayers().back());
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->position(), *r.numberCentre) << int(r.baseFret);
        EXPECT_EQ(number->bounds(), view.marker()->bounds());
        EXPECT_EQ(number->string(), std::to_string(r.baseFret));
    }
}

TEST(ChordView, MarksHaveFixedSizes) {
    VChordView view(makeRect(0, 0, 90, 80));
    view.setShape(test::cMajorShape()); // open, dot, open, dot, dot, muted
    view.layout();
    const auto& subs = view.layer()->sublayers();
    // The grid comes first and the six indicators follow in the order the shape added them, hence
    // the i + 1 below.
    ASSERT_EQ(subs.size(), 7u);
    const struct {
        Size size;
        double radius;
    } expected[] = {{{8, 8}, 4}, {{8, 8}, 4}, {{8, 8}, 4}, {{8, 8}, 4}, {{8, 8}, 4}, {{7, 7}, 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(subs[i + 1]->bounds().size, expected[i].size) << i;
        EXPECT_DOUBLE_EQ(subs[i + 1]->cornerRadius(), expected[i].radius) << i;
    }
    // String 0 is the sixth column from the left: 10 to the grid's edge, 3 to the first string and
    // 5 × 10 across make x 63.
    EXPECT_EQ(subs[1]->position(), (Point{63, 74})); // open e above the grid
    EXPECT_NE(dynamic_cast<VELKMutedIndicatorLayer*>(subs[6].get()), nullptr);

    view.setShape(test::fBarreShape());
    view.layout();
    // The F shape adds three dots before its barre, which puts the barre at index 4. Its length is
    // the 50 points between the outer strings plus 6.
    EXPECT_EQ(view.layer()->sublayers()[4]->bounds().size, (Size{56, 6})); // the barre over six strings

    // A window of another backing scale redraws every layer at it.
    view.setBackingScale(2);
    for (const auto& sub : view.layer()->sublayers()) {
        EXPECT_DOUBLE_EQ(sub->contentsScale(), 2);
        EXPECT_DOUBLE_EQ(sub->rasterizationScale(), 2);
        EXPECT_TRUE(sub->needsDisplay());
    }
}

// A diagram takes the hand its nearest ancestor names (as the chord lane
// names its song's hand on the picker it opens): two pickers of two songs
// draw their own hands, and a view nobody names stays right-handed.
TEST(ChordView, TheNearestAncestorNamesTheHand) {
    QWidget leftSong, rightSong, unnamed;
    leftSong.setProperty(kLeftHandedChordsProperty, true);
    rightSong.setProperty(kLeftHandedChordsProperty, false);
    auto* picker = new QWidget(&leftSong); // names nothing itself
    struct Case {
        QWidget* parent;
        bool leftHanded;
        double openE; // x of string 0's open ring
    };
    // x 13 and x 63 are the first and sixth string columns. The picker case has to look two levels
    // up, since the property is set on leftSong and not on its child.
    for (const Case& c : {Case{picker, true, 13}, Case{&rightSong, false, 63}, Case{&unnamed, false, 63}}) {
        // The parent owns the view and deletes it when the test ends. It is set before the layout
        // that places the marks, so the hand can be found by then.
        auto* view = new VChordView(makeRect(0, 0, 90, 80));
        view->setParent(c.parent);
        view->setShape(test::cMajorShape());
        view->layout();
        EXPECT_EQ(view->grid()->drawsLeftHanded(), c.leftHanded);
        EXPECT_DOUBLE_EQ(view->layer()->sublayers()[1]->position().x, c.openE);
    }
}

TEST(ChordView, ShapeChangesRebuildOnceAtTheNextLayout) {
    VChordView view(makeRect(0, 0, 90, 80));
    int announced = 0;
    auto token = view.observe(VChordView::kShapeKey, ObservingOptions::New,
                              [&](const ObservedChange&) { ++announced; });
    view.setShape(test::cMajorShape());
    view.layout();
    const auto first = view.grid();

    // No layout runs between these two calls, so the first shape is announced but must leave no
    // layers behind. Together with the earlier setShape that makes three announcements;
    // registering the observer adds none.
    view.setShape(test::fBarreShape());
    view.setShape(test::dAtFifthShape());
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(view.grid(), nullptr);
    EXPECT_TRUE(view.needsLayout());
    view.layoutIfNeeded();
    ASSERT_NE(view.grid(), nullptr);
    EXPECT_NE(view.grid(), first);
    EXPECT_EQ(view.grid()->shape(), view.shape());
    // Only the last shape's layers: grid, five marks, marker, number.
    EXPECT_EQ(view.layer()->sublayers().size(), 8u);
    // Without a new shape the grid survives further passes, even when layout is called outright.
    const auto built = view.grid();
    view.layoutIfNeeded();
    view.layout();
    EXPECT_EQ(view.grid(), built);
}

TEST(ChordView, NullShapeShowsTheLoggedEmptyGrid) {
    LogCapture log;
    VChordView view(makeRect(0, 0, 71, 79));
    view.setShape(nullptr);
    const QImage image = view.renderToImage();
    EXPECT_TRUE(log.contains("invalid chord shape encountered"));
    ASSERT_NE(view.grid(), nullptr);
    EXPECT_EQ(view.grid()->stringCount(), 6);
    EXPECT_EQ(view.layer()->sublayers().size(), 1u);
    EXPECT_EQ(view.intrinsicContentSize(), (Size{71, 79}));
    EXPECT_FALSE(image.isNull());
}

// ---- OrvoChordEntryView ----------------------------------------------------------

class ChordEntryViewTest : public ::testing::Test {
protected:
    // Entries made with the default id share one key in the fake manager's table, so a shape
    // stored for one is also found for the next.
    OrvoChordEntryPtr entryFor(const char* chordText, uint64_t eventId = 7) {
        auto entry = std::make_shared<OrvoChordEntry>(eventId);
        entry->setChord(VChord::chordWithString(chordText));
        return entry;
    }
    // Runs pending display work first, so the label reflects the latest setter. A missing
    // attributed string reads as an empty name, so callers can't tell the two apart.
    std::string nameShown() {
        view.displayIfNeeded();
        const auto& text = view.chordTextField()->attributedString();
        return text ? text->string() : std::string();
    }

    LogCapture log; // boxes of entries without a shape log the empty grid
    std::shared_ptr<test::FakeChordManager> manager = std::make_shared<test::FakeChordManager>();
    OrvoChordEntryView view{makeRect(0, 0, 120, 120)};
};

TEST_F(ChordEntryViewTest, BoxIsAddedOnceThenHiddenAndShown) {
    auto entry = entryFor("C");
    manager->shapesByEntry[entry->eventId()] = test::cMajorShape();
    view.setChordManager(manager);
    view.setChordEntry(entry);
    // The name's text field does not count as a subview, so the list stays empty until the box is
    // first asked for.
    EXPECT_TRUE(view.subviews().empty());

    view.setShowChordBox(true);
    ASSERT_EQ(view.subviews().size(), 1u);
    VChordView* box = view.chordBoxView();
    EXPECT_EQ(view.subviews()[0], box);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(box->shape(), manager->shapesByEntry[entry->eventId()]);

    // Hiding leaves the box in place, which is why the next show has to give the same pointer and
    // still one subview.
    view.setShowChordBox(false);
    EXPECT_TRUE(box->isHidden());
    view.setShowChordBox(true);
    EXPECT_EQ(view.subviews().size(), 1u);
    EXPECT_EQ(view.chordBoxView(), box);
    EXPECT_FALSE(box->isHidden());
}

TEST_F(ChordEntryViewTest, SelectionColours) {
    // The last pass checks that deselecting restores the plain colours, not just that a fresh view
    // starts with them.
    for (bool selected : {false, true, false}) {
        view.setSelected(selected);
        view.displayIfNeeded();
        const Layer& frame = *view.layer();
        EXPECT_DOUBLE_EQ(frame.cornerRadius(), 4);
        EXPECT_DOUBLE_EQ(frame.borderWidth(), 1);
        const Color border = selected ? Color::rgb(55 / 255.0, 109 / 255.0, 140 / 255.0, 0.2) : Color::black(0.1);
        const Color fill = selected ? Color::rgb(0, 123 / 255.0, 193 / 255.0, 0.05) : Color::black(0.031);
        EXPECT_EQ(frame.borderColor(), border) << selected;
        EXPECT_EQ(frame.backgroundColor(), fill) << selected;
    }
}

TEST_F(ChordEntryViewTest, NameIsRespelledThroughTheManagerAfterAPitchChange) {
    view.setChordManager(manager);
    view.setChordEntry(entryFor("C/E"));
    EXPECT_EQ(nameShown(), "C/E");

    // The fake transposes by displayOffset and does not see the view's adjustment; the setter
    // matters as the trigger that makes the view ask again. C/E moved up 2 is D/F♯.
    manager->displayOffset = 2;
    const int shapesAsked = manager->shapeCalls;
    view.setPitchAdjustment(2);
    EXPECT_EQ(nameShown(), "D/F♯");
    EXPECT_EQ(*view.chordTextField()->attributedString(),
              chordname::attributedStringDescription(*VChord::chordWithString("D/F#")));
    EXPECT_EQ(manager->shapeCalls, shapesAsked); // no box: no shape asked for

    // The offset applies to the entry's own chord, not to the name on show: C/E down 1 is B/D♯,
    // whereas D/F♯ down 1 would be C♯/F.
    manager->displayOffset = -1;
    view.setTuning(VStringedInstrumentTuning::stringedInstrumentTuning());
    EXPECT_EQ(nameShown(), "B/D♯");
}

TEST_F(ChordEntryViewTest, WithoutManagerOrEntryNoNameAndNoDiagram) {
    // The box is wanted but stays hidden until there is both a manager and an entry. A shape is
    // not required: G has none in the table, yet the box appears once the manager is set.
    view.setShowChordBox(true);
    view.setChordEntry(entryFor("G"));
    EXPECT_EQ(nameShown(), "");
    EXPECT_TRUE(view.chordBoxView()->isHidden());
    view.renderToImage();

    view.setChordManager(manager);
    EXPECT_EQ(nameShown(), "G");
    EXPECT_FALSE(view.chordBoxView()->isHidden());

    view.setChordEntry(nullptr);
    EXPECT_EQ(nameShown(), "");
    EXPECT_TRUE(view.chordBoxView()->isHidden());

    // A manager gone away is no manager.
    view.setChordEntry(entryFor("A"));
    // The view is not told of this. The name going empty at the next lookup, prompted by the pitch
    // change, shows that the view does not keep the manager alive.
    manager.reset();
    view.setPitchAdjustment(1);
    EXPECT_EQ(nameShown(), "");
    view.renderToImage();
}

TEST_F(ChordEntryViewTest, NameOnlyLayout) {
    view.setChordManager(manager);
    view.setChordEntry(entryFor("F#m7"));
    view.displayIfNeeded();
    // Measuring the text keeps the test independent of font metrics. Margins of 8 at each side and
    // 4 above and below give the + 16 and + 8.
    const Size text = view.chordTextField()->attributedString()->size();
    EXPECT_EQ(view.chordTextField()->frame(), makeRect(8, 4, text.width, text.height));
    EXPECT_EQ(view.intrinsicContentSize(), (Size{text.width + 16, text.height + 8}));
}

TEST_F(ChordEntryViewTest, NameStaysCentredOverTheGridWhenTheMarkerChanges) {
    auto entry = entryFor("D");
    manager->shapesByEntry[entry->eventId()] = test::cMajorShape();
    view.setChordManager(manager);
    view.setChordEntry(entry);
    view.setShowChordBox(true);
    auto labelCentre = [&] {
        view.displayIfNeeded();
        const Rect f = view.chordTextField()->frame();
        return f.minX() + f.width() / 2;
    };
    // The box's centre less half the marker: the same place whatever the
    // marker, as the box grows to the right only.
    EXPECT_DOUBLE_EQ(labelCentre(), 1 + 71 / 2.0);
    view.setShape(test::dAtFifthShape()); // an 11-point marker
    // 1 + 41 - 5.5 = 36.5, equal to the 1 + 35.5 found without a marker; the 15-point marker gives
    // 1 + 43 - 7.5 = 36.5 too.
    EXPECT_DOUBLE_EQ(labelCentre(), 1 + 82 / 2.0 - 5.5);
    view.setShape(shapeOf(12, {{1, 0}, {2, 5}})); // a 15-point marker
    EXPECT_DOUBLE_EQ(labelCentre(), 1 + 86 / 2.0 - 7.5);
    view.setShape(test::cMajorShape());
    EXPECT_DOUBLE_EQ(labelCentre(), 1 + 71 / 2.0);
    view.setShape(shapeOf(12, {{1, 0}, {2, 5}}));
    view.displayIfNeeded();
    // Box below the name; the view's size holds both.
    EXPECT_EQ(view.chordBoxView()->frame(), makeRect(1, 0, 86, 79));
    // The box takes y 0 to 79, so in y-up coordinates the name starts directly on top of it.
    EXPECT_DOUBLE_EQ(view.chordTextField()->frame().minY(), 79);
    // The box's 86 points plus 1 on either side.
    EXPECT_EQ(view.intrinsicContentSize().width, 88);
}

} // namespace
} // namespace orvo::ui
