/*
 * Supplies the views stacked in the song view: registered lane classes where there are any,
 * recording placeholders elsewhere, and an OpenGL spectrogram lane by default. The factory looks
 * up a maker by lane kind and otherwise builds a placeholder from a fixed table of binding names.
 * From then on a lane is driven in two ways, by values arriving through its bindings and by direct
 * calls. The placeholder stores or logs both, while the spectrogram lane passes them on to the
 * view it wraps.
 */
#include "ui/songview/SongViewLanes.h"

#include "platform/reactive/KeyPath.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/SpectrogramView.h"

#include <QWidget>

#include <cstdio>

namespace orvo::songview {

const char* laneKindName(LaneKind kind) {
    switch (kind) {
    case LaneKind::chordLane: return "chord lane";
    case LaneKind::chordLaneBackground: return "chord lane background";
    case LaneKind::tabLane: return "tab lane";
    case LaneKind::noteLane: return "note lane";
    case LaneKind::regionBar: return "region bar";
    case LaneKind::markerContainer: return "marker container";
    case LaneKind::markerView: return "marker view";
    case LaneKind::notationBackground: return "notation background";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks a name.
    return "lane";
}

PlaceholderLane::PlaceholderLane(LaneKind kind, std::set<std::string> bindingNames, ui::View* superview)
    : SongViewLane(ui::Rect{}, superview), kind_(kind), names_(std::move(bindingNames)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(laneKindName(kind));
}

// An empty answer is ambiguous: nothing was delivered, an empty value was, or the last delivery
// was an object, which boundObject then reports.
AnyValue PlaceholderLane::boundValue(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? AnyValue{} : it->second;
}

ObjectIdentity PlaceholderLane::boundObject(const std::string& name) const {
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : it->second;
}

// Each delivery writes both maps, so a name that changes from an object to a plain value, or back,
// keeps no trace of the former. When the value yields an observable, that observable's identity
// replaces the one taken from the value itself.
void PlaceholderLane::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    ObjectIdentity id = value.objectIdentity();
    if (auto o = observableFromValue(value)) id = identityOf(o.get());
    objects_[name] = id;
    values_[name] = id ? AnyValue{} : value;
}

void PlaceholderLane::noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange range) {
    // The fixed text takes 41 characters and two 64-bit numbers at most 20 digits each, so with
    // the terminator 82 of the 96 bytes are used at most.
    char text[96];
    std::snprintf(text, sizeof text, "noteStorage:invalidateDisplayInRange:{%llu, %llu}",
                  static_cast<unsigned long long>(range.location), static_cast<unsigned long long>(range.length));
    calls_.push_back(text);
}

void PlaceholderLane::noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) {
    calls_.push_back("noteStorageDidChangeInstrumentDescription:");
}

void PlaceholderLane::setCurrentKey(const VKeyPtr& key) {
    key_ = key;
    calls_.push_back(key ? "setCurrentKey:" : "setCurrentKey:nil");
}

void PlaceholderLane::setShowChordBoxes(bool on) { calls_.push_back(on ? "setShowChordBoxes:YES" : "setShowChordBoxes:NO"); }

void PlaceholderLane::setChordBoxesVisible(bool on) {
    calls_.push_back(on ? "setChordBoxesVisible:YES" : "setChordBoxesVisible:NO");
}

// Only whether a delegate was given is recorded. The pointer is not kept, so the placeholder never
// reports a selection.
void PlaceholderLane::setRegionDelegate(OrvoRegionContainerViewDelegate* delegate) {
    calls_.push_back(delegate ? "setDelegate:" : "setDelegate:nil");
}

// Kept as well as logged, because selectedRegion() must hand back what was set. Setting null
// clears the selection.
void PlaceholderLane::setSelectedRegion(const OrvoRegionEntryPtr& region) {
    selected_ = region;
    calls_.push_back(region ? "setSelectedRegion:" : "setSelectedRegion:nil");
}

// Logs the request and still asks for a real redraw, as the base class does.
void PlaceholderLane::redisplay() {
    calls_.push_back("setNeedsDisplayInRect:");
    setNeedsDisplayInRect(visibleRect());
}

