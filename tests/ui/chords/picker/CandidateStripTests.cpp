#include "ui/chords/picker/OrvoChordSelectionRadioControl.h"

#include "PickerTestSupport.h"
#include "TestOutput.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// A name is set at 14 points when it fits its cell there, else at 10, else
// as large as fits.
TEST_F(StripFixture, NamesAreLargeWhenTheyFit) {
    fill({result("Cm7", 0.5f), result("EMaj7", 0.4f), result("Gsus2", 0.3f), result("C#m7(b5)/G", 0.2f),
          result("F#13(#11)/C#", 0.1f)});
    auto sizeOf = [&](std::size_t i) {
        return fontSize(strip->selectedChordLabels().at(i)->attributedString()->runs().front().font);
    };
    EXPECT_EQ(sizeOf(0), 14);
    EXPECT_EQ(sizeOf(1), 14);
    EXPECT_EQ(sizeOf(2), 14);
    for (std::size_t longer : {3, 4}) {
        EXPECT_LE(sizeOf(longer), 10);
        EXPECT_GE(sizeOf(longer), 8) << "still readable";
    }
}

// Every name the chord table makes, on a root with a sign, alone and over a
// bass with a sign, lies inside its cell: inside the rounded hole the
// selection cuts there (21 points high, 60 wide), so neither the white
// name nor the dark selected one is cut off at any edge.
TEST_F(StripFixture, EveryNameFitsItsCell) {
    std::vector<std::string> names;
    for (const char* root : {"C#", "Db", "D#", "Eb", "F#", "Gb", "G#", "Ab", "A#", "Bb"})
        for (const auto& row : chordIntervalTable)
            for (const char* bass : {"", "/G#"})
                names.push_back(std::string(root) + row.mAlternateModifiers[0] + bass);
    for (std::size_t first = 0; first < names.size(); first += Strip::kMaxLabels) {
        std::vector<analysis::VELKChordDetectionResultPtr> chords;
        for (std::size_t i = first; i < names.size() && i < first + Strip::kMaxLabels; ++i) {
            ASSERT_TRUE(VChord::chordWithString(names[i])) << names[i];
            chords.push_back(result(names[i].c_str(), float(i)));
        }
        fill(chords);
        const Size bar{strip->contentWidth(), Strip::kBarHeight};
        constexpr double scale = 2, radius = 10.5;
        for (const auto* labels : {&strip->unselectedChordLabels(), &strip->selectedChordLabels()}) {
            for (std::size_t cell = 0; cell < labels->size(); ++cell) {
                const std::string& name = names[first + cell];
                const QImage ink = LayerRenderer::renderToImage(*labels->at(cell), bar, scale);
                const double left = 2 + Strip::kCellWidth * double(cell), right = left + Strip::kCellWidth;
                int inked = 0, outside = 0;
                for (int py = 0; py < ink.height(); ++py)
                    for (int px = 0; px < ink.width(); ++px) {
                        if (qAlpha(ink.pixel(px, py)) < 64) continue;
                        ++inked;
                        // The pixel's centre in the bar's y-up points, inside the hole
                        // (y 2 to 23) with its rounded ends, kept one point from its edge.
                        const double x = (px + 0.5) / scale, y = bar.height - (py + 0.5) / scale;
                        const double cx = std::clamp(x, left + radius, right - radius), cy = 12.5;
                        if (std::hypot(x - cx, y - cy) > radius - 1) ++outside;
                    }
                EXPECT_GT(inked, 0) << name;
                EXPECT_EQ(outside, 0) << name << " is cut off or spills out of its cell";
            }
        }
    }
    // The longest of them, for a person to look at.
    fill({result("F#13(#11)/C#", 0.9f), result("EbMaj7/Bb", 0.5f), result("Gsus2", 0.4f), result("Dsus4", 0.3f),
          result("Abm(maj7)/G#", 0.2f)});
    strip->setSelectedIndex(1);
    host.renderToImage(3.0).save(QString::fromStdString(orvo::test::outputPath("chordpicker-strip-long-names.png")));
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
