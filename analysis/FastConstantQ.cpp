/*
 * Turns one block of samples into constant-Q magnitudes by multiplying its FFT magnitudes with a
 * matrix of precomputed kernel spectra. Building a plan fixes the sizes, then the frequency table,
 * then one matrix row per bin, and last the number of spectrum columns the rows use, since each
 * step reads the one before. A transform runs through a working set, which caches the window
 * between blocks and holds the result until the next transform overwrites it. The pool lends such
 * sets to concurrent callers and pairs a semaphore with two lists, so the semaphore must be
 * signalled only after a set is back in the available list.
 */
#include "analysis/FastConstantQ.h"

#include "analysis/VectorUtilities.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace orvo::analysis {

namespace {

// x[i] *= 0.54 - 0.46 cos(2 pi i / (n - 1)): the full symmetric Hamming
// window, computed as applyHammingWindow computes it (a one-point window is 1).
void multiplyByHamming(float* x, std::size_t n) {
    // For one point the denominator below would be 0 and the factor 0 / 0, and for none n - 1
    // would wrap, so both leave x as it is.
    if (n < 2) return;
    const float denominator = static_cast<float>(n - 1);
    // For n = 5 the factors are 0.08, 0.54, 1, 0.54, 0.08.
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= 0.54f - 0.46f * std::cos(kTwoPi * static_cast<float>(i) / denominator);
}

// Magnitudes of the packed spectrum (element 0: DC and Nyquist together).
void packedMagnitudes(const OrvoSplitComplex& split, float* out, std::size_t n) { accelerate::zvabs(split, out, n); }

} // namespace

