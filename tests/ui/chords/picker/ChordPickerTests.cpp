/*
 * Drives the chord picker with synthetic mouse and key events in a Qt window, and checks both what
 * it shows and what it asks of its chord manager. The fixture fills a fake manager with chords,
 * shapes and entries; a test may alter them before open(), which builds the controller and puts
 * the keyboard in the search field. From there a chord picked in the strip or by name brings up
 * its shapes, and Done turns the choice into writes that the fake counts. Separate tests hold the
 * picker's held-back commands to the command table and check how score images are named.
 */
#include "ui/chords/picker/OrvoChordSelectionController.h"

#include "PickerTestSupport.h"

#include "commands/CommandTable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/Popover.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "TestOutput.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace orvo::ui {
namespace {

using test::namesOf;
using test::result;
using test::shapeOf;
using test::withBadness;

// Counts the requests instead of closing anything, so the picker stays up after Done or Cancel and
// one test can go through several ways out.
struct Dismisser : OrvoChordSelectionDelegate {
    int dismissals = 0;
    void dismissChordSelector() override { ++dismissals; }
};

// A window with a lane-sized view; the picker shown in a popover above a
// chord at (300, 60), so it does not sit at the window's origin.
struct PickerFixture : ::testing::Test {
    Window window{{700, 560}};
    View* content = new View(makeRect(0, 0, 700, 560));
    std::shared_ptr<test::PickerChordManager> manager = std::make_shared<test::PickerChordManager>();
    Dismisser dismisser;
    Popover popover;
    std::unique_ptr<OrvoChordSelectionController> picker;
    OrvoChordEntryPtr entry;
    // An open shape stands first in each list that SetUp() fills, and the fake manager takes the
    // first of a list as the chord's default: gOpen for G, cOpen for C. A barre that is played or
    // stored therefore shows that the user's choice was followed.
    VELKChordShapePtr gOpen = withBadness(shapeOf(0, {{3, 0}, {0, 1}, {0, 2}, {0, 3}, {2, 4}, {3, 5}}), 1);
    VELKChordShapePtr gBarre = withBadness(shapeOf(3, {{2, 3}, {2, 4}, {1, 2}}, {{0, 0, 5}}), 4);
    VELKChordShapePtr cOpen = withBadness(test::cMajorShape(), 1);
    VELKChordShapePtr cBarre = withBadness(shapeOf(3, {{2, 1}, {2, 2}, {2, 3}, {-1, 5}}, {{0, 0, 4}}), 5);
    VELKChordShapePtr dOpen = withBadness(shapeOf(0, {{2, 0}, {3, 1}, {2, 2}, {0, 3}, {-1, 4}, {-1, 5}}), 1);
    VELKChordShapePtr amOpen = withBadness(shapeOf(0, {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {0, 4}, {-1, 5}}), 1);

