// Fakes and fixtures shared by the song view tests and benchmarks.
#pragma once

#include "analysis/Spectrogram.h"
#include "model/OrvoBeatLocator.h"
#include "model/OrvoNoteEntryStorage.h"
#include "playback/PlaybackRoles.h"
#include "tests/support/PlaybackRoleStubs.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/SongViewGeometry.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvo::songview::test {

// Playback info with plain fields.
class FakePlaybackInfo final : public orvo::test::QuietPlaybackInfo {
public:
    int64_t rate = 44100;
    // Starts at 0, a song without length; tests that need one set it before the geometry is asked
    // to refresh.
    int64_t frames = 0;
    // Both pairs of pitch accessors below share this field, so setting the playback pitch also
    // changes the pitch adjustment and the other way round. The setters just assign and send no
    // change notice.
    double pitch = 0;

    double playbackPitchInSemitones() const override { return pitch; }
    void setPlaybackPitchInSemitones(double semitones) override { pitch = semitones; }
    double pitchAdjustment() const override { return pitch; }
    void setPitchAdjustment(double semitones) override { pitch = semitones; }
    int64_t sampleRate() const override { return rate; }
    int64_t totalFrames() const override { return frames; }
};

// Runs nothing: notices of inserted blocks are dropped.
class DroppingExecutor final : public Executor {
public:
    // The block is neither run nor kept, so a test that waits for something posted here would wait
    // for ever.
    void async(std::function<void()>) override {}
};

// One executor for the whole test program. It lives until the program ends, so the address handed
// to a spectrogram stays valid for as long as a test can use it.
inline DroppingExecutor& droppingExecutor() {
    static DroppingExecutor executor;
    return executor;
}

// The song spectrogram's shape (notes 22 … 108, 5 bins a note = 430 bins,
// skip 128) without rows.
inline std::shared_ptr<analysis::Spectrogram> songSpectrogram() {
    // The 430 bins are (108 - 22) * 5, so the end note is not itself included.
    return analysis::Spectrogram::initWithSampleRate(11025, analysis::kSongSpectrogramSkipLength,
                                                     analysis::kSongSpectrogramBinsPerNote,
                                                     analysis::kSongSpectrogramStartNote,
                                                     analysis::kSongSpectrogramEndNote, &droppingExecutor());
}

// A complete spectrogram of `rows` rows whose values come from `value(row, column)`.
inline std::shared_ptr<analysis::Spectrogram> filledSpectrogram(uint64_t rows,
                                                                const std::function<float(uint64_t, uint64_t)>& value) {
    auto spectrogram = songSpectrogram();
    const uint64_t columns = spectrogram->frequencyBinCount();
    // The matrix takes its width from the spectrogram, so the columns passed to the callback match
    // its frequency bins.
    auto matrix = VELKMutableRealMatrix::matrixWithRows(rows, columns);
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) (*matrix)(r, c) = value(r, c);
    // Handed over after the loops, so the spectrogram receives the values in one go and not row by
    // row.
    spectrogram->setMatrixRepresentation(matrix);
    return spectrogram;
}

// A document as the geometry sees it: spectrogram, playback info, storage,
// beat locator and the note lane's width.
struct SongViewFixture {
    std::shared_ptr<analysis::Spectrogram> spectrogram = songSpectrogram();
    std::shared_ptr<FakePlaybackInfo> info = std::make_shared<FakePlaybackInfo>();
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<OrvoBeatLocator> locator = std::make_shared<OrvoBeatLocator>();
    double laneWidth = 1000;
    double viewWidth = 1000;
    double labelTextWidth = 26; // a label of 30 points with its padding

    // Each function except the clip bounds one keeps a pointer to this fixture. The fixture must
    // outlive the geometry and must not be moved or copied while the geometry is in use.
    SongViewGeometrySources sources() {
        SongViewGeometrySources s;
        s.spectrogram = [this] { return spectrogram; };
        s.playbackInfoManager = [this] { return std::static_pointer_cast<PlaybackInfoManager>(info); };
        s.noteEntryStorage = [this] { return storage; };
        s.beatLocator = [this] { return std::shared_ptr<const OrvoBeatLocator>(locator); };
        s.noteLaneScrollViewWidth = [this] { return laneWidth; };
        // Reports that there are no clip bounds, so the geometry has to manage without them.
        s.noteLaneClipBounds = [] { return std::optional<ui::Rect>(); };
        s.viewWidth = [this] { return viewWidth; };
        // The text is ignored and every label gets the same width, which keeps label spacing
        // independent of the fonts on the machine.
        s.labelTextWidth = [this](const std::string&) { return labelTextWidth; };
        return s;
    }

