/*
 * Fills a spectrogram with constant-Q values in blocks of 512 rows, computed either by an OpenCL
 * plan or by the multirate CPU transform. calculateSpectrogram sizes the matrix, picks the path
 * (timing the first block both ways when both are candidates) and then runs the rest on the chosen
 * one. Every insertion happens on the calling thread and in row order, as the spectrogram
 * requires, even though CPU workers finish their blocks in any order. firstBlock carries over how
 * much is already in, so no row is inserted twice.
 */
#include "analysis/SpectrogramCalculation.h"

#include "analysis/ConstantQPlan.h"
#include "analysis/MultirateConstantQ.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

namespace orvo::analysis {

namespace {

using Clock = std::chrono::steady_clock;
// One computed block is one image segment, so each insertion completes exactly one segment.
constexpr uint64_t kRowsPerBlock = Spectrogram::kBlockLength;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Needs block x 512 <= rows, or the unsigned subtraction wraps. With 1300 rows, blocks 0 and 1
// have 512 rows and block 2 has 1300 - 1024 = 276.
uint64_t blockRows(uint64_t rows, uint64_t block) { return std::min(kRowsPerBlock, rows - block * kRowsPerBlock); }

// The CPU path: blocks computed on `threads` workers, inserted in row order on
// this thread. Blocks below `firstBlock` are already in.
void computeOnCPU(Spectrogram& spectrogram, const MultirateConstantQ& transform,
                  const MultirateConstantQ::DecimatedSignal& signal, uint64_t rows, uint64_t firstBlock,
                  std::size_t threads, const std::function<bool()>& isCancelled) {
    // Rounded up so a short last block counts: 1300 rows give 1811 / 512 = 3 blocks, and 0 rows
    // give none.
    const uint64_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    if (firstBlock >= blocks) return;
    const std::size_t K = std::size_t(transform.geometry().binCount);
    struct Shared {
        std::atomic<uint64_t> next;
        std::vector<VELKMutableRealMatrix::Pointer> results;
        std::vector<std::unique_ptr<DispatchSemaphore>> done;
    };
    auto shared = std::make_shared<Shared>();
    shared->next = firstBlock;
    // Sized before a worker starts, so each worker writes its own element of a vector that no
    // longer moves.
    shared->results.resize(blocks);
    // One semaphore per block lets the inserter wait for a particular block while later ones may
    // already be done.
    for (uint64_t b = 0; b < blocks; ++b) shared->done.push_back(std::make_unique<DispatchSemaphore>(0));

    DispatchGroup group;
    auto queue = DispatchQueue::global();
    // No more workers than blocks left; the early return above guarantees at least one.
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks - firstBlock));
    for (std::size_t w = 0; w < workers; ++w)
        queue->async(group, [shared, &transform, &signal, &isCancelled, rows, blocks, K] {
            // One per worker, reused for all of its blocks and never shared between threads.
            MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
            // The atomic increment hands each block to exactly one worker, in ascending order.
            for (uint64_t b = shared->next++; b < blocks; b = shared->next++) {
                // After a cancel the remaining blocks are still claimed and signalled, so the
                // inserter cannot wait forever on one of them.
                if (isCancelled && isCancelled()) {
                    shared->done[b]->signal(); // no result: the inserter stops here
                    continue;
                }
                const uint64_t n = blockRows(rows, b);
                auto matrix = VELKMutableRealMatrix::matrixWithRows(n, K);
                transform.transform(signal, b * kRowsPerBlock, n, matrix->mutableComponents(), workingSet);
                shared->results[b] = std::move(matrix);
                // Signalled only after the result is stored, since the inserter reads it as soon
                // as its wait returns.
                shared->done[b]->signal();
            }
        });
    for (uint64_t b = firstBlock; b < blocks; ++b) {
        shared->done[b]->wait();
        if (!shared->results[b] || (isCancelled && isCancelled())) break;
        spectrogram.insertConstantQBlock(*shared->results[b], b * kRowsPerBlock);
        shared->results[b].reset();
    }
    BlockingRegion waiting;
    // The workers hold references to the caller's transform, signal and isCancelled, so returning
    // before they end, even after a cancel, would leave those dangling.
    group.wait();
}

VELKRealMatrix::Pointer openCLBlock(VELKConstantQPlan& plan, uint64_t rows, uint64_t block) {
    const uint64_t n = blockRows(rows, block);
    const uint32_t skip = plan.geometry().skipLength;
    // The range is in samples, not rows: with skip 128, block 2 of 1300 rows starts at 2 x 512 x
    // 128 = 131072 and is 276 x 128 = 35328 long.
    auto values = plan.constantQTransformInRange({int64_t(block * kRowsPerBlock * skip), n * skip});
    return VELKRealMatrix::initWithMutableRealVectorNoCopy(values, n, plan.binCount());
}

} // namespace

