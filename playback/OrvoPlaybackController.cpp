/*
 * Drives playback of one song file and publishes its state through string keys that observers can
 * watch. The start methods end in startFilePlayingWithLoop, which works out loop and count-in,
 * sets up the player and its output unit, and starts a timer; the timer's ticks hop to the main
 * queue and copy the player's frame into currentFrame_. Setters mostly go through change(), which
 * wraps the new value and its side effects in one notification. Scrubbing stops the player, lets a
 * freezer sound the frame under the playhead, and then resumes with the remembered start
 * arguments. Beats and signatures from the note entry storage shape the count-in.
 */
#include "playback/OrvoPlaybackController.h"

#include "playback/OrvoMetronomeInstrument.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

namespace orvo {

namespace {

// These strings name values kept between runs, so changing one loses the level a user has already
// stored.
constexpr const char* kPlaybackVolumeDefault = "OrvoPlaybackVolume";
constexpr const char* kNoteEntryPlaybackVolumeDefault = "OrvoNoteEntryPlaybackVolume";
// Set once a note level above 0 has been applied without an exception; build() restores the stored
// note level only when this flag is true.
constexpr const char* kNoteEntryPlaybackAuthorizedDefault = "OrvoNoteEntryPlaybackAuthorizedByUser";

// The longest count-in: 2^4 bars.
constexpr int64_t kLongestCountInDuration = 4;

// One general error stands for whatever went wrong while opening. The detailed cause goes to the
// log in build() and does not reach the caller.
Error badAudioFileError() {
    return Error(VELKOrvoErrorDomain, 0, localizedString("Bad Audio File", {}, "Bad Audio File"),
                 localizedString("There was an error while loading the audio file.", {},
                                 "There was an error while loading the audio file."));
}

std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

// Levels and pitch that are no number never reach the audio.
bool isUsable(double value, const char* what) {
    // NaN matters most here: it is unequal to itself, so change() would take a repeated NaN for a
    // new value each time and run its effects again.
    if (std::isfinite(value)) return true;
    logError("OrvoPlaybackController", std::string(what) + " ignored: not a finite number");
    return false;
}

// A level kept in the user defaults: 1 (unity) when none is stored or the
// stored one is no number, never below 0.
double storedLevel(const char* key) {
    // Asking has() first keeps a stored 0 apart from a missing value: a stored 0 stays silent, a
    // missing one gives 1. A stored -0.5 becomes 0.
    if (!defaults()->has(key)) return 1.0;
    const double level = defaults()->doubleForKey(key);
    return std::isfinite(level) ? std::max(level, 0.0) : 1.0;
}

VELKFrameRange playerRange(PlaybackFrameRange range) { return {range.location, range.length}; }

} // namespace

// Runs at the start of each initWithAudioFileAtURL, before the controller is made. A class that is
// to be reached through a key path of this controller belongs in the list.
void registerPlaybackControllerKeyPathTypes() {
    registerKeyPathObjectType<OrvoPlaybackController>();
    registerKeyPathObjectType<PlaybackInfoManager>();
    registerKeyPathObjectType<PlaybackControl>();
    registerKeyPathObjectType<MetronomeInfoManager>();
    registerKeyPathObjectType<OrvoBeatsSettingsManager>();
    registerKeyPathObjectType<BeatsInfoManager>();
    registerKeyPathObjectType<RegionInfoManager>();
    registerKeyPathObjectType<OrvoKeyInfo>();
    registerKeyPathObjectType<MIDIPlaybackControl>();
    registerKeyPathObjectType<TranscriptionCursorInfo>();
    registerKeyPathObjectType<TranscriptionCursorControl>();
}

// ---------------------------------------------------------------- construction

OrvoPlaybackController::OrvoPlaybackController(Token, std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// Construction has two steps because registerObservations() and the frame timer use
// weak_from_this(), which works only once a shared_ptr owns the object. The constructor therefore
// just keeps the clock, and build() does the work that can fail. A null storage or a failed build
// gives nullptr; error may be null if the caller does not want the reason.
std::shared_ptr<OrvoPlaybackController>
OrvoPlaybackController::initWithAudioFileAtURL(const std::filesystem::path& url, OrvoNoteEntryStoragePtr storage,
                                               Error* error, std::shared_ptr<Clock> clock) {
    registerPlaybackControllerKeyPathTypes();
    auto controller = std::make_shared<OrvoPlaybackController>(Token{}, std::move(clock));
    if (!storage || !controller->build(url, std::move(storage))) {
        if (error) *error = badAudioFileError();
        return nullptr;
    }
    return controller;
}

// Opens the file, then makes the player, the freezer and the isolation settings, each from the one
// before or from the player. Returns false as soon as one of them fails. The second half depends
// on order: storage, volumes and MIDI unit must be in place before the calls that use them.
bool OrvoPlaybackController::build(const std::filesystem::path& url, OrvoNoteEntryStoragePtr storage) {
    audioFileURL_ = url;
    try {
        Error cause;
        auto file = OrvoOpenAudioFileForPlayback(url.string(), &cause);
        if (!file) {
            logError("OrvoPlaybackController",
                     "the song file could not be opened: " + url.string() + ": " + cause.description());
            return false;
        }
        playbackController_ = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &cause);
        if (!playbackController_) {
            logError("OrvoPlaybackController", "no player for " + url.string() + ": " + cause.description());
            return false;
        }
        // The freezer is built on the audio file the player holds, so the player has to exist
        // first.
        freezer_ = AudioFreezer::initWithAudioFile(playbackController_->audioFile(), &cause);
        if (!freezer_) {
            logError("OrvoPlaybackController", "no scrub freezer for " + url.string() + ": " + cause.description());
            playbackController_.reset();
            return false;
        }
        // These settings act on the player's own isolator, the same one startAudioFreezer() copies
        // from when a scrub begins.
        keldraSettings_ = KeldraSettingsController::initWithKeldra(playbackController_->outputAudioUnit()->isolator());
    } catch (const std::exception& exception) {
        // Dropping the player leaves the pointer null, which the destructor checks for when the
        // half-built controller goes away.
        playbackController_.reset();
        logError("OrvoPlaybackController", std::string("Caught exception: ") + exception.what());
        return false;
    }
    // Must come before registerObservations(), which takes the storage's identity and subscribes
    // to its signals.
    noteEntryStorage_ = std::move(storage);
    playbackVolume_ = storedLevel(kPlaybackVolumeDefault);
    // Without the flag the note level keeps the value its field starts with, and whatever is
    // stored is not read.
    if (defaults()->boolForKey(kNoteEntryPlaybackAuthorizedDefault))
        noteEntryPlaybackVolume_ = storedLevel(kNoteEntryPlaybackVolumeDefault);
    freezer_->setOutputVolume(static_cast<float>(playbackVolume_));
    MIDIOutputUnit_ = std::make_unique<MIDIOutputUnit>();
    MIDIOutputUnit_->start();
    // Needs the MIDI unit made just above, because it calls through that pointer. It also writes
    // the level back to the user defaults.
    updateNoteEntryPlaybackLevel();
    registerObservations();
    pitchAdjustment_ = 0.0;
    playbackSpeed_ = 1.0;
    return true;
}

OrvoPlaybackController::~OrvoPlaybackController() {
    // Nothing may fire into a controller that is gone.
    if (frameUpdateTimer_) frameUpdateTimer_->cancel();
    for (auto& subscription : subscriptions_)
        if (subscription) subscription->dispose();
    // The player is null when build() failed before or while making it.
    if (playbackController_) playbackController_->setDelegate({});
}

// Connects the storage's change signals to the keys derived from its entries. Handlers hold the
// controller weakly, so a subscription does not keep it alive, and the destructor disposes of
// them.
void OrvoPlaybackController::registerObservations() {
    std::weak_ptr<OrvoPlaybackController> weak = weak_from_this();
    // Notifications are matched by the storage's identity, so one that concerns another storage
    // object is dropped before the controller is even locked.
    const ObjectIdentity storage = identityOf(noteEntryStorage_.get());
    auto on = [&](const reactive::Signal<Notification>& signal, void (*action)(OrvoPlaybackController&)) {
        subscriptions_.push_back(signal.observeValues([weak, storage, action](const Notification& notification) {
            if (notification.object != storage) return;
            if (auto self = weak.lock()) action(*self);
        }));
    };
    // The locator is refreshed before the key is announced; in the other order an observer reading
    // barBeatIndex would get a position from the old beat grid.
    on(noteEntryStorage_->didChangeBeatEntriesSignal(), [](OrvoPlaybackController& self) {
        self.beatLocator_.updateWithNoteEntryStorage(*self.noteEntryStorage_);
        self.announce("barBeatIndex");
    });
    on(noteEntryStorage_->didChangeKeyEntriesSignal(),
       [](OrvoPlaybackController& self) { self.announce("songKeyTonicChord"); });
    on(noteEntryStorage_->didChangeTempoEntriesSignal(),
       [](OrvoPlaybackController& self) { self.announce("playbackTempo"); });
    on(noteEntryStorage_->didChangeTimeSignatureEntriesSignal(),
       [](OrvoPlaybackController& self) { self.announce("timeSignature"); });
}

// ---------------------------------------------------------------- helpers

void OrvoPlaybackController::announce(const char* key) {
    // For values that are computed or live elsewhere, with no field to assign. The value has
    // already changed by the time this runs, so an observer told of the coming change also reads
    // the new one.
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

// Common path of the setters. An equal value returns false with no notification and no effects, so
// nothing is sent to the player or stored either. Otherwise the effects run after the field is
// assigned and before the change is reported as done: effects may read the new field, and
// observers find the side effects already applied.
template <class T, class F> bool OrvoPlaybackController::change(const char* key, T& field, T value, F&& effects) {
    if (field == value) return false;
    willChangeValueForKey(key);
    field = value;
    effects();
    didChangeValueForKey(key);
    return true;
}

// The delegate is held weakly. Locking it keeps it alive for the length of the call, and with no
// delegate left the call is skipped.
template <class F> void OrvoPlaybackController::tellDelegate(F&& call) {
    if (auto delegate = delegate_.lock()) call(*delegate);
}

// ---------------------------------------------------------------- isolation settings

bool OrvoPlaybackController::loadKeldraSettingsFromJSONData(const PlaybackSettingsData& data) {
    Error error;
    if (keldraSettings_->loadSettingsFromJSONData(data, &error)) return true;
    logError("OrvoPlaybackController", "isolation settings not loaded: " + error.description());
    return false;
}

std::optional<PlaybackSettingsData> OrvoPlaybackController::keldraSettingsJSONData() const {
    return keldraSettings_->JSONSettingsData();
}

// ---------------------------------------------------------------- transport

void OrvoPlaybackController::startFilePlaying() {
    // With the cursor on, playback starts from the cursor and not from where the playhead was
    // left. The count-in modes differ by kind of start: mode 2 counts in here with or without a
    // region, mode 1 only when a region is looped, and other values not at all.
    if (transcriptionCursorEnabled_) setCurrentFrame(transcriptionCursorFrame_);
    if (!activeRegion_) {
        startFilePlayingWithLoop(false, {}, countInMode_ == 2);
        return;
    }
    // The region is half open: for location 1000 and length 500 a cursor at 1499 stays, while one
    // at 1500 or 900 moves to 1000. A negative cursor turns into a huge unsigned number and so
    // counts as outside. Only the cursor is moved here; startFilePlayingWithLoop makes its own
    // test for the playhead.
    const PlaybackFrameRange range = activeRegion_->range();
    if (transcriptionCursorEnabled_) {
        const auto c = static_cast<uint64_t>(transcriptionCursorFrame_);
        if (!(range.location <= c && c < range.location + range.length))
            setTranscriptionCursorFrame(static_cast<int64_t>(range.location));
    }
    startFilePlayingWithLoop(true, range, countInMode_ == 1 || countInMode_ == 2);
}

void OrvoPlaybackController::startEntireFileLooping() {
    startFilePlayingWithLoop(true, {0, static_cast<uint64_t>(totalFrames())}, countInMode_ == 1 || countInMode_ == 2);
}

void OrvoPlaybackController::startFileLoopingFromStart(bool fromStart) {
    // With no region at or after the playhead the range stays empty. startFilePlayingWithLoop then
    // plays without a loop even though loop is passed as true, and the playhead is not moved.
    const OrvoRegionEntryPtr next = nextActiveRegion();
    const PlaybackFrameRange range = next ? next->range() : PlaybackFrameRange{};
    if (fromStart && range.length != 0) setCurrentFrame(static_cast<int64_t>(range.location));
    startFilePlayingWithLoop(true, range, countInMode_ == 1 || countInMode_ == 2);
}

// Ignored while playing. This start has no count-in, whatever the count-in mode says.
void OrvoPlaybackController::startFileLoopingInRange(PlaybackFrameRange range) {
    if (isPlaying()) return;
    setCurrentFrame(static_cast<int64_t>(range.location));
    startFilePlayingWithLoop(true, range, false);
}

// Every start comes through here. It first settles where the song begins and whether a count-in is
// possible, then hands loop, metronome and levels to the player, and only then starts it. A range
// of length 0 means no loop.
void OrvoPlaybackController::startFilePlayingWithLoop(bool loop, PlaybackFrameRange range, bool preroll) {
    // Keeps the arguments as the caller gave them, before preroll is overwritten below with what
    // is really possible. stopFileScrubbing() restarts from a copy of this.
    lastStart_ = {loop, range, preroll};
    tellDelegate([&](OrvoPlaybackControllerDelegate& d) { d.playbackControllerWillBeginPlayingAudio(*this); });
    auto& player = *playbackController_;
    // A loop starts at its range when the playhead lies outside it; the
    // count-in leads up to where the song starts.
    const bool looped = loop && range.length != 0;
    // The player's own frame decides whether the loop start is needed, since currentFrame() may be
    // adjusted for loop and count-in. For a loop at 1000 of length 500, a playhead at 900 or 2000
    // makes the song start at 1000, and one at 1200 stays where it is.
    const auto heard = static_cast<uint64_t>(player.currentFrame());
    const bool toLoopStart = looped && (heard < range.location || heard > range.location + range.length);
    const int64_t songStart = toLoopStart ? static_cast<int64_t>(range.location) : currentFrame();
    // A song without a beat grid to count in with starts at once, and so
    // does one whose count-in would begin at or after the song start (a
    // start before the song's first beat).
    const OrvoBeatEntryPtr countInBeat = preroll ? beatEntryOccurringBeforeSample(songStart) : nullptr;
    const int64_t prerollStart =
        countInBeat && countInBeat->location() < songStart ? countInBeat->location() : kNoPrerollDisplayFrame;
    // From here on preroll no longer means that a count-in was asked for but that there is a beat
    // to begin it on.
    preroll = prerollStart != kNoPrerollDisplayFrame;
    // The count-in's clicks before the song's first beat are the unit's
    // own: the document keeps its beats.
    std::vector<int64_t> extraClicks;
    if (preroll) extraClicks = countInClicksBefore(prerollStart);
    // Called with an empty list too, so that clicks from an earlier counted-in start do not sound
    // again.
    player.outputAudioUnit()->setCountInClicks(std::move(extraClicks));
    player.setPreroll(preroll);
    if (preroll) {
        // If the song starts at 48000 and the count-in beat lies at 24000, the player runs from
        // 24000 and 48000 is given as the place where the loop begins.
        setPrerollDisplayFrame(prerollStart);
        player.setPrerollSampleStart(prerollStart);
        player.setPrerollLoopStart(songStart);
    } else {
        setPrerollDisplayFrame(kNoPrerollDisplayFrame);
    }
    // Set on each start because stopFilePlaying() clears it. Without it the end of the file would
    // not be reported and the controller would go on as if playing.
    player.setDelegate(std::static_pointer_cast<OrvoExtendedAudioFilePlayerDelegate>(shared_from_this()));
    auto unit = player.outputAudioUnit();
    unit->setNoteEntryStorage(noteEntryStorage_);
    OrvoBeatsSettingsManager& beats = beatsSettingsManager();
    // The metronome settings are handed over again at each start; the setters further down pass on
    // changes made in between.
    unit->setMetronomeEnabled(beats.isMetronomeEnabled());
    unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(beats.metronomeInstrumentIdentifier()));
    unit->setMetronomeAccentsDownbeat(beats.metronomeAccentsDownbeat());
    if (looped) {
        setLoopEnabled(true);
        player.setLooping(true);
        // The player gets the range directly because setLoopRange() does nothing when loopRange_
        // already equals it.
        player.setLoopRange(playerRange(range));
        setLoopRange(range);
        // Moves the player only. currentFrame_ follows with the first tick that publishFrame()
        // handles.
        if (toLoopStart) player.setCurrentFrame(static_cast<int64_t>(range.location));
    } else {
        player.setLooping(false);
    }
    // Levels and speed are sent again before the start, so the first sound already has them.
    player.setPlaybackLevel(playbackVolume_);
    player.setPlaybackSpeed(playbackSpeed_);
    player.setNoteEntryPlaybackLevel(noteEntryPlaybackVolume_);
    player.startFilePlaying();
    // Announced once the player has been started, so an observer that reads the key in reply sees
    // the state after the start.
    announce(kPlayingKey);
    tellDelegate([&](OrvoPlaybackControllerDelegate& d) { d.playbackControllerDidBeginPlayingAudio(*this); });
    beginFrameUpdateTimer();
}

// Clears the delegate first, so the player has nobody to report to while it stops. It also empties
// loopRange_, which is why startFileScrubbing() copies the range before calling this.
void OrvoPlaybackController::stopFilePlaying() {
    auto& player = *playbackController_;
    player.setDelegate({});
    player.stopFilePlaying();
    setPrerollDisplayFrame(kNoPrerollDisplayFrame);
    setLoopRange({0, 0});
    cancelFrameUpdateTimer();
    announce(kPlayingKey);
    tellDelegate([&](OrvoPlaybackControllerDelegate& d) { d.playbackControllerDidStopPlayingAudio(*this); });
}

// Must arrive on the main queue, because it changes observed state and calls the delegate;
// anywhere else it logs and throws.
void OrvoPlaybackController::audioFilePlayerDidReachEndOfFile(OrvoExtendedAudioFilePlayer&) {
    if (!mainQueue().isCurrent()) {
        logError("OrvoPlaybackController", "EOF notification not called on main thread!");
        throw PreconditionFailure("EOF notification not called on main thread!");
    }
    // The song's last frame has been heard: the playhead stands at its end.
    if (currentFrame_ != totalFrames()) {
        // The field is written directly: setCurrentFrame() would also seek the player and tell the
        // delegate of a move.
        willChangeValueForKey(kCurrentFrameKey);
        currentFrame_ = totalFrames();
        didChangeValueForKey(kCurrentFrameKey);
    }
    stopFilePlaying();
}

// Frames past the end are cut to the end: 120000 in a song of 100000 frames seeks to 100000. An
// enabled cursor is moved along, which setCurrentFrame() alone does not do.
void OrvoPlaybackController::seekToFrame(int64_t frame) {
    frame = std::min(frame, totalFrames());
    if (transcriptionCursorEnabled_) setTranscriptionCursorFrame(frame);
    setCurrentFrame(frame);
}

// Gives the frame to show, starting from the last published one. Stopped or scrubbing, that is the
// frame itself. Take a loop at 1000 of length 500 counted in from 400: at 400 the result is held
// at 1000; on reaching 1000 the count-in display is cleared; a later 950 is read as the tail of
// the previous pass and gives 1450.
int64_t OrvoPlaybackController::currentFrame() const {
    const int64_t f = currentFrame_;
    if (!playbackController_ || !playbackController_->isRunning() || scrubbing_) return f;
    // The field is changed through this reference without a notification, although the method is
    // const. Observers of the count-in display are not told about it from here.
    int64_t& display = prerollDisplayFrame_; // the read may move the count-in display
    if (display != kNoPrerollDisplayFrame) display = f;
    if (!playbackController_->isLooping()) return f;
    const VELKFrameRange loop = playbackController_->loopRange();
    if (static_cast<uint64_t>(display) >= loop.location) display = kNoPrerollDisplayFrame;
    if (static_cast<uint64_t>(f) >= loop.location) return f;
    if (display == kNoPrerollDisplayFrame) return f + static_cast<int64_t>(loop.length);
    return static_cast<int64_t>(loop.location);
}

// Moves the playhead on purpose: publishes the frame, then seeks the player, the freezer if a
// scrub is on, and tells the delegate. Frames coming back from the player must not take this way,
// or the player would be sent to the place it has just reported.
void OrvoPlaybackController::setCurrentFrame(int64_t frame) {
    if (frame == currentFrame_) return;
    willChangeValueForKey(kCurrentFrameKey);
    currentFrame_ = frame;
    didChangeValueForKey(kCurrentFrameKey);
    if (!playbackController_) return;
    playbackController_->setCurrentFrame(frame);
    if (scrubbing_) updateAudioFreezerPosition();
    tellDelegate([&](OrvoPlaybackControllerDelegate& d) { d.playbackControllerDidUpdateCurrentFrame(*this); });
}

double OrvoPlaybackController::currentTime() const {
    return double(currentFrame()) * playbackController_->millisecondsPerFrame();
}

// The player turns milliseconds into a frame; reading that frame back lets observers and delegate
// hear of it through the usual path.
void OrvoPlaybackController::setCurrentTime(double milliseconds) {
    playbackController_->setCurrentTime(milliseconds);
    setCurrentFrame(playbackController_->currentFrame());
}

// Shifts from the player's own frame, not the published one. currentFrame_ is left alone and
// catches up with the next tick while the timer runs.
void OrvoPlaybackController::offsetCurrentFrame(int64_t offset) {
    playbackController_->setCurrentFrame(playbackController_->currentFrame() + offset);
}

OrvoBarBeatIndex OrvoPlaybackController::barBeatIndex() const {
    // A frame below 0 is raised to 0 first, since the locator takes an unsigned sample and a
    // negative one would wrap to a huge number.
    return beatLocator_.barBeatIndexOfSample(static_cast<uint64_t>(std::max<int64_t>(currentFrame(), 0)));
}

void OrvoPlaybackController::setBarBeatIndex(OrvoBarBeatIndex index) {
    setCurrentFrame(static_cast<int64_t>(beatLocator_.sampleOfBarBeatIndex(index)));
}

// An empty loop range sets no limit. Otherwise both edges are excluded: with location 1000 and
// length 500, frames 1001 to 1499 are allowed.
bool OrvoPlaybackController::playheadCanScrubToFrame(int64_t frame) const {
    if (loopRange_.length == 0) return true;
    const auto f = static_cast<uint64_t>(frame);
    return loopRange_.location < f && f < loopRange_.location + loopRange_.length;
}

double OrvoPlaybackController::totalTime() const {
    return double(totalFrames()) * playbackController_->millisecondsPerFrame();
}

// Fraction of the song, 0.25 at frame 25000 of 100000. A song of no frames gives 0 and avoids a
// division by zero.
double OrvoPlaybackController::position() const {
    const int64_t total = totalFrames();
    return total > 0 ? double(currentFrame()) / double(total) : 0.0;
}

// ---------------------------------------------------------------- frame timer

void OrvoPlaybackController::beginFrameUpdateTimer() {
    // The timer ticks on a background queue, and each tick is passed to the main queue, where
    // publishFrame() may touch observed state.
    auto timer = DispatchTimer::make(DispatchQueue::global(DispatchQoS::defaultQoS), clock_);
    std::weak_ptr<OrvoPlaybackController> weak = weak_from_this();
    // The handler belongs to the timer, so a strong pointer to the timer inside it would be a
    // cycle that keeps both alive.
    std::weak_ptr<DispatchTimer> weakTimer = timer;
    timer->setEventHandler([weak, weakTimer] {
        if (weak.expired()) return;
        dispatchAsyncMain([weak, weakTimer] {
            auto self = weak.lock();
            auto timer = weakTimer.lock();
            if (self && timer) self->publishFrame(timer);
        });
    });
    // A start while already playing replaces the timer. Cancelling the old one first keeps two
    // timers from publishing side by side.
    if (frameUpdateTimer_) frameUpdateTimer_->cancel();
    // Stored before it is scheduled, because publishFrame() drops ticks whose timer is not the
    // current one.
    frameUpdateTimer_ = timer;
    timer->schedule(kFrameUpdateInterval, kFrameUpdateInterval, DispatchInterval::zero());
}

void OrvoPlaybackController::publishFrame(const std::shared_ptr<DispatchTimer>& timer) {
    // A tick queued before its timer was cancelled publishes nothing.
    if (timer->isCancelled() || timer != frameUpdateTimer_) return;
    // Writes the field without going through setCurrentFrame(), so publishing a frame does not
    // seek the player.
    willChangeValueForKey(kCurrentFrameKey);
    currentFrame_ = playbackController_->currentFrame();
    didChangeValueForKey(kCurrentFrameKey);
}

void OrvoPlaybackController::cancelFrameUpdateTimer() {
    // The pointer is kept after cancelling; publishFrame() therefore asks isCancelled() as well as
    // comparing timers.
    if (frameUpdateTimer_) frameUpdateTimer_->cancel();
}

// ---------------------------------------------------------------- scrubbing

void OrvoPlaybackController::startFileScrubbing() {
    // A second call during a scrub must not run on: the state saved for resuming belongs to the
    // first.
    if (scrubbing_) return;
    if (isPlaying()) {
        setWasPlayingBeforeScrub(true);
        // Saved before stopFilePlaying(), which empties loopRange_. Taken afterwards, the edited
        // edges of the loop would be lost.
        startAfterScrub_ = lastStart_;
        // A loop edited while it played restarts with its edges of now.
        if (isLooping() && loopRange_.length != 0) startAfterScrub_.range = loopRange_;
        stopFilePlaying();
    }
    startFileSeeking();
    // Set before the freezer starts: while scrubbing, currentFrame() returns the plain field, the
    // same value updateAudioFreezerPosition() uses for later moves.
    setScrubbing(true);
    startAudioFreezer();
}

// Ends the scrub and silences the freezer before the player starts again, so the two do not sound
// together. A song that was stopped when the scrub began stays stopped.
void OrvoPlaybackController::stopFileScrubbing() {
    if (!scrubbing_) return;
    stopFileSeeking();
    setScrubbing(false);
    stopAudioFreezer();
    if (wasPlayingBeforeScrub_) {
        // The playback goes on as it was started: the same loop (whole
        // song, range or region) and count-in choice.
        const LastStart start = startAfterScrub_;
        setWasPlayingBeforeScrub(false);
        // The playhead may have been dragged out of the loop; startFilePlayingWithLoop then goes
        // to the loop's start. A start that asked for a count-in asks for one again.
        startFilePlayingWithLoop(start.loop, start.range, start.preroll);
    }
}

void OrvoPlaybackController::startFileSeeking() {
    if (!seeking_) setSeeking(true);
}

void OrvoPlaybackController::stopFileSeeking() {
    if (seeking_) setSeeking(false);
}

void OrvoPlaybackController::startAudioFreezer() {
    // Copied at the beginning of a scrub, so isolation changes made since the last one are heard
    // in the frozen sound too.
    freezer_->takeSettingsFrom(playbackController_->outputAudioUnit()->isolator());
    freezer_->setFrozenAudioFrame(currentFrame());
    freezer_->startPlayback();
}

void OrvoPlaybackController::stopAudioFreezer() { freezer_->stopPlayback(); }

void OrvoPlaybackController::updateAudioFreezerPosition() { freezer_->setFrozenAudioFrame(currentFrame_); }

void OrvoPlaybackController::setAudioFreezerEnabled(bool enabled) {
    change("audioFreezerEnabled", audioFreezerEnabled_, enabled, [] {});
}

void OrvoPlaybackController::setScrubbing(bool scrubbing) { change(kScrubbingKey, scrubbing_, scrubbing, [] {}); }

void OrvoPlaybackController::setSeeking(bool seeking) { change(kSeekingKey, seeking_, seeking, [] {}); }

// ---------------------------------------------------------------- levels, speed, pitch

void OrvoPlaybackController::setPlaybackVolume(double volume) {
    if (!isUsable(volume, "playback volume")) return;
    volume = std::max(volume, 0.0);
    change(kPlaybackVolumeKey, playbackVolume_, volume, [&] {
        playbackController_->setPlaybackLevel(volume);
        freezer_->setOutputVolume(static_cast<float>(volume));
        defaults()->setDouble(volume, kPlaybackVolumeDefault);
    });
}

void OrvoPlaybackController::setNoteEntryPlaybackVolume(double volume) {
    if (!isUsable(volume, "note playback volume")) return;
    volume = std::max(volume, 0.0);
    change(kNoteEntryPlaybackVolumeKey, noteEntryPlaybackVolume_, volume, [&] { updateNoteEntryPlaybackLevel(); });
}

// Sends the level to the player and to the MIDI unit, then stores it. If either call throws, the
// writes below are skipped, so a level that could not be applied is not remembered.
void OrvoPlaybackController::updateNoteEntryPlaybackLevel() {
    const double v = noteEntryPlaybackVolume_;
    try {
        playbackController_->setNoteEntryPlaybackLevel(v);
        MIDIOutputUnit_->setPlaybackLevel(v);
        defaults()->setDouble(v, kNoteEntryPlaybackVolumeDefault);
        // The flag is raised but not lowered here. After 0.5 and then 0 it is still true, and
        // build() restores the stored 0.
        if (v > 0) defaults()->setBool(true, kNoteEntryPlaybackAuthorizedDefault);
    } catch (const std::exception&) {
        logError("OrvoPlaybackController+MIDI",
                 "Failed to set MIDI volume - User must have opted out of allowing MIDI through");
    }
}

// The sign is kept and only the size is limited, so a tiny negative speed becomes minus
// kMinimumPlaybackSpeed.
void OrvoPlaybackController::setPlaybackSpeed(double speed) {
    if (!isUsable(speed, "playback speed")) return;
    // Zero is refused because the clamp below would turn it into the minimum speed and the song
    // would play on.
    if (speed == 0.0) {
        logError("OrvoPlaybackController", "playback speed ignored: 0");
        return;
    }
    speed = std::copysign(std::clamp(std::fabs(speed), kMinimumPlaybackSpeed, kMaximumPlaybackSpeed), speed);
    change(kPlaybackSpeedKey, playbackSpeed_, speed, [&] { playbackController_->setPlaybackSpeed(speed); });
}

// The value may be a fraction of a semitone. transposedSongKey() does its own rounding when it
// needs whole steps.
void OrvoPlaybackController::setPitchAdjustment(double semitones) {
    if (!isUsable(semitones, "pitch adjustment")) return;
    change(kPitchAdjustmentKey, pitchAdjustment_, semitones,
           [&] { playbackController_->setPlaybackPitchInSemitones(semitones); });
}

// Uses the first tempo entry only, scaled by the speed: 120 at speed 0.5 gives 60. With no tempo
// entry the result is 0.
double OrvoPlaybackController::playbackTempo() const {
    const auto tempos = noteEntryStorage_->tempoEntries();
    return tempos.empty() ? 0.0 : double(tempos.front()->tempo()) * playbackSpeed_;
}

// ---------------------------------------------------------------- metronome and count-in settings

void OrvoPlaybackController::setMetronomeEnabled(bool enabled) {
    change(kMetronomeEnabledKey, metronomeEnabled_, enabled, [&] {
        playbackController_->outputAudioUnit()->setMetronomeEnabled(enabled);
        defaults()->setBool(enabled, "metronomeEnabled");
    });
}

void OrvoPlaybackController::setMetronomeAccentsDownbeat(bool accents) {
    change("metronomeAccentsDownbeat", metronomeAccentsDownbeat_, accents, [&] {
        playbackController_->outputAudioUnit()->setMetronomeAccentsDownbeat(accents);
        defaults()->setBool(accents, "metronomeAccentsDownbeat");
    });
}

void OrvoPlaybackController::setMetronomeInstrumentIdentifier(int64_t identifier) {
    change("metronomeInstrumentIdentifier", metronomeInstrumentIdentifier_, identifier, [&] {
        playbackController_->outputAudioUnit()->setMetronomeInstrument(
            OrvoMetronomeInstrument::instrumentWithIdentifier(identifier));
        defaults()->setInteger(identifier, "metronomeInstrumentIdentifier");
    });
}

// Only stored; the start methods read it, so a change while playing matters from the next start.
void OrvoPlaybackController::setCountInMode(int64_t mode) {
    change("countInMode", countInMode_, mode, [&] { defaults()->setInteger(mode, "countInMode"); });
}

// Stored as given. The limit of 0 to kLongestCountInDuration is applied where the value is used,
// in beatEntryOccurringBeforeSample().
void OrvoPlaybackController::setCountInDuration(int64_t duration) {
    change("countInDuration", countInDuration_, duration, [&] { defaults()->setInteger(duration, "countInDuration"); });
}

// ---------------------------------------------------------------- annotations

OrvoTimeSignature OrvoPlaybackController::timeSignature() const {
    const auto entries = noteEntryStorage_->timeSignatureEntries();
    // 0 over 0 stands for a song with no signature entry; otherwise the first entry speaks for the
    // whole song.
    if (entries.empty()) return OrvoTimeSignature::timeSignatureWithNumerator(0, 0);
    return OrvoTimeSignature::timeSignatureWithNumerator(entries.front()->numerator(), entries.front()->denominator());
}

void OrvoPlaybackController::setTimeSignature(const OrvoTimeSignature& value) {
    // Both numbers are narrowed to eight bits below. A 256 would turn into 0, so values outside 1
    // to 255, or missing ones, are refused first.
    const auto valid = [](const std::optional<int64_t>& n) { return n && *n >= 1 && *n <= 255; };
    if (!valid(value.numerator()) || !valid(value.denominator())) {
        logError("OrvoPlaybackController", "time signature ignored: not two numbers of 1 to 255");
        return;
    }
    auto entry = noteEntryStorage_->newTimeSignatureEntry();
    entry->setLocation(0);
    entry->setNumerator(static_cast<uint8_t>(*value.numerator()));
    entry->setDenominator(static_cast<uint8_t>(*value.denominator()));
    // The one new entry at frame 0 takes the place of all existing ones, including signature
    // changes later in the song.
    noteEntryStorage_->replaceTimeSignatureEntriesInArray(noteEntryStorage_->timeSignatureEntries(), {entry});
}

VChordPtr OrvoPlaybackController::songKeyTonicChord() const {
    const auto keys = noteEntryStorage_->keyEntries();
    return keys.empty() ? nullptr : keys.front()->tonicChord();
}

// A song without a key entry has no key (a key needs its tonic chord).
VKeyPtr OrvoPlaybackController::songKey() const {
    VChordPtr tonic = songKeyTonicChord();
    return tonic ? VKey::keyWithTonicChord(std::move(tonic)) : nullptr;
}

VKeyPtr OrvoPlaybackController::transposedSongKey() const {
    VKeyPtr key = songKey();
    if (!key) return nullptr;
    // The pitch is rounded to whole semitones and octaves are dropped, with the sign kept: 14
    // gives 2, and -13.4 gives -13 and then -1. The result also always fits the eight-bit offset.
    const double semitones = std::rint(playbackPitchInSemitones());
    return key->transposedKeyWithOffset(static_cast<int8_t>(std::fmod(semitones, 12.0)));
}

VChordPtr OrvoPlaybackController::transposedSongKeyTonicChord() const {
    const VKeyPtr key = transposedSongKey();
    return key ? key->tonicChord() : nullptr;
}

// ---------------------------------------------------------------- transcription cursor

void OrvoPlaybackController::setTranscriptionCursorEnabled(bool enabled) {
    change("transcriptionCursorEnabled", transcriptionCursorEnabled_, enabled,
           [&] { setTranscriptionCursorFrame(currentFrame()); });
}

void OrvoPlaybackController::setTranscriptionCursorFrame(int64_t frame) {
    change("transcriptionCursorFrame", transcriptionCursorFrame_, frame, [] {});
}

int64_t OrvoPlaybackController::cursorFrame() const {
    return transcriptionCursorEnabled_ ? transcriptionCursorFrame_ : currentFrame();
}

// ---------------------------------------------------------------- loops and regions

void OrvoPlaybackController::setLoopEnabled(bool enabled) { change(kLoopEnabledKey, loopEnabled_, enabled, [] {}); }

void OrvoPlaybackController::setLoopRange(PlaybackFrameRange range) {
    change(kLoopRangeKey, loopRange_, range, [&] {
        // The player applies a change while it plays from the frame heard.
        auto& player = *playbackController_;
        // An empty range set while a loop plays ends the looping, and playback carries on. When
        // nothing is playing, the player's looping switch is left as it was.
        const bool looping = player.isLooping() && isPlaying();
        player.setLoopRange(playerRange(range));
        if (looping && range.length == 0) player.setLooping(false);
    });
}

void OrvoPlaybackController::setActiveRegion(OrvoRegionEntryPtr region) {
    change("activeRegion", activeRegion_, std::move(region), [&] {
        // Reads activeRegion_ because region has been moved from. Clearing the region during a
        // playing loop passes an empty range, which ends the loop.
        refreshPlaybackWithRange(activeRegion_ ? activeRegion_->range() : PlaybackFrameRange{});
    });
}

PlaybackFrameRange OrvoPlaybackController::activeRegionLoopRange() const {
    return activeRegion_ ? activeRegion_->range() : PlaybackFrameRange{};
}

OrvoRegionEntryPtr OrvoPlaybackController::nextActiveRegion() const {
    // Takes the first match in storage order, which is not a search for the nearest. With the
    // playhead at 1200, a region of 500 to 1200 is over and skipped, while 1000 to 1500 still
    // contains it and is returned.
    for (const auto& region : noteEntryStorage_->regionEntries()) {
        const int64_t p = currentFrame();
        if (region->location() >= p || static_cast<uint64_t>(region->location()) + region->length() > uint64_t(p))
            return region;
    }
    return nullptr;
}

// The gate for edits during playback: the range takes effect only while a loop is sounding.
// Otherwise it is dropped here, and the next start brings its own.
void OrvoPlaybackController::refreshPlaybackWithRange(PlaybackFrameRange range) {
    if (isPlaying() && isLooping()) setLoopRange(range);
}

// A drag runs as begin, any number of updates, then end. The loop heard follows the dragged edges,
// and resizingLoopRange_ remembers the last range sent.
void OrvoPlaybackController::beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr& region) {
    resizingLoopRange_ = region ? region->range() : PlaybackFrameRange{};
    refreshPlaybackWithRange(resizingLoopRange_);
}