    void SetUp() override {
        window.setContentView(content);
        Application::setKeyWindowOverride(&window);
        manager->shapesByChord["g"] = {gOpen, gBarre, gOpen}; // a duplicate falls out
        manager->shapesByChord["c"] = {cOpen, cBarre};
        manager->shapesByChord["d"] = {dOpen};
        manager->shapesByChord["am"] = {amOpen};
        // Names read back in lower case, "G" as "g" and "Am" as "am", which are the keys used
        // above. G occurs three times and A minor once; the change-all tests count on these
        // numbers.
        entry = manager->addEntry("G", 44100);
        manager->addEntry("G", 88200);
        manager->addEntry("Am", 100000);
        manager->addEntry("G", 132300);
        // G is not among the candidates, so the strip has to add the entry's own chord in front of
        // these three.
        manager->candidates = std::vector{result("C", 0.9f), result("Am", 0.6f), result("F", 0.3f)};
    }
    void TearDown() override {
        // The popover shows the picker's view, so it closes here, while the picker still exists.
        popover.performClose();
        // The override points at a member of the fixture. Left set, it would dangle once the
        // window is destroyed.
        Application::setKeyWindowOverride(nullptr);
    }
    // Takes the entry and the manager's data as they stand at the call, so a test that wants
    // another entry, other shapes or other candidates sets them first.
    void open() {
        picker = std::make_unique<OrvoChordSelectionController>(entry);
        picker->setChordManager(manager);
        picker->setDelegate(&dismisser);
        picker->setChordResultsLocation(uint64_t(entry->location()));
        popover.setContentView(picker->view());
        popover.setContentSize(OrvoChordSelectionController::kViewSize);
        popover.showRelativeToRect(makeRect(300, 60, 40, 20), content, Popover::Edge::Above);
        window.show();
        window.activateWindow();
        // Qt gives a widget the keyboard focus only in an active window, so this wait comes before
        // the search field is made first responder.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(window.makeFirstResponder(picker->searchField()));
    }
    QLineEdit* field() { return picker->searchField()->lineEdit(); }
    // Aims at the middle of a 60-wide cell: cell 1 is hit at x = 2 + 60 + 30 = 92.
    void clickCell(std::size_t cell) {
        QTest::mouseClick(picker->chordRadioControl(), Qt::LeftButton, {}, QPoint(int(2 + 60 * cell + 30), 20));
    }
    void clickRow(std::size_t row) {
        QTest::mouseClick(picker->chordTable(), Qt::LeftButton, {},
                          QPoint(20, int(OrvoChordSelectionTableView::kRowHeight * double(row) + 12)));
    }
    // The fake swaps a changed entry for its copy in the same place, so positions hold across
    // edits and index 0 still stands for the fixture's entry after Done.
    std::vector<std::string> storedChords() {
        std::vector<std::string> names;
        for (const auto& e : manager->entries) names.push_back(e->chord()->stringValue());
        return names;
    }
    // Reads the label as the user sees it, with the display offset applied, whereas the strip's
    // chords() carry stored names.
    std::string stripName(std::size_t cell) {
        return picker->chordRadioControl()->selectedChordLabels().at(cell)->attributedString()->string();
    }
    void saveWindow(const char* name) { window.grab().save(orvo::test::outputPath(name).c_str()); }
};

// The manager hands over three shapes with gOpen twice, and two must be left in the order first
// seen. The default shape is selected on opening, but without a sound.
TEST_F(PickerFixture, OpeningShowsTheEntrysChordFirstAndPlaysNothing) {
    open();
    auto* strip = picker->chordRadioControl();
    EXPECT_EQ(namesOf(strip->chords()), (std::vector<std::string>{"g", "c", "am", "f"}));
    EXPECT_EQ(strip->selectedIndex(), 0u);
    EXPECT_EQ(strip->scoreLayers()[0]->sublayers().size(), 0u); // the entry's chord was not detected
    EXPECT_EQ(picker->shapeCollection()->shapes(), (std::vector<VELKChordShapePtr>{gOpen, gBarre}));
    EXPECT_EQ(picker->shapeCollection()->selectedShape(), gOpen);
    EXPECT_EQ(picker->statusVisibility(), OrvoChordSelectionController::kStatusStrip);
    EXPECT_TRUE(manager->played.empty());
    saveWindow("chordpicker-open.png");
}

// The alpha has three steps: 1.0 for the selected shape in a focused collection, 0.6 when just one
// of the two holds, and 0.3 when neither does.
TEST_F(PickerFixture, DiagramsDimUnlessSelectedInTheFocusedCollection) {
    open();
    auto items = picker->shapeCollection()->items();
    ASSERT_EQ(items.size(), 2u);
    // The search field has the keyboard.
    EXPECT_EQ(items[0]->chordView()->alphaValue(), 0.6);
    EXPECT_EQ(items[1]->chordView()->alphaValue(), 0.3);
    EXPECT_EQ(items[1]->button(), nullptr); // made on first selection only
    // A press without a release is enough: it moves the focus to the collection, and both diagrams
    // go up one step.
    QTest::mousePress(items[0], Qt::LeftButton, {}, QPoint(50, 40));
    ASSERT_TRUE(picker->shapeCollection()->hasFocus());
    EXPECT_EQ(items[0]->chordView()->alphaValue(), 1.0);
    EXPECT_EQ(items[1]->chordView()->alphaValue(), 0.6);
    EXPECT_EQ(manager->played, (std::vector<VELKChordShapePtr>{gOpen})); // pressed while selected
}

// This shape is missing from G's list, so it goes in front of gOpen and gBarre.
// ManyShapesScrollToTheSelectedOne covers a user shape that is already listed.
TEST_F(PickerFixture, TheEntrysUserShapeIsSelectedOrPutInFront) {
    auto gHigh = withBadness(shapeOf(10, {{0, 0}, {0, 1}, {1, 2}, {2, 3}, {2, 4}, {0, 5}}), 9);
    // Put straight into the map, so the fake does not count it as a write.
    manager->shapesByEntry[entry->eventId()] = gHigh;
    open();
    EXPECT_EQ(picker->shapeCollection()->shapes().front(), gHigh);
    EXPECT_EQ(picker->shapeCollection()->selectedShape(), gHigh);
    EXPECT_TRUE(manager->played.empty());
}

TEST_F(PickerFixture, ManyShapesScrollToTheSelectedOne) {
    std::vector<VELKChordShapePtr> shapes;
    for (uint8_t fret = 2; fret < 12; ++fret)
        shapes.push_back(withBadness(shapeOf(fret, {{1, 2}, {2, 3}, {2, 4}}, {{0, 0, 5}}), fret));
    // Ten shapes, at frets 2 to 11. The entry's shape is the last of them, so nothing is added in
    // front and the count stays ten.
    manager->shapesByChord["g"] = shapes;
    manager->shapesByEntry[entry->eventId()] = shapes.back();
    open();
    auto* collection = picker->shapeCollection();
    ASSERT_EQ(collection->shapes().size(), 10u);
    EXPECT_EQ(collection->selectedShape(), shapes.back());
    auto* item = collection->items().back();
    const Rect visible = picker->shapeCollectionScroller()->documentVisibleRect();
    // Brings the item into the document view's coordinates, the ones the visible rectangle is
    // compared in.
    const Rect shown = item->convertRectToView(item->bounds(), picker->shapeCollectionScroller()->documentView());
    EXPECT_GE(shown.minY(), visible.minY());
    EXPECT_LE(shown.maxY(), visible.maxY());
    EXPECT_GT(visible.minY(), 0); // it had to scroll
    EXPECT_TRUE(manager->played.empty());
    saveWindow("chordpicker-shapes.png");
}

TEST_F(PickerFixture, WithoutADetectorTheStripWaitsForIt) {
    // An unset optional stands for a detector that has no answer yet; an empty list would mean
    // that it found nothing.
    manager->candidates.reset();
    open();
    EXPECT_EQ(namesOf(picker->chordRadioControl()->chords()), (std::vector<std::string>{"g"}));
    // The user picks D by name before the detector is ready.
    QTest::keyClicks(field(), "d");
    // Return takes the chord as typed, plain D, and not the top row of the list, where the search
    // puts the "5" type ahead of the major.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(picker->chord()->stringValue(), "d");
    manager->candidates = std::vector{result("C", 0.9f), result("Am", 0.6f)};
    // The strip is checked right after this call with no turn of the event loop between, so the
    // picker has to react within post().
    NotificationCenter::defaultCenter().post(OrvoChordManager::kDetectorReadyNotification, manager);
    auto* strip = picker->chordRadioControl();
    // D stays, as the extra first chord, and selected; G is no longer shown.
    EXPECT_EQ(namesOf(strip->chords()), (std::vector<std::string>{"d", "c", "am"}));
    EXPECT_EQ(strip->selectedIndex(), 0u);
    // The picked D counts too: one extra chord and two detected ones.
    EXPECT_EQ(picker->detectedCandidates().size(), 3u);
    // Once only.
    NotificationCenter::defaultCenter().post(OrvoChordManager::kDetectorReadyNotification, manager);
    EXPECT_EQ(strip->chords().size(), 3u);
}

TEST_F(PickerFixture, AStripCandidatePlaysItsDefaultShapeAndDoneReplacesTheEntryOnce) {
    open();
    // Cell 0 holds the entry's G, so cell 1 is C, the first candidate. The click also moves the
    // focus to the shapes, ready for the arrow keys.
    clickCell(1);
    EXPECT_EQ(picker->chord()->stringValue(), "c");
    EXPECT_EQ(manager->played, (std::vector<VELKChordShapePtr>{cOpen}));
    EXPECT_TRUE(picker->shapeCollection()->hasFocus());
    // Arrow keys move through the shapes, each plays.
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Right);
    EXPECT_EQ(manager->played.back(), cBarre);
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Left);
    // The plays so far are cOpen from the strip, cBarre on Right and cOpen again on Left.
    EXPECT_EQ(manager->played.size(), 3u);
    // A press on the selected diagram plays it again.
    QTest::mousePress(picker->shapeCollection()->items()[0], Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(manager->played.size(), 4u);
    EXPECT_EQ(manager->played.back(), cOpen);
    saveWindow("chordpicker-candidate.png");

    // Without change-all, Done touches just the entry the picker was opened on; the other two Gs
    // stay as they are.
    QTest::mouseClick(picker->doneButton(), Qt::LeftButton);
    EXPECT_EQ(storedChords(), (std::vector<std::string>{"c", "g", "am", "g"}));
    EXPECT_EQ(manager->writes, 1); // the default shape is not stored
    EXPECT_EQ(dismisser.dismissals, 1);
}