SpectrogramCalculationResult calculateSpectrogram(Spectrogram& spectrogram, const VELKRealVector::Pointer& input,
                                                  float minFrequency, float maxFrequency,
                                                  const SpectrogramCalculationOptions& options,
                                                  const std::function<bool()>& isCancelled) {
    ORVO_PRECONDITION(input && input->length() <= std::numeric_limits<uint32_t>::max());
    const ConstantQGeometry geometry =
        ConstantQGeometry::make(uint32_t(spectrogram.sampleRate()), spectrogram.skipLength(), minFrequency,
                                maxFrequency, spectrogram.binsPerNote() * 12);
    // Blocks are made geometry.binCount wide, and insertion demands frequencyBinCount columns.
    // Notes 22 to 108 at 5 bins per note need 86 x 5 = 430.
    ORVO_PRECONDITION(uint64_t(geometry.binCount) == spectrogram.frequencyBinCount());
    const uint64_t rows = geometry.frameCount(input->length());
    // Must precede every insertion and works once only, so a spectrogram can go through this
    // function once.
    spectrogram.setLength(rows);
    const std::size_t threads = options.threads ? options.threads : std::size_t(processorCount());

    // The OpenCL plan, when one is wanted and works.
    std::shared_ptr<VELKConstantQPlan> plan;
    std::string reason;
    if (options.path != ConstantQPathPreference::cpu) {
        Error error;
        std::shared_ptr<opencl::OpenCLContext> context = opencl::OpenCLContext::gpu(&error);
        // A CPU device is tried only for the openCL and timed preferences.
        if (!context && options.path != ConstantQPathPreference::automatic)
            context = opencl::OpenCLContext::cpu(&error);
        if (context)
            plan = VELKConstantQPlan::make(context, VELKConstantQPlan::CQKernelSourceString(), geometry, input, &error);
        if (!plan) reason = error.localizedDescription;
    } else {
        reason = "the CPU path was asked for";
    }

    MultirateConstantQ transform(geometry);
    // Deferred because decimating the whole song is wasted work when OpenCL is used without
    // timing.
    auto cpuSignal = [&] { return transform.decimate(input->components(), input->length()); };
    SpectrogramCalculationResult result;
    uint64_t firstBlock = 0;
    std::optional<MultirateConstantQ::DecimatedSignal> signal;
    if (plan && options.path != ConstantQPathPreference::openCL && rows > 0) {
        // Time the first block both ways; its faster result goes in.
        signal = cpuSignal();
        // Started after the decimation, which is therefore not counted against the CPU path.
        Clock::time_point start = Clock::now();
        const uint64_t n = blockRows(rows, 0);
        auto cpuBlock = VELKMutableRealMatrix::matrixWithRows(n, std::size_t(geometry.binCount));
        MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
        transform.transform(*signal, 0, n, cpuBlock->mutableComponents(), workingSet);
        // One thread is timed and assumed to scale evenly: 80 ms on 8 threads counts as 10 ms, so
        // OpenCL at 12 ms loses.
        const double cpuSeconds = seconds(start) / double(threads);
        start = Clock::now();
        auto openCLResult = openCLBlock(*plan, rows, 0);
        const double openCLSeconds = seconds(start);
        // Only one of the two results may go in, as each row is inserted once. A tie goes to the
        // CPU, matching the test below.
        spectrogram.insertConstantQBlock(openCLSeconds < cpuSeconds ? *openCLResult : *cpuBlock, 0);
        firstBlock = 1;
        if (openCLSeconds >= cpuSeconds) {
            reason = "the CPU path is faster than OpenCL on " + plan->context()->deviceDescription();
            // Without a plan, control falls through to the CPU section, which continues from block
            // 1 with the signal already decimated.
            plan.reset();
        }
    }

    if (plan) {
        result.path = ConstantQPath::openCL;
        result.logLine = "Spectrogram: constant-Q with OpenCL on " + plan->context()->deviceDescription();
        logInfo(result.logLine);
        const uint64_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
        for (uint64_t b = firstBlock; b < blocks && !(isCancelled && isCancelled()); ++b)
            spectrogram.insertConstantQBlock(*openCLBlock(*plan, rows, b), b * kRowsPerBlock);
        return result;
    }
    result.path = ConstantQPath::cpu;
    result.logLine = "Spectrogram: constant-Q on the CPU (multirate, " + std::to_string(threads) + " threads): " + reason;
    logInfo(result.logLine);
    if (!signal && rows > 0 && !(isCancelled && isCancelled())) {
        // The first block from the song's first seconds alone (the same
        // values), so its segment is announced before the whole song is
        // decimated.
        const uint64_t n = blockRows(rows, 0);
        const std::size_t head = transform.inputNeededFor(n);
        // When the first block needs the whole input anyway, a separate head would only decimate
        // it twice.
        if (head < input->length()) {
            const auto headSignal = transform.decimate(input->components(), head);
            auto block = VELKMutableRealMatrix::matrixWithRows(n, std::size_t(geometry.binCount));
            MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
            transform.transform(headSignal, 0, n, block->mutableComponents(), workingSet);
            spectrogram.insertConstantQBlock(*block, 0);
            firstBlock = 1;
        }
    }
    // Already set when the first block was timed; otherwise the whole song is decimated here,
    // once, for all workers to share.
    if (!signal) signal = cpuSignal();
    computeOnCPU(spectrogram, transform, *signal, rows, firstBlock, threads, isCancelled);
    return result;
}

} // namespace orvo::analysis
