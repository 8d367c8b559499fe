// Fakes of the song window's collaborators for the command and export
// tests: a document, the playback roles with plain state, the window
// controller's host role and an exporter that the test drives by hand.
// Header only; main thread.
#pragma once

#include "tests/support/PlaybackRoleStubs.h"
#include "ui/window/commands/SongExport.h"
#include "ui/window/commands/WindowCommandRoles.h"

#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test {

// Playback state is plain fields that a test sets and reads directly; the overrides only move
// values in and out of them. One object serves both the info and the control role, so a change
// made through one is visible through the other.
struct FakePlayback final : QuietPlaybackInfo, QuietPlaybackControl {
    double noteVolume = 1, musicVolume = 1, speed = 1, pitch = 0, pitchInSemitones = 0, timeMs = 0;
    bool playing = false, metronome = false, loop = false, freezer = false;
    int stops = 0;
    int64_t frame = 0;
    OrvoBarBeatIndex barBeat;
    // One log in call order. FakeHost::reflectCurrentFrame appends here too, so a test can check
    // whether a seek came before or after the display was told of the frame.
    std::vector<std::string> calls;

    double noteEntryPlaybackVolume() const override { return noteVolume; }
    void setNoteEntryPlaybackVolume(double v) override { noteVolume = v; }
    double playbackVolume() const override { return musicVolume; }
    void setPlaybackVolume(double v) override { musicVolume = v; }
    double playbackSpeed() const override { return speed; }
    double pitchAdjustment() const override { return pitch; }
    double playbackPitchInSemitones() const override { return pitchInSemitones; }
    bool isPlaying() const override { return playing; }
    void stopFilePlaying() override {
        // Counts each call, even when nothing is playing, so a test can tell one stop from two.
        ++stops;
        playing = false;
    }
    bool isMetronomeEnabled() const override { return metronome; }
    void setMetronomeEnabled(bool on) override { metronome = on; }
    bool isLoopEnabled() const override { return loop; }
    void setLoopEnabled(bool on) override { loop = on; }
    bool isAudioFreezerEnabled() const override { return freezer; }
    void setAudioFreezerEnabled(bool on) override { freezer = on; }
    int64_t currentFrame() const override { return frame; }
    double currentTime() const override { return timeMs; }
    void setCurrentTime(double ms) override {
        timeMs = ms;
        // The log holds whole milliseconds while timeMs keeps the fraction: 1234.9 is logged as
        // "setCurrentTime:1234". The cast needs a finite value within the int64_t range.
        calls.push_back("setCurrentTime:" + std::to_string(int64_t(ms)));
    }
    OrvoBarBeatIndex barBeatIndex() const override { return barBeat; }
    void setBarBeatIndex(OrvoBarBeatIndex index) override {
        barBeat = index;
        // The pair is logged as it came, with no shift to counting from one: bar 4, beat 2 gives
        // "setBarBeatIndex:4,2".
        calls.push_back("setBarBeatIndex:" + std::to_string(index.bar) + "," + std::to_string(index.beat));
    }
    std::optional<std::vector<uint8_t>> keldraSettingsJSONData() const override {
        // The two bytes of an empty JSON object, which the export test expects to find unchanged
        // in the request.
        return std::vector<uint8_t>{'{', '}'};
    }
};

struct FakeSharingService final : DocumentSharingService {
    explicit FakeSharingService(std::string t) : title_(std::move(t)) {}
    std::string title() const override { return title_; }
    // Each call adds one inner list, so two calls with one item each stay distinct from one call
    // with two.
    void performWithItems(const std::vector<std::string>& items) override { performed.push_back(items); }
    std::string title_;
    std::vector<std::vector<std::string>> performed;
};

// The document's answers come straight from these fields, and no field is derived from another: a
// test that needs a consistent state has to set each flag itself.
struct FakeDocument final : WindowCommandsDocument {
    bool songValid = true, loopValid = true, selection = false, activeRegion = false, chords = false, notes = false;
    bool effects = false, chordEntries = false, detector = true, sharing = false;
    OrvoEntryRange loopRange{1000, 4000};
    double zoom = 0;
    std::vector<bool> detections; // the undoDisabled argument of each re-detection
    std::optional<std::string> title = std::string("Song");
    // Nothing in the fakes opens this path, so the file need not exist.
    std::optional<std::filesystem::path> audioFile = std::filesystem::path("/songs/song.wav");
    // metadata() hands out this same object each time, so a test can compare pointers to show that
    // the request carries the document's own metadata.
    OrvoDocumentMetadataPtr meta = std::make_shared<OrvoDocumentMetadata>();
    std::vector<std::map<std::string, bool>> midiExports;
    bool midiFails = false;

