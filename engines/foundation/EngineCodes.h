#pragma once
// Integer result codes shared by the analysis engines (key and beat). Every
// engine part is made by a create function that nulls its out pointer first
// and answers one of these codes.

#include <cstdint>

namespace ostrel {

constexpr int32_t kOk = 0;
constexpr int32_t kErrCreateFailed = 1000001;   // memory, or a part rejected its arguments
constexpr int32_t kErrTooFewOnsets = 5000001;   // fewer than 4 onsets (or onsets where the sound gets louder) in the stream
constexpr int32_t kErrNotReady = 5000002;       // not ready or wrong order
constexpr int32_t kErrInvalidArgument = 5000003;
constexpr int32_t kErrSampleRateTooLow = 5000004;
constexpr int32_t kErrNoChannels = 5000005;
constexpr int32_t kErrNoDownbeat = 9999999;     // inside the beat engine only

}  // namespace ostrel
