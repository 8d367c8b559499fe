// {location, length} of song frames, of processing-rate samples or of
// indices of values: the range the analysis products announce in their
// notices (the "range" and "sampleRange" user-info values).
#pragma once

#include <cstdint>

namespace orvo::analysis {

struct FrameRange {
    int64_t location = 0;
    uint64_t length = 0;
    bool operator==(const FrameRange&) const = default;
};

} // namespace orvo::analysis
