// Fakes of what the window strip reaches: the playback roles with
// observable keys, the document and the window controller, which writes
// down what it is told.
#pragma once

#include "tests/support/PlaybackRoleStubs.h"
#include "ui/window/strip/WindowTouchBar.h"

#include "platform/ui/responder/Responder.h"

#include <string>
#include <vector>

namespace orvo::window::test {

// Playback information a test can change while the strip is watching. The setters go through
// setValueForKey, so observers of the key hear of the change.
class FakeInfo final : public orvo::test::QuietPlaybackInfo {
public:
    // Plain fields without a key: changing them notifies nobody, so set them before the action
    // that reads them.
    int64_t frames = 0, cursor = 0;
    void setPlaying(bool on) { setValueForKey(kPlayingKey, playing_, on); }
    void setMetronome(bool on) { setValueForKey(kMetronomeEnabledKey, metronome_, on); }
    void setTimes(double current, double total) {
        // These are two separate changes. An observer of the current time that also reads the
        // total still sees the old total at this point.
        setValueForKey(kCurrentTimeKey, current_, current);
        setValueForKey(kTotalTimeKey, total_, total);
    }
    // Independent of the times; a test that needs them to agree sets both.
    void setPositionValue(double p) { setValueForKey(kPositionKey, position_, p); }
    bool isPlaying() const override { return playing_; }
    bool isMetronomeEnabled() const override { return metronome_; }
    int64_t totalFrames() const override { return frames; }
    int64_t cursorFrame() const override { return cursor; }
    double currentTime() const override { return current_; }
    double totalTime() const override { return total_; }
    double position() const override { return position_; }
    // Has to know each key the setters above announce. A key missing here would read as an empty
    // value, even though its change was announced.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kPlayingKey) return playing_;
        if (key == kMetronomeEnabledKey) return metronome_;
        if (key == kCurrentTimeKey) return current_;
        if (key == kTotalTimeKey) return total_;
        if (key == kPositionKey) return position_;
        return {};
    }

private:
    bool playing_ = false, metronome_ = false;
    double current_ = 0, total_ = 0, position_ = 0;
};

class FakeControl final : public orvo::test::QuietPlaybackControl {
public:
    // Must point to a list before the first seek, which writes through it unchecked.
    // FakeWindowController sets it for its own document.
    std::vector<std::string>* log = nullptr;
    void seekToFrame(int64_t frame) override { log->push_back("seek " + std::to_string(frame)); }
};

class FakeRegions final : public RegionInfoManager {
public:
    OrvoRegionEntryPtr active;
    // The flag is kept apart from `active`: setting a region does not raise it, and raising it
    // does not need a region.
    void setHasActiveRegion(bool on) { setValueForKey("hasActiveRegion", has_, on); }
    bool hasActiveRegion() const override { return has_; }
    AnyValue valueForKey(const std::string& key) const override { return key == "hasActiveRegion" ? AnyValue(has_) : AnyValue(); }
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr&) override {}
    void updateLiveResizeWithRange(PlaybackFrameRange) override {}
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr&) override {}
    PlaybackFrameRange activeRegionLoopRange() const override { return {}; }
    OrvoRegionEntryPtr activeRegion() const override { return active; }
    // Stores the region without announcing anything, so observers hear of regions through
    // setHasActiveRegion.
    void setActiveRegion(OrvoRegionEntryPtr region) override { active = std::move(region); }
    OrvoRegionEntryPtr nextActiveRegion() const override { return nullptr; }

private:
    bool has_ = false;
};

// Keeps just the enabled flag. A frame that is set gets dropped, and reading it gives 0.
class FakeCursorControl final : public TranscriptionCursorControl {
public:
    void setTranscriptionCursorEnabled(bool on) override { setValueForKey(kTranscriptionCursorEnabledKey, on_, on); }
    void setTranscriptionCursorFrame(int64_t) override {}
    bool isTranscriptionCursorEnabled() const override { return on_; }
    int64_t transcriptionCursorFrame() const override { return 0; }
    AnyValue valueForKey(const std::string& key) const override {
        return key == kTranscriptionCursorEnabledKey ? AnyValue(on_) : AnyValue();
    }

private:
    bool on_ = false;
};