    bool isSongValid() const override { return songValid; }
    bool isLoopValid() const override { return loopValid; }
    bool hasSelectedNoteEntries() const override { return selection; }
    bool hasActiveRegion() const override { return activeRegion; }
    OrvoEntryRange activeRegionLoopRange() const override { return loopRange; }
    // Either kind is enough. The `chordEntries` flag is separate and does not count here.
    bool canExportNoteEntries() const override { return chords || notes; }
    bool hasChords() const override { return chords; }
    bool hasNotes() const override { return notes; }
    bool effectsVisible() const override { return effects; }
    void setEffectsVisible(bool v) override { effects = v; }
    void setZoomLevel(double level) override { zoom = level; }
    bool noteEntryStorageHasChordEntries() const override { return chordEntries; }
    bool isChordDetectorInitialized() const override { return detector; }
    void detectAndReplaceChordsWithUndoDisabled(bool undoDisabled) override { detections.push_back(undoDisabled); }
    bool sharingEnabled() const override { return sharing; }
    std::optional<DocumentSharingItems> sharingItems() const override {
        // Always returns items, whatever `sharing` says; without an audio file the path in them is
        // empty.
        return DocumentSharingItems{audioFile.value_or(""), "my song"};
    }
    // A reference to the field: it follows later changes by the test and is valid only as long as
    // the fake.
    const std::optional<std::string>& songTitle() const override { return title; }
    const std::optional<std::filesystem::path>& audioFileURL() const override { return audioFile; }
    OrvoDocumentMetadataPtr metadata() const override { return meta; }
    bool exportToMIDIFileAtURL(const std::string&, const std::map<std::string, bool>& options,
                               Error* error) override {
        // Recorded before the outcome is decided, so a failing export leaves an entry too. The
        // path is ignored and no file is written.
        midiExports.push_back(options);
        // `error` may be null; then the false result alone tells of the failure.
        if (midiFails && error) *error = Error("OrvoMIDIExportErrorDomain", 2, "The MIDI file could not be written.");
        return !midiFails;
    }
};

// Only the left-handed flag is kept. The chord and notation displays read 0 whatever was set.
struct FakeNoteDisplaySettings final : ui::OrvoNoteDisplaySettingsControl {
    bool leftHanded = false;
    int64_t chordsDisplay() const override { return 0; }
    bool leftHandedChords() const override { return leftHanded; }
    int64_t notationDisplay() const override { return 0; }
    void setChordsDisplay(int64_t) override {}
    void setLeftHandedChords(bool v) override { leftHanded = v; }
    void setNotationDisplay(int64_t) override {}
    void userDidChangeChordsDisplay(ui::OrvoChordsDisplay) override {}
    // Writes the same flag as the plain setter, so a test sees the value but not which of the two
    // paths set it.
    void userDidChangeLeftHandedChords(bool v) override { leftHanded = v; }
    void userDidChangeNotationDisplay(ui::OrvoNotationDisplay) override {}
};

struct FakeCursorControl final : TranscriptionCursorControl {
    bool enabled = false;
    int64_t frame = 0;
    bool isTranscriptionCursorEnabled() const override { return enabled; }
    int64_t transcriptionCursorFrame() const override { return frame; }
    void setTranscriptionCursorEnabled(bool on) override { enabled = on; }
    void setTranscriptionCursorFrame(int64_t f) override { frame = f; }
};

struct FakeHost final : WindowCommandsHost {
    // Held by pointer so that a test can destroy the window before the host; documentWindow()
    // returns null from then on.
    std::unique_ptr<QWidget> windowWidget = std::make_unique<QWidget>();
    FakeDocument doc;
    std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();
    // documentParts() points at this member through a shared_ptr that owns nothing, so the parts
    // must not be used after the host is gone.
    FakeCursorControl cursor;
    std::shared_ptr<FakeNoteDisplaySettings> settings = std::make_shared<FakeNoteDisplaySettings>();
    long hudDisplayType = 0;
    std::vector<int64_t> reflected;
    // Stays at -1 until setVisibleStartFrame is called.
    int64_t visibleStart = -1;
    std::map<std::string, WindowLearnedKey> learned;
    std::shared_ptr<ui::MenuItem> share;
    std::vector<std::shared_ptr<DocumentSharingService>> services;

