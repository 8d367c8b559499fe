/*
 * Checks the song header's line of tempo, key and tuning, and how it takes turns with the progress
 * display. The fakes announce their changes, the header rebuilds its text from them and announces
 * that text in turn, so most tests set a value on a fake and read the header straight away. The
 * switch to the finished state is different: its fade is queued on the main queue, which has to be
 * drained before the result can be checked.
 */
#include "tests/ui/window/HeaderFakes.h"
#include "ui/window/MetadataViewController.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::MetadataViewController;

struct SongHeader : ::testing::Test {
    // Number formatting follows the locale, so it is fixed to get "120.5" with a point. A zero
    // fade duration lets the fade finish as soon as it starts.
    SongHeader() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MetadataViewController::setFadeDuration(0);
    }
    // The duration is static and shared by all headers, so it is set back for whatever runs next
    // in the process.
    ~SongHeader() override { MetadataViewController::setFadeDuration(0.25); }
    MetadataViewController header;
    std::shared_ptr<FakePlaybackInfo> playback = std::make_shared<FakePlaybackInfo>();
    std::shared_ptr<FakeKeyInfo> key = std::make_shared<FakeKeyInfo>();
};

TEST_F(SongHeader, TempoAndKeyText) {
    header.setPlaybackInfoManager(playback);
    header.setKeyInfo(key);
    struct Case { double tempo; const char* chord; const char* text; };
    // The tempo has at most one decimal and drops it when it is zero: 120.46 gives 120.5, 120
    // stays 120. Without a chord the "Key: " label remains with nothing after it.
    for (const Case& c : {Case{120, "C", "Tempo: 120, Key: C"}, Case{120.46, "Am", "Tempo: 120.5, Key: Am"},
                          Case{0, nullptr, "Tempo: 0, Key: "}}) {
        playback->setPlaybackTempo(c.tempo);
        key->setChord(c.chord ? VChord::chordWithString(c.chord) : nullptr);
        EXPECT_EQ(header.tempoKeyStringValue(), c.text);
        EXPECT_EQ(header.valueForKey(MetadataViewController::kTempoKeyStringValueKey).get<std::string>()
                      ? *header.valueForKey(MetadataViewController::kTempoKeyStringValueKey).get<std::string>()
                      : "",
                  c.text);
    }
}

// A song off A440 by more than 3 cents says so after the tempo and key, and
// the line follows the storage's standard pitch as it is found or edited.
TEST_F(SongHeader, ShowsTheTuningWhenItIsOffByMoreThanThreeCents) {
    // The limit applies to the exact value and the text to the rounded one: 3 says nothing, while
    // 3.4 is over the limit yet reads +3. Negative values use the real minus sign U+2212, not a
    // hyphen.
    for (const auto& [cents, text] : std::vector<std::pair<double, std::string>>{
             {0, ""}, {3, ""}, {-3, ""}, {3.4, ", Tuning: +3 cents"}, {12.6, ", Tuning: +13 cents"},
             {-16, ", Tuning: \u221216 cents"}})
        EXPECT_EQ(MetadataViewController::tuningText(cents), text) << cents;

    header.setPlaybackInfoManager(playback);
    header.setKeyInfo(key);
    playback->setPlaybackTempo(120);
    key->setChord(VChord::chordWithString("C"));
    auto storage = OrvoNoteEntryStorage::create();
    header.setNoteEntryStorage(storage);
    EXPECT_EQ(header.tempoKeyStringValue(), "Tempo: 120, Key: C") << "no standard pitch: nothing said";
    int announcements = 0;
    auto token = header.observe(MetadataViewController::kTempoKeyStringValueKey, ObservingOptions::New,
                                [&](const ObservedChange&) { ++announcements; });
    auto pitch = storage->newStandardPitchEntry(); // A4
    pitch->setFrequency(436);
    storage->addStandardPitchEntry(pitch);
    // 1200 * log2(436 / 440) is about -15.8 cents, shown as 16 below.
    EXPECT_NEAR(header.tuningCents(), -15.8, 0.1);
    EXPECT_EQ(header.tempoKeyStringValue(), "Tempo: 120, Key: C, Tuning: \u221216 cents");
    // At least one, since adding the entry may announce the line more than once.
    EXPECT_GE(announcements, 1);
    auto inTune = storage->newStandardPitchEntry();
    inTune->setFrequency(441); // +3.9 cents
    // Replacing the entry must update the line just as adding one did; 3.9 cents is over the limit
    // and rounds to +4.
    storage->replaceStandardPitchEntry(pitch, inTune);
    EXPECT_EQ(header.tempoKeyStringValue(), "Tempo: 120, Key: C, Tuning: +4 cents");
}

