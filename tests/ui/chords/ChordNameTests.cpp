#include "ChordTestSupport.h"

#include "platform/ui/drawing/Text.h"
#include "ui/chords/ChordName.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

QFont mapped(const std::string& name, double size) {
    auto font = fontWithName(name, size);
    EXPECT_TRUE(font.has_value()) << name;
    return font.value_or(QFont());
}

VChordPtr chord(const char* text) {
    auto c = VChord::chordWithString(text);
    EXPECT_NE(c, nullptr) << text;
    return c;
}

struct RunSpec {
    std::string text;
    QFont font;
    double baselineOffset;
};

void expectRuns(const AttributedText& name, const std::vector<RunSpec>& expected, std::optional<Color> color) {
    ASSERT_EQ(name.runs().size(), expected.size()) << name.string();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TextRun& run = name.runs()[i];
        EXPECT_EQ(run.text, expected[i].text) << i;
        EXPECT_EQ(run.font, expected[i].font) << i << " " << run.font.toString().toStdString();
        EXPECT_DOUBLE_EQ(run.baselineOffset, expected[i].baselineOffset) << i;
        EXPECT_EQ(run.color, color) << i;
    }
}

TEST(ChordName, NamesAsRuns) {
    const QFont neue15 = mapped("HelveticaNeue", 15), bold15 = mapped("Helvetica-Bold", 15);
    const QFont sign14 = systemFontOfSize(14);
    const std::optional<Color> grey = Color::white(0, 0.7);
    // C major: the type has no text.
    expectRuns(chordname::attributedStringDescription(*chord("C")), {{"C", neue15, 0}}, grey);
    // The letter in the font asked for; sign smaller and raised; type and bass in HelveticaNeue.
    expectRuns(chordname::attributedStringDescription(*chord("Bb/D"), 15, grey, "Helvetica-Bold"),
               {{"B", bold15, 0}, {"♭", sign14, 4}, {"/D", neue15, 0}}, grey);
    expectRuns(chordname::attributedStringDescription(*chord("F#m7/E"), 15, grey, "Helvetica-Bold"),
               {{"F", bold15, 0}, {"♯", sign14, 4}, {"m7", neue15, 0}, {"/E", neue15, 0}}, grey);
    // A type text with its own signs stays one run.
    expectRuns(chordname::attributedStringDescription(*chord("Am7(b5)")), {{"A", neue15, 0}, {"m7(♭5)", neue15, 0}},
               grey);
}

TEST(ChordName, UnknownFontGivesTheSystemFontForTheLetterOnly) {
    const auto name = chordname::attributedStringDescription(*chord("Ebm"), 16, Color::black(), "No Such Face");
    expectRuns(name, {{"E", systemFontOfSize(16), 0}, {"♭", systemFontOfSize(15), 4}, {"m", mapped("HelveticaNeue", 16), 0}},
               Color::black());
}

TEST(ChordName, WithoutColourNoRunHasOne) {
    const auto name = chordname::attributedStringDescription(*chord("C#7/G#"), 13, std::nullopt);
    ASSERT_EQ(name.runs().size(), 4u);
    for (const TextRun& run : name.runs()) EXPECT_FALSE(run.color.has_value());
}

TEST(ChordName, AttributeSetsAreCachedBySizeColourAndFont) {
    const auto a = chordname::textAttributes(15, Color::black(0.5), "HelveticaNeue");
    const auto b = chordname::textAttributes(15, Color::black(0.5), "Helvetica-Bold");
    EXPECT_NE(a->font, b->font);
    // Equal colours made apart share an entry.
    EXPECT_EQ(chordname::textAttributes(15, Color::rgb(0, 0, 0, 0.5), "HelveticaNeue"), a);
    EXPECT_NE(chordname::textAttributes(15, Color::black(0.6), "HelveticaNeue"), a);
    EXPECT_NE(chordname::textAttributes(15, std::nullopt, "HelveticaNeue"), a);
    EXPECT_EQ(chordname::modAttributesFromBaseSize(15, Color::black()), chordname::modAttributesFromBaseSize(15, Color::black()));
    EXPECT_NE(chordname::modAttributesFromBaseSize(15, Color::black()), chordname::modAttributesFromBaseSize(16, Color::black()));
    EXPECT_EQ(chordname::keyForSize(15, std::nullopt), (chordname::Key{std::nullopt, 15}));
}

TEST(ChordDrawer, DefaultsAndMeasuredSize) {
    VELKChordDrawer drawer;
    const ChordTextAttributes& defaults = VELKChordDrawer::defaultTextAttributes();
    EXPECT_EQ(defaults.font, mapped("Lucida Grande Bold", 14));
    EXPECT_EQ(defaults.color, Color::white(0.4, 1));
    ASSERT_TRUE(defaults.shadow.has_value());
    EXPECT_EQ(defaults.shadow->offset, (Size{0, -1}));
    EXPECT_EQ(defaults.shadow->blurRadius, 0);
    EXPECT_EQ(defaults.shadow->color, Color::white(1, 0.8));

    const auto name = drawer.attributedStringForChord(*chord("Bbm7/D"));
    ASSERT_EQ(name.runs().size(), 4u);
    EXPECT_EQ(name.runs()[0].font, defaults.font);
    EXPECT_EQ(name.runs()[1].font, mapped("Apple Symbols", 15));
    EXPECT_DOUBLE_EQ(name.runs()[1].baselineOffset, 4);
    EXPECT_EQ(name.runs()[1].shadow, defaults.shadow);
    EXPECT_EQ(name.runs()[2].font, defaults.font);
    EXPECT_EQ(drawer.drawSizeForChord(*chord("Bbm7/D")), name.size());
    EXPECT_GT(name.size().width, drawer.attributedStringForChord(*chord("Bb")).size().width);

    // New letters, the sign still in the symbol face.
    ChordTextAttributes plain{systemFontOfSize(20), Color::black(), 0, std::nullopt};
    drawer.setTextAttributes(plain);
    const auto renamed = drawer.attributedStringForChord(*chord("Bb"));
    EXPECT_EQ(renamed.runs()[0].font, plain.font);
    EXPECT_EQ(renamed.runs()[1].font, mapped("Apple Symbols", 15));
    EXPECT_EQ(renamed.runs()[1].color, Color::black());
}

TEST(ChordFonts, FretNumbersUseTheCondensedBoldFaceWhenInstalled) {
    const QFont number = mapped("HelveticaNeue-CondensedBold", 10.5);
    EXPECT_EQ(number.weight(), QFont::Bold);
    if (QFontDatabase::families().contains("DejaVu Sans Condensed")) {
        EXPECT_EQ(QFontInfo(number).family(), "DejaVu Sans Condensed");
        EXPECT_EQ(QFontInfo(number).weight(), QFont::Bold);
    }
}

} // namespace
} // namespace orvo::ui
