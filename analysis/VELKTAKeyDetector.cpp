/*
 * Feeds a song block by block to a key-finding engine and turns its answer into a key index, name,
 * root chord and tuning frequency. The factory stores the stream description, then creates the
 * engine from it; audio blocks follow, and the result is asked for last. Every result accessor
 * goes through finishAndGetKey, which calls the engine's finish step anew each time. The
 * conversion from double to integer here also serves the beat tracker.
 */
#include "analysis/VELKTAKeyDetector.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engines/key/KeyScan.h"
#include "model/VNote.h"
#include "platform/foundation/Log.h"

namespace orvo {

// Truncates toward zero, so -1.9 gives -1. NaN, infinities and values outside the 32-bit range
// give 0, because casting them would be undefined behaviour.
int32_t engineIntegerFromDouble(double value) {
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    if (t < double(std::numeric_limits<int32_t>::min()) || t > double(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(t);
}

struct VELKTAKeyDetector::Result {
    stKeyResult record;
};

// The order is the engine's key numbering, in semitones up from A, so index 3 is C.
const std::vector<std::string>& VELKTAKeyDetector::rootNoteNames() {
    // Never destroyed: the key detection's thread reads it.
    static const auto* names =
        new std::vector<std::string>{"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    return *names;
}

// Indices 0 to 11 are major and 12 to 23 minor: 15 leaves remainder 3 and gives C minor. Anything
// else, such as the -1 for no engine, gives null.
VChordPtr VELKTAKeyDetector::rootChordForKeyIndex(int32_t keyIndex) {
    if (keyIndex < 0 || keyIndex > 23) return nullptr;
    const VNotePtr root = VNote::noteWithString(rootNoteNames()[size_t(keyIndex % 12)]);
    return keyIndex < 12 ? VChord::majorChordWithRootNote(root) : VChord::minorChordWithRootNote(root);
}

VELKTAKeyDetector::VELKTAKeyDetector(Token) {}

VELKTAKeyDetector::~VELKTAKeyDetector() {
    if (keyScan_) CKeyScan_If::DestroyInstance(&keyScan_);
}

std::shared_ptr<VELKTAKeyDetector>
VELKTAKeyDetector::initWithAudioStreamBasicDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    auto detector = std::make_shared<VELKTAKeyDetector>(Token{});
    detector->streamDescription_ = std::move(description);
    if (!detector->initializeKeyScan()) return nullptr;
    return detector;
}

bool VELKTAKeyDetector::initializeKeyScan() {
    if (keyScan_) CKeyScan_If::DestroyInstance(&keyScan_);
    const int32_t rate = streamDescription_ ? engineIntegerFromDouble(streamDescription_->sampleRate()) : 0;
    const uint32_t channels = streamDescription_ ? streamDescription_->channelsPerFrame() : 0;
    const int32_t channelCount = channels > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(channels);
    const int32_t code = CKeyScan_If::CreateInstance(&keyScan_, rate, channelCount, 0.0f);
    if (code != 0) {
        ORVO_LOG_ERROR("Failed to create KeyScan instance. Error code " + std::to_string(code));
        // Keeps the destructor and the null checks in the other methods from using a failed
        // instance.
        keyScan_ = nullptr;
        return false;
    }
    channelCount_ = channelCount;
    channelPointers_.assign(size_t(channelCount), nullptr);
    return true;
}

bool VELKTAKeyDetector::processAudioBuffer(VELKAudioBuffer& buffer) {
    if (!keyScan_) return false;
    AudioBufferList* list = buffer.audioBufferList();
    // Checked before the loop below, which reads one buffer per expected channel; extra buffers
    // are ignored.
    if (int64_t(list->mNumberBuffers) < channelCount_) {
        ORVO_LOG_ERROR("CKeyScan_If::Process() call failed: block has " + std::to_string(list->mNumberBuffers) +
                       " channels, expected " + std::to_string(channelCount_));
        return false;
    }
    for (int32_t c = 0; c < channelCount_; ++c) channelPointers_[size_t(c)] = static_cast<float*>(list->mBuffers[c].mData);
    const uint32_t frames = buffer.frameCount();
    const int32_t frameCount = frames > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frames);
    const int32_t code = keyScan_->Process(channelPointers_.data(), frameCount);
    if (code != 0) {
        ORVO_LOG_ERROR("CKeyScan_If::Process() call failed: " + std::to_string(code));
        return false;
    }
    return true;
}

VELKTAKeyDetector::Result VELKTAKeyDetector::finishAndGetKey() {
    Result result;
    // Zeroing first means that without an engine the name is empty and the frequency 0.
    std::memset(&result.record, 0, sizeof result.record);
    result.record.keyIndex = -1;
    if (keyScan_) {
        result.record.keyIndex = 0;
        keyScan_->FinishAndGetKey(&result.record, nullptr, nullptr);
    }
    // detectedKeyName reads the array as a C string, so the last byte is forced to end it,
    // whatever the engine wrote.
    result.record.name[sizeof result.record.name - 1] = '\0';
    return result;
}

float VELKTAKeyDetector::standardPitchFrequency() { return finishAndGetKey().record.tuningFrequency; }

int32_t VELKTAKeyDetector::detectedKeyIndex() { return finishAndGetKey().record.keyIndex; }

VChordPtr VELKTAKeyDetector::detectedRootChord() { return rootChordForKeyIndex(detectedKeyIndex()); }

std::string VELKTAKeyDetector::detectedKeyName() { return std::string(finishAndGetKey().record.name); }

} // namespace orvo
