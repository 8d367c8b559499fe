// A fake of the document as its window controller sees it, with a playback
// control whose stop is reported back at once (as the document does).
#pragma once

#include "tests/support/PlaybackRoleStubs.h"
#include "ui/roles/DocumentWindowRoles.h"

#include <functional>

namespace orvo::window::test {

// The counters and the clock value are plain public fields: a test reads how often the controller
// called and sets time to choose what the readout will get.
class ReportingPlaybackControl final : public orvo::test::QuietPlaybackControl {
public:
    std::function<void()> onStop;
    int stops = 0, scrubStarts = 0, scrubStops = 0;
    double time = 1500;
    // The count goes up before the callback runs, so code called from onStop already sees this
    // stop. With onStop left empty the stop is counted but not reported, which some close tests
    // rely on.
    void stopFilePlaying() override {
        ++stops;
        if (onStop) onStop();
    }
    void startFileScrubbing() override { ++scrubStarts; }
    void stopFileScrubbing() override { ++scrubStops; }
    double currentTime() const override { return time; }
};

class FakeBeats final : public BeatsInfoManager {
public:
    OrvoBarBeatIndex index{3, 1};
    OrvoTimeSignature timeSignature() const override { return {}; }
    OrvoBarBeatIndex barBeatIndex() const override { return index; }
};

// Plays the document and its song view control in one object. Tests may write a field directly to
// change state without an announcement, or use a setter to go through key-value observing.
class FakeWindowDocument final : public OrvoDocumentWindowDocument, public OrvoSongViewControl {
public:
    bool effects = true;
    int64_t tabIndex = 0, mode = 0;
    bool songValid = true;
    std::array<double, 4> frame{};
    std::vector<int64_t> modeChoices;
    int closeCalls = 0;
    std::shared_ptr<ReportingPlaybackControl> playback = std::make_shared<ReportingPlaybackControl>();
    std::shared_ptr<FakeBeats> beats = std::make_shared<FakeBeats>();
    std::shared_ptr<OrvoNoteEntryStorage> storage;
    UndoManager undo;

    // Replaces parts inside one "documentParts" announcement, as the document does.
    void replaceParts(const std::function<void()>& replace) {
        // The replacement has to run between the two calls. Because documentParts() reads the
        // fields afresh, an observer that asks for the parts after the announcement gets the new
        // ones.
        willChangeValueForKey(kDocumentPartsKey);
        replace();
        didChangeValueForKey(kDocumentPartsKey);
    }

    // Other keys give an empty value, kDocumentPartsKey included, although it is announced; the
    // parts themselves come from documentParts().
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kEffectsVisibleKey) return effects;
        if (key == kSettingsTabIndexKey) return tabIndex;
        if (key == kSongViewModeKey) return mode;
        return {};
    }
    bool effectsVisible() const override { return effects; }
    void setEffectsVisible(bool v) override { setValueForKey(kEffectsVisibleKey, effects, v); }
    // Announces even an unchanged value (as a rebinding document may).
    void announceEffectsVisible(bool v) {
        willChangeValueForKey(kEffectsVisibleKey);
        effects = v;
        didChangeValueForKey(kEffectsVisibleKey);
    }
    int64_t settingsTabIndex() const override { return tabIndex; }
    void setSettingsTabIndex(int64_t i) override { setValueForKey(kSettingsTabIndexKey, tabIndex, i); }
    bool isSongValid() const override { return songValid; }
    std::array<double, 4> documentWindowFrame() const override { return frame; }
    void setDocumentWindowFrame(std::array<double, 4> f) override { frame = f; }
    DocumentParts documentParts() const override {
        DocumentParts parts;
        parts.playback.control = playback;
        parts.playback.beats = beats;
        parts.noteEntryStorage = storage;
        // The pointer leads into this object, so it is good only while the fake lives. The cast is
        // needed because the method is const and the parts hold a mutable manager.
        parts.undoManager = const_cast<UndoManager*>(&undo);
        return parts;
    }
    std::shared_ptr<songview::SongViewDocument> songViewDocument() const override { return nullptr; }
    std::shared_ptr<OrvoViewportControl> viewportControl() const override { return nullptr; }
    std::shared_ptr<OrvoDocumentWindowControl> documentWindowControl() const override { return nullptr; }
    // Hands out this same object, sharing its ownership. The result is null unless the fake was
    // built with make(), which fills in self.
    std::shared_ptr<OrvoSongViewControl> songViewControl() const override { return self.lock(); }
    std::shared_ptr<Observable> headsUpDisplaySource() const override { return nullptr; }
    std::shared_ptr<AnalysisProgressSource> analysisProgress() const override { return nullptr; }
    ObjectIdentity analysisNotificationSender() const override { return nullptr; }
    void documentWindowWillClose() override { ++closeCalls; }

    int64_t songViewMode() const override { return mode; }
    void setSongViewMode(int64_t m) override { setValueForKey(kSongViewModeKey, mode, m); }
    void userDidChangeSongViewMode(int64_t m) override {
        // Only choices that arrive as the user's are recorded here; a plain setSongViewMode call
        // leaves the list alone.
        modeChoices.push_back(m);
        setSongViewMode(m);
    }

    // Weak, because a shared pointer to itself would keep the fake alive for good.
    std::weak_ptr<FakeWindowDocument> self;
    static std::shared_ptr<FakeWindowDocument> make() {
        auto d = std::make_shared<FakeWindowDocument>();
        d->self = d;
        return d;
    }
};

} // namespace orvo::window::test