    FakeHost() { windowWidget->resize(800, 500); }
    QWidget* documentWindow() const override { return windowWidget.get(); }
    // The role returns a mutable document from a const method. The cast is valid because the
    // fixtures create the host as a non-const object.
    WindowCommandsDocument* commandsDocument() const override { return const_cast<FakeDocument*>(&doc); }
    // Builds a new set of parts on each call, but all sets refer to the same fakes, so state set
    // through one set shows in the next.
    DocumentParts documentParts() const override {
        DocumentParts parts;
        parts.playback.control = playback;
        parts.playback.info = playback;
        // The cursor is a member: handed on without ownership.
        parts.playback.transcriptionCursor =
            std::shared_ptr<TranscriptionCursorControl>(std::shared_ptr<void>(), const_cast<FakeCursorControl*>(&cursor));
        parts.displaySettings = settings;
        return parts;
    }
    std::vector<std::shared_ptr<DocumentSharingService>> sharingServices() const override { return services; }
    long displayType() const override { return hudDisplayType; }
    void setDisplayType(long type) override { hudDisplayType = type; }
    void reflectCurrentFrame(int64_t frame) override {
        reflected.push_back(frame);
        // Also goes into the playback log, which puts it in order with the seeks; `reflected`
        // alone could not show that.
        playback->calls.push_back("reflectCurrentFrame:" + std::to_string(frame));
    }
    // Simple arithmetic that a test can predict: a length of 4000 gives 250. An empty range
    // divides by zero in floating point and gives infinity.
    double zoomLevelToFitRange(OrvoEntryRange range) override { return 1e6 / double(range.length); }
    // Starts 100 frames before the range, so location 1000 gives 900. The cast to a signed type
    // comes before the subtraction, so a location below 100 gives a negative frame and does not
    // wrap.
    int64_t startFrameForRange(OrvoEntryRange range) override { return int64_t(range.location) - 100; }
    void setVisibleStartFrame(int64_t frame) override { visibleStart = frame; }
    std::optional<WindowLearnedKey> keyboardMessageForAction(const ui::Action& action) const override {
        auto it = learned.find(action);
        if (it == learned.end()) return std::nullopt;
        return it->second;
    }
    // Null until the test sets `share`; the host keeps ownership.
    const ui::MenuItem* shareMenuItem() const override { return share.get(); }
};

// An exporter the test drives: it records the request and writes the file
// when told to finish.
struct FakeExporter final : SongExporter {
    // Held weakly, so the fake does not keep the export session alive. Reports to a delegate that
    // is gone are dropped.
    std::weak_ptr<SongExporterDelegate> delegate;
    // Empty until startExport. finish() reads it without a check, so the export must have been
    // started first.
    std::optional<SongExportRequest> request;
    int cancels = 0;
    bool ended = false;
    void setDelegate(std::weak_ptr<SongExporterDelegate> d) override { delegate = std::move(d); }
    void startExport(SongExportRequest r) override { request = std::move(r); }
    // Only counts. The export goes on until the test calls finish(), which lets a test look at the
    // time between the cancel and the end.
    void cancelFileExportOperation() override { ++cancels; }
    void progress(double p) {
        if (auto d = delegate.lock()) d->songExporterUpdatedProgress(*this, p);
    }
    // Ends the export: with a file at the destination, or with `error`.
    void finish(const Error* error = nullptr) {
        // Set before the delegate is told, so the destructor does not report a second end.
        ended = true;
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the delegate hears of it. The folder must already exist.
        if (!error) std::ofstream(request->destinationURL) << "audio";
        if (auto d = delegate.lock()) d->songExporterDidFinish(*this, request->destinationURL, error);
    }
    // A started export always reports its end, as the real exporter does: one
    // the test left running ends as cancelled when the fake goes.
    ~FakeExporter() override {
        // Nothing to report if no export was started or finish() was called. An end that a test
        // reports straight to the delegate does not set `ended`, so the delegate, if still alive,
        // hears of another end here.
        if (ended || !request) return;
        const Error cancelled("OrvoOutputAudioUnitErrorDomain", 3, "The export was cancelled.");
        if (auto d = delegate.lock()) d->songExporterDidFinish(*this, request->destinationURL, &cancelled);
    }
};

} // namespace orvo::test
