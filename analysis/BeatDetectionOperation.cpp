// Building the results (after the blocks):
// - Beats: one beat entry per tracked beat, in order. Downbeats are the
//   entries first, first + step, ... where first is the tracker's first
//   downbeat index and step its bar beat count (1 when 0); none when either
//   is negative (no downbeat found). The time signature is (bar beat count /
//   2)/4, the tracker counting two beats per beat; a bar beat count below 2
//   (or a numerator beyond 8 bits) makes no time signature, never 0/4. The
//   tempo entry carries the tracker's overall tempo. No beats: no entries.
//   With debug logging on, one line per song gives the file, the tempo, the
//   bar and the rules that chose them:
//   "(DEBUG) Beats of song.wav: 120.0 BPM (tempo rule: bar tempo), 8 tatums a
//   bar (bar rule: eight tatums stand out)".
// - Key: a standard-pitch entry only for a positive tuning, a key entry only
//   when the detector found a key.
#include "analysis/BeatDetectionOperation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/Log.h"

namespace orvo {

namespace {
// The debug line of a song's beats (see the top of the file).
std::string describeBeats(const VELKExtendedAudioFile& file, float bpm, int64_t barTatums,
                          const std::optional<BeatChoiceRules>& rules) {
    // A fixed buffer is enough: snprintf cuts the text to 31 characters and a terminator, so even
    // an absurdly large tempo cannot overrun it.
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%.1f", double(bpm));
    // Three cases: a tracker that gives no rules at all, rules without a tempo rule, and a named
    // tempo rule. The bar rule below has no middle case, because whenever rules exist they carry
    // one.
    const char* tempoRule = !rules         ? "not named"
                            : rules->tempo ? nameOf(*rules->tempo)
                                           : "none, no tempo chosen (a stored pre-analysis, or no bar tempo)";
    const char* barRule = rules ? nameOf(rules->bar) : "not named";
    return "Beats of " + file.url() + ": " + tempo + " BPM (tempo rule: " + tempoRule + "), " +
           std::to_string(barTatums) + " tatums a bar (bar rule: " + barRule + ")";
}
} // namespace

// ---- AudioFileBlockReader ----

AudioFileBlockReader::AudioFileBlockReader(std::shared_ptr<VELKExtendedAudioFile> audioFile, int64_t blockSize,
                                           int64_t skipLength)
    : skipLength_(skipLength), blockSize_(blockSize), audioFile_(std::move(audioFile)) {}

// Never fails outwardly: a missing file or an unreadable stream description leaves the channel
// count at 0, which the iterator takes as already ended. The caller then sees an empty sequence,
// and the log holds the reason.
AudioFileBlockReader::Iterator AudioFileBlockReader::makeIterator() const {
    uint32_t channels = 0;
    if (audioFile_) {
        try {
            channels = audioFile_->streamDescription()->channelsPerFrame();
        } catch (const ErrorException& e) {
            ORVO_LOG_ERROR(e.error().description());
        }
    }
    // Clamped before narrowing, since a plain cast would wrap: 4,294,967,296 would become 0 and -1
    // would become the largest block. A negative size turns into 0 here and so gives no blocks.
    const int64_t block = std::clamp<int64_t>(blockSize_, 0, std::numeric_limits<uint32_t>::max());
    return Iterator(audioFile_, uint32_t(block), channels);
}

// Each early exit sets ended_ and leaves buffer_ null, so next() has to test ended_ before it
// touches the buffer.
AudioFileBlockReader::Iterator::Iterator(std::shared_ptr<VELKExtendedAudioFile> file, uint32_t blockSize,
                                         uint32_t channels)
    : file_(std::move(file)), blockSize_(blockSize) {
    if (!file_ || blockSize_ == 0 || channels == 0) {
        ended_ = true;
        return;
    }
    try {
        // The length is taken once, and next() measures its position against this value for the
        // whole iteration.
        frameCount_ = file_->frameCount();
    } catch (const ErrorException& e) {
        ORVO_LOG_ERROR(e.error().description());
        ended_ = true;
        return;
    }
    buffer_ = std::make_unique<VELKAudioBuffer>(blockSize_, channels);
}

// Advances by the frames really read, not by the block size. With 20,000 frames, blocks of 8,192
// and reads that deliver all there is, the blocks are 0 to 8,192, 8,192 to 16,384 and 16,384 to
// 20,000; the fourth call returns null. The last block is shorter, so users must go by its frame
// range. Once null is returned, every later call returns null too.
VELKAudioBuffer* AudioFileBlockReader::Iterator::next() {
    if (ended_ || position_ >= frameCount_) {
        ended_ = true;
        return nullptr;
    }
    // The same buffer was filled, and perhaps altered by its user, in the previous round, so its
    // sizes are put back before it is offered to the read again.
    buffer_->resetByteSizes();
    uint32_t frames = blockSize_;
    file_->readIntoAudioBufferList(buffer_->audioBufferList(), position_, &frames);
    // The end frame is exclusive: it equals the start frame of the block that follows.
    buffer_->setStartFrame(static_cast<uint32_t>(position_));
    buffer_->setEndFrame(static_cast<uint32_t>(position_ + frames));
    position_ += frames;
    // A read that delivers nothing before the expected length is reached also ends the sequence;
    // without this the position would stand still and the caller would loop forever.
    if (frames == 0) {
        ended_ = true;
        return nullptr;
    }
    return buffer_.get();
}

// ---- BeatDetectionOperation ----

std::shared_ptr<BeatDetectionOperation>
BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(const std::string& url, OrvoNoteEntryStoragePtr storage,
                                                               Error* error) {
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(url, error);
    if (!file) return nullptr;
    std::shared_ptr<VELKAudioStreamBasicDescription> description;
    try {
        description = file->streamDescription();
    } catch (const ErrorException& e) {
        if (error) *error = e.error();
        return nullptr;
    }
    // A song below the rate the engines place beats right at is analysed
    // from a copy read at kBeatAndKeyResampledRate; the beats come back in
    // song frames.
    const double songRate = description->sampleRate();
    // Factor from engine frames back to song frames. A song at 22,050 Hz read at 44,100 Hz gives
    // 0.5, so a beat the tracker puts at frame 88,200 lies at song frame 44,100. It stays 1 when
    // the file is read at its own rate.
    double songFramesPerFrame = 1;
    if (songRate > 0 && songRate < kBeatAndKeyNativeMinimumSampleRate) {
        songFramesPerFrame = songRate / kBeatAndKeyResampledRate;
        VELKExtendedAudioFileOptions options{{kVELKExtendedAudioFileClientSampleRateKey, kBeatAndKeyResampledRate}};
        // Replaces the file opened above. The description must be fetched again as well, because
        // the engines are set up from it and have to be told the rate they will really receive.
        file = VELKExtendedAudioFile::initForPlaybackWithFileURLOptionsError(url, &options, error);
        if (!file) return nullptr;
        try {
            description = file->streamDescription();
        } catch (const ErrorException& e) {
            if (error) *error = e.error();
            return nullptr;
        }
    }
    // Both engines are made from the same description since they share every block. The error text
    // below names songRate, the song's own rate, even when the engines were offered the resampled
    // one.
    auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(description);
    auto detector = tracker ? VELKTAKeyDetector::initWithAudioStreamBasicDescription(description) : nullptr;
    if (!tracker || !detector) {
        if (error)
            *error = Error(kOrvoAnalysisErrorDomain, 1,
                           "The song's format cannot be analysed (" + std::to_string(songRate) + " Hz, " +
                               std::to_string(description->channelsPerFrame()) + " channels).");
        return nullptr;
    }
    auto operation = initWithAudioFile(std::move(file), std::move(storage), std::move(tracker), std::move(detector));
    // Set after construction because the shared factory knows nothing of resampling. An operation
    // made directly from a file and engines keeps the factor 1, so its beat locations are taken as
    // song frames.
    if (operation) operation->songFramesPerFrame_ = songFramesPerFrame;
    return operation;
}

std::shared_ptr<BeatDetectionOperation>
BeatDetectionOperation::initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> audioFile,
                                          OrvoNoteEntryStoragePtr storage,
                                          std::shared_ptr<VELKBeatTracking> beatTracker,
                                          std::shared_ptr<VELKKeyDetecting> keyDetector) {
    // A null storage is let through: the engines then still run, but the build steps return
    // without making entries.
    if (!audioFile || !beatTracker || !keyDetector) return nullptr;
    auto operation = std::make_shared<BeatDetectionOperation>(Token{});
    operation->audioFile_ = std::move(audioFile);
    operation->noteEntryStorage_ = std::move(storage);
    operation->beatTracker_ = std::move(beatTracker);
    operation->keyDetector_ = std::move(keyDetector);
    return operation;
}