class FakeTouchBarDocument final : public OrvoWindowTouchBarDocument {
public:
    // The roles are held by their fake types so that tests can drive them, while the overrides
    // below hand them out as the interfaces the strip knows.
    std::shared_ptr<FakeInfo> info = std::make_shared<FakeInfo>();
    std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
    std::shared_ptr<FakeRegions> regions = std::make_shared<FakeRegions>();
    std::shared_ptr<FakeCursorControl> cursor = std::make_shared<FakeCursorControl>();
    std::shared_ptr<analysis::Waveform> wave;
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();

    void setInfo(std::shared_ptr<FakeInfo> next) {
        // The two notices must enclose the assignment: observers can still reach the old manager
        // at the first one and find the new one at the second.
        willChangeValueForKey(kPlaybackInfoManagerKey);
        info = std::move(next);
        didChangeValueForKey(kPlaybackInfoManagerKey);
    }
    void setEffectsVisible(bool on) { setValueForKey(kEffectsVisibleKey, effects_, on); }
    // What happens to the roles when the window closes.
    void dropPlayback() {
        // Unlike setInfo, this sends no notices; the accessors simply return null from here on.
        // The cursor control, waveform and storage stay.
        info.reset();
        control.reset();
        regions.reset();
    }

    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const override { return info; }
    std::shared_ptr<PlaybackControl> playbackControl() const override { return control; }
    std::shared_ptr<RegionInfoManager> regionInfoManager() const override { return regions; }
    std::shared_ptr<TranscriptionCursorControl> transcriptionCursorControl() const override { return cursor; }
    const std::shared_ptr<analysis::Waveform>& waveform() const override { return wave; }
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override { return storage; }
    bool effectsVisible() const override { return effects_; }
    AnyValue valueForKey(const std::string& key) const override {
        // Goes through the accessor so that the value holds a pointer to the interface type, not
        // to the fake class that `info` is declared with.
        if (key == kPlaybackInfoManagerKey) return AnyValue(playbackInfoManager());
        if (key == kRegionInfoManagerKey) return AnyValue(regionInfoManager());
        if (key == kTranscriptionCursorControlKey) return AnyValue(transcriptionCursorControl());
        if (key == kEffectsVisibleKey) return effects_;
        return {};
    }

private:
    bool effects_ = false;
};

// Plays both the controller the strip reports to and the responder that handles its actions.
// Seeks, scrolling and scrubbing share one log, so their relative order can be checked.
class FakeWindowController final : public OrvoWindowTouchBarController, public ui::Responder {
public:
    std::shared_ptr<FakeTouchBarDocument> document = std::make_shared<FakeTouchBarDocument>();
    ui::Responder documentResponder;
    std::vector<std::string> log;

    FakeWindowController() {
        // The document's control writes into this object's log, so it must not be used after the
        // controller is gone. A test that swaps in another control has to connect it again.
        document->control->log = &log;
        // The menu's command, as the window controller handles it.
        addActionHandler("toggleMetronome:", [this](ui::ActionSender*) {
            // Goes through the observable setter, so a strip that sent the action sees the result
            // as a change of the key. The info is looked up at call time, so one exchanged with
            // setInfo is used, and it must not be null.
            document->info->setMetronome(!document->info->isMetronomeEnabled());
        });
        addActionHandler("toggleEffects:", [this](ui::ActionSender*) { document->setEffectsVisible(!document->effectsVisible()); });
    }
    std::shared_ptr<OrvoWindowTouchBarDocument> touchBarDocument() const override { return document; }
    // Null without a document, in step with touchBarDocument(). The cast is needed because a const
    // method hands out a responder that callers may change.
    ui::Responder* touchBarDocumentResponder() const override {
        return document ? const_cast<ui::Responder*>(&documentResponder) : nullptr;
    }
    ui::Responder* touchBarControllerResponder() override { return this; }
    void reflectCurrentFrame(int64_t frame) override { log.push_back("reflect " + std::to_string(frame)); }
    // Accepts every frame, so no scrub is refused by this fake.
    bool playheadCanScrubToFrame(int64_t) override { return true; }
    void playheadDidBeginScrubbing() override { log.push_back("start scrubbing"); }
    // Logged without a frame, unlike the end of scrubbing, which records where it stopped.
    void playheadDidScrub() override { log.push_back("hud"); }
    void playheadDidEndScrubbing(int64_t frame) override { log.push_back("stop scrubbing " + std::to_string(frame)); }
};

} // namespace orvo::window::test
