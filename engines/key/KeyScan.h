#pragma once
// Key-detection engine: turns the samples of a whole song, handed over block
// by block in playing order, into the song's key (one of 12 major and 12
// minor keys) and its tuning frequency (the frequency of A4 in Hz).
//
// Calling order: CreateInstance -> Process (the song's blocks in order) ->
// FinishAndGetKey (once or more) -> DestroyInstance. An instance is used by
// one thread at a time; it takes no locks, starts no threads and shares no
// mutable state with other instances. All buffers are made at creation, except
// the recognition's score averages, made once at the first analysed block.
//
// Process works in place: afterwards the first channel's buffer (or the front
// of the interleaved buffer) holds the engine's converted 8192 Hz mono samples,
// not the caller's audio.

#include <cstdint>

// Result record: the caller allocates it and clears it to zero; the engine
// fills it. The fields lie one after the other without padding.
struct stKeyResult {
    char name[1024];        // "A  Maj" ... "g# min", or "-" when no key was found
    int32_t keyIndex;       // 0-11 major (tonic A, A#, ... G#), 12-23 minor, -1 no key
    float score;            // confidence of the result, 0 ... 1
    float tuningFrequency;  // A4 in Hz; 0 when no analysis block was processed
};
static_assert(sizeof(stKeyResult) == 1036, "stKeyResult must be packed");

class CKeyScan_If {
public:
    // Error codes of the key engine (the same numbers as ostrel's EngineCodes.h).
    enum : int32_t {
        kNoError = 0,
        kMemError = 1000001,          // memory, or a part could not be created
        kNotInitializedError = 5000002,  // no result yet (inside the engine)
        kInvalidArgError = 5000003,   // null pointer, frame count outside 1-16384, channel count < 1
        kSampleRateError = 5000004,   // input sample rate below 8192 Hz
    };

    // Sets *instance to null first. 5000004 for sampleRate < 8192; 5000003
    // for a null instance pointer or channelCount < 1; 1000001 when a part
    // cannot be made (nothing is left behind). The analysis starts from
    // initialTuningFrequency when it is above 400 Hz, else from 440 Hz.
    static int32_t CreateInstance(CKeyScan_If** instance, int32_t sampleRate, int32_t channelCount,
                                  float initialTuningFrequency);
    // 5000003 for a null instance; otherwise destroys it, nulls *instance, 0.
    static int32_t DestroyInstance(CKeyScan_If** instance);
    // Version 2.0.3.117: part 0 -> 2, 1 -> 0, 2 -> 3, 3 -> 117, others -> 2.
    static int32_t GetVersion(int32_t part);
    static const char* GetBuildDate();

    virtual ~CKeyScan_If() = default;

    // One interleaved buffer of frameCount x channelCount floats. 5000003 for
    // a null buffer or frameCount outside 1 ... 16384 (nothing changes).
    virtual int32_t Process(float* samples, int32_t frameCount) = 0;
    // channelCount separate buffers of frameCount floats each. 5000003 for a
    // null pointer (array or any channel) or frameCount outside 1 ... 16384.
    virtual int32_t Process(float** channels, int32_t frameCount) = 0;
    // Ranks the keys from the data so far (the latest 15-block profile, the
    // block averages and the profile above the lowest octave so far) and
    // fills *result. 0, or 5000003 for a null result.
    virtual int32_t GetKey(stKeyResult* result) = 0;
    // Ranks the keys from the whole-song profile and fills *result.
    // profileOut (12 floats, pitch classes A ... G#, sum 1) is written only
    // when a key was found; keyScoresOut (24 floats, sum 1) receives the
    // normalised key scores. Either may be null. Samples still waiting for a
    // whole block are not analysed; calling it again gives the same result and
    // Process may continue afterwards. 0, or 5000003 for a null result.
    virtual int32_t FinishAndGetKey(stKeyResult* result, float* profileOut, float* keyScoresOut) = 0;

protected:
    CKeyScan_If() = default;
};
