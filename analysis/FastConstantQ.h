// The fast constant-Q transform: one block of mono samples becomes K
// constant-Q magnitudes with one FFT and one banded sparse matrix product.
//
// The plan is built once: for every bin it transforms the bin's
// Hamming-windowed cosine kernel to the frequency domain, keeps the
// normalised magnitudes above 0.15 as one band of a banded sparse matrix and
// records the bin's centre frequency. A transform is then: window, zero-pad,
// FFT, magnitudes, multiply by the banded matrix. Bin k lies at
// fmin x 2^((k - 1) / b): bin 0 one bin below fmin, bin 1 at fmin.
//
// Magnitudes are those of the plain DFT (the FFT wrapper's scale 1), which is
// "moduli of the doubled transform times 0.5"; the chroma compression
// ln(1000 x + 1) depends on that absolute scale.
//
// Threads: a plan, its matrix and its frequency table are immutable after
// construction and may be shared by any number of threads; all mutable state
// of a transform lives in a working set, which one thread uses at a time (the
// plan's own working set is for single-threaded callers). The pool hands
// working sets to concurrent callers. Transforms into a working set allocate
// nothing, lock nothing and never wait; constructing plans, working sets and
// pools allocates and plans FFTs.
#pragma once

#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/SplitComplex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/math/RealVector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::analysis {

// Band threshold on the peak-normalised kernel spectra.
inline constexpr float kFastConstantQKernelThreshold = 0.15f;
// Largest FFT a plan accepts (a precondition): 2^22 points.
inline constexpr std::size_t kMaxFastConstantQFFTSize = std::size_t(1) << 22;

// The sizes a plan derives from its parameters, all in single precision:
// r = 2^(1/b), K = lrint(ln(fmax / fmin) / ln r), Q = 1 / (r - 1),
// L = roundf(fs Q / fmin), m = the smallest power of two >= L, and the tap
// count of the longest kernel (bin 0, one bin below fmin), which may exceed m.
struct FastConstantQSizes {
    long binCount = 0;        // K
    float q = 0.0f;           // Q
    long windowLength = 0;    // L
    std::size_t fftSize = 0;  // m
    long longestKernel = 0;   // lrint(fs Q / f_0)
};
FastConstantQSizes fastConstantQSizes(uint32_t sampleRate, float minFrequency, float maxFrequency,
                                      uint32_t binsPerOctave);
// The smallest power of two >= n (n >= 1).
std::size_t fastConstantQPowerOfTwo(std::size_t n);

// A matrix whose rows each hold one contiguous band of values; row i stands
// for the dense row that is zero except columns startColumn ...
// startColumn + length - 1. Rows start as empty bands at column 0. Distinct
// rows may be set from different threads at once.
class VELKBandedSparseMatrix {
public:
    struct Row {
        std::vector<float> values;
        std::size_t startColumn = 0;
        std::size_t length() const { return values.size(); }
    };

    VELKBandedSparseMatrix(std::size_t rows, std::size_t columns); // initWithRows:columns:

    std::size_t rowCount() const { return _rowCount; }
    std::size_t columnCount() const { return _columnCount; }
    const Row& row(std::size_t i) const { return _rows[i]; }
    // One past the last column any band covers (0 when every band is empty).
    std::size_t usedColumnCount() const;

    // Copies the vector's values into row `row` starting at `startColumn`
    // (the band must fit the columns).
    void setVectorForRow(const VELKRealVector& values, std::size_t row, std::size_t startColumn);
    // Dense row -> band: from the first to the last value above 0.15, both
    // included (values in between stay as they are); no value above 0.15
    // gives an empty band at column 0. Preconditions "inVector.length ==
    // _columnCount" and "inRow < _rowCount".
    void convertRowVectorToSparseRowAtIndex(const VELKRealVector& values, std::size_t row);
    // out[i] = sum_j values[j] x[startColumn + j]; an empty band gives 0.
    // Precondition "inVector.length == _columnCount".
    VELKRealVector::Pointer realVectorMultipliedByVector(const VELKRealVector& x) const;
    // The same over raw arrays (x: columnCount values, out: rowCount values);
    // allocates nothing.
    void multiply(const float* x, float* out) const;

private:
    void setBand(std::size_t row, const float* values, std::size_t length, std::size_t startColumn);

    std::vector<Row> _rows;
    std::size_t _rowCount;
    std::size_t _columnCount;
};

// The mutable scratch of one transform at a time: FFT set-up, the padded and
// windowed input, the split spectrum, the window of the last input length,
// the K magnitudes of the last transform and the chroma calculator's pitch
// weighting (a Gaussian over the bins centred one bin below MIDI note 60,
// 15 semitones wide).
class VELKFastConstantQWorkingSet {
public:
    // initWithFFTSize:binsPerOctave:binCount:minMIDINote: (fftSize a power
    // of two >= 2, binsPerOctave >= 12).
    VELKFastConstantQWorkingSet(std::size_t fftSize, uint32_t binsPerOctave, std::size_t binCount,
                                uint8_t minMIDINote);
    VELKFastConstantQWorkingSet(const VELKFastConstantQWorkingSet&) = delete;
    VELKFastConstantQWorkingSet& operator=(const VELKFastConstantQWorkingSet&) = delete;