// Doubles from 1 until n is reached: 1000 gives 1024, 1024 stays 1024, and 0 gives 1. The working
// set also uses it as a test, since only a power of two comes back unchanged.
std::size_t fastConstantQPowerOfTwo(std::size_t n) {
    std::size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

FastConstantQSizes fastConstantQSizes(uint32_t sampleRate, float minFrequency, float maxFrequency,
                                      uint32_t binsPerOctave) {
    FastConstantQSizes s;
    const float r = std::pow(2.0f, 1.0f / static_cast<float>(binsPerOctave));
    // Rounds to the nearest whole bin. For 100 to 400 Hz at 12 bins per octave this is 24, and
    // because bin 0 lies below the minimum, the last bin, 23, is at about 356 Hz, two bins short
    // of the maximum.
    s.binCount = std::lrint(std::log(maxFrequency / minFrequency) / std::log(r));
    s.q = 1.0f / (r - 1.0f);
    const float fs = static_cast<float>(sampleRate);
    // At 44100 Hz, 12 bins per octave (Q about 16.82) and a minimum of 100 Hz this gives 7416
    // samples, hence an FFT of 8192.
    s.windowLength = static_cast<long>(std::roundf(fs * s.q / minFrequency));
    s.fftSize = fastConstantQPowerOfTwo(static_cast<std::size_t>(std::max(1L, s.windowLength)));
    const float lowest = minFrequency * std::pow(r, -1.0f);
    // Bin 0 needs r times as many taps as the window length. With a minimum of 92 Hz in the same
    // example the window is 8061 samples but this kernel has 8541, more than the FFT of 8192;
    // makeKernels folds the excess.
    s.longestKernel = std::lrint(fs * s.q / lowest);
    return s;
}

// ---- Banded sparse matrix ----

VELKBandedSparseMatrix::VELKBandedSparseMatrix(std::size_t rows, std::size_t columns)
    : _rows(rows), _rowCount(rows), _columnCount(columns) {}

// Replaces whatever band the row held. It touches only that row's own storage, which is what lets
// several threads fill different rows without a lock.
void VELKBandedSparseMatrix::setBand(std::size_t row, const float* values, std::size_t length,
                                     std::size_t startColumn) {
    ORVO_PRECONDITION(row < _rowCount);
    ORVO_PRECONDITION(startColumn + length <= _columnCount);
    Row& r = _rows[row];
    r.values.assign(values, values + length);
    // An empty band goes to column 0, so multiply forms no offset into its input for it.
    r.startColumn = length ? startColumn : 0;
}

// Bands of 4 values at column 3 and 2 values at column 10 give 12. Empty rows are skipped.
std::size_t VELKBandedSparseMatrix::usedColumnCount() const {
    std::size_t used = 0;
    for (const Row& each : _rows)
        if (each.length()) used = std::max(used, each.startColumn + each.length());
    return used;
}

void VELKBandedSparseMatrix::setVectorForRow(const VELKRealVector& values, std::size_t row, std::size_t startColumn) {
    setBand(row, values.components(), values.length(), startColumn);
}

void VELKBandedSparseMatrix::convertRowVectorToSparseRowAtIndex(const VELKRealVector& values, std::size_t row) {
    if (values.length() != _columnCount)
        preconditionFailed("inVector.length == _columnCount", __FILE__, __LINE__, __func__);
    if (row >= _rowCount) preconditionFailed("inRow < _rowCount", __FILE__, __LINE__, __func__);
    const float* v = values.components();
    // The negated comparison also passes over NaN. A row 0.1, 0.3, 0.05, 0.2, 0 becomes the band
    // 0.3, 0.05, 0.2 at column 1.
    std::size_t start = 0;
    while (start < _columnCount && !(v[start] > kFastConstantQKernelThreshold)) ++start;
    if (start == _columnCount) {
        setBand(row, nullptr, 0, 0);
        return;
    }
    // This scan needs no lower bound, because v[start] is known to exceed the threshold and stops
    // it. The return above also covers a matrix without columns, where this subtraction would
    // wrap.
    std::size_t end = _columnCount - 1;
    while (!(v[end] > kFastConstantQKernelThreshold)) --end;
    setBand(row, v + start, end - start + 1, start);
}

// Reads x only inside the bands, so a caller may leave columns past usedColumnCount() unset. The
// two arrays must not overlap, since each out[i] is written while later rows still read x.
void VELKBandedSparseMatrix::multiply(const float* x, float* out) const {
    for (std::size_t i = 0; i < _rowCount; ++i) {
        const Row& r = _rows[i];
        const float* band = r.values.data();
        const float* in = x + r.startColumn;
        float sum = 0.0f;
        for (std::size_t j = 0; j < r.values.size(); ++j) sum += band[j] * in[j];
        out[i] = sum;
    }
}

VELKRealVector::Pointer VELKBandedSparseMatrix::realVectorMultipliedByVector(const VELKRealVector& x) const {
    if (x.length() != _columnCount)
        preconditionFailed("inVector.length == _columnCount", __FILE__, __LINE__, __func__);
    auto out = VELKRealVector::realVectorWithLength(_rowCount);
    multiply(x.components(), out->mutableComponents());
    return out;
}

// ---- Working set ----

VELKFastConstantQWorkingSet::VELKFastConstantQWorkingSet(std::size_t fftSize, uint32_t binsPerOctave,
                                                         std::size_t binCount, uint8_t minMIDINote)
    : _fftSize(fftSize), _binCount(binCount) {
    // The second half of the test holds only for powers of two.
    ORVO_PRECONDITION(fftSize >= 2 && fastConstantQPowerOfTwo(fftSize) == fftSize);
    // Fewer than 12 would make the integer quotient below 0, and with it the Gaussian's width,
    // which is a divisor.
    ORVO_PRECONDITION(binsPerOctave >= 12);
    _workingVector = VELKMutableRealVector::realVectorWithLength(fftSize);
    _workingWindowVector = VELKMutableRealVector::realVectorWithLength(fftSize);
    _fft = std::make_unique<accelerate::RealFFT>(fftSize);
    // The packed spectrum of m real samples fits in m / 2 complex elements, because DC and Nyquist
    // share element 0.
    _splitReal.assign(fftSize / 2, 0.0f);
    _splitImaginary.assign(fftSize / 2, 0.0f);
    _constantQ.assign(binCount, 0.0f);

    // Gaussian over the bins, centred on bin (60 - M) a, sigma 15 semitones.
    const float a = static_cast<float>(binsPerOctave / 12);
    const float m = static_cast<float>(minMIDINote);
    const float width = 15.0f * a;
    _chromaWindowVector = VELKMutableRealVector::realVectorWithLength(binCount);
    float* w = _chromaWindowVector->mutableComponents();
    for (std::size_t i = 0; i < binCount; ++i) {
        // With 12 bins per octave and a lowest note of 36, d is i - 24: bin 24 gets weight 1 and
        // bin 39, one width away, about 0.61.
        const float d = static_cast<float>(i) + m * a - 60.0f * a;
        w[i] = std::exp(-(d * d) / (2.0f * width * width));
    }
}

// Caches by length alone, so blocks of equal length pay for the cosines once. After a shorter
// length the elements from n on still hold the older window, and callers must use only the first
// n.
void VELKFastConstantQWorkingSet::prepareWindow(std::size_t n) {
    if (n == _workingWindowLength) return;
    float* w = _workingWindowVector->mutableComponents();
    // The Hamming helper multiplies in place, so it has to start from ones.
    std::fill(w, w + n, 1.0f);
    multiplyByHamming(w, n);
    _workingWindowLength = n;
    ++_windowComputations;
}

// ---- Plan ----

std::shared_ptr<VELKFastConstantQPlan> VELKFastConstantQPlan::initWithSampleRate(uint32_t sampleRate,
                                                                                uint8_t minMIDINote,
                                                                                float minFrequency,
                                                                                float maxFrequency,
                                                                                uint32_t binsPerOctave,
                                                                                std::size_t threads) {
    // These checks come before the sizes are derived, because the logarithm and the divisions
    // there need positive, finite input.
    ORVO_PRECONDITION(sampleRate > 0);
    ORVO_PRECONDITION(std::isfinite(minFrequency) && std::isfinite(maxFrequency));
    ORVO_PRECONDITION(minFrequency > 0.0f && maxFrequency > minFrequency);
    ORVO_PRECONDITION(binsPerOctave >= 12);
    const FastConstantQSizes sizes = fastConstantQSizes(sampleRate, minFrequency, maxFrequency, binsPerOctave);
    // Both limits are tested before the matrix, working set and kernel buffers are allocated from
    // these sizes. The longest kernel is at most about 1.06 times the window length, so twice the
    // FFT limit leaves room for it.
    ORVO_PRECONDITION(sizes.fftSize <= kMaxFastConstantQFFTSize);
    ORVO_PRECONDITION(sizes.longestKernel > 0 && static_cast<std::size_t>(sizes.longestKernel) <= 2 * kMaxFastConstantQFFTSize);

    std::shared_ptr<VELKFastConstantQPlan> plan(new VELKFastConstantQPlan());
    const std::size_t m = sizes.fftSize;
    // The bin count rounds to 0 when the two frequencies are less than about half a bin apart; the
    // plan then has no rows.
    const std::size_t k = static_cast<std::size_t>(std::max(0L, sizes.binCount));
    plan->_binCount = static_cast<long>(k);
    plan->_fftSize = m;
    plan->_binsPerOctave = binsPerOctave;
    plan->_minMIDINote = minMIDINote;
    plan->_kernelMatrix = std::make_unique<VELKBandedSparseMatrix>(k, m / 2);
    plan->_workingSet = std::make_unique<VELKFastConstantQWorkingSet>(m, binsPerOctave, k, minMIDINote);
    auto table = VELKMutableRealVector::realVectorWithLength(k);
    const float r = std::pow(2.0f, 1.0f / static_cast<float>(binsPerOctave));
    // For a minimum of 100 Hz and 12 bins per octave, bin 0 is about 94.4 Hz, bin 1 is 100 Hz and
    // bin 13 is 200 Hz. makeKernels reads this table, so it must be complete before any kernel is
    // made.
    for (std::size_t bin = 0; bin < k; ++bin) (*table)[bin] = minFrequency * std::pow(r, static_cast<float>(bin) - 1.0f);
    plan->_frequencyTable = table;

    // Bins are dealt out in turn (low bins, with long kernels, to every thread).
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(k, 1));
    // The clamp turns 0 threads into 1 and allows no more threads than bins. With 3 threads and 8
    // bins, the blocks take bins 0, 3, 6, then 1, 4, 7, then 2, 5.
    if (threads == 1) {
        plan->makeKernels(0, 1, sizes, sampleRate);
    } else {
        DispatchGroup group;
        std::atomic<bool> failed{false};
        const auto queue = DispatchQueue::global();
        for (std::size_t t = 0; t < threads; ++t)
            queue->async(group, [&, t] {
                // An exception is caught inside the block and passed on as a flag, which the
                // calling thread checks once the group is done.
                try {
                    plan->makeKernels(t, threads, sizes, sampleRate);
                } catch (...) {
                    failed = true;
                }
            });
        // The blocks hold references to locals of this function, so it must not go on or return
        // before they have all ended.
        group.wait();
        ORVO_PRECONDITION(!failed);
    }
    // Valid only once every row is set. The minimum of 1 keeps the magnitude step in transform
    // from being asked for zero elements when all bands are empty.
    plan->_magnitudeColumns = std::max<std::size_t>(plan->_kernelMatrix->usedColumnCount(), 1);
    return plan;
}