TEST_F(SongHeader, AnnouncesEachNewValueAndFollowsOnlyTheCurrentManager) {
    int announcements = 0;
    auto token = header.observe(MetadataViewController::kTempoKeyStringValueKey, ObservingOptions::New,
                                [&](const ObservedChange&) { ++announcements; });
    header.setPlaybackInfoManager(playback);
    header.setKeyInfo(key);
    // Connecting the two sources may already have announced values, so counting starts afresh
    // here.
    announcements = 0;
    playback->setPlaybackTempo(96);
    EXPECT_EQ(announcements, 1);
    key->setChord(VChord::chordWithString("G"));
    EXPECT_EQ(announcements, 2);

    // A second manager replaces the first: only the new one feeds the tempo.
    auto second = std::make_shared<FakePlaybackInfo>();
    // Set before the header knows this manager, so the 140 has to be read on connecting and can't
    // come from a change notice.
    second->setPlaybackTempo(140);
    header.setPlaybackInfoManager(second);
    EXPECT_DOUBLE_EQ(header.tempo.value(), 140);
    playback->setPlaybackTempo(60);
    EXPECT_DOUBLE_EQ(header.tempo.value(), 140);
    second->setPlaybackTempo(150);
    EXPECT_DOUBLE_EQ(header.tempo.value(), 150);
    auto otherKey = std::make_shared<FakeKeyInfo>();
    otherKey->setChord(VChord::chordWithString("D"));
    header.setKeyInfo(otherKey);
    // The earlier key info still announces its chord, but the header must stay with D.
    key->setChord(VChord::chordWithString("F"));
    EXPECT_EQ(header.tonicChord.value(), "D");
    // Nil ends the binding too.
    header.setPlaybackInfoManager({});
    // Disconnecting keeps the last tempo, 150, rather than clearing it, and later changes no
    // longer arrive.
    second->setPlaybackTempo(90);
    EXPECT_DOUBLE_EQ(header.tempo.value(), 150);
}

TEST_F(SongHeader, TempoLineHiddenUntilCompleteThenFadesOverTheStatus) {
    header.setPlaybackInfoManager(playback);
    header.setKeyInfo(key);
    // The result is dropped; the call is there to have the view built before its fields are
    // checked.
    header.view();
    header.setProgress(0.5);
    header.setMessage("Detecting beats");
    EXPECT_FALSE(header.complete());
    playback->setPlaybackTempo(100);
    // The tempo is already known, but its line stays hidden until the analysis is complete.
    EXPECT_TRUE(header.tempoKeyTextField->isHiddenView());
    EXPECT_EQ(header.message(), "Detecting beats");

    header.setComplete(true);
    EXPECT_TRUE(header.complete());
    EXPECT_TRUE(header.progressBarView->isHiddenView());
    EXPECT_FALSE(header.tempoKeyTextField->isHiddenView());
    // The line is unhidden at once but fully transparent, which is where the fade begins.
    EXPECT_DOUBLE_EQ(header.tempoKeyTextField->alphaValue(), 0);
    DispatchQueue::main()->drain(); // the fade starts from the main queue
    EXPECT_TRUE(header.mirStatusTextField->isHiddenView());
    EXPECT_DOUBLE_EQ(header.tempoKeyTextField->alphaValue(), 1);

    // Completion is not taken back by setComplete(false). New progress still brings the bar back,
    // so the two states are separate.
    header.setProgress(0.3);
    header.setComplete(false);
    EXPECT_TRUE(header.complete());
    EXPECT_FALSE(header.progressBarView->isHiddenView());
}

} // namespace
} // namespace orvo::window::test

namespace orvo::window::test {
namespace {

// The header drawn offscreen during and after the analysis (set
// ORVO_WINDOW_HEADER_PNG to keep the two pictures, "-progress" and "-tempo").
TEST_F(SongHeader, RendersProgressThenTempoLine) {
    header.setPlaybackInfoManager(playback);
    header.setKeyInfo(key);
    playback->setPlaybackTempo(92.5);
    key->setChord(VChord::chordWithString("Em"));
    header.view()->setFrame(ui::Rect{0, 0, 640, 36});
    header.setProgress(3.0 / 7);
    header.setMessage("Detecting beats and key");
    const QImage during = header.view()->renderToImage();
    header.setComplete(true);
    // Without draining, the second picture would be taken before the fade had shown the tempo
    // line.
    DispatchQueue::main()->drain();
    const QImage after = header.view()->renderToImage();
    if (const QByteArray path = qgetenv("ORVO_WINDOW_HEADER_PNG"); !path.isEmpty()) {
        during.save(QString::fromUtf8(path + "-progress.png"));
        after.save(QString::fromUtf8(path + "-tempo.png"));
    }
    // The pink fill reaches 3/7 of the width during the analysis; afterwards
    // the bar is gone and the tempo line shows.
    const int barRow = during.height() - 3;
    // The mask drops the alpha byte, leaving only red, green and blue to compare.
    EXPECT_EQ(during.pixel(10, barRow) & 0xffffff, 0xE45778u);
    // 640 * 3 / 7 is 274 in whole pixels, so the probes sit at 271 and 277. The three pixels on
    // either side keep clear of a blended edge.
    EXPECT_EQ(during.pixel(640 * 3 / 7 - 3, barRow) & 0xffffff, 0xE45778u);
    EXPECT_EQ(during.pixel(640 * 3 / 7 + 3, barRow) & 0xffffff, 0x2B3239u);
    EXPECT_EQ(after.pixel(10, barRow) & 0xffffff, 0x2B3239u);
    EXPECT_NE(during, after);
    EXPECT_EQ(header.tempoKeyStringValue(), "Tempo: 92.5, Key: Em");
}

} // namespace
} // namespace orvo::window::test
