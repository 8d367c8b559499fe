// Sample-rate conversion for the graph (varispeed, output units) over
// libsamplerate's callback interface, non-interleaved on both sides.
//
// Real time: read() and reset() allocate nothing and take no lock; prepare()
// and release() allocate and belong to the owner thread.
#pragma once

#include <cstdint>
#include <vector>

struct SRC_STATE_tag;

namespace orvo {

class RateConverter {
public:
    // Fills `planar` (channels x frames) and returns the frames delivered;
    // fewer than asked means the source has nothing more for now.
    using Source = long (*)(void* context, float* const* planar, uint32_t frames) noexcept;

    enum class Quality { Fastest, Medium, Best };

    RateConverter() = default;
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    bool prepare(uint32_t channels, uint32_t inputChunk, Quality quality, Source source, void* context);
    void release();
    bool isPrepared() const { return state_ != nullptr; }

    // Writes exactly `frames` frames at output/input ratio `ratio`;
    // frames the converter cannot make are zero. Returns frames made.
    uint32_t read(double ratio, float* const* out, uint32_t frames) noexcept;
    void reset() noexcept;
    // Input frames pulled from the source since prepare() or reset().
    uint64_t framesConsumed() const { return consumed_; }

private:
    static long callback(void* self, float** data);
    SRC_STATE_tag* state_ = nullptr;
    uint32_t channels_ = 0;
    uint32_t chunk_ = 0;
    Source source_ = nullptr;
    void* context_ = nullptr;
    std::vector<float> planar_;
    std::vector<float*> planarPointers_;
    std::vector<float> interleavedIn_;
    std::vector<float> interleavedOut_;
    uint64_t consumed_ = 0;
    static constexpr uint32_t kOutChunk = 256;
};

} // namespace orvo