    // Beats as the beat engine stores them: two entries per beat, every
    // `beatsPerBar` beats a downbeat, under a `beatsPerBar`/4 time signature
    // (the storage's grid then keeps every other entry). `beatFrames` apart.
    void addBeats(uint64_t beats, int64_t beatFrames, uint8_t beatsPerBar = 4, int64_t start = 0) {
        auto signature = storage->newTimeSignatureEntry();
        signature->setNumerator(beatsPerBar);
        signature->setDenominator(4);
        // Stored ahead of the beats, so the time signature is in place by the time the locator is
        // updated from the storage.
        storage->addTimeSignatureEntry(signature);
        std::vector<OrvoBeatEntryPtr> entries;
        for (uint64_t i = 0; i < 2 * beats; ++i) {
            auto beat = storage->newBeatEntry();
            // Multiplying before halving keeps odd beat lengths from drifting: with 25 frames a
            // beat the entries fall at 0, 12, 25, 37, while adding a halved 12 each time would
            // lose a frame per beat.
            beat->setLocation(start + int64_t(i) * beatFrames / 2);
            // Entries are half beats, so a bar holds 2 * beatsPerBar of them and the first entry
            // is a downbeat.
            beat->setDownbeat(i % (2 * beatsPerBar) == 0);
            entries.push_back(beat);
        }
        storage->addBeatEntriesFromArray(entries);
        // Comes last because the locator is updated from what the storage holds at this point. A
        // test that adds entries on its own has to repeat this call.
        locator->updateWithNoteEntryStorage(*storage);
    }
};

// The viewport role over the real geometry, as the song view controller
// serves it.
class GeometryViewport final : public MusicViewportManager {
public:
    // The sources may point into a fixture, which then has to live at least as long as this
    // viewport.
    explicit GeometryViewport(SongViewGeometrySources sources) : geometry(std::move(sources)) {}
    // Takes a reference to the fixture but does not own it; the geometry goes on reading from it
    // through its sources.
    explicit GeometryViewport(SongViewFixture& doc) : geometry(doc.sources()) {}
    // Public so that tests can refresh the document objects and recalculate the bounds, steps the
    // viewport interface here does not offer.
    SongViewGeometry geometry;

    int64_t sampleRate() const override { return geometry.sampleRate(); }
    // The conversions are passed on unchanged, so results and rounding are those of the real
    // geometry and a test through this class covers them too.
    double fractionalSampleFromPoint(double x) override { return geometry.fractionalSampleFromPoint(x); }
    double pointFromFractionalSample(double frame) override { return geometry.pointFromFractionalSample(frame); }
    int64_t sampleFromPoint(double x) override { return geometry.sampleFromPoint(x); }
    double pointFromSample(int64_t frame) override { return geometry.pointFromSample(frame); }
    double pointFromPitchAdjustment() const override { return geometry.pointFromPitchAdjustment(); }
    double pointFromNote(int32_t note) const override { return geometry.pointFromNote(note); }
    int32_t noteFromPoint(double y) const override { return geometry.noteFromPoint(y); }
    double pointFromNote(int32_t note, bool t) const override { return geometry.pointFromNote(note, t); }
    int32_t noteFromPoint(double y, bool t) const override { return geometry.noteFromPoint(y, t); }
    int64_t idealSampleStep() override { return geometry.idealSampleStep(); }
    uint64_t barIndexOfSample(int64_t frame) const override { return geometry.barIndexOfSample(frame); }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range) override {
        return geometry.visibleBeatEntriesForPixelRange(range);
    }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange range) override {
        return geometry.visibleDownbeatEntriesForPixelRange(range);
    }
    int64_t startFrame() const override { return geometry.startFrame(); }
    // The setters write straight into the geometry; this class adds no check or change notice of
    // its own.
    void setStartFrame(int64_t f) override { geometry.setStartFrame(f); }
    int64_t currentFrame() const override { return geometry.currentFrame(); }
    void setCurrentFrame(int64_t f) override { geometry.setCurrentFrame(f); }
    int64_t totalFrames() const override { return geometry.totalFrames(); }
    double zoomLevel() const override { return geometry.zoomLevel(); }
    void setZoomLevel(double z) override { geometry.setZoomLevel(z); }
    double maximumZoomLevel() const override { return geometry.maximumZoomLevel(); }
    uint8_t startNote() const override { return geometry.startNote(); }
    uint8_t endNote() const override { return geometry.endNote(); }
    ui::Rect viewportRect() const override { return geometry.viewportRect(); }
    uint32_t downbeatLabelInterval() const override { return geometry.downbeatLabelInterval(); }
    // The namespace has to be spelled out: the bare name would find this method first, and it
    // would call itself without end.
    const ui::TextAttributes& timeTextAttributes() const override { return songview::timeTextAttributes(); }
    double beatIndicatorSpacing() const override { return geometry.beatIndicatorSpacing(); }
};

} // namespace orvo::songview::test