void OrvoPlaybackController::updateLiveResizeWithRange(PlaybackFrameRange range) {
    // Repeated reports of the same range during a drag are dropped here.
    if (range == resizingLoopRange_) return;
    resizingLoopRange_ = range;
    refreshPlaybackWithRange(range);
}

// The finished region decides the final loop. Without one the range is empty, and a loop that is
// playing stops looping.
void OrvoPlaybackController::endLiveResizeWithNewEntry(const OrvoRegionEntryPtr& region) {
    resizingLoopRange_ = {};
    refreshPlaybackWithRange(region ? region->range() : PlaybackFrameRange{});
}

void OrvoPlaybackController::setPrerollDisplayFrame(int64_t frame) {
    change(kPrerollDisplayFrameKey, prerollDisplayFrame_, frame, [] {});
}

int64_t OrvoPlaybackController::prerollStartForCurrentFrame() {
    const OrvoBeatEntryPtr beat = beatEntryOccurringBeforeSample(currentFrame());
    return beat ? beat->location() : kNoPrerollDisplayFrame;
}

// Finds the beat a count-in starts on by stepping n grid beats back from the first beat at or
// after sample. The search needs beats in ascending order. Null means no count-in: no beats, no
// signature, or no usable spacing.
OrvoBeatEntryPtr OrvoPlaybackController::beatEntryOccurringBeforeSample(int64_t sample) {
    const auto beats = noteEntryStorage_->beatEntries();
    const auto signatures = noteEntryStorage_->timeSignatureEntries();
    if (beats.empty() || signatures.empty()) return nullptr;
    const auto& signature = *signatures.front();
    // The duration is an exponent: 0, 1 and 2 give 1, 2 and 4 bars. Clamping also keeps the shift
    // below defined for a negative or very large setting.
    const int64_t duration = std::clamp<int64_t>(countInDuration_, 0, kLongestCountInDuration);
    // An x/8 signature steps one grid beat per count, others two. With duration 1, 4/4 gives 4 * 2
    // * 2 = 16 and 6/8 gives 6 * 2 * 1 = 12.
    const int64_t n = int64_t(signature.numerator()) * (int64_t(1) << duration) * (signature.denominator() == 8 ? 1 : 2);
    if (n <= 0) return nullptr; // a signature of no beats counts nothing in
    const auto first = std::find_if(beats.begin(), beats.end(), [&](const auto& b) { return b->location() >= sample; });
    if (first == beats.end()) return beats.back();
    // With n = 16, a first beat at index 20 gives beats[4]. Index 4 gives g = -12, a place twelve
    // beats before the grid begins.
    const int64_t g = int64_t(first - beats.begin()) - n;
    if (g >= 0) return beats[size_t(g)];
    // The count-in reaches before the first beat: the grid goes on backwards
    // at the mean spacing of the first (up to eight) beats.
    const size_t last = std::min<size_t>(beats.size(), 8) - 1;
    // A single beat has no spacing to continue the grid with, and would divide by zero below.
    if (last == 0) return nullptr;
    // With beats[0] at 10000 and beats[7] at 80000 the step is 70000 / 7 = 10000.
    const auto step = static_cast<int64_t>(
        std::rint(double(beats[last]->location() - beats[0]->location()) / double(last)));
    if (step <= 0) return nullptr;
    // Detached copies: the document's beats are left as they are.
    OrvoBeatEntryPtr beat = noteEntryStorage_->copyOfBeatEntry(*beats[0]);
    // Here g is negative. With the first beat at 10000, step 10000 and g = -12 the location is
    // -110000, so a count-in may begin before the file's first frame.
    beat->setLocation(beats[0]->location() + g * step);
    // The copy comes from the first beat, and its downbeat mark must not carry over to this place.
    beat->setDownbeat(false);
    return beat;
}

