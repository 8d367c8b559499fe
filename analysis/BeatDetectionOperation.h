// BeatDetectionOperation: the analysis step that reads a song once, in
// consecutive blocks of 8,192 frames, and hands every block first to the beat
// tracker and then to the key detector (which overwrites the block). From
// their answers it makes beat entries (downbeats marked), one time-signature
// entry, one tempo entry, one standard-pitch entry and one key entry, taken
// new from the note-entry storage (fresh event ids) but not inserted: the
// analysis controller posts them and the document stores them. With the beats
// it keeps the rules that chose their tempo and bar (beatChoiceRules) and logs
// them in one debug line.
//
// Presets: results the song already has are set before the run. The beat
// group (beat entries, time signature, tempo) is detected only when none of
// its members is preset, the key group (standard pitch, key) likewise.
// A stored beat pre-analysis may be given as well: when the engine accepts
// it, beats are tracked from it without pre-analysing the blocks; a state the
// engine refuses is ignored and the blocks are analysed as usual.
//
// AudioFileBlockReader turns an open file into that sequence of blocks: one
// reused buffer, overwritten by each block.
//
// Threading: main() runs on the controller's serial processing queue; the
// engines, the file and the block buffer are used only there. Properties are
// guarded by a mutex, so the controller may set presets before queueing and
// read results from the completion block. Not for the render thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/VELKATBeatTracker.h"
#include "analysis/VELKTAKeyDetector.h"
#include "audio/VELKAudioBuffer.h"
#include "audio/VELKExtendedAudioFile.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/dispatch/Operation.h"
#include "platform/foundation/Error.h"

namespace orvo {

inline constexpr const char* kOrvoAnalysisErrorDomain = "OrvoAnalysisErrorDomain";

class AudioFileBlockReader {
public:
    class Iterator {
    public:
        // The next block (the same buffer object every time, its frame range
        // set to the block's), or null at the end of the file or on a read error.
        VELKAudioBuffer* next();

    private:
        friend class AudioFileBlockReader;
        Iterator(std::shared_ptr<VELKExtendedAudioFile> file, uint32_t blockSize, uint32_t channels);
        std::shared_ptr<VELKExtendedAudioFile> file_;
        std::unique_ptr<VELKAudioBuffer> buffer_;
        uint32_t blockSize_;
        int64_t position_ = 0;
        int64_t frameCount_ = 0;
        bool ended_ = false;
    };

    // blockSize frames per block (at least 1); skipLength is kept, not used.
    AudioFileBlockReader(std::shared_ptr<VELKExtendedAudioFile> audioFile, int64_t blockSize, int64_t skipLength);

    // A new iteration from frame 0 (reads the file forward from its start).
    Iterator makeIterator() const;

    int64_t skipLength() const { return skipLength_; }
    int64_t blockSize() const { return blockSize_; }
    const std::shared_ptr<VELKExtendedAudioFile>& audioFile() const { return audioFile_; }

private:
    int64_t skipLength_;
    int64_t blockSize_;
    std::shared_ptr<VELKExtendedAudioFile> audioFile_;
};

class BeatDetectionOperation : public Operation {
    struct Token {};

public:
    static constexpr int64_t kBlockSize = 8192;
    static constexpr int64_t kSkipLength = 8192;
    // The lowest rate the engines read a song at as it is. Below it the beat
    // engine misplaces beats: 25-95 ms early at 11,025 ... 24,000 Hz, drifting
    // by up to 120 ms over a 36-second song; at 32,000 Hz still 3-7 ms of
    // drift where 44,100 Hz and up stay within 1.5 ms (its onset stage's
    // analysis frame is a fixed 2,048 frames). Below 11,025 Hz it refuses
    // the rate.
    static constexpr double kBeatAndKeyNativeMinimumSampleRate = 44100;
    // The rate a copy of a song below that is read at.
    static constexpr double kBeatAndKeyResampledRate = 44100;

