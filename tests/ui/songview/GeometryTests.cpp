// The song view's geometry: frames, notes and points, the zoom curve, the
// content size, the time-label step and the beat drawing information.
#include "SongViewFakes.h"

#include "ui/songview/SpectrogramGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// One row checks both directions at one lane width and zoom: a frame to its point, then an x to
// its sample. The halves are separate inputs, so a row can try an x of -40 while its frame stays
// at 0. The maximum expected is totalFrames / (128 · laneWidth), held to at least 1: 490,000 /
// 128,000 = 3.828125, while 100,000 frames would give 0.78 and so count as 1.
struct ConversionCase {
    const char* what;
    int64_t totalFrames;
    double laneWidth;
    double zoom;
    int64_t frame;          // pointFromSample(frame) …
    double point;           // … is point
    double x;               // sampleFromPoint(x) …
    int64_t sample;         // … is sample
    double maximumZoom;
};

} // namespace

// At zoom 1 a point covers 128 frames, so frame 2,560,000,000 lies at exactly 20,000,000 points, a
// value 32-bit frames could not hold. An x of 1e300 has to saturate at the largest int64_t,
// because casting a double outside the integer's range is undefined.
TEST(SongViewGeometry, ConvertsFramesAndPoints) {
    const ConversionCase cases[] = {
        {"zoom 1, short song", 100'000, 1000, 1.0, 128, 1, 1, 128, 1},
        {"short song: L is 1 at every zoom", 100'000, 1000, 0.0, 128, 1, 1, 128, 1},
        {"zoom 1, long song", 490'000, 1000, 1.0, 128, 1, 1, 128, 3.828125},
        {"zoom 1, 30-minute song", 86'400'000, 1000, 1.0, 128, 1, 1, 128, 675},
        {"negative x gives 0", 490'000, 1000, 0.5, 0, 0, -40, 0, 3.828125},
        {"beyond 32 bits", 100'000, 1000, 1.0, 2'560'000'000, 20'000'000, 20'000'000, 2'560'000'000, 1},
        {"beyond 64 bits", 100'000, 1000, 1.0, 0, 0, 1e300, std::numeric_limits<int64_t>::max(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own fixture and geometry, since a maximum level left from the row
        // before would break the check for 0 below.
        SongViewFixture doc;
        doc.info->frames = c.totalFrames;
        doc.laneWidth = c.laneWidth;
        SongViewGeometry geometry(doc.sources());
        geometry.setZoomLevel(c.zoom);
        EXPECT_EQ(geometry.maximumZoomLevel(), 0); // until the first pointFromSample
        // This call also sets the maximum level as a side effect, so it has to stand between the
        // two checks of that level.
        EXPECT_EQ(geometry.pointFromSample(c.frame), c.point);
        EXPECT_EQ(geometry.maximumZoomLevel(), c.maximumZoom);
        EXPECT_EQ(geometry.sampleFromPoint(c.x), c.sample);
        // The fractional conversion stops at the song's start too, so neither form hands out a
        // negative frame.
        if (c.x < 0) {
            EXPECT_EQ(geometry.fractionalSampleFromPoint(c.x), 0);
        }
    }
}

TEST(SongViewGeometry, ZoomZeroShowsTheWholeSongAcrossTheLane) {
    SongViewFixture doc;
    // With a lane of 1000 points, zoom 0 puts 10,000 frames on a point, so the song's end falls on
    // point 1000.
    doc.info->frames = 10'000'000; // > 128 · W
    SongViewGeometry geometry(doc.sources());
    geometry.setZoomLevel(0);
    const double x = geometry.pointFromSample(doc.info->frames);
    // The point is rounded down, so a tiny floating-point error before the floor may turn 1000
    // into 999. Both are accepted.
    EXPECT_GE(x, doc.laneWidth - 1);
    EXPECT_LE(x, doc.laneWidth);
}

TEST(SongViewGeometry, AThirtyMinuteSongConvertsItsLastFrameExactly) {
    SongViewFixture doc;
    doc.info->rate = 48'000;
    doc.info->frames = 30 * 60 * 48'000;
    // The last frame is the hard case: 86,399,999 / 128 is 674,999.99, a hair under the song's end
    // at 675,000, so a small loss of precision would land on the wrong frame.
    const int64_t last = doc.info->frames - 1;
    SongViewGeometry geometry(doc.sources());
    for (double zoom : {0.0, 0.4, 1.0}) {
        SCOPED_TRACE(zoom);
        geometry.setZoomLevel(zoom);
        // The fractional point keeps the part that pointFromSample floors away, which is why it
        // can lead back to the same frame at zoom 0, where one point covers 86,400 frames.
        const double x = geometry.pointFromFractionalSample(double(last));
        EXPECT_NEAR(geometry.fractionalSampleFromPoint(x), double(last), 1e-6);
        EXPECT_EQ(geometry.pointFromSample(last), std::floor(x));
    }
    geometry.setZoomLevel(1); // 128 frames a point
    EXPECT_EQ(geometry.pointFromSample(last), 674'999);
    // The trip back to a whole frame has to go through the fractional point. The floored point
    // 674,999 stands for frame 86,399,872, which is 127 frames too early.
    EXPECT_EQ(geometry.sampleFromPoint(geometry.pointFromFractionalSample(double(last))), last);
    EXPECT_EQ(geometry.sampleFromPoint(675'000), doc.info->frames);
}

TEST(SongViewGeometry, ZoomCurveAndItsInverseRoundTrip) {
    // The curve runs from 1 / maximum at zoom 0 to 1 at zoom 1. For 675 that is from 1/675, the
    // whole song in the lane, to 128 frames a point.
    for (double maxZoom : {2.0, 3.828125, 675.0}) {
        EXPECT_DOUBLE_EQ(zoomLevelForZoom(0, maxZoom), 1 / maxZoom);
        EXPECT_DOUBLE_EQ(zoomLevelForZoom(1, maxZoom), 1);
        for (double zoom : {0.0, 0.1, 0.4, 0.75, 1.0})
            EXPECT_NEAR(zoomForZoomLevel(zoomLevelForZoom(zoom, maxZoom), maxZoom), zoom, 1e-9) << maxZoom;
    }
    // With a maximum of 1 the level is 1 at each zoom, so no single zoom belongs to it and the
    // inverse gives NaN. Callers have to expect that for short songs.
    EXPECT_TRUE(std::isnan(zoomForZoomLevel(1, 1)));
}

TEST(SongViewGeometry, ContentSizeOfAShortAndALongSong) {
    SongViewFixture doc;
    doc.info->frames = 100'000; // shorter than 128 · W
    doc.viewWidth = 1200;
    SongViewGeometry geometry(doc.sources());
    // Computing the bounds renews the maximum level as well, so no conversion has to run before
    // the check below.
    auto size = geometry.recalculateViewBounds();
    ASSERT_TRUE(size);
    EXPECT_EQ(geometry.maximumZoomLevel(), 1);
    // The song itself needs only 100,000 / 128 = 781 points, so the wider view decides the width.
    EXPECT_EQ(size->width, 1200); // the view's width
    // Notes 22 to 108 are 86 steps of 8 points each, which makes 688.
    EXPECT_EQ(size->height, 688);

    // The same geometry is kept: the new length is read from the playback info at the next
    // calculation. The content is now 78,125 points wide, far beyond the view.
    doc.info->frames = 10'000'000;
    geometry.setZoomLevel(1);
    size = geometry.recalculateViewBounds();
    EXPECT_EQ(geometry.maximumZoomLevel(), 10'000'000 / (128.0 * 1000));
    EXPECT_EQ(size->width, std::floor(10'000'000 / 128.0));

    doc.spectrogram = nullptr;
    // The geometry is told to fetch its document objects again after the spectrogram is gone. From
    // then on there are no bounds and the conversions answer 0, even for notes, where the lowest
    // would otherwise be 22.
    geometry.refreshDocumentObjects();
    EXPECT_FALSE(geometry.recalculateViewBounds());
    EXPECT_EQ(geometry.pointFromSample(1000), 0);
    EXPECT_EQ(geometry.sampleFromPoint(10), 0);
    EXPECT_EQ(geometry.noteFromPoint(100), 0);
    EXPECT_EQ(geometry.startNote(), 0);
}

TEST(SongViewGeometry, NotesAndPoints) {
    // Each row tests the two directions apart, with y growing by 8 points a note. The pitch is
    // rounded to whole semitones, halves to the even neighbour, and moves the range the opposite
    // way: 1.5 counts as 2, so the lane holds notes 20 to 106 and note 22 sits at 2 · 8 = 16.
    struct Case {
        double pitch;
        int32_t note;
        double y;      // pointFromNote(note)
        double atY;    // noteFromPoint(atY) …
        int32_t noteAtY;
    };
    // Infinities clamp to the end notes like other values out of range. NaN compares false with
    // everything, so a plain clamp would let it through; it has to give the lowest note.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 22, 0, 0, 22},       {0, 23, 8, 7.9, 22},     {0, 108, 688, 8, 23},
        {0, 22, 0, 688, 108},    {0, 22, 0, 1e6, 108},    {0, 22, 0, -5, 22},
        {0.5, 22, 0, 8, 23},     // 0.5 counts as 0
        {1.5, 20, 0, 0, 20},     // 1.5 counts as 2
        {1.5, 22, 16, 1e6, 106}, {-2.5, 24, 0, -5, 24}, // -2.5 counts as -2
        {1.5, 22, 16, inf, 106}, {1.5, 22, 16, -inf, 20}, {1.5, 22, 16, std::nan(""), 20},
        {0, 22, 0, std::nan(""), 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " y " << c.atY);
        SongViewFixture doc;
        doc.info->pitch = c.pitch;
        SongViewGeometry geometry(doc.sources());
        EXPECT_EQ(geometry.pointFromNote(c.note), c.y);
        EXPECT_EQ(geometry.noteFromPoint(c.atY), c.noteAtY);
    }
    SongViewFixture doc;
    SongViewGeometry geometry(doc.sources());
    // The adjustment in points uses the pitch as it is, not rounded: 0.5 moves by 4 points
    // although note lookups count it as 0. Passing false leaves the pitch out, so note 22 stays at
    // y 0. One geometry serves both pitches, so the value is read afresh.
    for (double pitch : {0.5, 1.5}) {
        doc.info->pitch = pitch;
        EXPECT_EQ(geometry.pointFromPitchAdjustment(), 8 * pitch); // 4 and 12 points
        EXPECT_EQ(geometry.noteFromPoint(0, false), 22);           // untransposed
        EXPECT_EQ(geometry.pointFromNote(22, false), 0);
    }
}

TEST(SongViewGeometry, IdealSampleStep) {
    SongViewFixture doc;
    doc.info->rate = 44'100;
    doc.info->frames = 490'000; // at zoom 0: 490 frames a point
    SongViewGeometry geometry(doc.sources());
    geometry.setZoomLevel(0);
    // These checks show the widths to choose from, 4,410 / 490 = 9 and 44,100 / 490 = 90 points,
    // and the first also sets the maximum level. A tenth of a second is too narrow here, so a full
    // second is taken.
    ASSERT_EQ(geometry.pointFromSample(4'410), 9);
    ASSERT_EQ(geometry.pointFromSample(44'100), 90);
    EXPECT_EQ(geometry.idealSampleStep(), 44'100);

    geometry.setZoomLevel(1); // 128 frames a point: a tenth of a second is 34 points
    EXPECT_EQ(geometry.idealSampleStep(), 4'410);

    doc.info->frames = 100'000'000; // 100,000 frames a point: 12 s is 5 points
    geometry.setZoomLevel(0);
    // The maximum is renewed by hand after the length changes, from 3.828125 to 781.25, so the
    // step is worked out at the new scale. Twelve seconds are taken although they span only 5
    // points, fewer than the 9 passed over above.
    geometry.updateMaximumZoomLevel();
    EXPECT_EQ(geometry.idealSampleStep(), 12 * 44'100);
}

TEST(SongViewGeometry, BeatDrawingInformation) {
    // Four beats make a bar. With 640 frames a beat is 5 points and a bar 20, too narrow for a
    // 30-point label, so every second bar is labelled, 40 points apart, and the beats between are
    // left out. With 1280 frames a bar is 40 points, so each bar is labelled and its beats show.
    struct Case {
        const char* what;
        int64_t beatFrames; // at 128 frames a point
        uint32_t interval;
        bool barBeats;
        double spacing;
        size_t visibleBeats, visibleDownbeats; // over 4 bars
    };
    const Case cases[] = {
        {"20-point bar, 30-point label", 640, 2, false, 40, 2, 2},
        {"40-point bar, beats 10 apart", 1280, 1, true, 10, 16, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SongViewFixture doc;
        doc.info->frames = 100'000; // maximum zoom 1: 128 frames a point
        doc.addBeats(16, c.beatFrames);
        SongViewGeometry geometry(doc.sources());
        const PixelRange all{0, 1000};
        // The query comes first because it works out the interval, the spacing and the bar-beat
        // flag that the getters below only report.
        const auto beats = geometry.visibleBeatEntriesForPixelRange(all);
        EXPECT_EQ(geometry.downbeatLabelInterval(), c.interval);
        EXPECT_EQ(geometry.includeBarBeats(), c.barBeats);
        EXPECT_EQ(geometry.beatIndicatorSpacing(), c.spacing);
        EXPECT_EQ(beats.size(), c.visibleBeats);
        const auto downbeats = geometry.visibleDownbeatEntriesForPixelRange(all);
        // In the first case the labelled bars are numbers 2 and 4, not 1 and 3, so the song's
        // first downbeat is not among them.
        ASSERT_EQ(downbeats.size(), c.visibleDownbeats);
        // Labelled bars are those whose number is a multiple of the interval.
        for (const auto& d : downbeats)
            EXPECT_EQ((geometry.barIndexOfSample(d->location()) + 1) % c.interval, 0u);
    }
}

TEST(SongViewGeometry, BeatDrawingNeedsTwoDownbeatsAndATimeSignature) {
    SongViewFixture doc;
    doc.info->frames = 100'000;
    SongViewGeometry geometry(doc.sources());
    EXPECT_TRUE(geometry.visibleBeatEntriesForPixelRange({0, 1000}).empty()); // no time signature

    doc.addBeats(3, 1280); // one downbeat only
    EXPECT_TRUE(geometry.visibleBeatEntriesForPixelRange({0, 1000}).empty());
    EXPECT_EQ(geometry.downbeatLabelInterval(), 0u);
    EXPECT_EQ(geometry.beatIndicatorSpacing(), 0);
    EXPECT_FALSE(geometry.includeBarBeats());
    // The query above did run with beats present, yet the time signature is not recorded, because
    // one downbeat gives no bar length to measure.
    EXPECT_EQ(geometry.lastKnownTimeSignature(), nullptr);
}

TEST(SongViewGeometry, OnlyANewFirstTimeSignatureObjectRecomputes) {
    SongViewFixture doc;
    doc.info->frames = 100'000;
    doc.addBeats(16, 1280);
    SongViewGeometry geometry(doc.sources());
    geometry.visibleBeatEntriesForPixelRange({0, 1000});
    ASSERT_EQ(geometry.downbeatLabelInterval(), 1u);

    // Changing the text width alone has no effect on a geometry that has already computed its beat
    // values.
    doc.labelTextWidth = 100; // would need an interval of 4
    geometry.visibleBeatEntriesForPixelRange({0, 1000});
    EXPECT_EQ(geometry.downbeatLabelInterval(), 1u); // the same object: nothing recomputed

    const auto old = doc.storage->timeSignatureEntries().front();
    // The copy holds the same data in another object, which shows that identity, not content,
    // triggers the new calculation.
    doc.storage->replaceTimeSignatureEntry(old, doc.storage->copyOfTimeSignatureEntry(*old));
    geometry.visibleBeatEntriesForPixelRange({0, 1000});
    EXPECT_EQ(geometry.downbeatLabelInterval(), 4u);
    EXPECT_FALSE(geometry.includeBarBeats());
    // Four bars of 40 points each lie between labels. With the bar beats hidden, the spacing is
    // that of the labels, not of the beats.
    EXPECT_EQ(geometry.beatIndicatorSpacing(), 160);
    EXPECT_EQ(geometry.lastKnownTimeSignature(), doc.storage->timeSignatureEntries().front());
}

TEST(SongViewGeometry, TimeLabelStyle) {
    const ui::TextAttributes& a = timeTextAttributes();
    // Comparing addresses, not values, shows that the second call returns the same object.
    EXPECT_EQ(&a, &timeTextAttributes()); // built once
    EXPECT_EQ(a.color, ui::Color::black(0.85));
    ASSERT_TRUE(a.shadow);
    EXPECT_EQ(a.shadow->color, ui::Color::white(1));
    EXPECT_EQ(a.shadow->blurRadius, 1);
    EXPECT_EQ(a.shadow->offset, (ui::Size{0, -1}));
    EXPECT_DOUBLE_EQ(ui::fontSize(a.font), 10);
}

// The first view centres on where the song's energy lies and levels the
// intensity to its loud bins; a silent song gives nothing to centre on.
TEST(SongEnergy, CentreNoteAndLevelledIntensity) {
    // Bin c is note 22 + (c − 1) / 5: energy at C4 (60, bin 191) and a
    // quieter partial an octave up.
    auto spectrogram = filledSpectrogram(600, [](uint64_t, uint64_t c) {
        // Bins 191 and 251 are notes 60 and 72. An average weighted by magnitude would give 64, so
        // the expected 60 means the quieter partial must not drag the centre upwards.
        if (c == 191) return 0.2f;
        if (c == 251) return 0.1f;
        return 0.0f;
    });
    const SongEnergy energy = songEnergy(*spectrogram);
    ASSERT_TRUE(energy.found);
    EXPECT_DOUBLE_EQ(energy.centreNote, 60);
    EXPECT_DOUBLE_EQ(energy.intensity, 1.0) << "0.9 / 0.2, held to the commands' range";

    // A band (bass C3, chord tones C4 and G4) under a faint noise floor over
    // every bin from note 90 up, as cymbals leave: the centre is the band's
    // middle, not pulled up into the noise (whose magnitudes add up to more).
    auto band = filledSpectrogram(600, [](uint64_t, uint64_t c) {
        // The bins are notes 48, 60 and 67. Their average is 58.3 and the midpoint of the outer
        // two 57.5, so 60 is the middle note of the band by energy.
        if (c == 131 || c == 191 || c == 226) return 0.3f;
        return c >= 341 ? 0.02f : 0.0f;
    });
    EXPECT_DOUBLE_EQ(songEnergy(*band).centreNote, 60);

    auto loud = filledSpectrogram(600, [](uint64_t, uint64_t c) { return c == 191 ? 1.0f : 0.0f; });
    EXPECT_DOUBLE_EQ(songEnergy(*loud).intensity, 0.9);
    // Every whole note is at 3.0 here. Dividing 0.9 by that would give 0.3, but magnitudes count
    // as at most 1, so the result stays 0.9.
    auto blaring = filledSpectrogram(600, [](uint64_t, uint64_t c) { return c % 5 == 1 ? 3.0f : 0.0f; });
    EXPECT_DOUBLE_EQ(songEnergy(*blaring).intensity, 0.9) << "above 1 the image clamps";

    // Rows full of zeros and a spectrogram without rows both have to report nothing found, so a
    // caller checks that flag before using the centre.
    EXPECT_FALSE(songEnergy(*filledSpectrogram(600, [](uint64_t, uint64_t) { return 0.0f; })).found);
    EXPECT_FALSE(songEnergy(*songSpectrogram()).found) << "no rows yet";
}