// Lists the click positions between the start of the count-in and the first real beat, in
// ascending order. It is empty when the count-in lies wholly on existing beats or no spacing can
// be worked out.
std::vector<int64_t> OrvoPlaybackController::countInClicksBefore(int64_t prerollStart) const {
    const auto beats = noteEntryStorage_->beatEntries();
    std::vector<int64_t> clicks;
    if (beats.size() < 2 || prerollStart >= beats[0]->location()) return clicks;
    // The spacing must be worked out just as in beatEntryOccurringBeforeSample(), or the clicks
    // would not line up with the beat the count-in starts on.
    const size_t last = std::min<size_t>(beats.size(), 8) - 1;
    const auto step = static_cast<int64_t>(
        std::rint(double(beats[last]->location() - beats[0]->location()) / double(last)));
    if (step <= 0) return clicks;
    // The beats the grid would have before its first one click as the
    // metronome's filter would let them: in x/4 every other beat, in phase
    // with the first downbeat.
    const auto signatures = noteEntryStorage_->timeSignatureEntries();
    const auto downbeat = std::find_if(beats.begin(), beats.end(), [](const auto& b) { return b->isDownbeat(); });
    const bool everyOther = downbeat != beats.end() && !signatures.empty() && signatures.front()->denominator() == 4;
    // A click k steps before the first beat has grid index -k, so it falls in step with the
    // downbeat when k and the downbeat's index are both odd or both even.
    const int64_t phase = int64_t(downbeat - beats.begin()) % 2;
    // With the first beat at 10000, step 5000, prerollStart -10000 and a downbeat at index 1 in
    // x/4, k runs from 1 to 4 and the odd ones click: -5000 and 5000. Walking backwards while
    // inserting at the front gives the rising order.
    for (int64_t k = 1; beats[0]->location() - k * step >= prerollStart; ++k)
        if (!everyOther || k % 2 == phase) clicks.insert(clicks.begin(), beats[0]->location() - k * step);
    return clicks;
}