namespace {

// The OpenGL spectrogram view over the lane's whole bounds, its bindings
// passed to the view's setters.
class GLSpectrogramLane final : public SpectrogramLane {
public:
    // The inner view is created as a child of this lane and covers it from the start, using rect()
    // because a child's geometry is in its parent's coordinates.
    explicit GLSpectrogramLane(ui::View* superview) : SpectrogramLane(ui::Rect{}, superview) {
        view_ = new VELKSpectrogramView(this);
        view_->setGeometry(rect());
    }
    void setControllingView(ui::ScrollView* clipView) override { view_->setControllingView(clipView); }
    void spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& s, uint64_t index) override {
        view_->spectrogramAddedImageSegmentAtIndex(s, index);
    }
    void spectrogramDidFinishProcessing(analysis::Spectrogram& s) override { view_->spectrogramDidFinishProcessing(s); }
    // The strip is ignored and the whole view is scheduled for redraw.
    void invalidateRect(ui::Rect) override { view_->update(); }

protected:
    // Keeps the inner view as large as the lane; nothing else here resizes it.
    void frameDidChange() override { view_->setGeometry(rect()); }
    // Names must match those in SpectrogramLane::exposedBindings, and any other name is ignored. A
    // value that holds no number sets intensity or pitch adjustment to 0 instead of leaving the
    // old setting.
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override {
        if (name == "musicViewportManager")
            view_->setMusicViewportManager(roleFromValue<MusicViewportManager>(value));
        else if (name == "spectrogram")
            view_->setSpectrogram(value.object<analysis::Spectrogram>());
        else if (name == "intensity")
            view_->setIntensity(value.number().value_or(0));
        else if (name == "pitchAdjustment")
            view_->setPitchAdjustment(value.number().value_or(0));
    }

private:
    // Not deleted here: its parent widget, this lane, owns it.
    VELKSpectrogramView* view_;
};

} // namespace

// The names are matched as text, and they differ between lanes: the tab lane says
// "viewportManager" where others say "musicViewportManager". Each kind needs a row, even an empty
// one like the backgrounds, because at() throws for a missing key.
const std::set<std::string>& SongViewLaneFactory::bindingNames(LaneKind kind) {
    static const std::map<LaneKind, std::set<std::string>> names{
        {LaneKind::chordLane, {"musicViewportManager", "noteEntryStorage", "playbackInfoManager", "pitchAdjustment",
                               "chordManager"}},
        {LaneKind::chordLaneBackground, {}},
        {LaneKind::tabLane, {"viewportManager", "noteEntryStorage", "playbackInfoManager", "pitchAdjustment"}},
        {LaneKind::noteLane, {"musicViewportManager", "playbackInfoManager", "noteEntryStorageOwner",
                              "noteEntryStorage", "selectedNoteEntries", "pitchAdjustment"}},
        {LaneKind::regionBar, {"musicViewportManager", "beatManager", "noteEntryStorage", "playbackInfoManager",
                               "activeRegion", "regionInfoManager"}},
        {LaneKind::markerContainer, {"musicViewportManager", "genericMarkers", "chorusMarkers", "verseMarkers",
                                     "bridgeMarkers", "markerManager", "loopManager", "playbackInfoManager"}},
        {LaneKind::markerView, {"musicViewportManager", "noteEntryStorage", "playbackControl"}},
        {LaneKind::notationBackground, {}},
    };
    return names.at(kind);
}

// A registered but empty maker counts as none, so registering one brings the placeholder back. A
// maker's result is returned unchecked, so it must build its lane as a child of the given
// superview itself.
SongViewLane* SongViewLaneFactory::makeLane(LaneKind kind, ui::View* superview) const {
    if (auto it = makers_.find(kind); it != makers_.end() && it->second) return it->second(superview);
    return new PlaceholderLane(kind, bindingNames(kind), superview);
}

// Headless callers need to set a maker first, since the fallback creates the OpenGL view.
SpectrogramLane* SongViewLaneFactory::makeSpectrogramView(ui::View* superview) const {
    if (spectrogramMaker_) return spectrogramMaker_(superview);
    return new GLSpectrogramLane(superview);
}

} // namespace orvo::songview