TEST_F(PickerFixture, ReturnInTheShapesApplies) {
    open();
    clickCell(2);
    // Return in the shapes acts as Done, while in the search field it merely picks a chord.
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Return);
    EXPECT_EQ(storedChords()[0], "am");
    EXPECT_EQ(dismisser.dismissals, 1);
}

TEST_F(PickerFixture, ASearchResultShowsUnderItsListedNameAndIsHeldUntransposed) {
    // A shown name lies two semitones above the stored one, so stored G reads A. Typed names go
    // the other way, and a D typed here has to arrive as C.
    manager->displayOffset = 2; // shown a whole tone up
    open();
    EXPECT_EQ(stripName(0), "A"); // G stored
    QTest::keyClicks(field(), "d");
    ASSERT_TRUE(picker->isSearchTableShown());
    EXPECT_EQ(picker->statusVisibility(), OrvoChordSelectionController::kStatusNone);
    EXPECT_TRUE(picker->shapeCollectionScroller()->isHiddenView());
    ASSERT_EQ(picker->currentTableData().size(), 40u);
    // Row 0 is the "5" type and row 1 the plain major. The text is kept now because the click
    // below closes the table.
    const std::string listed = picker->chordTable()->rowText(1, false).string();
    EXPECT_EQ(listed, "D");
    saveWindow("chordpicker-search.png");

    clickRow(1);
    EXPECT_EQ(picker->chord()->stringValue(), "c"); // stored terms
    // C is one of the candidates, so it is selected in its own cell and the extra G falls away,
    // which leaves three chords.
    EXPECT_EQ(namesOf(picker->chordRadioControl()->chords()), (std::vector<std::string>{"c", "am", "f"}));
    EXPECT_EQ(stripName(picker->chordRadioControl()->selectedIndex()), listed);
    // Shapes are looked up by stored name; a lookup under the shown name D would have played
    // dOpen.
    EXPECT_EQ(manager->played, (std::vector<VELKChordShapePtr>{cOpen}));
    EXPECT_FALSE(picker->isSearchTableShown());
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(picker->statusVisibility(), OrvoChordSelectionController::kStatusStrip);

    // Typed and confirmed with Return: "E" shown is D stored.
    QTest::keyClicks(field(), "e");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(picker->chord()->stringValue(), "d");
    // Stored D is no candidate, so it takes the extra first cell.
    EXPECT_EQ(stripName(0), "E");
    EXPECT_EQ(manager->played.back(), dOpen);
    EXPECT_EQ(dismisser.dismissals, 0); // Return in the field never applies
    // A second Return in the empty field picks nothing.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(picker->chord()->stringValue(), "d");
}