// ---------------------------------------------------------------- observation and key-value access

const KeyDependencies& OrvoPlaybackController::keyDependencies() const {
    // The left name is a key whose value hangs on the keys listed beside it. currentFrame and
    // currentTime name each other, so code that follows the table has to cope with a cycle.
    // Changes inside the storage's entries have no key here; registerObservations() announces
    // those.
    static const KeyDependencies dependencies{
        {"currentFrame", {"currentTime"}},
        {"currentTime", {"currentFrame"}},
        {"remainingTime", {"currentFrame"}},
        {"position", {"currentTime", "currentFrame", "totalFrames"}},
        {"barBeatIndex", {"currentFrame", "currentTime"}},
        {"hasActiveRegion", {"activeRegion"}},
        {"activeRegionLoopRange", {"activeRegion"}},
        {"playbackTempo", {"playbackSpeed"}},
        {"timeSignature", {"noteEntryStorage"}},
        {"transposedSongKeyTonicChord", {"pitchAdjustment", "songKeyTonicChord"}},
        {"transposedSongKey", {"pitchAdjustment", "songKeyTonicChord"}},
        {"songKey", {"songKeyTonicChord"}},
        {"playbackPitchInSemitones", {"pitchAdjustment"}},
        {"cursorFrame", {"currentFrame", "transcriptionCursorFrame", "transcriptionCursorEnabled"}},
    };
    return dependencies;
}