bool BeatDetectionOperation::beatGroupPreset() const {
    std::lock_guard lock(mutex_);
    // One member is enough to count the whole group as preset. An empty but present list of beats
    // counts too, so a song stored with no beats is not tracked again.
    return beatEntries_.has_value() || timeSignatureEntry_ || tempoEntry_;
}

bool BeatDetectionOperation::keyGroupPreset() const {
    std::lock_guard lock(mutex_);
    return standardPitchEntry_ || keyEntry_;
}

// Order matters: begin action, choice of work, blocks, pre-analysis, tracking, results, end
// action. Cancellation, or an engine refusing a block, returns at once, so no entries are built
// and the end action is not called.
void BeatDetectionOperation::main() {
    if (isCancelled()) return;
    if (auto begin = didBeginBlock()) begin();

    // Both choices are made once and kept, because the build steps fill the very fields these
    // tests look at; asking again after them would give the opposite answer.
    const bool detectBeats = !beatGroupPreset();
    const bool detectKey = !keyGroupPreset();

    bool restored = false;
    if (detectBeats) {
        if (auto stored = preAnalysisResult()) {
            restored = beatTracker_->setPreAnalysisResult(*stored);
            if (!restored) ORVO_LOG_ERROR("Ignoring a stored beat pre-analysis the beat engine refused.");
        }
    }
    {
        // The mutex is held just for the assignment. It is not recursive, and the getters and
        // preset tests used in this method lock it themselves.
        std::lock_guard lock(mutex_);
        usedStoredPreAnalysis_ = restored;
    }
    const bool preprocess = detectBeats && !restored;

    // The file is not read at all when the key group is preset and the beats are either preset or
    // restored from a stored state.
    if (preprocess || detectKey) {
        AudioFileBlockReader reader(audioFile_, kBlockSize, kSkipLength);
        AudioFileBlockReader::Iterator blocks = reader.makeIterator();
        while (VELKAudioBuffer* block = blocks.next()) {
            if (isCancelled()) return;
            if (preprocess && !beatTracker_->preprocessAudioBuffer(*block)) return;
            // Checked again between the engines, so a cancel during the tracker's pass does not
            // have to wait for the detector's.
            if (isCancelled()) return;
            if (detectKey && !keyDetector_->processAudioBuffer(*block)) return;
        }
    }

    if (isCancelled()) return;
    if (preprocess) {
        const bool finished = beatTracker_->finishPreprocessing();
        // When finishing fails, null is stored, which also clears a given state the engine
        // refused. After a restored run this branch is skipped and the given state stays in place.
        auto produced = finished ? beatTracker_->preAnalysisResult() : nullptr;
        std::lock_guard lock(mutex_);
        preAnalysisResult_ = std::move(produced);
    }
    if (isCancelled()) return;
    if (detectBeats) beatTracker_->process();

    if (detectBeats) buildBeatResults();
    if (detectKey) buildKeyResults();

    // Called last and without the mutex held, so the action can read the finished results through
    // the locking getters.
    if (auto end = didEndBlock()) end();
}