TEST_F(PickerFixture, TheListAlwaysMatchesTheFieldAndEmptyTextHidesIt) {
    open();
    QTest::keyClicks(field(), "c maj7");
    EXPECT_EQ(namesOf(picker->currentTableData()), (std::vector<std::string>{"cm(maj7)", "cmaj7", "c+Maj7", "c-Maj7"}));
    QTest::keyClick(field(), Qt::Key_Backspace);
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_TRUE(picker->currentTableData().empty()); // "c ma" does not parse
    // The table view is checked along with the controller's data, so that rows from the last text
    // that parsed cannot stay behind and be clicked.
    EXPECT_EQ(picker->chordTable()->rows().size(), 0u);
    field()->selectAll();
    // Goes from text that does not parse to no text in one step. Empty text has to bring the
    // shapes back, not leave an empty list.
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_FALSE(picker->isSearchTableShown());
    EXPECT_FALSE(picker->shapeCollectionScroller()->isHiddenView());
    EXPECT_TRUE(manager->played.empty());
}

TEST_F(PickerFixture, ChangeAllCountsAndGivesEveryEntryTheChordAndShape) {
    open();
    clickCell(1); // C
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Right); // the barre
    auto* item = picker->shapeCollection()->items()[1];
    ASSERT_NE(item->button(), nullptr);
    // Both items have been selected once by now, so both own a button, and the one on the
    // unselected item is hidden.
    EXPECT_EQ(picker->shapeCollection()->items()[0]->button()->isHiddenView(), true);
    QTest::mouseClick(item->button(), Qt::LeftButton);
    EXPECT_TRUE(picker->changeAllChords());
    EXPECT_EQ(picker->statusVisibility(), OrvoChordSelectionController::kStatusCount);
    // The count is of the chord to be replaced, G with its three entries, and not of the picked C,
    // which has none yet.
    EXPECT_EQ(picker->changeAllInformationLabelContainer()->text(), "3 chords");
    EXPECT_TRUE(picker->chordRadioControl()->isHiddenView());
    // The switch lives in the picker: the other item shows it on as well.
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Left);
    EXPECT_TRUE(picker->shapeCollection()->items()[0]->changeAllChords());
    // Returns to the barre, since Done applies the shape that is selected at that moment.
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Right);
    saveWindow("chordpicker-changeall.png");

    QTest::mouseClick(picker->doneButton(), Qt::LeftButton);
    EXPECT_EQ(storedChords(), (std::vector<std::string>{"c", "c", "am", "c"}));
    // One call covers all three entries. The barre is not C's default, so the fake stores it under
    // the id of each copy, and the loop below reads it back.
    EXPECT_EQ(manager->replaceCalls, 1);
    for (const auto& e : manager->entries)
        if (e->chord()->stringValue() == "c") EXPECT_EQ(manager->shapeForChordEntry(e), cBarre);
}