// The buffers and the FFT are local, so concurrent calls share only the frequency table, which
// they read, and the matrix, where each writes its own rows.
void VELKFastConstantQPlan::makeKernels(std::size_t first, std::size_t step, const FastConstantQSizes& sizes,
                                        uint32_t sampleRate) {
    const std::size_t m = _fftSize;
    const std::size_t half = m / 2;
    // The kernel buffer holds the longest kernel: a whole number of FFT
    // lengths, folded onto the first m before the transform.
    const std::size_t bufferLength = ((static_cast<std::size_t>(sizes.longestKernel) + m - 1) / m) * m;
    std::vector<float> buffer(std::max(bufferLength, m));
    std::vector<float> splitReal(half), splitImaginary(half);
    const OrvoSplitComplex split{splitReal.data(), splitImaginary.data()};
    auto magnitudes = VELKMutableRealVector::realVectorWithLength(half);
    accelerate::RealFFT fft(m);
    const float fs = static_cast<float>(sampleRate);

    for (std::size_t bin = first; bin < static_cast<std::size_t>(_binCount); bin += step) {
        const float f = (*_frequencyTable)[bin];
        // The unrounded tap count is kept for the phase step; only the loop length is rounded.
        const float taps = fs * sizes.q / f;
        const std::size_t n = static_cast<std::size_t>(std::max(0L, std::lrint(taps)));
        ORVO_PRECONDITION(n <= buffer.size());
        // Kernels differ in length and folding alters the first m elements, so leftovers of the
        // previous bin must be cleared.
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // This reduces to -2 pi f / fs, a cosine at the bin's own frequency that runs through
        // about Q cycles over the kernel. The sign has no effect on a cosine.
        const float phaseStep = -kTwoPi * sizes.q / taps;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = std::cos(static_cast<float>(i) * phaseStep);
        multiplyByHamming(buffer.data(), n);
        // The m-point DFT has period m in the sample index, so adding sample i + m onto sample i
        // gives the long kernel's spectrum at those m points. With 8541 taps and m = 8192, the
        // last 349 taps are added to the first 349. The window must already be applied, as it
        // spans all n taps.
        for (std::size_t fold = m; fold < n; fold += m) {
            const std::size_t count = std::min(m, n - fold);
            accelerate::vadd(buffer.data(), buffer.data() + fold, buffer.data(), count);
        }
        fft.forward(buffer.data(), split.realp, split.imagp, 1.0f);
        packedMagnitudes(split, magnitudes->mutableComponents(), half);
        // Must come before the conversion, whose threshold is relative to the normalised spectrum
        // rather than to the kernel's length.
        magnitudes->normalize();
        _kernelMatrix->convertRowVectorToSparseRowAtIndex(*magnitudes, bin);
    }
}

