#include "ui/chords/picker/OrvoChordSelectionRadioControl.h"

#include "PickerTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::result;
using Strip = OrvoChordSelectionRadioControl;

struct StripFixture : ::testing::Test {
    View host{makeRect(0, 0, 400, 80)};
    Strip* strip = new Strip(makeRect(30, 20, 64, 35), &host);
    Responder target;
    int actions = 0;

    void SetUp() override {
        target.addActionHandler("picked:", [this](ActionSender*) { ++actions; });
        strip->setTarget(&target);
        strip->setAction("picked:");
    }
    void fill(std::vector<analysis::VELKChordDetectionResultPtr> chords) {
        strip->setChoiceCount(chords.size());
        strip->clearChords();
        for (const auto& c : chords) strip->addChord(c);
        strip->layoutChords();
    }
    // Lit dots of the score layer of cell i (−1: no dots at all).
    int litDots(std::size_t i) {
        const auto& dots = strip->scoreLayers().at(i)->sublayers();
        if (dots.empty()) return -1;
        int lit = 0;
        for (const auto& d : dots) lit += d->opacity() == 1.0 ? 1 : 0;
        return lit;
    }
};

TEST_F(StripFixture, SixChordsGiveFiveCells) {
    fill({result("G", -1), result("C", 0.9f), result("Am", 0.5f), result("F", 0.4f), result("Em", 0.3f),
          result("D", 0.2f)});
    EXPECT_EQ(strip->chords().size(), 6u);
    EXPECT_EQ(strip->labelCount(), 5u);
    EXPECT_EQ(strip->scoreLayers().size(), 5u);
    EXPECT_EQ(strip->contentWidth(), 304);
    EXPECT_EQ(strip->frame().width(), 304);

    fill({result("A", 0.5f)});
    EXPECT_EQ(strip->intrinsicContentSize(), (Size{64, 35}));
    EXPECT_EQ(strip->frame().size, (Size{64, 35}));
}

TEST_F(StripFixture, ARepeatedNameKeepsTheFirstScore) {
    fill({result("C", 0.2f), result("C", 0.9f), result("Am", 0.5f)});
    ASSERT_EQ(strip->chords().size(), 2u);
    EXPECT_EQ(strip->chords()[0]->score(), 0.2f);
    // Layout finished although a name dropped out: both cells have dots.
    EXPECT_EQ(strip->contentWidth(), 124);
    EXPECT_EQ(strip->scoreLayers().size(), 2u);
}

TEST_F(StripFixture, NamesUpToFourCharactersAreLarger) {
    fill({result("Cm7", 0.5f), result("Cmaj7", 0.4f), result("C#m7", 0.3f)});
    auto sizeOf = [&](std::size_t i) {
        return fontSize(strip->selectedChordLabels().at(i)->attributedString()->runs().front().font);
    };
    EXPECT_EQ(sizeOf(0), 14);
    EXPECT_EQ(sizeOf(1), 10);
    EXPECT_EQ(sizeOf(2), 14);
}

TEST_F(StripFixture, ScoreDotsCompareTheDetectedScores) {
    fill({result("C", 0.2f), result("Am", 0.5f), result("F", 0.8f), result("G", -1)});
    // G was not detected: moved to the front by the selection rule only, so
    // here it stays last and shows no dots.
    EXPECT_EQ(litDots(0), 1);
    EXPECT_EQ(litDots(1), 3);
    EXPECT_EQ(litDots(2), 4);
    EXPECT_EQ(litDots(3), -1);

    fill({result("C", 0.5f), result("Am", 0.5f)});
    EXPECT_EQ(litDots(0), 4);
    EXPECT_EQ(litDots(1), 4);
    fill({result("C", 0.7f)});
    EXPECT_EQ(litDots(0), 4);

    // Alone and not detected: still no dots.
    fill({result("G", -1)});
    EXPECT_EQ(litDots(0), -1);
}

TEST_F(StripFixture, ClicksSelectOtherCellsOnly) {
    fill({result("G", -1), result("C", 0.9f), result("Am", 0.5f)});
    strip->setSelectedChord(result("G", -1));
    ASSERT_EQ(strip->selectedIndex(), 0u);
    const int y = 20;
    for (int x : {1, 2 + 3 * 60 + 2, 30}) { // left of the first cell, right of the last, the selected one
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(x, y));
        EXPECT_EQ(actions, 0) << x;
    }
    EXPECT_EQ(strip->selectedIndex(), 0u);
    // The middle of the third cell, in the strip's own coordinates although
    // the strip does not sit at the host's origin.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(2 + 2 * 60 + 30, y));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(strip->selectedIndex(), 2u);
    EXPECT_EQ(strip->selectedChord()->chord()->stringValue(), "am");
    EXPECT_EQ(strip->chords().size(), 3u); // a click never changes the chords
    // The hole of the mask lies over the selected cell.
    const double centre = strip->selectedChordLabels()[2]->frame().minX() + 30;
    EXPECT_EQ(strip->selectionMask()->position().x, std::floor(centre - 360));
}

TEST_F(StripFixture, SelectingAChordKeepsAtMostOneUndetectedChordInFront) {
    fill({result("G", -1), result("C", 0.9f), result("Am", 0.5f)});
    strip->setSelectedChord(result("D", -1)); // replaces G
    EXPECT_EQ(test::namesOf(strip->chords()), (std::vector<std::string>{"d", "c", "am"}));
    EXPECT_EQ(strip->selectedIndex(), 0u);
    strip->setSelectedChord(result("Am", -1)); // detected: D goes
    EXPECT_EQ(test::namesOf(strip->chords()), (std::vector<std::string>{"c", "am"}));
    EXPECT_EQ(strip->selectedIndex(), 1u);
    EXPECT_EQ(strip->labelCount(), 2u);
    strip->setSelectedChord(result("E", -1)); // in front of detected chords
    EXPECT_EQ(test::namesOf(strip->chords()), (std::vector<std::string>{"e", "c", "am"}));
    EXPECT_EQ(strip->selectedIndex(), 0u);
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace orvo::ui