TEST_F(PickerFixture, ChangeAllWithOneOccurrenceSaysChord) {
    // Has to come before open(), which hands this entry to the controller.
    entry = manager->entries[2]; // the only A minor
    open();
    picker->changeAllSelectionChanged(true);
    EXPECT_EQ(picker->changeAllInformationLabelContainer()->text(), "1 chord");
    // Switching off must put the strip back in the place the count had taken.
    picker->changeAllSelectionChanged(false);
    EXPECT_EQ(picker->statusVisibility(), OrvoChordSelectionController::kStatusStrip);
    EXPECT_FALSE(picker->chordRadioControl()->isHiddenView());
}

TEST_F(PickerFixture, LeavingWithoutAChangeWritesNothing) {
    open();
    // Neither chord nor shape differs from what the entry already has, so Done dismisses without a
    // write.
    QTest::mouseClick(picker->doneButton(), Qt::LeftButton); // unchanged chord, default shape
    EXPECT_EQ(manager->writes, 0);
    EXPECT_EQ(dismisser.dismissals, 1);

    // Leaves C pending, so that Cancel and the two Escapes below have a choice to throw away.
    clickCell(1);
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismisser.dismissals, 2);
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_EQ(dismisser.dismissals, 3);
    QTest::keyClick(picker->shapeCollection(), Qt::Key_Escape);
    EXPECT_EQ(dismisser.dismissals, 4);
    EXPECT_EQ(manager->writes, 0);
    EXPECT_EQ(storedChords(), (std::vector<std::string>{"g", "g", "am", "g"}));
}