void BeatDetectionOperation::buildBeatResults() {
    const std::vector<int32_t> locations = beatTracker_->beatLocations();
    // Returning here leaves the beat list unset rather than empty, along with the time signature,
    // tempo and rules.
    if (locations.empty() || !noteEntryStorage_) return;

    std::vector<OrvoBeatEntryPtr> entries;
    entries.reserve(locations.size());
    for (int32_t location : locations) {
        auto entry = noteEntryStorage_->newBeatEntry();
        // The nearest song frame when the engines read a resampled copy.
        entry->setLocation(songFramesPerFrame_ == 1 ? int64_t(location)
                                                    : std::llround(double(location) * songFramesPerFrame_));
        entries.push_back(std::move(entry));
    }

    const int64_t first = beatTracker_->firstDownbeatLocation();
    int64_t step = beatTracker_->barBeatCount();
    if (step == 0) step = 1;
    // With first 2, step 4 and 11 entries, the entries 2, 6 and 10 are marked; a first index past
    // the end marks none. The sign tests must precede the unsigned casts, and a step of 0 would
    // never leave the loop, hence the 1 above.
    if (first >= 0 && step > 0)
        for (uint64_t i = uint64_t(first); i < entries.size(); i += uint64_t(step)) entries[size_t(i)]->setDownbeat(true);

    OrvoTimeSignatureEntryPtr timeSignature;
    const int64_t barBeats = beatTracker_->barBeatCount();
    // Whole-number division: 8 gives 4/4, 6 gives 3/4 and 7 also gives 3/4. A count of 1 gives 0
    // and 512 gives 256, both outside the accepted range of 1 to 255.
    const int64_t numerator = barBeats >= 0 ? barBeats / 2 : 0;
    if (numerator >= 1 && numerator <= std::numeric_limits<uint8_t>::max()) {
        timeSignature = noteEntryStorage_->newTimeSignatureEntry();
        timeSignature->setNumerator(uint8_t(numerator));
        timeSignature->setDenominator(4);
    }

    auto tempo = noteEntryStorage_->newTempoEntry();
    tempo->setTempo(beatTracker_->overallTempo());
    std::optional<BeatChoiceRules> rules = beatTracker_->choiceRules();
    if (debugLogging()) logDebug(describeBeats(*audioFile_, tempo->tempo(), barBeats, rules));

    // Everything is built before locking and published in one go, so a reader that sees one of the
    // new results finds the others in place too.
    std::lock_guard lock(mutex_);
    beatEntries_ = std::move(entries);
    timeSignatureEntry_ = std::move(timeSignature);
    tempoEntry_ = std::move(tempo);
    beatChoiceRules_ = std::move(rules);
}

