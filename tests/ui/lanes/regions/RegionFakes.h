// Fakes for the region bar's tests: a viewport at 100 frames a point, snap
// points from a list, a region role that records the live resize, playback
// info whose playing state can be set, a document stand-in that records an
// undo step for every region write of the storage, and a delegate that
// records selections.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "tests/support/PlaybackRoleStubs.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/roles/RegionBarRoles.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/SongViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orvo::lanes::test {

inline std::string rangeText(OrvoEntryRange r) {
    return "{" + std::to_string(r.location) + "," + std::to_string(r.length) + "}";
}

class FakeViewport final : public songview::MusicViewportManager {
public:
    double framesPerPoint = 100;
    int64_t frames = 1'000'000;
    double spacing = 10;

    int64_t sampleRate() const override { return 44100; }
    double fractionalSampleFromPoint(double x) override { return std::max(0.0, x * framesPerPoint); }
    double pointFromFractionalSample(double f) override { return f / framesPerPoint; }
    int64_t sampleFromPoint(double x) override { return std::max<int64_t>(0, int64_t(std::ceil(x * framesPerPoint))); }
    double pointFromSample(int64_t f) override { return std::floor(double(f) / framesPerPoint); }
    double pointFromPitchAdjustment() const override { return 0; }
    double pointFromNote(int32_t) const override { return 0; }
    int32_t noteFromPoint(double) const override { return 0; }
    double pointFromNote(int32_t, bool) const override { return 0; }
    int32_t noteFromPoint(double, bool) const override { return 0; }
    int64_t idealSampleStep() override { return 4410; }
    uint64_t barIndexOfSample(int64_t) const override { return 0; }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    int64_t startFrame() const override { return 0; }
    void setStartFrame(int64_t) override {}
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    int64_t totalFrames() const override { return frames; }
    double zoomLevel() const override { return 1; }
    void setZoomLevel(double) override {}
    double maximumZoomLevel() const override { return 1; }
    uint8_t startNote() const override { return 0; }
    uint8_t endNote() const override { return 0; }
    ui::Rect viewportRect() const override { return {}; }
    uint32_t downbeatLabelInterval() const override { return 1; }
    const ui::TextAttributes& timeTextAttributes() const override { return songview::timeTextAttributes(); }
    double beatIndicatorSpacing() const override { return spacing; }
};

class FakeSnapPoints final : public OrvoBeatManager {
public:
    std::vector<int64_t> points; // ascending
    std::optional<int64_t> nextSnapPointForFrame(int64_t f) override {
        auto it = std::upper_bound(points.begin(), points.end(), f);
        if (it == points.end()) return std::nullopt;
        return *it;
    }
    std::optional<int64_t> previousSnapPointForFrame(int64_t f) override {
        auto it = std::lower_bound(points.begin(), points.end(), f);
        if (it == points.begin()) return std::nullopt;
        return *(it - 1);
    }
    // Every `step` frames from `step` up to `end`.
    static std::vector<int64_t> every(int64_t step, int64_t end) {
        std::vector<int64_t> out;
        for (int64_t f = step; f < end; f += step) out.push_back(f);
        return out;
    }
};

class RecordingRegionInfo final : public RegionInfoManager {
public:
    std::vector<std::string> calls;
    OrvoRegionEntryPtr active;
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr& r) override {
        calls.push_back("begin:" + rangeText(r->range()));
    }
    void updateLiveResizeWithRange(PlaybackFrameRange range) override { calls.push_back("update:" + rangeText(range)); }
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr& r) override {
        calls.push_back("end:" + rangeText(r->range()));
    }
    bool hasActiveRegion() const override { return active != nullptr; }
    PlaybackFrameRange activeRegionLoopRange() const override { return active ? active->range() : PlaybackFrameRange{}; }
    OrvoRegionEntryPtr activeRegion() const override { return active; }
    void setActiveRegion(OrvoRegionEntryPtr r) override { active = std::move(r); }
    OrvoRegionEntryPtr nextActiveRegion() const override { return nullptr; }
};

class SwitchablePlaybackInfo final : public orvo::test::QuietPlaybackInfo {
public:
    bool playing = false;
    bool isPlaying() const override { return playing; }
};

// Stands in for the document's undo of annotations: every region write of
// the storage becomes one undo step that writes the inverse.
class UndoingDocument {
public:
    UndoManager undo;
    int writes = 0;
    explicit UndoingDocument(std::shared_ptr<OrvoNoteEntryStorage> storage) : storage_(storage) {
        token_ = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeRegionEntriesNotification, identityOf(storage.get()),
            [this](const Notification& n) {
                ++writes;
                auto added = userInfoValue<OrvoEntryArray<OrvoRegionEntry>>(n.userInfo, OrvoNoteEntryStorageAddedEntriesKey);
                auto removed =
                    userInfoValue<OrvoEntryArray<OrvoRegionEntry>>(n.userInfo, OrvoNoteEntryStorageRemovedEntriesKey);
                auto a = added && *added ? *added : makeEntryArray<OrvoRegionEntry>({});
                auto r = removed && *removed ? *removed : makeEntryArray<OrvoRegionEntry>({});
                std::weak_ptr<OrvoNoteEntryStorage> weak = storage_;
                undo.registerUndo(identityOf(this), [weak, a, r] {
                    if (auto s = weak.lock()) s->replaceRegionEntriesInArray(a, r);
                });
            });
    }
    // Closes the step of the current event.
    void endEvent() { undo.endGroupingForEvent(); }

private:
    std::shared_ptr<OrvoNoteEntryStorage> storage_;
    NotificationToken token_;
};

class RecordingSelectionDelegate final : public songview::OrvoRegionContainerViewDelegate {
public:
    std::vector<OrvoRegionEntryPtr> selections;
    void regionContainerViewDidSelectRegion(songview::SongViewLane&, const OrvoRegionEntryPtr& r) override {
        selections.push_back(r);
    }
};

} // namespace orvo::lanes::test
