// Fakes for the song view controller: a document with observable keys, a
// region role, a playback control that logs its calls, a spectrogram view
// that records what it is told, and a fixture that places the controller in
// a 1400 × 600-point view.
#pragma once

#include "analysis/Waveform.h"
#include "tests/ui/songview/LaneFakes.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::songview::test {

// Holds one active region and reports its changes to observers under "activeRegion".
class FakeRegionInfo final : public RegionInfoManager {
public:
    static constexpr const char* kActiveRegionKey = "activeRegion";
    OrvoRegionEntryPtr activeRegion() const override { return region_; }
    void setActiveRegion(OrvoRegionEntryPtr region) override {
        // The region is replaced between the two notices, so observers can be given the value
        // before and after the change.
        willChangeValueForKey(kActiveRegionKey);
        region_ = std::move(region);
        didChangeValueForKey(kActiveRegionKey);
    }
    AnyValue valueForKey(const std::string& key) const override {
        // Without a region the key gives an empty value, not a value that wraps a null pointer, so
        // a reader can test for emptiness alone.
        if (key == kActiveRegionKey && region_) return AnyValue(region_);
        return {};
    }
    // The rest of the role is the region bar's; the song view never calls it.
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr&) override {}
    void updateLiveResizeWithRange(PlaybackFrameRange) override {}
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr&) override {}
    bool hasActiveRegion() const override { return region_ != nullptr; }
    // Stays empty even while a region is active; a test that needs a range must take it from the
    // region itself.
    PlaybackFrameRange activeRegionLoopRange() const override { return {}; }
    OrvoRegionEntryPtr nextActiveRegion() const override { return nullptr; }

private:
    OrvoRegionEntryPtr region_;
};

// Logs the calls the controller makes: "seekToFrame:N", "setCurrentFrame:N",
// "setLoopEnabled:NO", "stopFilePlaying", "startFileLoopingInRange:{l, n}".
class LoggingPlaybackControl final : public orvo::test::QuietPlaybackControl {
public:
    // Holds the calls in the order they came, so a test can compare the whole sequence. A call is
    // written down and has no other effect: after seekToFrame the playback info still has its old
    // frame.
    std::vector<std::string> calls;

    void seekToFrame(int64_t f) override { calls.push_back("seekToFrame:" + std::to_string(f)); }
    void startFilePlaying() override { calls.push_back("startFilePlaying"); }
    void stopFilePlaying() override { calls.push_back("stopFilePlaying"); }
    void startFileLoopingInRange(PlaybackFrameRange r) override {
        // A range at 44100 with length 88200 is logged as "startFileLoopingInRange:{44100,
        // 88200}".
        calls.push_back("startFileLoopingInRange:{" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}");
    }
    void setCurrentFrame(int64_t f) override { calls.push_back("setCurrentFrame:" + std::to_string(f)); }
    void setLoopEnabled(bool on) override { calls.push_back(on ? "setLoopEnabled:YES" : "setLoopEnabled:NO"); }
};

// Its fields are public, but writing one directly tells nobody. To make the controller react to a
// change, use the setter, which sends the notices for the key. Direct writes suit values put in
// place before the document is handed over.
class FakeSongDocument final : public SongViewDocument {
public:
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();
    std::shared_ptr<LoggingPlaybackControl> control = std::make_shared<LoggingPlaybackControl>();
    std::shared_ptr<FakeRegionInfo> regions = std::make_shared<FakeRegionInfo>();
    std::shared_ptr<OrvoBeatLocator> locator = std::make_shared<OrvoBeatLocator>();
    std::shared_ptr<analysis::Waveform> waveform;
    double zoom = 0.4;
    // Held as an AnyValue, so a test can also leave the position empty, as in a document that has
    // none stored.
    AnyValue verticalPosition = 0.0;
    // Gets an entry for each call of the setter, also when the position is the same as before, so
    // a test can count the writes.
    std::vector<double> writtenPositions;
    // A negative number means the document has no such setting; valueForKey then answers with an
    // empty value instead of the number.
    int64_t chordsDisplay = -1, notationDisplay = -1;
    bool displayBeats = true;
    bool leftHandedChords = false;

    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override { return storage_; }
    std::shared_ptr<analysis::Spectrogram> spectrogram() const override { return spectrogram_; }
    std::shared_ptr<const OrvoBeatLocator> beatLocator() const override { return locator; }
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const override { return info; }
    std::shared_ptr<PlaybackControl> playbackControl() const override { return control; }
    std::shared_ptr<RegionInfoManager> regionInfoManager() const override { return regions; }
    AnyValue spectrogramVerticalPosition() const override { return verticalPosition; }
    void setSpectrogramVerticalPosition(double y) override {
        // The write is logged before the notices go out, so an observer that writes again in
        // answer adds its entry after this one.
        writtenPositions.push_back(y);
        willChangeValueForKey(kSpectrogramVerticalPositionKey);
        verticalPosition = y;
        didChangeValueForKey(kSpectrogramVerticalPositionKey);
    }
    double zoomLevel() const override { return zoom; }
    // The zoom is stored as given, without a limit, so a value out of range shows up in the test
    // as it was sent.
    void setZoomLevel(double z) override { setValueForKey(kZoomLevelKey, zoom, z); }