// Reads by name, going through the getters where a value is computed, so currentFrame comes out
// adjusted for loop and count-in. An unknown key gives an empty value. A new observable property
// needs a line here and, if derived, one in keyDependencies().
AnyValue OrvoPlaybackController::valueForKey(const std::string& key) const {
    if (key == kCurrentFrameKey) return currentFrame();
    if (key == kCurrentTimeKey) return currentTime();
    if (key == kRemainingTimeKey) return remainingTime();
    if (key == kTotalTimeKey) return totalTime();
    if (key == kPositionKey) return position();
    if (key == kCursorFrameKey) return cursorFrame();
    if (key == kPlayingKey) return isPlaying();
    if (key == kLoopingKey) return isLooping();
    if (key == kScrubbingKey) return scrubbing_;
    if (key == kSeekingKey) return seeking_;
    if (key == kLoopEnabledKey) return loopEnabled_;
    if (key == kLoopRangeKey) return loopRange_;
    if (key == kSampleRateKey) return sampleRate();
    if (key == kTotalFramesKey) return totalFrames();
    if (key == kPlaybackSpeedKey) return playbackSpeed_;
    if (key == kPlaybackTempoKey) return playbackTempo();
    if (key == kPlaybackVolumeKey) return playbackVolume_;
    if (key == kNoteEntryPlaybackVolumeKey) return noteEntryPlaybackVolume_;
    // Two names for one field, so both keys give the same number.
    if (key == kPitchAdjustmentKey || key == kPlaybackPitchInSemitonesKey) return pitchAdjustment_;
    if (key == kPrerollDisplayFrameKey) return prerollDisplayFrame_;
    if (key == kMetronomeEnabledKey) return metronomeEnabled_;
    if (key == "metronomeAccentsDownbeat") return metronomeAccentsDownbeat_;
    if (key == "metronomeInstrumentIdentifier") return metronomeInstrumentIdentifier_;
    if (key == "countInMode") return countInMode_;
    if (key == "countInDuration") return countInDuration_;
    if (key == "audioFreezerEnabled") return audioFreezerEnabled_;
    if (key == "transcriptionCursorEnabled") return transcriptionCursorEnabled_;
    if (key == "transcriptionCursorFrame") return transcriptionCursorFrame_;
    if (key == "barBeatIndex") return barBeatIndex();
    if (key == "timeSignature") return timeSignature();
    if (key == "songKey") return songKey();
    if (key == "transposedSongKey") return transposedSongKey();
    if (key == "songKeyTonicChord") return songKeyTonicChord();
    if (key == "transposedSongKeyTonicChord") return transposedSongKeyTonicChord();
    if (key == "activeRegion") return activeRegion_;
    if (key == "hasActiveRegion") return hasActiveRegion();
    if (key == "activeRegionLoopRange") return activeRegionLoopRange();
    if (key == "noteEntryStorage") return noteEntryStorage_;
    return {};
}