void BeatDetectionOperation::buildKeyResults() {
    const float frequency = keyDetector_->standardPitchFrequency();
    VChordPtr tonic = keyDetector_->detectedRootChord();
    if (!noteEntryStorage_) return;

    OrvoStandardPitchEntryPtr standardPitch;
    // NaN, infinity, zero and negative values all mean no entry, so a stored reference pitch is
    // always a usable frequency.
    if (std::isfinite(frequency) && frequency > 0.0f) {
        standardPitch = noteEntryStorage_->newStandardPitchEntry();
        standardPitch->setFrequency(double(frequency));
    }
    OrvoKeyEntryPtr key;
    if (tonic) {
        key = noteEntryStorage_->newKeyEntry();
        key->setTonicChord(std::move(tonic));
    }
    // A null here means the detector had no answer; the two entries are independent, so a key can
    // be stored without a standard pitch and the other way round.
    std::lock_guard lock(mutex_);
    standardPitchEntry_ = std::move(standardPitch);
    keyEntry_ = std::move(key);
}

// ---- Properties ----

#define ORVO_LOCKED_PROPERTY(Type, getter, setter, member)                                                       \
    Type BeatDetectionOperation::getter() const {                                                                \
        std::lock_guard lock(mutex_);                                                                            \
        return member;                                                                                           \
    }                                                                                                            \
    void BeatDetectionOperation::setter(Type value) {                                                            \
        std::lock_guard lock(mutex_);                                                                            \
        member = std::move(value);                                                                               \
    }

// Getters return a copy made under the lock, which lets main() call the begin and end actions
// after the mutex is released. For entries just the pointer is copied, so the lock does not cover
// changes to the entry itself.
ORVO_LOCKED_PROPERTY(std::function<void()>, didBeginBlock, setDidBeginBlock, didBeginBlock_)
ORVO_LOCKED_PROPERTY(std::function<void()>, didEndBlock, setDidEndBlock, didEndBlock_)
ORVO_LOCKED_PROPERTY(std::optional<std::vector<OrvoBeatEntryPtr>>, beatEntries, setBeatEntries, beatEntries_)
ORVO_LOCKED_PROPERTY(OrvoTimeSignatureEntryPtr, timeSignatureEntry, setTimeSignatureEntry, timeSignatureEntry_)
ORVO_LOCKED_PROPERTY(OrvoTempoEntryPtr, tempoEntry, setTempoEntry, tempoEntry_)
ORVO_LOCKED_PROPERTY(OrvoStandardPitchEntryPtr, standardPitchEntry, setStandardPitchEntry, standardPitchEntry_)
ORVO_LOCKED_PROPERTY(OrvoKeyEntryPtr, keyEntry, setKeyEntry, keyEntry_)

std::optional<BeatChoiceRules> BeatDetectionOperation::beatChoiceRules() const {
    // Written out by hand because it has no setter: the rules come from a run and cannot be
    // preset.
    std::lock_guard lock(mutex_);
    return beatChoiceRules_;
}
// Serves as input and output: main() reads it before the blocks and overwrites it only after
// pre-analysing them itself.
ORVO_LOCKED_PROPERTY(VELKATBeatTrackerPreAnalysisResultPtr, preAnalysisResult, setPreAnalysisResult,
                     preAnalysisResult_)

#undef ORVO_LOCKED_PROPERTY

bool BeatDetectionOperation::usedStoredPreAnalysis() const {
    // Decided before any block is read, so the answer also stands for a run cancelled later; each
    // run that gets past its first cancellation check and the begin action sets it afresh.
    std::lock_guard lock(mutex_);
    return usedStoredPreAnalysis_;
}

} // namespace orvo
