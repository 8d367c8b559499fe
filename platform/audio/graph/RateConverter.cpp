/*
 * Pulls planar float audio from a source function and resamples it with libsamplerate, which works
 * on interleaved samples. prepare() sizes the buffers and opens the converter; read() then asks
 * libsamplerate for output in pieces, and libsamplerate calls callback() when it needs input, so
 * the source runs inside read(). The buffers and the consumed count are shared between the two
 * without a lock, so one thread at a time may use them.
 */
#include "platform/audio/graph/RateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>

namespace orvo {

RateConverter::~RateConverter() { release(); }

bool RateConverter::prepare(uint32_t channels, uint32_t inputChunk, Quality quality, Source source, void* context) {
    release();
    if (channels == 0 || inputChunk == 0) return false;
    channels_ = channels;
    chunk_ = inputChunk;
    source_ = source;
    context_ = context;
    planar_.assign(size_t(channels) * chunk_, 0.f);
    planarPointers_.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) planarPointers_[c] = planar_.data() + size_t(c) * chunk_;
    interleavedIn_.assign(size_t(channels) * chunk_, 0.f);
    interleavedOut_.assign(size_t(channels) * kOutChunk, 0.f);
    const int type = quality == Quality::Fastest ? SRC_SINC_FASTEST
                     : quality == Quality::Medium ? SRC_SINC_MEDIUM_QUALITY
                                                  : SRC_SINC_BEST_QUALITY;
    int err = 0;
    state_ = src_callback_new(&RateConverter::callback, type, int(channels), &err, this);
    consumed_ = 0;
    return state_ != nullptr;
}

void RateConverter::release() {
    if (state_) src_delete(state_);
    state_ = nullptr;
}

void RateConverter::reset() noexcept {
    if (state_) src_reset(state_);
    consumed_ = 0;
}

long RateConverter::callback(void* selfPtr, float** data) {
    auto* self = static_cast<RateConverter*>(selfPtr);
    const long got = self->source_(self->context_, self->planarPointers_.data(), self->chunk_);
    // The source's count is held to 0..chunk_, so a negative or overlong answer cannot run past
    // the buffers. Zero tells libsamplerate that the input has ended.
    const uint32_t n = uint32_t(std::clamp<long>(got, 0, self->chunk_));
    const uint32_t ch = self->channels_;
    float* dst = self->interleavedIn_.data();
    for (uint32_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < ch; ++c) dst[size_t(f) * ch + c] = self->planarPointers_[c][f];
    self->consumed_ += n;
    *data = dst;
    return n;
}

uint32_t RateConverter::read(double ratio, float* const* out, uint32_t frames) noexcept {
    uint32_t done = 0;
    if (state_) {
        ratio = std::clamp(ratio, 1.0 / 256.0, 256.0);
        // Output comes in pieces that fit interleavedOut_: 600 frames are asked for as 256, 256
        // and 88. A piece may come back short, and the loop then goes on from done.
        while (done < frames) {
            const long want = std::min<long>(kOutChunk, frames - done);
            const long got = src_callback_read(state_, ratio, want, interleavedOut_.data());
            if (got <= 0) break;
            for (long f = 0; f < got; ++f)
                for (uint32_t c = 0; c < channels_; ++c) out[c][done + f] = interleavedOut_[size_t(f) * channels_ + c];
            done += uint32_t(got);
        }
    }
    for (uint32_t c = 0; c < channels_; ++c)
        if (done < frames) std::memset(out[c] + done, 0, sizeof(float) * (frames - done));
    return done;
}

} // namespace orvo
