#include "engines/foundation/ResampleFloat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/accelerate/VectorOps.h"

namespace {
constexpr int kTableResolution = 512;  // kernel points per zero crossing
constexpr double kKaiserBeta = 8.6;
constexpr int32_t kMaxPhases = 2048;           // kernel rows per input sample, at most
constexpr int32_t kMinPhases = 64;             // ... and at least
constexpr int64_t kTableBudget = 1 << 21;      // floats per phase table (8 MB)
constexpr size_t kMaxTables = 4;               // rate pairs kept

}  // namespace

double BesselI0(double x) {
    double sum = 1.0, term = 1.0, half = x / 2.0;
    for (int k = 1; k < 64; ++k) {
        term *= (half / k) * (half / k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

CResampleFloat* CResampleFloat::Create(int32_t channels, int32_t lengthSetting, int32_t maxInputFrames) {
    if (channels < 1 || lengthSetting < 1 || lengthSetting > 120 || maxInputFrames < 1) return nullptr;
    CResampleFloat* r = new (std::nothrow) CResampleFloat;
    if (!r) return nullptr;
    try {
        r->channels_ = channels;
        r->maxInput_ = maxInputFrames;
        r->zeroCrossings_ = 4 * lengthSetting;
        const int points = r->zeroCrossings_ * kTableResolution;
        r->table_.resize(static_cast<size_t>(points) + 2);
        const double i0b = BesselI0(kKaiserBeta);
        for (int i = 0; i <= points; ++i) {
            const double x = static_cast<double>(i) / kTableResolution;
            const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double u = x / r->zeroCrossings_;
            const double win = u >= 1.0 ? 0.0 : BesselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / i0b;
            r->table_[static_cast<size_t>(i)] = static_cast<float>(sinc * win);
        }
        r->table_[static_cast<size_t>(points) + 1] = 0.0f;
        r->history_.assign(static_cast<size_t>(channels), std::vector<float>());
        for (auto& h : r->history_) h.reserve(static_cast<size_t>(maxInputFrames) * 2 + 4096);
    } catch (const std::bad_alloc&) {
        delete r;
        return nullptr;
    }
    return r;
}

void CResampleFloat::Reset() {
    for (auto& h : history_) h.clear();
    historyLength_ = 0;
    time_ = 0.0;
    started_ = false;
}

double CResampleFloat::KernelAt(double x) const {
    const double pos = std::fabs(x) * kTableResolution;
    const size_t i = static_cast<size_t>(pos);
    if (i + 1 >= table_.size()) return 0.0;
    const double frac = pos - static_cast<double>(i);
    return table_[i] + (table_[i + 1] - table_[i]) * frac;
}

const CResampleFloat::PhaseTable* CResampleFloat::TableFor(double step, double fc, int64_t taps) {
    for (size_t n = 0; n < tables_.size(); ++n) {
        if (tables_[n].step == step && tables_[n].taps == taps) {
            if (n != 0) std::rotate(tables_.begin(), tables_.begin() + static_cast<long>(n),
                                    tables_.begin() + static_cast<long>(n) + 1);
            return &tables_.front();
        }
    }
    PhaseTable t;
    t.step = step;
    t.taps = taps;
    t.width = 2 * taps;
    // Phases are a power of two so that dyadic ratios (44100 -> 8192 and the
    // like) land exactly on a phase; the table stays within kTableBudget.
    int32_t phases = kMaxPhases;
    while (phases > kMinPhases && static_cast<int64_t>(phases + 1) * t.width > kTableBudget) phases /= 2;
    t.phases = phases;
    t.coef.resize(static_cast<size_t>((phases + 1) * t.width));
    for (int32_t j = 0; j <= phases; ++j) {
        float* row = t.coef.data() + static_cast<size_t>(j) * static_cast<size_t>(t.width);
        const double frac = static_cast<double>(j) / phases;
        for (int64_t k = 0; k < t.width; ++k) {
            // Row element k weighs input centre - taps + 1 + k, i.e. an input
            // taps - 1 - k samples left of the output's centre sample.
            const double dist = frac + static_cast<double>(taps - 1 - k);
            row[k] = static_cast<float>(KernelAt(dist * 2.0 * fc));
        }
    }
    tables_.insert(tables_.begin(), std::move(t));
    if (tables_.size() > kMaxTables) tables_.pop_back();
    return &tables_.front();
}

int32_t CResampleFloat::Process(float* const* buffers, int32_t frames, int32_t capacity, float inRate,
                                float outRate) {
    if (!buffers || frames < 0 || frames > maxInput_ || capacity < 0 || !(inRate > 0.0f) || !(outRate > 0.0f))
        return -1;
    for (int32_t ch = 0; ch < channels_; ++ch)
        if (!buffers[ch]) return -1;

    const double step = static_cast<double>(inRate) / static_cast<double>(outRate);  // input samples per output
    const double nyquistFraction = std::min(1.0, 1.0 / step);  // lower Nyquist relative to the input's
    const double shrink = std::max(0.25, 1.0 - 2.5 / zeroCrossings_);
    const double fc = 0.5 * nyquistFraction * shrink;  // cut-off, cycles per input sample
    const double reach = zeroCrossings_ / (2.0 * fc);  // kernel half-width in input samples
    const int64_t taps = static_cast<int64_t>(std::ceil(reach));
    const PhaseTable* table = nullptr;
    try {
        table = TableFor(step, fc, taps);
    } catch (const std::bad_alloc&) {
        return -1;
    }

    if (!started_) {
        // Silence before the stream: the first outputs see zeros on their left.
        for (auto& h : history_) h.assign(static_cast<size_t>(taps), 0.0f);
        historyLength_ = taps;
        time_ = static_cast<double>(taps);
        started_ = true;
    }
    for (int32_t ch = 0; ch < channels_; ++ch)
        history_[ch].insert(history_[ch].end(), buffers[ch], buffers[ch] + frames);
    historyLength_ += frames;

    int32_t produced = 0;
    const double gain = 2.0 * fc;
    const double phases = static_cast<double>(table->phases);
    while (produced < capacity) {
        const int64_t centre = static_cast<int64_t>(std::floor(time_));
        if (centre + taps >= historyLength_) break;  // right half not here yet
        const int64_t lowest = centre - taps + 1;      // input under row element 0
        const int64_t first = std::max<int64_t>(0, lowest);
        const int64_t count = centre + taps - first + 1;
        // The output's phase lies between table rows j and j + 1; the kernel is
        // read linearly between them (exactly on row j for on-grid phases).
        const double pos = (time_ - static_cast<double>(centre)) * phases;
        const int64_t j = std::min<int64_t>(static_cast<int64_t>(pos), table->phases - 1);
        const double a = pos - static_cast<double>(j);
        const float* row0 = table->coef.data() + static_cast<size_t>(j * table->width + (first - lowest));
        for (int32_t ch = 0; ch < channels_; ++ch) {
            const float* h = history_[ch].data() + first;
            // Eight running single-precision sums added up in double.
            const size_t terms = static_cast<size_t>(count);
            double acc = orvo::accelerate::dotprLanes(h, row0, terms);
            if (a != 0.0) acc += a * (orvo::accelerate::dotprLanes(h, row0 + table->width, terms) - acc);
            buffers[ch][produced] = static_cast<float>(acc * gain);
        }
        ++produced;
        time_ += step;
    }

    // Drop what no later output can reach.
    const int64_t keepFrom = std::max<int64_t>(0, static_cast<int64_t>(std::floor(time_)) - taps - 1);
    if (keepFrom > 0) {
        for (auto& h : history_) h.erase(h.begin(), h.begin() + keepFrom);
        historyLength_ -= keepFrom;
        time_ -= static_cast<double>(keepFrom);
    }
    return produced;
}