// Writes by name through the ordinary setters, so their limits and notifications apply. False
// means that the key cannot be set or the value has the wrong type. True means only that a setter
// was called: a speed of 0 is still ignored by setPlaybackSpeed().
bool OrvoPlaybackController::setValue(const AnyValue& value, const std::string& key) {
    const auto number = value.number();
    const auto integer = value.integer();
    const auto boolean = value.boolean();
    using DoubleSetter = void (OrvoPlaybackController::*)(double);
    using IntegerSetter = void (OrvoPlaybackController::*)(int64_t);
    using BoolSetter = void (OrvoPlaybackController::*)(bool);
    static const std::map<std::string, DoubleSetter> doubles{
        {kPlaybackVolumeKey, &OrvoPlaybackController::setPlaybackVolume},
        {kNoteEntryPlaybackVolumeKey, &OrvoPlaybackController::setNoteEntryPlaybackVolume},
        {kPlaybackSpeedKey, &OrvoPlaybackController::setPlaybackSpeed},
        {kPitchAdjustmentKey, &OrvoPlaybackController::setPitchAdjustment},
        {kPlaybackPitchInSemitonesKey, &OrvoPlaybackController::setPlaybackPitchInSemitones},
        {kCurrentTimeKey, &OrvoPlaybackController::setCurrentTime},
    };
    // The frame key leads to setCurrentFrame() and not to seekToFrame(), so writing it leaves the
    // transcription cursor where it is.
    static const std::map<std::string, IntegerSetter> integers{
        {kCurrentFrameKey, &OrvoPlaybackController::setCurrentFrame},
        {kPrerollDisplayFrameKey, &OrvoPlaybackController::setPrerollDisplayFrame},
        {"metronomeInstrumentIdentifier", &OrvoPlaybackController::setMetronomeInstrumentIdentifier},
        {"countInMode", &OrvoPlaybackController::setCountInMode},
        {"countInDuration", &OrvoPlaybackController::setCountInDuration},
        {"transcriptionCursorFrame", &OrvoPlaybackController::setTranscriptionCursorFrame},
    };
    static const std::map<std::string, BoolSetter> booleans{
        {kScrubbingKey, &OrvoPlaybackController::setScrubbing},
        {kSeekingKey, &OrvoPlaybackController::setSeeking},
        {kLoopEnabledKey, &OrvoPlaybackController::setLoopEnabled},
        {kMetronomeEnabledKey, &OrvoPlaybackController::setMetronomeEnabled},
        {"metronomeAccentsDownbeat", &OrvoPlaybackController::setMetronomeAccentsDownbeat},
        {"audioFreezerEnabled", &OrvoPlaybackController::setAudioFreezerEnabled},
        {"transcriptionCursorEnabled", &OrvoPlaybackController::setTranscriptionCursorEnabled},
    };
    // The setters return nothing; the comma runs the setter first and then makes true the result.
    if (auto it = doubles.find(key); it != doubles.end() && number) return (this->*(it->second))(*number), true;
    if (auto it = integers.find(key); it != integers.end() && integer) return (this->*(it->second))(*integer), true;
    if (auto it = booleans.find(key); it != booleans.end() && boolean) return (this->*(it->second))(*boolean), true;
    if (key == kLoopRangeKey) {
        if (auto range = value.get<PlaybackFrameRange>()) return setLoopRange(*range), true;
    } else if (key == "barBeatIndex") {
        if (auto index = value.get<OrvoBarBeatIndex>()) return setBarBeatIndex(*index), true;
    } else if (key == "timeSignature") {
        if (auto signature = value.get<OrvoTimeSignature>()) return setTimeSignature(*signature), true;
    } else if (key == "activeRegion") {
        // An empty value clears the region, and has to be tested before asking for a region
        // pointer.
        if (!value.hasValue()) return setActiveRegion(nullptr), true;
        if (auto region = value.get<OrvoRegionEntryPtr>()) return setActiveRegion(*region), true;
    }
    return false;
}

} // namespace orvo