    void setStorage(std::shared_ptr<OrvoNoteEntryStorage> s) { setValueForKey(kNoteEntryStorageKey, storage_, std::move(s)); }
    void setSpectrogram(std::shared_ptr<analysis::Spectrogram> s) { setValueForKey(kSpectrogramKey, spectrogram_, std::move(s)); }
    void setChordsDisplay(int64_t v) { setValueForKey(kChordsDisplayKey, chordsDisplay, v); }
    void setNotationDisplay(int64_t v) { setValueForKey(kNotationDisplayKey, notationDisplay, v); }
    void setLeftHandedChords(bool v) { setValueForKey(kLeftHandedChordsKey, leftHandedChords, v); }

    // Answers the keys that are read by name. Missing objects and unset numbers come back as empty
    // values, and so does a key that is not listed.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kNoteEntryStorageKey) return storage_ ? AnyValue(storage_) : AnyValue{};
        if (key == kSpectrogramKey) return spectrogram_ ? AnyValue(spectrogram_) : AnyValue{};
        // The pointer is turned into one to the role before it is wrapped, so the value carries
        // the role's type and not that of the fake.
        if (key == kPlaybackInfoManagerKey) return AnyValue(std::shared_ptr<PlaybackInfoManager>(info));
        if (key == "playbackControl") return AnyValue(std::shared_ptr<PlaybackControl>(control));
        if (key == kRegionInfoManagerKey) return AnyValue(std::shared_ptr<RegionInfoManager>(regions));
        if (key == "waveform") return waveform ? AnyValue(waveform) : AnyValue{};
        if (key == kZoomLevelKey) return zoom;
        if (key == kSpectrogramVerticalPositionKey) return verticalPosition;
        // A constant: a write to this key goes to intensitySet and does not change what is read
        // here.
        if (key == "intensity") return 0.25;
        if (key == "displayBeatsInTimeline") return displayBeats;
        if (key == kChordsDisplayKey) return chordsDisplay < 0 ? AnyValue{} : AnyValue(chordsDisplay);
        if (key == kNotationDisplayKey) return notationDisplay < 0 ? AnyValue{} : AnyValue(notationDisplay);
        if (key == kLeftHandedChordsKey) return leftHandedChords;
        // The marker keys exist but hold empty lists, which differs from a key that is not known
        // at all.
        if (key == "genericMarkers" || key == "chorusMarkers" || key == "verseMarkers" || key == "bridgeMarkers")
            return AnyValue(std::vector<int64_t>{});
        return {};
    }
    // Accepts writes to the zoom level and the intensity and refuses other keys with false. The
    // vertical position is among those refused; it is written through its own setter.
    bool setValue(const AnyValue& value, const std::string& key) override {
        if (key == kZoomLevelKey) {
            // A value that is not a number leaves the zoom as it was, but the key still counts as
            // handled.
            if (auto z = value.number()) setZoomLevel(*z);
            return true;
        }
        if (key == "intensity") {
            intensitySet = value.number();
            return true;
        }
        return false;
    }
    // The last intensity written, or empty when none was or when the last value was not a number.
    std::optional<double> intensitySet;

private:
    // The document starts with a storage of its own, while the spectrogram is null until
    // setSpectrogram is called.
    std::shared_ptr<OrvoNoteEntryStorage> storage_ = OrvoNoteEntryStorage::create();
    std::shared_ptr<analysis::Spectrogram> spectrogram_;
};