const float* VELKFastConstantQPlan::transform(const float* x, std::size_t n, VELKFastConstantQWorkingSet& workingSet,
                                              std::size_t windowLength) const {
    if (windowLength == 0) windowLength = n;
    if (n > _fftSize || windowLength > _fftSize)
        preconditionFailed("x.length <= _fftSize", __FILE__, __LINE__, __func__);
    // A shorter window would leave the samples past its end multiplied by stale window values.
    ORVO_PRECONDITION(windowLength >= n);
    // The working set's buffers are sized at its construction, so a set made for another plan size
    // would be overrun or only partly filled.
    ORVO_PRECONDITION(workingSet.fftSize() == _fftSize && workingSet.binCount() == static_cast<std::size_t>(_binCount));
    // When windowLength exceeds n, the samples get only the first part of the window: 1000 samples
    // with a length of 2048 stay on its rising side.
    workingSet.prepareWindow(windowLength);
    float* work = workingSet.workingVector().mutableComponents();
    if (n) std::memcpy(work, x, n * sizeof(float));
    // The vector still holds magnitudes and samples from the last transform, so the tail must be
    // cleared each time.
    std::memset(work + n, 0, (_fftSize - n) * sizeof(float));
    accelerate::vmul(work, workingSet.workingWindowVector().components(), work, n);
    const OrvoSplitComplex split = workingSet.workingSplit();
    workingSet.fftSetup().forward(work, split.realp, split.imagp, 1.0f);
    // Only the columns some band covers are needed.
    packedMagnitudes(split, work, _magnitudeColumns);
    // The magnitudes have replaced the first _magnitudeColumns elements of work, and no band
    // reaches beyond them; what follows is still windowed input.
    _kernelMatrix->multiply(work, workingSet.mutableConstantQ());
    return workingSet.constantQ();
}

