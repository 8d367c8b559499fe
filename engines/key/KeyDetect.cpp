/*
 * Finds the musical key of a stream of audio passed in over many calls. CreateInstance builds the
 * engine in one step or leaves nothing behind; Process then hands each buffer to the
 * pre-processor, which calls back into Append with mono samples. Append feeds the ring, and
 * AnalyseCompleteBlocks turns whole blocks into profiles that update the recognition's scores.
 * GetKey and FinishAndGetKey read those scores through the same ranking step, and before the first
 * complete block they report no key.
 */
#include "engines/key/KeyDetect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstVector.h"
#include "engines/key/KeyAnalysis.h"
#include "engines/key/KeyRecognition.h"

using namespace ostKeyScan;

namespace {
// Both tables start at A and rise by semitones, so entry i names pitch class i of the profiles.
// Key indices 0 to 11 use the major table and 12 to 23 the minor one.
constexpr const char* kMajorNames[12] = {"A  Maj", "A# Maj", "B  Maj", "C  Maj", "C# Maj", "D  Maj",
                                         "D# Maj", "E  Maj", "F  Maj", "F# Maj", "G  Maj", "G# Maj"};
constexpr const char* kMinorNames[12] = {"a  min", "a# min", "b  min", "c  min", "c# min", "d  min",
                                         "d# min", "e  min", "f  min", "f# min", "g  min", "g# min"};
// Equal to kAnalysisRate: the pre-processor can keep or lower a rate but not raise it, so slower
// input has to be refused.
constexpr int32_t kMinSampleRate = 8192;
}  // namespace

// ------------------------------------------------------------ CKeyScan_If

int32_t CKeyScan_If::CreateInstance(CKeyScan_If** instance, int32_t sampleRate, int32_t channelCount,
                                    float initialTuningFrequency) {
    if (!instance) return kInvalidArgError;
    *instance = nullptr;
    if (sampleRate < kMinSampleRate) return kSampleRateError;
    if (channelCount < 1) return kInvalidArgError;
    auto* detect = new (std::nothrow) CKeyDetect;
    if (!detect) return kMemError;
    // A tuning of 400 or less, including 0 or a negative value, selects 440. A value such as 442
    // is passed on as it is.
    const float tuning = initialTuningFrequency > 400.0f ? initialTuningFrequency : 440.0f;
    if (detect->Build(sampleRate, channelCount, tuning) != ostrel::kOk) {
        // Build may stop halfway; the destructor then destroys the parts that were made, as the
        // other pointers are still null.
        delete detect;
        return kMemError;
    }
    *instance = detect;
    return kNoError;
}

// Clears the caller's pointer after deletion, so a second call with the same variable returns
// kInvalidArgError instead of deleting twice.
int32_t CKeyScan_If::DestroyInstance(CKeyScan_If** instance) {
    if (!instance || !*instance) return kInvalidArgError;
    delete *instance;
    *instance = nullptr;
    return kNoError;
}

// Parts 0 to 3 give 2, 0, 3 and 117; other values answer like part 0.
int32_t CKeyScan_If::GetVersion(int32_t part) {
    switch (part) {
    case 0: return 2;
    case 1: return 0;
    case 2: return 3;
    case 3: return 117;
    default: return 2;
    }
}

const char* CKeyScan_If::GetBuildDate() { return "Nov 28 2012"; }

