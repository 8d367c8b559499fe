// The lanes the song view controller stacks, made through one factory.
//
// The ruler, the waveform lane and the playheads are this folder's own
// classes. The chord lane and its background, the tab lane, the note lane,
// the region bar, the marker container and the marker view, and the
// notation background belong to later lanes: until they register a maker
// with the factory, a PlaceholderLane stands in, exposing the lane's binding
// names and recording the calls the controller makes. The spectrogram view
// comes from the factory too (the OpenGL view by default, a recording fake
// in headless tests).
//
// Threads: main thread only. Ownership: every view made is a child of the
// superview it is made for (the widget tree owns it).
#pragma once

#include "analysis/Spectrogram.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VKey.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/views/View.h"
#include "ui/songview/MusicViewportManager.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvo {
class VMIDIOutput;
}

namespace orvo::songview {

class SongViewLane;

// The region bar's report of a new selection.
class OrvoRegionContainerViewDelegate {
public:
    virtual ~OrvoRegionContainerViewDelegate() = default;
    virtual void regionContainerViewDidSelectRegion(SongViewLane& regionBar, const OrvoRegionEntryPtr& region) = 0;
};

// A view of one region on the region bar (the sender the stop-looping action
// accepts).
class OrvoRegionView : public ui::View {
public:
    using ui::View::View;
};

enum class LaneKind {
    chordLane,
    chordLaneBackground,
    tabLane,
    noteLane,
    regionBar,
    markerContainer,
    markerView,
    notationBackground,
};
const char* laneKindName(LaneKind kind);

// A lane of a later subsystem as the controller sees it: bindings plus the
// calls it makes. The defaults do nothing.
class SongViewLane : public ui::View, public ui::Bindable {
public:
    using ui::View::View;

    // Note lane.
    virtual void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange) {}
    virtual void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) {}
    // The song's key as heard (null without one).
    virtual void setCurrentKey(const VKeyPtr&) {}
    // The interactive note sampler of the playback controller (null without
    // one); not owned, cleared when the playback control goes.
    virtual void setMidiOutput(VMIDIOutput*) {}
    // Chord lane and its background.
    virtual void setShowChordBoxes(bool) {}
    virtual void setChordBoxesVisible(bool) {}
    // The song's hand for the chord diagrams (true: left-handed).
    virtual void setDrawsLeftHandedChords(bool) {}
    // Region bar.
    virtual void setRegionDelegate(OrvoRegionContainerViewDelegate*) {}
    virtual void setSelectedRegion(const OrvoRegionEntryPtr&) {}
    virtual OrvoRegionEntryPtr selectedRegion() const { return {}; }
    // Any lane: laid out again (the tab lane after an instrument change),
    // redrawn in its visible rectangle.
    virtual void setNeedsLayout() {}
    virtual void redisplay() { setNeedsDisplayInRect(visibleRect()); }
};

// Stand-in for a lane not built yet: exposes `bindingNames`, keeps the last
// value of each (objects only by identity: a lane holds what it is bound to
// weakly) and records every call by its name ("setShowChordBoxes:YES",
// "noteStorage:invalidateDisplayInRange:{0, 1}", "setNeedsDisplayInRect:" …).
// Draws nothing and lets the mouse through.
class PlaceholderLane final : public SongViewLane {
public:
    PlaceholderLane(LaneKind kind, std::set<std::string> bindingNames, ui::View* superview);

    LaneKind kind() const { return kind_; }
    std::set<std::string> exposedBindings() const override { return names_; }
    // The last plain value delivered for `name` (empty when none or an object).
    AnyValue boundValue(const std::string& name) const;
    // The identity of the last object delivered for `name` (null when none).
    ObjectIdentity boundObject(const std::string& name) const;
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange range) override;
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) override;
    void setCurrentKey(const VKeyPtr& key) override;
    const VKeyPtr& currentKey() const { return key_; }
    void setShowChordBoxes(bool on) override;
    void setChordBoxesVisible(bool on) override;
    void setRegionDelegate(OrvoRegionContainerViewDelegate* delegate) override;
    void setSelectedRegion(const OrvoRegionEntryPtr& region) override;
    OrvoRegionEntryPtr selectedRegion() const override { return selected_; }
    void setNeedsLayout() override { calls_.push_back("setNeedsLayout"); }
    void redisplay() override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    LaneKind kind_;
    std::set<std::string> names_;
    std::map<std::string, AnyValue> values_;
    std::map<std::string, ObjectIdentity> objects_;
    std::vector<std::string> calls_;
    OrvoRegionEntryPtr selected_;
    VKeyPtr key_;
};

// The spectrogram view as the controller drives it: bindings
// "musicViewportManager", "spectrogram", "intensity", "pitchAdjustment",
// the segment notices, redisplay of a strip, and the scroll view whose
// position is its viewport origin.
class SpectrogramLane : public ui::View, public ui::Bindable {
public:
    using ui::View::View;
    std::set<std::string> exposedBindings() const override {
        return {"musicViewportManager", "spectrogram", "intensity", "pitchAdjustment"};
    }
    virtual void setControllingView(ui::ScrollView* clipView) = 0;
    virtual void spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& spectrogram, uint64_t index) = 0;
    virtual void spectrogramDidFinishProcessing(analysis::Spectrogram& spectrogram) = 0;
    // Redraw the strip `rect` (this view's coordinates).
    virtual void invalidateRect(ui::Rect rect) { setNeedsDisplayInRect(rect); }
};

class SongViewLaneFactory {
public:
    using LaneMaker = std::function<SongViewLane*(ui::View* superview)>;
    using SpectrogramMaker = std::function<SpectrogramLane*(ui::View* superview)>;

    // The binding names of each lane.
    static const std::set<std::string>& bindingNames(LaneKind kind);

    // A lane's own class replaces its placeholder.
    void registerLane(LaneKind kind, LaneMaker maker) { makers_[kind] = std::move(maker); }
    void setSpectrogramMaker(SpectrogramMaker maker) { spectrogramMaker_ = std::move(maker); }

    SongViewLane* makeLane(LaneKind kind, ui::View* superview) const;
    // The OpenGL view unless another maker was set.
    SpectrogramLane* makeSpectrogramView(ui::View* superview) const;

private:
    std::map<LaneKind, LaneMaker> makers_;
    SpectrogramMaker spectrogramMaker_;
};

} // namespace orvo::songview
