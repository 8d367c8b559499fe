// VELKTAKeyDetector: one key-detection engine (CKeyScan_If) behind an object
// that takes the song as VELKAudioBuffer blocks and answers the tuning (A4 in
// Hz) and the key's tonic chord as model types.
//
// VELKKeyDetecting is the role the beat-and-key detection operation talks to
// (tests put a fake behind it).
//
// The engine works in place: processAudioBuffer overwrites the front of the
// block's first channel with the engine's converted mono samples, so hand a
// block to every other reader first.
//
// Threading: no locks; one detector belongs to the one thread that runs its
// operation. Not for the render thread (the engine is heavy).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "model/VChord.h"

class CKeyScan_If;

namespace orvo {

class VELKKeyDetecting {
public:
    virtual ~VELKKeyDetecting() = default;
    // false when the block was refused (the caller stops its run).
    virtual bool processAudioBuffer(VELKAudioBuffer& buffer) = 0;
    // A4 in Hz from the blocks so far; 0 when nothing was analysed.
    virtual float standardPitchFrequency() = 0;
    // The key's tonic chord (major or minor triad); null when no key was found.
    virtual VChordPtr detectedRootChord() = 0;
};

class VELKTAKeyDetector final : public VELKKeyDetecting {
    struct Token {};

public:
    // Tonic spellings by engine key index modulo 12 (the engine's table starts at A).
    static const std::vector<std::string>& rootNoteNames();
    // The tonic chord of an engine key index: 0-11 major, 12-23 minor, null otherwise.
    static VChordPtr rootChordForKeyIndex(int32_t keyIndex);

    // initWithAudioStreamBasicDescription: null when the engine cannot be
    // made for the description (logged with the engine's code).
    static std::shared_ptr<VELKTAKeyDetector>
    initWithAudioStreamBasicDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description);

    explicit VELKTAKeyDetector(Token);
    ~VELKTAKeyDetector() override;
    VELKTAKeyDetector(const VELKTAKeyDetector&) = delete;
    VELKTAKeyDetector& operator=(const VELKTAKeyDetector&) = delete;

    // Makes the engine for the stored description (rate truncated to whole
    // Hz, its channel count, initial tuning 0 = start from 440 Hz).
    bool initializeKeyScan();

    // Hands every channel of the block (from the start of each buffer) to
    // the engine. A block with fewer channels than the description is
    // refused before it reaches the engine.
    bool processAudioBuffer(VELKAudioBuffer& buffer) override;
    float standardPitchFrequency() override;
    VChordPtr detectedRootChord() override;
    // The engine's key name ("a  min", "-" when none).
    std::string detectedKeyName();
    // The engine's key index (-1 when none); what detectedRootChord spells.
    int32_t detectedKeyIndex();

    const std::shared_ptr<VELKAudioStreamBasicDescription>& streamDescription() const { return streamDescription_; }
    void setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
        streamDescription_ = std::move(description);
    }

private:
    struct Result;
    Result finishAndGetKey();

    CKeyScan_If* keyScan_ = nullptr;
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription_;
    int32_t channelCount_ = 0;
    std::vector<float*> channelPointers_;
};

// A rate or channel count from a stream description as the engines' int32
// argument: truncated toward zero; 0 when it is not a finite number in range.
int32_t engineIntegerFromDouble(double value);

} // namespace orvo