VELKRealVector::Pointer VELKFastConstantQPlan::constantQTransformOfInputVector(
    const VELKRealVector& x, VELKFastConstantQWorkingSet& workingSet) const {
    const float* cq = transform(x.components(), x.length(), workingSet);
    return VELKRealVector::realVectorWithComponents(cq, static_cast<std::size_t>(_binCount));
}

// Although the method is const, it writes to the plan's own working set, so two such calls on one
// plan must not overlap.
VELKRealVector::Pointer VELKFastConstantQPlan::constantQTransformOfInputVector(const VELKRealVector& x) const {
    return constantQTransformOfInputVector(x, *_workingSet);
}

// ---- Pool ----

VELKFastConstantQWorkingSetPool::VELKFastConstantQWorkingSetPool(std::size_t fftSize, uint32_t binsPerOctave,
                                                                 std::size_t binCount, uint8_t minMIDINote,
                                                                 std::size_t availableCount)
    : _poolQueue(DispatchQueue::makeConcurrent("com.velkmoor.VELKFastConstantQWorkingSetPool")),
      _poolSemaphore(static_cast<long>(availableCount)) {
    // With no sets, the first caller would wait with nothing to be released.
    ORVO_PRECONDITION(availableCount >= 1);
    // Both lists can hold every set, so moving sets between them does not reallocate.
    _availablePool.reserve(availableCount);
    _consumedPool.reserve(availableCount);
    for (std::size_t i = 0; i < availableCount; ++i)
        _availablePool.push_back(
            std::make_shared<VELKFastConstantQWorkingSet>(fftSize, binsPerOctave, binCount, minMIDINote));
}

VELKFastConstantQWorkingSetPool::WorkingSetPointer VELKFastConstantQWorkingSetPool::availableWorkingSet() {
    {
        BlockingRegion waiting;
        _poolSemaphore.wait();
    }
    WorkingSetPointer set;
    _poolQueue->barrierSync([&] {
        // A passed wait guarantees an entry here, because the semaphore is signalled only after a
        // set has been put back. The set returned last goes out first.
        set = std::move(_availablePool.back());
        _availablePool.pop_back();
        // The consumed list keeps its own reference, by which releaseWorkingSet recognises the
        // set.
        _consumedPool.push_back(set);
    });
    return set;
}

// Looks the set up by pointer identity among those handed out. A second release of the same set
// finds nothing and fails the precondition before the signal, so the semaphore does not count a
// set that is not there.
void VELKFastConstantQWorkingSetPool::releaseWorkingSet(const WorkingSetPointer& workingSet) {
    bool found = false;
    _poolQueue->barrierSync([&] {
        auto it = std::find(_consumedPool.begin(), _consumedPool.end(), workingSet);
        if (it == _consumedPool.end()) return;
        _availablePool.push_back(std::move(*it));
        _consumedPool.erase(it);
        found = true;
    });
    ORVO_PRECONDITION(found);
    // Signalled after the barrier block has finished, so a woken caller finds the set in the list.
    _poolSemaphore.signal();
}

// A snapshot: the count may change as soon as the queue block ends, and this and consumedCount(),
// read one after the other, need not add up to the pool's size.
std::size_t VELKFastConstantQWorkingSetPool::availableCount() const {
    std::size_t n = 0;
    _poolQueue->sync([&] { n = _availablePool.size(); });
    return n;
}

std::size_t VELKFastConstantQWorkingSetPool::consumedCount() const {
    std::size_t n = 0;
    _poolQueue->sync([&] { n = _consumedPool.size(); });
    return n;
}

} // namespace orvo::analysis