namespace ostKeyScan {

// ------------------------------------------------------------ CSampleRing

void CSampleRing::Write(const float* x, uint32_t n) {
    // Splits the copy where the buffer ends. With write at 16000 and n = 1000, 384 samples fill
    // the end, 616 go to the front, and write becomes 17000 & 16383 = 616. The mask replaces a
    // modulo because the size is a power of two.
    const uint32_t first = std::min(n, size - write);
    std::memcpy(buffer + write, x, first * sizeof(float));
    if (n > first) std::memcpy(buffer, x + first, (n - first) * sizeof(float));
    previous = write;
    write = (write + n) & mask;
}

// Mirrors Write with the same split at the end of the buffer. Moving read forward is what frees
// the space, so the samples must be copied out first.
void CSampleRing::Read(float* x, uint32_t n) {
    const uint32_t first = std::min(n, size - read);
    std::memcpy(x, buffer + read, first * sizeof(float));
    if (n > first) std::memcpy(x + first, buffer, (n - first) * sizeof(float));
    read = (read + n) & mask;
}

// ------------------------------------------------------------ CKeyDetect

const char* CKeyDetect::KeyName(int32_t keyIndex) {
    if (keyIndex < 0 || keyIndex >= 24) return "-";
    // Index 15, for example, is the minor entry 3, "c  min".
    return keyIndex < 12 ? kMajorNames[keyIndex] : kMinorNames[keyIndex - 12];
}

int32_t CKeyDetect::Build(int32_t sampleRate, int32_t channelCount, float initialTuning) {
    channelCount_ = channelCount;
    ring_.buffer = ostrel::AllocZeroedFloat(CSampleRing::kSize);
    if (!ring_.buffer) return ostrel::kErrCreateFailed;
    // Doubling from 1 stops at exactly 4096, half a second at the analysis rate.
    blockLength_ = 1;
    while (blockLength_ < 4096) blockLength_ <<= 1;
    block_ = ostrel::AllocZeroedFloat(static_cast<size_t>(blockLength_));
    if (!block_) return ostrel::kErrCreateFailed;
    // The early returns free nothing here; CreateInstance deletes the object on failure and the
    // destructor cleans up.
    if (CKeyPreProcess::Create(&preProcess_, sampleRate, kAnalysisRate, channelCount, kMaxFrames) != ostrel::kOk)
        return ostrel::kErrCreateFailed;
    if (CKeyAnalysisV2::Create(&analysis_, kAnalysisRate, blockLength_, kOctaves, initialTuning) != ostrel::kOk)
        return ostrel::kErrCreateFailed;
    if (CKeyRecognition::Create(&recognition_) != ostrel::kOk) return ostrel::kErrCreateFailed;
    return ostrel::kOk;
}

CKeyDetect::~CKeyDetect() {
    if (preProcess_) CKeyPreProcess::Destroy(&preProcess_);
    if (analysis_) CKeyAnalysisV2::Destroy(&analysis_);
    if (recognition_) CKeyRecognition::Destroy(&recognition_);
    ostrel::FreeFloat(ring_.buffer);
    ostrel::FreeFloat(block_);
}

void CKeyDetect::Append(const float* samples, int32_t count) {
    // Fill the ring at most one block at a time and analyse every complete
    // block at once: fewer than one block is pending before each piece, so
    // the ring (16383 unread at most) never overruns.
    const uint32_t piece = static_cast<uint32_t>(blockLength_);
    uint32_t left = count > 0 ? static_cast<uint32_t>(count) : 0;
    while (left > 0) {
        // With at most 4095 samples pending, at least 12288 places are free, so the block length
        // is the real limit. If 3000 are pending and 6000 arrive, 4096 go in and one block is
        // analysed, then 1904 go in and another is analysed, leaving 808 for the next call.
        const uint32_t n = std::min({left, piece, ring_.Free()});
        ring_.Write(samples, n);
        samples += n;
        left -= n;
        AnalyseCompleteBlocks();
    }
}

void CKeyDetect::AnalyseCompleteBlocks() {
    float profile[12];
    while (ring_.Unread() >= static_cast<uint32_t>(blockLength_)) {
        ring_.Read(block_, static_cast<uint32_t>(blockLength_));
        // Keeps the tuning of the latest block, which Fill later reports.
        tuningFrequency_ = analysis_->ProcessBlock(block_, blockLength_, profile);
        // Update scales the profile in place, so the array must not be used afterwards as the raw
        // block profile.
        recognition_->Update(profile, 0);
        ++blocksAnalysed_;
    }
}

int32_t CKeyDetect::Process(float** channels, int32_t frameCount) {
    if (!channels || frameCount < 1 || frameCount > kMaxFrames) return kInvalidArgError;
    for (int32_t ch = 0; ch < channelCount_; ++ch)
        if (!channels[ch]) return kInvalidArgError;
    // The pre-processor overwrites its count with the number of converted samples, hence the copy.
    // The caller's first channel buffer is overwritten too.
    int32_t n = frameCount;
    return preProcess_->Process(channels, &n, this);
}

int32_t CKeyDetect::Process(float* samples, int32_t frameCount) {
    if (!samples || frameCount < 1 || frameCount > kMaxFrames) return kInvalidArgError;
    int32_t n = frameCount;
    return preProcess_->Process(samples, &n, this);
}

// Turns a failed ranking into a "no key" result: name "-", index -1, score and tuning 0. When
// ranking succeeds but finds no winner, the name and index are the same but the tuning is still
// reported. The longest name has 6 characters, so result->name must hold at least 7 bytes.
void CKeyDetect::Fill(stKeyResult* result, int32_t rankCode, const int32_t* index, const float* confidence) const {
    if (rankCode != ostrel::kOk) {
        std::strcpy(result->name, "-");
        result->keyIndex = -1;
        result->score = 0.0f;
        result->tuningFrequency = 0.0f;
        return;
    }
    result->keyIndex = index[0];
    result->score = index[0] >= 0 ? confidence[0] : 0.0f;
    result->tuningFrequency = tuningFrequency_;
    std::strcpy(result->name, KeyName(index[0]));
}

// Must run before Rank, which reads the copies stored here when it checks the winner against
// neighbouring keys.
void CKeyDetect::PassUpperProfile() {
    float upper[12];
    analysis_->GetSongUpperProfile(upper);
    recognition_->SetUpperProfile(upper);
    float companions[CKeyRecognition::kKeys][12];
    float weights[CKeyRecognition::kKeys];
    // Splits a key index into pitch class and mode: key 15 asks for pitch class 3 in mode 1,
    // minor. Rows stay in key order because the recognition finds them at 12 * key.
    for (int32_t key = 0; key < CKeyRecognition::kKeys; ++key)
        weights[key] = analysis_->GetSongTriadCompanions(key % 12, key / 12, companions[key]);
    recognition_->SetTonicTriads(&companions[0][0], weights);
    float resolutions[12][12];
    for (int32_t tonic = 0; tonic < 12; ++tonic) analysis_->GetSongResolution(tonic, resolutions[tonic]);
    recognition_->SetResolutions(&resolutions[0][0]);
}

// Can be called while the stream is running. Samples still short of a full block do not count, and
// kNoError is returned even when no key was found, so callers must look at keyIndex.
int32_t CKeyDetect::GetKey(stKeyResult* result) {
    if (!result) return kInvalidArgError;
    int32_t index[CKeyRecognition::kCandidates];
    float confidence[CKeyRecognition::kCandidates];
    std::fill(index, index + CKeyRecognition::kCandidates, -1);
    std::fill(confidence, confidence + CKeyRecognition::kCandidates, 0.0f);
    PassUpperProfile();
    const int32_t rc = recognition_->Rank(index, confidence, nullptr);
    Fill(result, rc, index, confidence);
    return kNoError;
}

int32_t CKeyDetect::FinishAndGetKey(stKeyResult* result, float* profileOut, float* keyScoresOut) {
    if (!result) return kInvalidArgError;
    float song[12];
    analysis_->GetSongProfile(song);
    // The final flag replaces the latest scores and profile with those of the song profile but
    // leaves the running averages and the opening profile as they were. Rank then weighs the
    // song's scores against the block averages.
    recognition_->Update(song, 1);
    int32_t index[CKeyRecognition::kCandidates];
    float confidence[CKeyRecognition::kCandidates];
    std::fill(index, index + CKeyRecognition::kCandidates, -1);
    std::fill(confidence, confidence + CKeyRecognition::kCandidates, 0.0f);
    PassUpperProfile();
    const int32_t rc = recognition_->Rank(index, confidence, keyScoresOut);
    Fill(result, rc, index, confidence);
    // Update has already divided song by its sum, so the caller receives shares that add up to 1,
    // not raw energies. Without a winner profileOut is left untouched.
    if (rc == ostrel::kOk && index[0] >= 0 && profileOut) std::memcpy(profileOut, song, sizeof(song));
    return kNoError;
}

}  // namespace ostKeyScan
