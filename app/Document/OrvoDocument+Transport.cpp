// Transport, loop and navigation commands: each becomes calls on the
// playback controller (through OrvoTransport), ignored without a song.
#include "app/Document/OrvoDocument.h"

#include "platform/foundation/Log.h"

#include <algorithm>

namespace orvo {

// ---- OrvoTransport ----

int64_t OrvoTransport::nextLocationInList(const std::vector<int64_t>& list) const {
    // The forward search is bounded by the song's length, while the backward one below depends on
    // whether the song is playing.
    return commands::nextLocation(list, info_.cursorFrame(), info_.totalFrames());
}

int64_t OrvoTransport::previousLocationInList(const std::vector<int64_t>& list) const {
    return commands::previousLocation(list, info_.cursorFrame(), info_.isPlaying());
}

// Each jump is a search from the cursor followed by a seek. Play state is not changed here.
void OrvoTransport::jumpToNextLocationInList(const std::vector<int64_t>& list) { control_.seekToFrame(nextLocationInList(list)); }

void OrvoTransport::jumpToPreviousLocationInList(const std::vector<int64_t>& list) {
    control_.seekToFrame(previousLocationInList(list));
}

void OrvoTransport::setSpeed(double speed) {
    // An unchanged speed is not sent to the controller. The comparison is exact, so even a tiny
    // difference counts as a change.
    if (speed != info_.playbackSpeed()) control_.setPlaybackSpeed(speed);
}

void OrvoTransport::playPause() {
    if (info_.isPlaying()) control_.stopFilePlaying();
    else control_.startFilePlaying();
}

void OrvoTransport::stop() {
    if (info_.isPlaying()) control_.stopFilePlaying();
}

// A region to loop must exist, otherwise the command only beeps, and does so silently when no beep
// function was given. A count-in mode of 1 asks for the loop from its start.
void OrvoTransport::loop(const std::function<void()>& beep) {
    if (regions_.nextActiveRegion()) playLoopFromStart(metronome_.countInMode() == 1);
    else if (beep) beep();
}

// While a loop is playing, false makes this a toggle that stops it, and true restarts it. Playback
// that was not looping is stopped and then started again as a loop in both cases.
void OrvoTransport::playLoopFromStart(bool fromStart) {
    if (info_.isPlaying()) {
        control_.stopFilePlaying();
        // Still the mode of the playback just stopped: the command stopped the loop.
        if (!fromStart && info_.isLooping()) return;
    }
    control_.startFileLoopingFromStart(fromStart);
}

void OrvoTransport::loopSong() {
    // Playback under way is stopped first, so whole-song looping is started from a stopped player.
    if (info_.isPlaying()) control_.stopFilePlaying();
    control_.startEntireFileLooping();
}

// Unlike loop, this does nothing while the song plays and gives no beep when there is no region.
void OrvoTransport::loopFromBeginning() {
    if (regions_.nextActiveRegion() && !info_.isPlaying()) control_.startFileLoopingFromStart(true);
}

// The order matters: playback stops, the cursor moves to the region, and only then is looping
// requested, so the request is made with the cursor already at the region's location.
void OrvoTransport::startPlaybackForRegion(const OrvoUserEntry& region) {
    if (info_.isPlaying()) control_.stopFilePlaying();
    control_.seekToFrame(int64_t(region.location()));
    control_.startFileLoopingFromStart(true);
}

// Leaves running playback alone, where playPause would stop it.
void OrvoTransport::playIfStopped() {
    if (!info_.isPlaying()) control_.startFilePlaying();
}

// ---- The document's commands ----

std::optional<OrvoTransport> OrvoDocument::transport() const {
    // An empty result stands for no song, and the commands below test it instead of the
    // controller. The one controller fills all four roles that OrvoTransport takes: control,
    // information, regions and metronome.
    if (!playbackController_) return std::nullopt;
    auto& c = *playbackController_;
    return OrvoTransport(c, c, c, c);
}

namespace {
// Puts the locations of one kind of entry through sortedLocations for the next and previous
// searches.
template <class E> std::vector<int64_t> locationsOf(const std::vector<E>& entries) {
    return commands::sortedLocations({commands::entryLocations(entries)});
}
} // namespace

void OrvoDocument::playPause() {
    if (auto t = transport()) t->playPause();
}
void OrvoDocument::stopPlayback() {
    if (auto t = transport()) t->stop();
}
void OrvoDocument::startPlayback() { stopPlayback(); }
void OrvoDocument::loop() {
    // The beep comes from the document's services and may be empty, which OrvoTransport::loop
    // allows for.
    if (auto t = transport()) t->loop(services_.beep);
}
void OrvoDocument::playLoopFromStart(bool fromStart) {
    if (auto t = transport()) t->playLoopFromStart(fromStart);
}
void OrvoDocument::loopSong() {
    if (auto t = transport()) t->loopSong();
}
void OrvoDocument::loopFromBeginning() {
    if (auto t = transport()) t->loopFromBeginning();
}
void OrvoDocument::startPlaybackFor(const OrvoRegionEntryPtr& region) {
    // Both the song and the region must be present, since the region is dereferenced here.
    if (auto t = transport(); t && region) t->startPlaybackForRegion(*region);
}
void OrvoDocument::playFromPreviousMarker() {
    auto t = transport();
    if (!t) return;
    // The jump comes first because the backward search depends on the playing state, and starting
    // playback before it could change the target. A song already playing just continues from the
    // marker.
    jumpToPreviousMarker();
    t->playIfStopped();
}

void OrvoDocument::jumpToNextMarkerInList(const std::vector<int64_t>& list) {
    if (auto t = transport()) t->jumpToNextLocationInList(list);
}
void OrvoDocument::jumpToPreviousMarkerInList(const std::vector<int64_t>& list) {
    if (auto t = transport()) t->jumpToPreviousLocationInList(list);
}
void OrvoDocument::jumpToNextMarker() { jumpToNextMarkerInList(allMarkers()); }
void OrvoDocument::jumpToPreviousMarker() { jumpToPreviousMarkerInList(allMarkers()); }
void OrvoDocument::jumpToNextHighLevelMarker() { jumpToNextMarkerInList(highLevelMarkers()); }
void OrvoDocument::jumpToPreviousHighLevelMarker() { jumpToPreviousMarkerInList(highLevelMarkers()); }
void OrvoDocument::jumpToNextRegion() { jumpToNextMarkerInList(allRegionLocations()); }
void OrvoDocument::jumpToPreviousRegion() { jumpToPreviousMarkerInList(allRegionLocations()); }
// Steps through all beat entries, whereas frameOfNextBeat uses only those the storage filters by
// time signature.
void OrvoDocument::jumpToNextBeat() { jumpToNextMarkerInList(locationsOf(noteEntryStorage_->beatEntries())); }
void OrvoDocument::jumpToPreviousBeat() { jumpToPreviousMarkerInList(locationsOf(noteEntryStorage_->beatEntries())); }

int64_t OrvoDocument::frameOfNextBeat() const {
    auto t = transport();
    // The 0 stands for no song and is not a found beat. moveForwardFinely checks the controller
    // before asking, so it does not seek to the start because of it.
    return t ? t->nextLocationInList(locationsOf(noteEntryStorage_->beatEntriesFilteredByTimeSignature())) : 0;
}
int64_t OrvoDocument::frameOfPreviousBeat() const {
    auto t = transport();
    return t ? t->previousLocationInList(locationsOf(noteEntryStorage_->beatEntriesFilteredByTimeSignature())) : 0;
}

namespace {
// A bar begins at a beat marked as downbeat. Those marks are rewritten by remarkDownbeats, so a
// new time signature also changes where the bar commands land.
std::vector<int64_t> downbeatLocations(const OrvoNoteEntryStorage& storage) {
    std::vector<OrvoBeatEntryPtr> downbeats;
    for (auto& beat : storage.beatEntries())
        if (beat->isDownbeat()) downbeats.push_back(beat);
    return locationsOf(downbeats);
}
} // namespace

int64_t OrvoDocument::frameOfNextBar() const {
    auto t = transport();
    return t ? t->nextLocationInList(downbeatLocations(*noteEntryStorage_)) : 0;
}
int64_t OrvoDocument::frameOfPreviousBar() const {
    auto t = transport();
    return t ? t->previousLocationInList(downbeatLocations(*noteEntryStorage_)) : 0;
}

void OrvoDocument::moveForwardFinely() {
    // The fine moves go by beat, and fastForward and rewind below go by whole bar.
    if (playbackController_) playbackController_->seekToFrame(frameOfNextBeat());
}
void OrvoDocument::moveBackwardFinely() {
    if (playbackController_) playbackController_->seekToFrame(frameOfPreviousBeat());
}
void OrvoDocument::fastForward() {
    if (playbackController_) playbackController_->seekToFrame(frameOfNextBar());
}
void OrvoDocument::rewind() {
    if (playbackController_) playbackController_->seekToFrame(frameOfPreviousBar());
}
void OrvoDocument::jumpToBeginning() {
    if (auto t = transport()) t->jumpToBeginning();
}
void OrvoDocument::jumpToEnd() {
    if (auto t = transport()) t->jumpToEnd();
}

bool OrvoDocument::canIncrementPlaybackSpeed() const {
    auto t = transport();
    // Without a song the answer is false, which also disables the menu items that ask this.
    return t && t->canIncrementPlaybackSpeed();
}
bool OrvoDocument::canDecrementPlaybackSpeed() const {
    auto t = transport();
    return t && t->canDecrementPlaybackSpeed();
}
void OrvoDocument::increaseSpeed() {
    if (auto t = transport()) t->increaseSpeed();
}
void OrvoDocument::decreaseSpeed() {
    if (auto t = transport()) t->decreaseSpeed();
}
void OrvoDocument::increaseSpeedFinely() {
    if (auto t = transport()) t->increaseSpeedFinely();
}
void OrvoDocument::decreaseSpeedFinely() {
    if (auto t = transport()) t->decreaseSpeedFinely();
}
bool OrvoDocument::canIncreasePitch() const {
    auto t = transport();
    return t && t->canIncreasePitch();
}
bool OrvoDocument::canDecreasePitch() const {
    auto t = transport();
    return t && t->canDecreasePitch();
}
void OrvoDocument::increasePitch() {
    // Steps are in semitones: 12 makes the octave used further down, and 0.01 is the fine step of
    // one cent.
    if (auto t = transport()) t->changePitchBy(1);
}
void OrvoDocument::decreasePitch() {
    if (auto t = transport()) t->changePitchBy(-1);
}
void OrvoDocument::increasePitchFinely() {
    if (auto t = transport()) t->changePitchBy(0.01);
}
void OrvoDocument::decreasePitchFinely() {
    if (auto t = transport()) t->changePitchBy(-0.01);
}
void OrvoDocument::increasePitchByOneOctave() {
    if (auto t = transport()) t->changePitchBy(12);
}
void OrvoDocument::decreasePitchByOneOctave() {
    if (auto t = transport()) t->changePitchBy(-12);
}
void OrvoDocument::resetPitch() {
    if (auto t = transport()) t->resetPitch();
}

bool OrvoDocument::isLooping() const { return playbackController_ && playbackController_->isLooping(); }

// A loop of length 0 counts as no loop, which is why clearLoop sets the range {0, 0}.
bool OrvoDocument::isLoopValid() const { return playbackController_ && playbackController_->loopRange().length != 0; }

void OrvoDocument::selectAll() {
    // Requiring a positive length leaves the loop untouched for an empty song, and keeps a
    // negative count out of the unsigned cast.
    if (playbackController_ && playbackController_->totalFrames() > 0) {
        setLoopRange({0, static_cast<uint64_t>(playbackController_->totalFrames())});
    }
}

void OrvoDocument::clearLoop() {
    if (playbackController_) setLoopRange({0, 0});
}

void OrvoDocument::extendLoopToNewFrame(int64_t frame) {
    if (!playbackController_) return;
    // The new range follows from the present loop, the target frame, the cursor and the
    // selection's anchor. The marker commands below only choose the target.
    setLoopRange(commands::extendedLoop(loopRange_, frame, currentFrame(), selectionAnchorFrame_));
}

void OrvoDocument::extendLoopToNextMarker() {
    // When the search has no answer the loop stays as it is.
    if (auto next = nextMarkerToFrame(currentFrame())) extendLoopToNewFrame(*next);
}

void OrvoDocument::extendLoopToPreviousMarker() {
    if (auto previous = previousMarkerToFrame(currentFrame())) extendLoopToNewFrame(*previous);
}

void OrvoDocument::createLoopBetweenAdjacentMarkers() {
    // The check is needed here as well: without a controller the range function returns {0, 0},
    // which would be set as a cleared loop.
    if (playbackController_) setLoopRange(markerBoundedLoopRangeForSample(currentFrame()));
}

double OrvoDocument::playbackTempo() const {
    ORVO_LOG_ERROR("ERROR - someone's calling playbackTempo on the document");
    return 120;
}

} // namespace orvo