// The spectrogram view offscreen: records bindings, notices and the strips
// it is asked to redraw.
class RecordingSpectrogramLane final : public SpectrogramLane {
public:
    explicit RecordingSpectrogramLane(ui::View* superview) : SpectrogramLane(ui::Rect{}, superview) {}
    std::vector<uint64_t> addedSegments;
    int finished = 0;
    std::vector<ui::Rect> invalidated;
    ui::ScrollView* controlling = nullptr;
    std::map<std::string, AnyValue> values;
    // Counts each delivery of the "spectrogram" binding, so a repeated one shows even when the
    // object is the same.
    int spectrogramBindings = 0;
    // An identity for comparison only; it does not keep the spectrogram alive.
    ObjectIdentity spectrogram = nullptr;

    void setControllingView(ui::ScrollView* v) override { controlling = v; }
    void spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram&, uint64_t i) override { addedSegments.push_back(i); }
    void spectrogramDidFinishProcessing(analysis::Spectrogram&) override { ++finished; }
    // Only notes the rectangle and does not pass it on to the base class, so the strips can be
    // checked one by one without any drawing.
    void invalidateRect(ui::Rect r) override { invalidated.push_back(r); }

protected:
    // Sorts what the bindings deliver. The spectrogram is counted and kept as an identity, the
    // viewport manager is left out, and the rest is stored by binding name, where a later value
    // replaces the earlier one.
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override {
        if (name == "spectrogram") {
            ++spectrogramBindings;
            spectrogram = value.objectIdentity();
        } else if (name != "musicViewportManager") {
            values[name] = value; // plain values only: objects are held weakly
        }
    }
};

// Replaces the maker of the spectrogram lane alone; the other lanes come from the factory's own
// defaults.
inline SongViewLaneFactory recordingFactory() {
    SongViewLaneFactory factory;
    factory.setSpectrogramMaker([](ui::View* superview) { return new RecordingSpectrogramLane(superview); });
    return factory;
}

// A controller showing a 10-minute 44.1 kHz song in a 1400 × 600 view, in
// transcribe mode, the document set.
struct ControllerFixture {
    // Declared before the controller, so the fixture's hold on the document outlasts its hold on
    // the controller.
    std::shared_ptr<FakeSongDocument> document = std::make_shared<FakeSongDocument>();
    std::shared_ptr<VELKSpectrogramViewController> controller;

    explicit ControllerFixture(int64_t frames = 600 * 44100, int64_t rate = 44100, bool setDocument = true,
                               SongViewLaneFactory factory = recordingFactory()) {
        // Rate, length and spectrogram are in place before the document is handed over, because
        // these direct writes send no notice. The default of 600 × 44100 is 26,460,000 frames.
        document->info->rate = rate;
        document->info->frames = frames;
        document->setSpectrogram(songSpectrogram());
        controller = VELKSpectrogramViewController::create(std::move(factory));
        // The view gets its size and is shown before the document arrives, so the first layout of
        // the song already has the 1400 points to work with.
        controller->view()->setFrame(ui::makeRect(0, 0, 1400, 600));
        controller->view()->show();
        controller->displayTranscribeViewMode();
        // With setDocument false the controller stays without a document, so a test can look at
        // that state or set the document itself at a chosen moment.
        if (setDocument) controller->setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(document)));
    }
    RecordingSpectrogramLane& spectrogramView() {
        // The cast is unchecked. It holds for the default factory; a test that passes another one
        // must also make a RecordingSpectrogramLane there before it calls this.
        return *static_cast<RecordingSpectrogramLane*>(controller->spectrogramView());
    }
    // Also unchecked: ask only for kinds that the factory builds as a PlaceholderLane, so not for
    // the spectrogram lane.
    PlaceholderLane& placeholder(LaneKind kind) { return *static_cast<PlaceholderLane*>(controller->lane(kind)); }
    // x of `frame` in the visible part of the lanes.
    double screenX(int64_t frame) {
        // pointFromSample counts from the start of the song, so the scrolled distance is taken
        // off: a frame at 5000 with the view scrolled to 4300 gives 700. A negative result lies
        // left of the visible part.
        return controller->pointFromSample(frame) - controller->playheadContainerScrollView()->documentVisibleRect().origin.x;
    }
};

} // namespace orvo::songview::test