    // initWithAudioFileAtURL:noteEntryStorage: — null when the file does not
    // open or an engine cannot be made for its stream format (*error says
    // which, when given). A song below kBeatAndKeyNativeMinimumSampleRate is read
    // at kBeatAndKeyResampledRate; the beat entries are in song frames all
    // the same.
    static std::shared_ptr<BeatDetectionOperation>
    initWithAudioFileAtURLNoteEntryStorage(const std::string& url, OrvoNoteEntryStoragePtr storage,
                                           Error* error = nullptr);
    // Over an open file and given engines (other engines, or fakes in
    // tests). Null when any of the three is missing.
    static std::shared_ptr<BeatDetectionOperation>
    initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> audioFile, OrvoNoteEntryStoragePtr storage,
                      std::shared_ptr<VELKBeatTracking> beatTracker, std::shared_ptr<VELKKeyDetecting> keyDetector);

    explicit BeatDetectionOperation(Token) {}

    void main() override;

    std::shared_ptr<VELKBeatTracking> beatTracker() const { return beatTracker_; }
    std::shared_ptr<VELKKeyDetecting> keyDetector() const { return keyDetector_; }
    std::shared_ptr<VELKExtendedAudioFile> audioFile() const { return audioFile_; }
    OrvoNoteEntryStoragePtr noteEntryStorage() const { return noteEntryStorage_; }

    std::function<void()> didBeginBlock() const;
    void setDidBeginBlock(std::function<void()> block);
    std::function<void()> didEndBlock() const;
    void setDidEndBlock(std::function<void()> block);

    // Presets before the run, results after it (none when not made).
    std::optional<std::vector<OrvoBeatEntryPtr>> beatEntries() const;
    void setBeatEntries(std::optional<std::vector<OrvoBeatEntryPtr>> entries);
    OrvoTimeSignatureEntryPtr timeSignatureEntry() const;
    void setTimeSignatureEntry(OrvoTimeSignatureEntryPtr entry);
    OrvoTempoEntryPtr tempoEntry() const;
    void setTempoEntry(OrvoTempoEntryPtr entry);
    OrvoStandardPitchEntryPtr standardPitchEntry() const;
    void setStandardPitchEntry(OrvoStandardPitchEntryPtr entry);
    OrvoKeyEntryPtr keyEntry() const;
    void setKeyEntry(OrvoKeyEntryPtr entry);
    // After a run that made beat entries: the rules that chose their tempo
    // and bar, as the tracker names them (none when it does not).
    std::optional<BeatChoiceRules> beatChoiceRules() const;

    // A stored beat pre-analysis to track from (before the run), and after a
    // run that pre-analysed the blocks, the state it produced (to store).
    VELKATBeatTrackerPreAnalysisResultPtr preAnalysisResult() const;
    void setPreAnalysisResult(VELKATBeatTrackerPreAnalysisResultPtr result);
    // True when the last run tracked beats from the given pre-analysis.
    bool usedStoredPreAnalysis() const;

    // Kept until the operation is destroyed, and let go after everything
    // else the operation holds (the quit counts the analysis as running
    // while it is held).
    void holdWhileAlive(std::shared_ptr<const void> held) { heldWhileAlive_ = std::move(held); }

private:
    bool beatGroupPreset() const;
    bool keyGroupPreset() const;
    void buildBeatResults();
    void buildKeyResults();

    std::shared_ptr<const void> heldWhileAlive_; // first: destroyed last
    std::shared_ptr<VELKBeatTracking> beatTracker_;
    std::shared_ptr<VELKKeyDetecting> keyDetector_;
    std::shared_ptr<VELKExtendedAudioFile> audioFile_;
    OrvoNoteEntryStoragePtr noteEntryStorage_;
    double songFramesPerFrame_ = 1; // song frames per frame the engines read

    mutable std::mutex mutex_;
    std::function<void()> didBeginBlock_;
    std::function<void()> didEndBlock_;
    std::optional<std::vector<OrvoBeatEntryPtr>> beatEntries_;
    OrvoTimeSignatureEntryPtr timeSignatureEntry_;
    OrvoTempoEntryPtr tempoEntry_;
    OrvoStandardPitchEntryPtr standardPitchEntry_;
    OrvoKeyEntryPtr keyEntry_;
    std::optional<BeatChoiceRules> beatChoiceRules_;
    VELKATBeatTrackerPreAnalysisResultPtr preAnalysisResult_;
    bool usedStoredPreAnalysis_ = false;
};

} // namespace orvo