    std::size_t fftSize() const { return _fftSize; }
    std::size_t binCount() const { return _binCount; }
    // m floats: FFT input, then magnitudes in the first m / 2.
    VELKMutableRealVector& workingVector() { return *_workingVector; }
    // The input length the window was computed for (0 before the first transform).
    std::size_t workingWindowLength() const { return _workingWindowLength; }
    VELKMutableRealVector& workingWindowVector() { return *_workingWindowVector; }
    const VELKRealVector& chromaWindowVector() const { return *_chromaWindowVector; }
    OrvoSplitComplex workingSplit() { return {_splitReal.data(), _splitImaginary.data()}; }
    accelerate::RealFFT& fftSetup() { return *_fft; }
    // The K magnitudes of the last transform made with this set.
    const float* constantQ() const { return _constantQ.data(); }
    float* mutableConstantQ() { return _constantQ.data(); }
    // How often the window was (re)computed: once per change of input length.
    std::size_t windowComputations() const { return _windowComputations; }

    // Writes the symmetric Hamming window of length n into the first n
    // elements of the window vector when n differs from the last length.
    void prepareWindow(std::size_t n);

private:
    std::size_t _fftSize;
    std::size_t _binCount;
    VELKMutableRealVector::Pointer _workingVector;
    std::size_t _workingWindowLength = 0;
    VELKMutableRealVector::Pointer _workingWindowVector;
    VELKMutableRealVector::Pointer _chromaWindowVector;
    std::unique_ptr<accelerate::RealFFT> _fft;
    std::vector<float> _splitReal;
    std::vector<float> _splitImaginary;
    std::vector<float> _constantQ;
    std::size_t _windowComputations = 0;
};

class VELKFastConstantQPlan {
public:
    // initWithSampleRate:minMIDINote:minFrequency:maxFrequency:binsPerOctave:
    // Preconditions: fs > 0, 0 < fmin < fmax, b >= 12, and an FFT of at most
    // 2^22 points. The kernel buffer is sized from the longest kernel, so no
    // fmin can make the kernel loop write past it: a kernel longer than the
    // FFT is folded onto it (its m-point spectrum). With `threads` > 1 the
    // kernels are made on that many blocks of a global dispatch queue (same
    // results); the call returns when all are made.
    static std::shared_ptr<VELKFastConstantQPlan> initWithSampleRate(uint32_t sampleRate, uint8_t minMIDINote,
                                                                     float minFrequency, float maxFrequency,
                                                                     uint32_t binsPerOctave, std::size_t threads = 1);

    long binCount() const { return _binCount; }
    long fftSize() const { return static_cast<long>(_fftSize); }
    uint32_t binsPerOctave() const { return _binsPerOctave; }
    uint8_t minMIDINote() const { return _minMIDINote; }
    // The plan's own working set, for callers that pass none (not for
    // concurrent use).
    VELKFastConstantQWorkingSet& workingSet() const { return *_workingSet; }
    const VELKRealVector& frequencyTable() const { return *_frequencyTable; }
    const VELKBandedSparseMatrix& kernelMatrix() const { return *_kernelMatrix; }

    // A new vector of K magnitudes. Precondition "x.length <= _fftSize".
    VELKRealVector::Pointer constantQTransformOfInputVector(const VELKRealVector& x,
                                                            VELKFastConstantQWorkingSet& workingSet) const;
    VELKRealVector::Pointer constantQTransformOfInputVector(const VELKRealVector& x) const;
    // The transform of x[0 ... n) into workingSet.constantQ(), allocating
    // nothing; returns that array. The input is windowed as if it were
    // zero-padded to windowLength (0: n), which must lie in n ... fftSize.
    // Precondition "x.length <= _fftSize".
    const float* transform(const float* x, std::size_t n, VELKFastConstantQWorkingSet& workingSet,
                           std::size_t windowLength = 0) const;

private:
    VELKFastConstantQPlan() = default;
    // Makes the kernel rows first, first + step, ... with its own FFT and buffers.
    void makeKernels(std::size_t first, std::size_t step, const FastConstantQSizes& sizes, uint32_t sampleRate);

    long _binCount = 0;
    std::size_t _fftSize = 0;
    std::size_t _magnitudeColumns = 1; // columns the bands cover
    uint32_t _binsPerOctave = 0;
    uint8_t _minMIDINote = 0;
    std::unique_ptr<VELKFastConstantQWorkingSet> _workingSet;
    VELKRealVector::Pointer _frequencyTable;
    std::unique_ptr<VELKBandedSparseMatrix> _kernelMatrix;
};

// A fixed set of working sets shared by concurrent transforms. A counting
// semaphore counts the available sets; the lists change only inside barrier
// blocks of the pool queue, and callers wait on the semaphore before they
// enter the queue, so a waiting caller never holds the queue.
class VELKFastConstantQWorkingSetPool {
public:
    using WorkingSetPointer = std::shared_ptr<VELKFastConstantQWorkingSet>;

    // initWithFFTSize:binsPerOctave:binCount:minMIDINote:availableCount:
    // (count >= 1).
    VELKFastConstantQWorkingSetPool(std::size_t fftSize, uint32_t binsPerOctave, std::size_t binCount,
                                    uint8_t minMIDINote, std::size_t availableCount);
    VELKFastConstantQWorkingSetPool(const VELKFastConstantQWorkingSetPool&) = delete;
    VELKFastConstantQWorkingSetPool& operator=(const VELKFastConstantQWorkingSetPool&) = delete;

    // Waits until a set is free, then hands it out.
    WorkingSetPointer availableWorkingSet();
    // Returns a set handed out by this pool (precondition).
    void releaseWorkingSet(const WorkingSetPointer& workingSet);

    std::size_t availableCount() const;
    std::size_t consumedCount() const;

private:
    std::vector<WorkingSetPointer> _availablePool;
    std::vector<WorkingSetPointer> _consumedPool;
    std::shared_ptr<DispatchQueue> _poolQueue;
    DispatchSemaphore _poolSemaphore;
};

} // namespace orvo::analysis
