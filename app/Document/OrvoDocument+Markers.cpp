// Marker and region commands: location lists of the storage's markers and
// sections, the searches over them, the marker-bounded loop and the drop
// commands.
#include "app/Document/OrvoDocument.h"

#include <algorithm>

namespace orvo {

namespace {

// Matches by dynamic_cast, so a class derived from Kind counts as Kind too. The result keeps the
// storage's order and is not sorted here, unlike the lists that go through sortedLocations.
template <class Kind> std::vector<int64_t> regionLocationsOfClass(const OrvoNoteEntryStorage& storage) {
    std::vector<int64_t> out;
    for (const auto& region : storage.regionEntries())
        if (dynamic_cast<const Kind*>(region.get())) out.push_back(int64_t(region->location()));
    return out;
}

} // namespace

std::vector<int64_t> OrvoDocument::allMarkerLocations() const {
    return commands::sortedLocations({commands::entryLocations(noteEntryStorage_->markerEntries())});
}

std::vector<int64_t> OrvoDocument::allRegionLocations() const {
    return commands::sortedLocations({commands::entryLocations(noteEntryStorage_->regionEntries())});
}

std::vector<int64_t> OrvoDocument::genericRegionLocations() const {
    return regionLocationsOfClass<OrvoMarkerRegionEntry>(*noteEntryStorage_);
}
std::vector<int64_t> OrvoDocument::chorusRegionLocations() const {
    return regionLocationsOfClass<OrvoChorusRegionEntry>(*noteEntryStorage_);
}
std::vector<int64_t> OrvoDocument::verseRegionLocations() const {
    return regionLocationsOfClass<OrvoVerseRegionEntry>(*noteEntryStorage_);
}
std::vector<int64_t> OrvoDocument::bridgeRegionLocations() const {
    return regionLocationsOfClass<OrvoBridgeRegionEntry>(*noteEntryStorage_);
}

// Generic regions are left out on purpose of the list's use: it merges the chorus, verse and
// bridge lists, which arrive in storage order and get their common order from sortedLocations.
std::vector<int64_t> OrvoDocument::highLevelMarkers() const {
    return commands::sortedLocations({chorusRegionLocations(), verseRegionLocations(), bridgeRegionLocations()});
}

// The search needs the song's length, which the controller supplies, so without one there is no
// answer rather than a frame of 0.
std::optional<int64_t> OrvoDocument::nextMarkerToFrameInList(int64_t frame, const std::vector<int64_t>& list) const {
    if (!playbackController_) return std::nullopt;
    return commands::nextLocation(list, frame, playbackController_->totalFrames());
}

// Unlike the forward search this one takes the playing state instead of the song's length, so the
// same frame and list may give another answer during playback.
std::optional<int64_t> OrvoDocument::previousMarkerToFrameInList(int64_t frame, const std::vector<int64_t>& list) const {
    if (!playbackController_) return std::nullopt;
    return commands::previousLocation(list, frame, playbackController_->isPlaying());
}

std::optional<int64_t> OrvoDocument::nextMarkerToFrame(int64_t frame) { return nextMarkerToFrameInList(frame, allMarkers()); }
std::optional<int64_t> OrvoDocument::previousMarkerToFrame(int64_t frame) {
    return previousMarkerToFrameInList(frame, allMarkers());
}
std::optional<int64_t> OrvoDocument::nextHighLevelMarkerToFrame(int64_t frame) {
    return nextMarkerToFrameInList(frame, highLevelMarkers());
}
std::optional<int64_t> OrvoDocument::previousHighLevelMarkerToFrame(int64_t frame) {
    return previousMarkerToFrameInList(frame, highLevelMarkers());
}

PlaybackFrameRange OrvoDocument::markerBoundedLoopRangeForSample(int64_t frame) {
    if (!playbackController_) return {0, 0};
    return commands::markerBoundedLoopRange(allMarkers(), frame, playbackController_->totalFrames());
}

void OrvoDocument::dropMarker() {
    if (!playbackController_) return;
    // setLocation takes an unsigned value: a cursor at -5 would wrap to 18446744073709551611, so
    // it is raised to 0 first.
    const int64_t frame = std::max<int64_t>(0, currentFrame());
    // A marker on exactly this frame makes the command a removal. Returning at once also ends the
    // walk over a list that the removal may have changed.
    for (const auto& marker : noteEntryStorage_->markerEntries())
        if (int64_t(marker->location()) == frame) return noteEntryStorage_->removeMarkerEntry(marker);
    auto marker = noteEntryStorage_->newMarkerEntry();
    // The location is set before the entry is added, so observers of the storage never see the new
    // marker without its place.
    marker->setLocation(uint64_t(frame));
    noteEntryStorage_->addMarkerEntry(marker);
}

// Edits a copy and hands it to setMarkerList, which compares, stores and registers the undo. With
// {100, 500}, a cursor at 500 gives {100}, while one at 300 gives {100, 500, 300}: new frames go
// to the end, unsorted.
void OrvoDocument::toggleLegacyMarker(size_t list) {
    if (!playbackController_) return;
    const int64_t frame = currentFrame();
    std::vector<int64_t> markers = markers_[list];
    if (auto it = std::find(markers.begin(), markers.end(), frame); it != markers.end()) markers.erase(it);
    else markers.push_back(frame);
    setMarkerList(list, std::move(markers));
}

void OrvoDocument::setMarkerList(size_t list, std::vector<int64_t> markers) {
    // Has to be copied before setValueForKey overwrites the list, since the undo step restores it.
    // When that call returns false no undo step is registered.
    std::vector<int64_t> previous = markers_[list];
    if (!setValueForKey(kMarkerListKeys[list], markers_[list], std::move(markers))) return;
    // Undo runs this same method, which registers the list it replaces in turn, and that gives the
    // redo.
    undoManager_.registerUndo<OrvoDocument>(weakSelf().lock(), [list, previous](OrvoDocument& document) {
        document.setMarkerList(list, previous);
    });
}

// The numbers index both markers_ and kMarkerListKeys, so the two must keep the same order. These
// commands change the document's own lists, whereas dropMarker works on the storage's marker
// entries.
void OrvoDocument::dropGenericMarker() { toggleLegacyMarker(0); }
void OrvoDocument::dropChorusMarker() { toggleLegacyMarker(1); }
void OrvoDocument::dropVerseMarker() { toggleLegacyMarker(2); }
void OrvoDocument::dropBridgeMarker() { toggleLegacyMarker(3); }

} // namespace orvo