TEST_F(PickerFixture, ANewShapeForTheSameChordIsStoredForTheEntry) {
    open();
    // A press on an unselected diagram selects it and plays it once, not once for each.
    QTest::mousePress(picker->shapeCollection()->items()[1], Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(manager->played, (std::vector<VELKChordShapePtr>{gBarre}));
    QTest::mouseClick(picker->doneButton(), Qt::LeftButton);
    EXPECT_EQ(manager->writes, 1);
    // The chord is unchanged, so the entry must not be replaced. A copy would carry a new id, and
    // looking up this entry would then give the default gOpen.
    EXPECT_EQ(manager->shapeForChordEntry(entry), gBarre);
    EXPECT_EQ(storedChords()[0], "g");
}

// The longest names the detector offers, as the user sees them: each fits
// its cell of the strip (the strip's own tests measure every name), and
// Cancel and Done read as live buttons.
TEST_F(PickerFixture, LongNamesAndLiveButtonsInThePicture) {
    manager->candidates = std::vector{result("EMaj7", 0.9f), result("Gsus2", 0.6f), result("Dsus4", 0.4f),
                                      result("F#13(#11)", 0.3f)};
    open();
    // The entry's G in front and the four candidates.
    EXPECT_EQ(picker->chordRadioControl()->labelCount(), 5u);
    EXPECT_TRUE(picker->cancelButton()->isEnabled());
    EXPECT_TRUE(picker->doneButton()->isEnabled());
    saveWindow("chordpicker-long-names.png");
}

// Contrast of a flat button's title with its band, over the picker's white,
// as WCAG counts it: 4.5 to 1 reads as text a user can act on; a disabled
// button falls well below it.
double titleContrast(OrvoFlatButton& button) {
    // At scale 2 a length in the view is twice as many pixels in the image. This format keeps
    // colour and alpha unmultiplied, as the blend below expects.
    const QImage image = button.renderToImage(2.0).convertToFormat(QImage::Format_ARGB32);
    auto luminance = [](QRgb p) {
        auto channel = [&](int c) {
            const double a = qAlpha(p) / 255.0;
            // Black with an alpha of 51 has a = 0.2 and comes out as 0.8 * 255 / 255 = 0.8, a
            // light grey.
            const double v = (a * c + (1 - a) * 255) / 255; // over white
            // Turns the sRGB value into linear light, which the weighted sum of the three channels
            // needs.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
    };
    const Rect band = button.bezelRect();
    // The row is counted from the bottom of the image because the band's y runs upwards: with minY
    // at 5 and 60 rows it is 60 - 14 = 46.
    const QRgb bandPixel = image.pixel(4, image.height() - int((band.minY() + 2) * 2)); // left of the title
    // Antialiasing mixes the edges of the letters with the band, so the darkest pixel of the whole
    // image stands for the title's colour. This works for a title darker than its band.
    double darkest = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, luminance(image.pixel(x, y)));
    // Gives 1 for no contrast and 1.05 / 0.05 = 21 for black on white. The band pixel is part of
    // the scan, so the result is never below 1.
    return (luminance(bandPixel) + 0.05) / (darkest + 0.05);
}

TEST_F(PickerFixture, EnabledButtonsLookEnabledAndDisabledOnesDisabled) {
    open();
    OrvoFlatButton& done = *picker->doneButton();
    const double enabled = titleContrast(done);
    EXPECT_GE(enabled, 4.5);
    done.setEnabled(false);
    const double disabled = titleContrast(done);
    EXPECT_LT(disabled, 3.0);
    // The fixed limits alone would allow 4.5 against 2.9; this also asks that disabling at least
    // halves the contrast.
    EXPECT_LT(disabled, enabled / 2);
    QTest::mouseClick(&done, Qt::LeftButton);
    EXPECT_EQ(dismisser.dismissals, 0) << "a disabled Done does nothing";
    saveWindow("chordpicker-done-disabled.png");
}

// What the picker holds back is the command table's: the playing, moving,
// looping, speed, pitch and zoom commands, each once; a command added to the
// table with the mark is held back too.
TEST(ChordPickerView, HoldsBackTheCommandsTheTableMarks) {
    std::set<Action> expected;
    for (const CommandRow& row : commandTable())
        if (row.heldBackByChordPicker) expected.emplace(row.action);
    const auto& held = OrvoChordSelectionView::heldBackActions();
    // A set would hide a command listed twice, hence the separate check of the size. That number
    // is fixed and has to follow when a mark is added to or taken from the table.
    EXPECT_EQ(std::set<Action>(held.begin(), held.end()), expected);
    EXPECT_EQ(held.size(), 26u) << "each once";
    // Named samples from both sides, because the comparison above would still hold if the table
    // itself marked the wrong command.
    for (const Action& action : {"playPause:", "loop:", "increaseSpeed:", "resetPitch:", "zoomToFitLoop:", "jumpToEnd:"})
        EXPECT_TRUE(expected.count(action)) << action;
    for (const Action& action : {"undo:", "selectAll:", "delete:", "toggleMetronome:"})
        EXPECT_FALSE(expected.count(action)) << action;

    // Before the document, which answers them all, the view disables them.
    Responder document;
    OrvoChordSelectionView view;
    view.setNextResponder(&document);
    Menu menu("Control");
    for (const Action& action : {"playPause:", "jumpToNextMarker:", "increaseSpeed:", "undo:", "selectAll:"}) {
        // The document's validator accepts everything, so an item that ends up disabled can only
        // be the view's doing.
        document.addActionHandler(action, [](ActionSender*) {}, [](MenuItem&) { return true; });
        menu.addItem(action, action);
    }
    // The search for a handler starts at the view and would go on to the document, its next
    // responder.
    menu.setContextResponder(&view);
    menu.update();
    for (const auto& item : menu.items())
        EXPECT_EQ(item->isEnabled(), item->action() == "undo:" || item->action() == "selectAll:") << item->action();
}

TEST_F(PickerFixture, TransportAndZoomCommandsAreHeldBackWhileThePickerHasTheKeyboard) {
    Responder document;
    int performed = 0;
    for (const char* action : {"playPause:", "zoomIn:", "copy:"})
        document.addActionHandler(action, [&](ActionSender*) { ++performed; }, [](MenuItem&) { return true; });
    window.setWindowController(&document);
    Menu menu("Playback");
    auto play = menu.addItem("Play", "playPause:", "p");
    auto zoom = menu.addItem("Zoom In", "zoomIn:", "=");
    auto copy = menu.addItem("Copy", "copy:", "c");
    // With the actions on the window, a shortcut pressed in the search field could set them off.
    // Copy is judged by its menu state alone and is not added.
    window.addAction(play->qAction());
    window.addAction(zoom->qAction());
    open();
    menu.update();
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());
    EXPECT_TRUE(copy->isEnabled()); // other commands pass
    QTest::keyClick(field(), Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(field(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(performed, 0);
    // Outside the picker they work.
    ASSERT_TRUE(window.makeFirstResponder(nullptr));
    menu.update();
    EXPECT_TRUE(play->isEnabled());
    // The window belongs to the fixture and outlives this body, while the menu and the document
    // are locals, so the links to them are undone here.
    window.removeAction(play->qAction());
    window.removeAction(zoom->qAction());
    window.setWindowController(nullptr);
}

} // namespace
} // namespace orvo::ui

namespace orvo::ui {
namespace {

TEST(ChordPickerResultRows, ScoreImagesAreNamedByScoreAndFocus) {
    struct Case {
        float score;
        bool focused;
        const char* name;
        bool exists;
    };
    // The expected numbers fit 4 - 3 * score, rounded: 0.67 gives 1.99 and so 2, and 0.33 gives
    // 3.01 and so 3. A score of -1, which search results carry, gives 7, a name with no image.
    for (const Case& c : {Case{1.0f, true, "ChordScore1", true}, Case{0.67f, true, "ChordScore2", true},
                          Case{0.33f, false, "ChordScoreUnfocused3", true}, Case{0.0f, false, "ChordScoreUnfocused4", true},
                          Case{-1.0f, true, "ChordScore7", false}}) {
        const auto r = test::result("C", c.score);
        EXPECT_EQ(OrvoChordSelectionTableView::scoreImageName(*r, c.focused), c.name);
        // A name without an image gives an empty one.
        EXPECT_EQ(OrvoChordSelectionTableView::scoreImageForChordResult(*r, c.focused).isNull(), !c.exists) << c.name;
    }
}

} // namespace
} // namespace orvo::ui
