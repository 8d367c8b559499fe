#include "audio/VELKAudioBufferQueue.h"

#include "audio/VELKAudioBuffer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orvo {

namespace {

// Counts a drain (or fill) as inside the ring unless the owner is
// repositioning. Sequentially consistent on both sides (the owner sets the
// flag, then reads the count): one of the two always sees the other. Leaving
// wakes an owner that waits for the ring to be free (no lock, no wait).
class DrainerScope {
public:
    DrainerScope(QuiescenceCounter& drainers, const std::atomic<bool>& repositioning) noexcept
        : mDrainers(drainers) {
        mDrainers.enter();
        mAdmitted = !repositioning.load(std::memory_order_seq_cst);
    }
    ~DrainerScope() { mDrainers.leave(); }
    DrainerScope(const DrainerScope&) = delete;
    DrainerScope& operator=(const DrainerScope&) = delete;
    bool admitted() const noexcept { return mAdmitted; }

private:
    QuiescenceCounter& mDrainers;
    bool mAdmitted = false;
};

// The first `count` buffers of the list hold memory for `frames` frames.
bool buffersHold(const AudioBufferList* list, uint32_t count, uint32_t frames, uint32_t bytesPerFrame) noexcept {
    for (uint32_t i = 0; i < count; ++i)
        if (!list->mBuffers[i].mData || list->mBuffers[i].mDataByteSize < uint64_t(frames) * bytesPerFrame)
            return false;
    return true;
}

// The drain writes every buffer of the list: none may lack a ring channel
// (it would keep stale samples).
bool fitsDrain(const AudioBufferList* list, uint32_t frames, uint32_t channels, uint32_t bytesPerFrame) noexcept {
    return list && list->mNumberBuffers > 0 && list->mNumberBuffers <= channels &&
           buffersHold(list, list->mNumberBuffers, frames, bytesPerFrame);
}

// The fill reads a buffer for every channel of the ring.
bool fitsFill(const AudioBufferList* list, uint32_t frames, uint32_t channels, uint32_t bytesPerFrame) noexcept {
    return list && list->mNumberBuffers >= channels && buffersHold(list, channels, frames, bytesPerFrame);
}

// Zeroes what can safely be written of a list that does not fit.
void silence(AudioBufferList* list) noexcept {
    if (!list) return;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        if (list->mBuffers[i].mData) std::memset(list->mBuffers[i].mData, 0, list->mBuffers[i].mDataByteSize);
}

std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e)) return error->error().description();
    return e.what();
}

} // namespace

// ------------------------------------------------------------ plain functions

namespace {

// File position of the frame `buffer` hands out next.
int64_t nextFileFrame(const VQueueableAudioBuffer* buffer) {
    const int64_t consumed = int64_t(VAudioBufferStartFrame(buffer));
    return VQueueableAudioBufferFileStartFrame(buffer) + (VQueueableAudioBufferReversed(buffer) ? -consumed : consumed);
}

} // namespace

void VELKAudioBufferQueue::drainInto(VELKAudioBufferQueue* queue, AudioBufferList* list, uint32_t* ioFrames,
                                     int64_t* firstFrame, bool* reversed) {
    if (!queue || !ioFrames) {
        if (ioFrames) *ioFrames = 0;
        return;
    }
    // Where the frames come from, until the drain finds them: the next
    // frame as it stands.
    auto noteSource = [&](const VQueueableAudioBuffer* buffer) {
        if (firstFrame) *firstFrame = nextFileFrame(buffer);
        if (reversed) *reversed = VQueueableAudioBufferReversed(buffer);
    };
    if (firstFrame || reversed)
        noteSource(queue->mBufferArray[queue->mCurrentBuffer.load(std::memory_order_relaxed)]);
    ORVO_RENDER_CHECK(queue->mRenderFault,
                      fitsDrain(list, *ioFrames, queue->mChannelCount, uint32_t(queue->mBytesPerFrame)), {
        silence(list);
        *ioFrames = 0;
        return;
    });
    DrainerScope drainer(queue->mActiveDrainers, queue->mRepositioning);
    if (!drainer.admitted() || queue->mEndOfStream.load(std::memory_order_relaxed)) {
        *ioFrames = 0;
        return;
    }
    uint32_t wanted = *ioFrames;
    uint32_t placed = 0;
    if (wanted > queue->mLargestPull.load(std::memory_order_relaxed))
        queue->mLargestPull.store(wanted, std::memory_order_relaxed);
    const uint64_t count = queue->mNumberBuffers;
    const uint32_t bytesPerFrame = uint32_t(queue->mBytesPerFrame);
    while (wanted > 0) {
        const uint64_t index = queue->mCurrentBuffer.load(std::memory_order_relaxed);
        VQueueableAudioBuffer* buffer = queue->mBufferArray[index];
        if (VQueueableAudioBufferInProgress(buffer)) {
            queue->mErrorCount.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        // Admitted, and the buffer out of the worker's hands: no reposition
        // or refill moves the frame the copy starts from.
        if (placed == 0 && (firstFrame || reversed)) noteSource(buffer);
        // A cut of this buffer's end while it copies (cutBlockBeingDrained)
        // is settled inside the copy: it keeps only the frames before it.
        if (VAudioBufferCopyInto(buffer, list, bytesPerFrame, &placed, &wanted)) {
            // The ring moves on before the worker gets the buffer: once
            // refilled it holds frames a whole ring later, and an owner that
            // still found it current would take those for the next ones.
            queue->mCurrentBuffer.store((index + 1) % count, std::memory_order_relaxed);
            queue->handOver(buffer);
            // Pairs with the owner's fence in refillBehindKeptBlocks: either
            // the owner sees this buffer entered, or the flag check below
            // sees the owner's claim of it.
            std::atomic_thread_fence(std::memory_order_seq_cst);
        } else {
            if (VAudioBufferReachedEndOfStream(buffer)) queue->mEndOfStream.store(true, std::memory_order_release);
            break;
        }
    }
    *ioFrames = placed;
}

void VELKAudioBufferQueueCopyInto(VELKAudioBufferQueue* queue, AudioBufferList* list, uint32_t* ioFrames) {
    VELKAudioBufferQueue::drainInto(queue, list, ioFrames, nullptr, nullptr);
}

void VELKAudioFileReaderCopyInto(VELKAudioFileReader* reader, AudioBufferList* list, uint32_t* ioFrames,
                                 int64_t* firstFrame, bool* reversed) {
    VELKAudioBufferQueue::drainInto(reader, list, ioFrames, firstFrame, reversed);
}

void VELKAudioBufferQueueCopyFrom(VELKAudioBufferQueue* queue, const AudioBufferList* list, uint32_t frames) {
    if (!queue || frames == 0) return;
    ORVO_RENDER_CHECK(queue->mRenderFault, fitsFill(list, frames, queue->mChannelCount, uint32_t(queue->mBytesPerFrame)),
                      return);
    DrainerScope filler(queue->mActiveDrainers, queue->mRepositioning);
    if (!filler.admitted()) return;
    uint32_t taken = 0;
    uint32_t left = frames;
    const uint64_t count = queue->mNumberBuffers;
    const uint32_t bytesPerFrame = uint32_t(queue->mBytesPerFrame);
    while (left > 0) {
        const uint64_t index = queue->mCurrentBuffer.load(std::memory_order_relaxed);
        VQueueableAudioBuffer* buffer = queue->mBufferArray[index];
        if (VQueueableAudioBufferInProgress(buffer)) {
            queue->mErrorCount.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if (!VAudioBufferCopyFrom(buffer, list, bytesPerFrame, &taken, &left)) break;
        queue->handOver(buffer);
        queue->mCurrentBuffer.store((index + 1) % count, std::memory_order_relaxed);
    }
}

uint32_t VELKAudioBufferQueueCurrentFrame(VELKAudioBufferQueue* queue) {
    if (!queue) return 0;
    return VAudioBufferEndFrame(queue->mBufferArray[queue->mCurrentBuffer.load(std::memory_order_relaxed)]);
}

bool VELKAudioBufferQueueReachedEndOfStream(VELKAudioBufferQueue* queue) {
    if (!queue) return false;
    return queue->mEndOfStream.load(std::memory_order_acquire);
}

int64_t VELKAudioFileReaderGetCurrentFrame(VELKAudioFileReader* reader) {
    if (!reader) return 0;
    return nextFileFrame(reader->mBufferArray[reader->mCurrentBuffer.load(std::memory_order_relaxed)]);
}

bool VELKAudioFileReaderCurrentBufferIsReversed(VELKAudioFileReader* reader) {
    if (!reader) return false;
    return VQueueableAudioBufferReversed(reader->mBufferArray[reader->mCurrentBuffer.load(std::memory_order_relaxed)]);
}

// ---------------------------------------------------------------------- queue

std::shared_ptr<VELKAudioBufferQueue>
VELKAudioBufferQueue::initWithBufferCount(uint32_t count, uint32_t frames,
                                          std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    return make<VELKAudioBufferQueue>(count, frames, std::move(description));
}

bool VELKAudioBufferQueue::initialize(uint32_t count, uint32_t frames,
                                      std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    ORVO_PRECONDITION(description);
    ORVO_PRECONDITION(count > 0);
    ORVO_PRECONDITION(frames > 0);
    mStreamDescription = description;
    mBufferSizeFrames = frames;
    mNumberBuffers = count;
    mBytesPerFrame = description->bytesPerFrame();
    // The ring is non-interleaved float: one 4-byte sample per channel buffer.
    ORVO_PRECONDITION(mBytesPerFrame == sizeof(float));
    const uint32_t channels = description->channelsPerFrame();
    mChannelCount = channels;
    mBufferArray.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* buffer = VQueueableAudioBufferCreate(
            [this](VQueueableAudioBuffer* b) {
                try {
                    processBuffer(b);
                } catch (const std::exception& e) {
                    ORVO_LOG_ERROR("buffer processing failed on the worker thread: " + describe(e));
                }
            },
            frames, channels);
        if (!buffer) return false;
        mBufferArray.push_back(buffer);
    }
    VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
    if (!worker) {
        ORVO_LOG_ERROR("could not start the buffer queue's worker thread");
        return false;
    }
    mQueueWorker.store(worker, std::memory_order_release);
    return true;
}

VELKAudioBufferQueue::~VELKAudioBufferQueue() {
    teardownWorkerThread();
    for (VQueueableAudioBuffer* buffer : mBufferArray) VQueueableAudioBufferDestroy(buffer);
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioBufferQueue::streamDescription() const {
    std::lock_guard<std::mutex> lock(mStreamDescriptionMutex);
    return mStreamDescription;
}

void VELKAudioBufferQueue::processBuffer(VQueueableAudioBuffer*) {
    throw PreconditionFailure("unrecognized selector: processBuffer");
}

void VELKAudioBufferQueue::handOver(VQueueableAudioBuffer* buffer) {
    if (VAudioBufferQueueWorker* worker = mQueueWorker.load(std::memory_order_acquire))
        VAudioBufferQueueWorkerAddBuffer(worker, buffer);
    else
        VQueueableAudioBufferSetInProgress(buffer, true); // no worker: it stays unread until prime
}

void VELKAudioBufferQueue::waitUntilWorkerIdle() {
    VAudioBufferQueueWorkerWaitUntilIdle(mQueueWorker.load(std::memory_order_acquire));
}

VELKAudioBufferQueue::RepositionScope::RepositionScope(VELKAudioBufferQueue& queue) : mQueue(queue) {
    if (mQueue.mRepositionDepth++ > 0) return;
    mQueue.mRepositioning.store(true, std::memory_order_seq_cst);
    mQueue.mActiveDrainers.waitUntilZero();
    mQueue.waitUntilWorkerIdle();
}

VELKAudioBufferQueue::RepositionScope::~RepositionScope() {
    if (--mQueue.mRepositionDepth == 0) mQueue.mRepositioning.store(false, std::memory_order_seq_cst);
}

void VELKAudioBufferQueue::prime() {
    RepositionScope scope(*this);
    mEndOfStream.store(false, std::memory_order_relaxed);
    for (VQueueableAudioBuffer* buffer : mBufferArray) {
        processBuffer(buffer);
        VQueueableAudioBufferSetInProgress(buffer, false);
    }
    mCurrentBuffer.store(0, std::memory_order_relaxed);
}

void VELKAudioBufferQueue::flush() {
    RepositionScope scope(*this);
    VQueueableAudioBuffer* buffer = mBufferArray[mCurrentBuffer.load(std::memory_order_relaxed)];
    if (VAudioBufferFrameCount(buffer) > 0 && !VQueueableAudioBufferInProgress(buffer)) processBuffer(buffer);
}

void VELKAudioBufferQueue::startWorker() { VAudioBufferQueueWorkerStart(mQueueWorker.load(std::memory_order_acquire)); }

void VELKAudioBufferQueue::stopWorker() { VAudioBufferQueueWorkerStop(mQueueWorker.load(std::memory_order_acquire)); }

void VELKAudioBufferQueue::teardownWorkerThread() {
    VAudioBufferQueueWorker* worker = mQueueWorker.load(std::memory_order_acquire);
    if (!worker) return;
    VAudioBufferQueueWorkerTeardown(worker);
    mQueueWorker.store(nullptr, std::memory_order_release);
    VAudioBufferQueueWorkerDestroy(worker);
}

// ------------------------------------------------------------------- streamer

std::shared_ptr<VELKExtendedAudioFile> VELKAudioFileStreamer::audioFile() const {
    std::lock_guard<std::mutex> lock(mAudioFileMutex);
    return mAudioFile;
}

void VELKAudioFileStreamer::setAudioFile(std::shared_ptr<VELKExtendedAudioFile> file) {
    std::lock_guard<std::mutex> lock(mAudioFileMutex);
    mAudioFile = std::move(file);
}

void VELKAudioFileStreamer::start() { throw PreconditionFailure("Abstract base class"); }
void VELKAudioFileStreamer::stop() { throw PreconditionFailure("Abstract base class"); }

// --------------------------------------------------------------------- reader

VELKAudioFileReader::~VELKAudioFileReader() {
    teardownWorkerThread();
    if (mSeamList) VELKAudioBufferListDestroy(mSeamList);
}

void VELKAudioBufferQueue::logRenderFaults(std::string_view owner) { mRenderFault.logPending(owner); }

void VELKAudioFileReader::start() {
    logRenderFaults("audio file reader");
    RepositionScope scope(*this);
    {
        // The whole ring is read again in order: no slot keeps a plan.
        std::lock_guard<std::mutex> refill(mRefillMutex);
        sizeSlots();
        std::fill(mPlannedStart.begin(), mPlannedStart.end(), kUnplanned);
        std::fill(mWrapAfterSeam.begin(), mWrapAfterSeam.end(), 0);
    }
    mErrorCount.store(0, std::memory_order_relaxed);
    mEndOfStream.store(false, std::memory_order_relaxed);
    prime();
    mRunning.store(true, std::memory_order_release);
    startWorker();
}

void VELKAudioFileReader::stop() {
    stopWorker();
    mRunning.store(false, std::memory_order_release);
    logRenderFaults("audio file reader");
}

void VELKAudioFileReader::setCurrentFrame(int64_t frame) {
    RepositionScope scope(*this);
    const bool wasRunning = running();
    if (wasRunning) {
        stop();
        flush();
    }
    {
        std::lock_guard<std::mutex> refill(mRefillMutex);
        mCurrentFrame.store(frame, std::memory_order_relaxed);
        mSeekPending = false;
        if (auto file = audioFile()) file->seekToFrame(frame);
    }
    if (wasRunning) start();
}

bool VELKAudioFileReader::refillFromNextFrame(const std::function<bool(int64_t frame)>& accept) {
    if (!running()) return false;
    switch (refillBehindKeptBlocks(accept)) {
    case LoopRefill::Done: return true;
    case LoopRefill::Refused: return false;
    case LoopRefill::HoldOut: break;
    }
    RepositionScope scope(*this);
    if (!running()) return false;
    // No drain runs now and none starts before the scope ends: the frame is
    // exactly the next one the render thread takes.
    const int64_t next = VELKAudioFileReaderGetCurrentFrame(this);
    if (!accept(next)) return false;
    setCurrentFrame(next);
    return true;
}

void VELKAudioFileReader::sizeSlots() {
    if (mPlannedStart.size() == mNumberBuffers) return;
    mPlannedStart.assign(mNumberBuffers, kUnplanned);
    mBlockNext.assign(mNumberBuffers, kUnplanned);
    mWrapAfterSeam.assign(mNumberBuffers, 0);
}

VELKAudioFileReader::LoopRefill
VELKAudioFileReader::refillBehindKeptBlocks(const std::function<bool(int64_t frame)>& accept) {
    // A drain that has met the end of the stream takes nothing until a start.
    if (endOfStream()) return LoopRefill::HoldOut;
    // Blocks the worker has in hand are done first (it is then seldom
    // caught between a refill and handing the block back).
    waitUntilWorkerIdle();
    std::unique_lock<std::mutex> refill(mRefillMutex);
    sizeSlots();
    // The drain goes on meanwhile: the frame is the next one it takes now.
    const int64_t next = VELKAudioFileReaderGetCurrentFrame(this);
    if (!accept(next)) return LoopRefill::Refused;
    const std::shared_ptr<VELKExtendedAudioFile> file = audioFile();
    if (!file) return LoopRefill::HoldOut;
    bool looping;
    VELKFrameRange range;
    {
        std::lock_guard<std::mutex> lock(mLoopMutex);
        looping = mLooping;
        range = mLoopRange;
    }
    const bool reverse = file->reverse();
    const bool loopActive = looping && range.length > 0;
    const int64_t loopStart = int64_t(range.location), loopEnd = int64_t(range.location + range.length);
    const int64_t seam = loopActive ? std::min<int64_t>(kLoopSeamFrames, int64_t(range.length) / 2) : 0;

    // The blocks from the one being drained on that the new loop plays as
    // they are: filled, one stretch of song, not the end of a pass (whose
    // seam fades into the old loop's next pass), inside the loop and short
    // of its seam.
    const uint64_t count = mNumberBuffers;
    const uint64_t current = mCurrentBuffer.load(std::memory_order_seq_cst);
    uint64_t kept = 0;
    int64_t resume = 0; // where the block after the kept ones starts
    auto keepWhatFollows = [&] {
        for (; kept < count; ++kept) {
            const uint64_t slot = (current + kept) % count;
            VQueueableAudioBuffer* buffer = mBufferArray[slot];
            if (VQueueableAudioBufferInProgress(buffer)) break;
            const uint32_t frames = VAudioBufferEndFrame(buffer);
            if (frames == 0 || VQueueableAudioBufferReversed(buffer) != reverse) break;
            const int64_t first = VQueueableAudioBufferFileStartFrame(buffer);
            const int64_t last = reverse ? first - int64_t(frames) : first + int64_t(frames);
            if (kept > 0 && first != resume) break;
            if (mBlockNext[slot] != last) break; // the end of a pass
            if (loopActive) {
                const int64_t taken = kept == 0 ? int64_t(VAudioBufferStartFrame(buffer)) : 0;
                const int64_t from = reverse ? first - taken : first + taken;
                const int64_t lo = std::min(from, last), hi = std::max(from, last);
                if (reverse ? (lo - seam < loopStart || hi > loopEnd) : (lo < loopStart || hi + seam > loopEnd))
                    break;
            }
            resume = last;
        }
    };
    keepWhatFollows();
    // When not even the block being drained plays on as it is, it plays on
    // up to a cut (or whole) and the ring goes on from there.
    DrainedBlockPlan drained;
    if (kept == 0) {
        drained = planBlockBeingDrained(current, looping, range, reverse);
        if (!drained.playable) return LoopRefill::HoldOut;
        kept = 1;
        resume = drained.resume;
        if (drained.cut < 0 && !drained.wrapAfter) keepWhatFollows();
    }
    // A block in progress that holds frames has been refilled and not yet
    // handed back (the worker holds it a moment longer): it cannot be
    // queued for another refill.
    for (uint64_t i = kept; i < count; ++i) {
        const VQueueableAudioBuffer* buffer = mBufferArray[(current + i) % count];
        if (VQueueableAudioBufferInProgress(buffer) && VAudioBufferFrameCount(buffer) > 0) return LoopRefill::HoldOut;
    }

    // The rest is claimed (what the worker already has stays queued) and
    // planned in ring order from `resume`; refills handed over later go on
    // from the end of the plan.
    int64_t position = resume;
    const int64_t fileFrames = file->frameCount();
    for (uint64_t i = kept; i < count; ++i) {
        const uint64_t slot = (current + i) % count;
        handOver(mBufferArray[slot]);
        mPlannedStart[slot] = position;
        if (i == kept && drained.wrapAfter) {
            // The pass ends with a seam read from here: its end is at or
            // behind what still plays.
            mWrapAfterSeam[slot] = 1;
            position = reverse ? loopEnd : loopStart;
        } else {
            position = planBlock(position, looping, range, reverse, mBufferSizeFrames, fileFrames).next;
        }
    }
    mCurrentFrame.store(position, std::memory_order_relaxed);
    mSeekPending = true;
    auto keepClaimedContent = [&] {
        for (uint64_t i = kept; i < count; ++i) {
            mPlannedStart[(current + i) % count] = kKeepContent;
            mWrapAfterSeam[(current + i) % count] = 0;
        }
    };
    // Pairs with the drain's fence: a drain that entered a claimed buffer
    // before the claim may be reading it, so its content stays and the
    // render thread is held out instead.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t advanced = (mCurrentBuffer.load(std::memory_order_seq_cst) + count - current) % count;
    if (advanced >= kept) {
        keepClaimedContent();
        return LoopRefill::HoldOut;
    }
    if (drained.cut >= 0 && !cutBlockBeingDrained(current, drained.cut)) {
        keepClaimedContent();
        return LoopRefill::HoldOut;
    }
    return LoopRefill::Done;
}

VELKAudioFileReader::DrainedBlockPlan VELKAudioFileReader::planBlockBeingDrained(uint64_t current, bool looping,
                                                                                 VELKFrameRange range, bool reverse) {
    DrainedBlockPlan plan;
    VQueueableAudioBuffer* buffer = mBufferArray[current];
    if (VQueueableAudioBufferInProgress(buffer) || VQueueableAudioBufferReversed(buffer) != reverse) return plan;
    const int64_t end = VAudioBufferEndFrame(buffer);
    const int64_t taken = VAudioBufferStartFrame(buffer);
    if (end == 0 || taken >= end) return plan;
    const int64_t first = VQueueableAudioBufferFileStartFrame(buffer);
    auto frameAt = [&](int64_t offset) { return reverse ? first - offset : first + offset; };
    // A block that ends a pass holds its seam, a blend into the old loop's
    // next pass, at the end: only the frames before it are the song's.
    const bool endsPass = mBlockNext[current] != frameAt(end);
    const int64_t songEnd = endsPass ? std::max<int64_t>(end - kLoopSeamFrames, 0) : end;
    // The pull under way and the next few go on before the cut: the worker
    // reads what follows it meanwhile.
    const int64_t earliestCut = taken + int64_t(mLargestPull.load(std::memory_order_relaxed)) + kCutLeadFrames;
    const bool loopActive = looping && range.length > 0;
    if (!loopActive) {
        // The loop is off: the song goes on after the frames of the block
        // that are the song's.
        if (!endsPass || earliestCut > songEnd) return plan;
        plan.playable = true;
        plan.cut = songEnd;
        plan.resume = frameAt(songEnd);
        return plan;
    }
    const int64_t loopStart = int64_t(range.location), loopEnd = int64_t(range.location + range.length);
    const int64_t seam = std::min<int64_t>(kLoopSeamFrames, int64_t(range.length) / 2);
    const int64_t passStart = reverse ? loopEnd : loopStart;
    // Where the new pass's seam begins, as an offset in the block.
    const int64_t seamAt = reverse ? first - (loopStart + seam) : (loopEnd - seam) - first;
    plan.playable = true;
    if (seamAt >= earliestCut && seamAt <= songEnd) {
        // The new end lies ahead in this block: cut where its seam begins.
        plan.cut = seamAt;
        plan.resume = frameAt(seamAt);
    } else if (seamAt > songEnd) {
        // The new end lies beyond the song's frames of this block.
        if (!endsPass) {
            plan.resume = frameAt(end);
        } else if (earliestCut <= songEnd) {
            plan.cut = songEnd; // the pass goes on past the old end
            plan.resume = frameAt(songEnd);
        } else {
            plan.resume = passStart; // too late for this pass: its wrap stands
        }
    } else if (earliestCut <= songEnd) {
        // The new end is right ahead or behind: the pass ends soon after
        // the frame playing, with a seam into the pass start.
        plan.cut = earliestCut;
        plan.resume = frameAt(earliestCut);
        plan.wrapAfter = true;
    } else if (endsPass) {
        plan.resume = passStart; // the old wrap comes first
    } else {
        plan.resume = frameAt(end);
        plan.wrapAfter = true;
    }
    if (plan.cut >= end) plan.cut = -1;
    return plan;
}

bool VELKAudioFileReader::cutBlockBeingDrained(uint64_t current, int64_t cut) {
    VQueueableAudioBuffer* buffer = mBufferArray[current];
    // One step with the drain's own: refused once the drain has passed the
    // cut (it then never sees it); otherwise the drain stops there, a copy
    // under way included, and the block stays the current one until then.
    if (!VAudioBufferCutEnd(buffer, uint32_t(cut))) return false;
    const int64_t first = VQueueableAudioBufferFileStartFrame(buffer);
    mBlockNext[current] = VQueueableAudioBufferReversed(buffer) ? first - cut : first + cut;
    return true;
}

int64_t VELKAudioFileReader::currentFrame() {
    if (running()) return VELKAudioFileReaderGetCurrentFrame(this);
    return mCurrentFrame.load(std::memory_order_relaxed);
}

bool VELKAudioFileReader::reverse() const {
    auto file = audioFile();
    return file && file->reverse();
}

void VELKAudioFileReader::setReverse(bool reverse) {
    if (auto file = audioFile()) file->setReverse(reverse);
}

bool VELKAudioFileReader::isLooping() const {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    return mLooping;
}

void VELKAudioFileReader::setLooping(bool looping) {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    mLooping = looping;
}

VELKFrameRange VELKAudioFileReader::loopRange() const {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    return mLoopRange;
}

void VELKAudioFileReader::setLoopRange(VELKFrameRange range) {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    mLoopRange = range;
}

VELKAudioFileReader::BlockPlan VELKAudioFileReader::planBlock(int64_t position, bool looping, VELKFrameRange range,
                                                              bool reverse, uint64_t bufferFrames,
                                                              int64_t fileFrames) {
    const bool loopActive = looping && range.length > 0;
    const int64_t loopStart = int64_t(range.location);
    const int64_t loopEnd = int64_t(range.location + range.length);
    uint64_t n = bufferFrames;
    const int64_t seam = loopActive ? std::min<int64_t>(kLoopSeamFrames, int64_t(range.length) / 2) : 0;
    if (loopActive) {
        const int64_t left = reverse ? position - loopStart : loopEnd - position;
        n = left <= 0 ? 0 : std::min<uint64_t>(n, uint64_t(left));
        // The block that reaches the end holds the whole seam.
        if (seam > 0 && left > int64_t(n) && left - int64_t(n) < seam) n = uint64_t(left - seam);
    }
    BlockPlan plan;
    plan.frames = n;
    const int64_t inFile = std::max<int64_t>(reverse ? position : fileFrames - position, 0);
    const int64_t read = std::min<int64_t>(int64_t(n), inFile);
    if (read > 0) {
        plan.next = reverse ? position - read : position + read;
        if (loopActive && (reverse ? plan.next <= loopStart : plan.next >= loopEnd))
            plan.next = reverse ? loopEnd : loopStart;
    } else {
        plan.next = looping ? (reverse ? loopEnd : loopStart) : position;
    }
    return plan;
}

void VELKAudioFileReader::processBuffer(VQueueableAudioBuffer* buffer) {
    std::lock_guard<std::mutex> refill(mRefillMutex);
    sizeSlots();
    const size_t slot = size_t(std::find(mBufferArray.begin(), mBufferArray.end(), buffer) - mBufferArray.begin());
    int64_t planned = kUnplanned;
    bool wrapAfterSeam = false;
    if (slot < mPlannedStart.size()) {
        std::swap(planned, mPlannedStart[slot]);
        wrapAfterSeam = std::exchange(mWrapAfterSeam[slot], 0) != 0;
    }
    if (planned == kKeepContent) return;
    // A planned block starts where the file does not stand.
    if (planned != kUnplanned) mSeekPending = true;
    VAudioBufferSetEmpty(buffer);
    VAudioBufferSetReachedEndOfStream(buffer, false);
    const std::shared_ptr<VELKExtendedAudioFile> file = audioFile();
    bool looping;
    VELKFrameRange range;
    {
        // The looping flag and the range are read together, as one value.
        std::lock_guard<std::mutex> lock(mLoopMutex);
        looping = mLooping;
        range = mLoopRange;
    }
    const bool reverse = file && file->reverse();
    const bool loopActive = looping && range.length > 0;
    const int64_t loopStart = int64_t(range.location);
    const int64_t loopEnd = int64_t(range.location + range.length);
    int64_t position = planned != kUnplanned ? planned : mCurrentFrame.load(std::memory_order_relaxed);
    const int64_t blockStart = position;

    // A loop cross-fades the last frames of a pass into the ones that lead
    // into the next pass's first frame (those before the loop start forward,
    // those after the loop end in reverse), so that the wrap is seamless.
    const int64_t seam = loopActive ? std::min<int64_t>(kLoopSeamFrames, int64_t(range.length) / 2) : 0;
    // A pass cut short ends with a seam read from where it stops.
    wrapAfterSeam = wrapAfterSeam && loopActive;
    const uint64_t n =
        wrapAfterSeam ? uint64_t(seam) : planBlock(position, looping, range, reverse, mBufferSizeFrames, 0).frames;

    uint32_t framesRead = 0;
    try {
        if (file && mSeekPending) { // a failed wrap: put the file where the block starts
            file->seekToFrame(position);
            mSeekPending = false;
        }
        if (file && n > 0) {
            AudioBufferList* scratch = VELKAudioBufferListCopy(VAudioBufferAudioBufferList(buffer));
            if (scratch) {
                framesRead = uint32_t(n);
                file->readIntoAudioBufferList(scratch, position, &framesRead);
                std::free(scratch);
            }
        }
        VQueueableAudioBufferSetFileStartFrame(buffer, blockStart);
        VQueueableAudioBufferSetReversed(buffer, reverse);
        if (framesRead > 0) {
            // The loop is [start, end): a block never crosses a boundary, and
            // the one that reaches it wraps, in either direction. The next
            // block then reads loop frames, not an empty block.
            if (wrapAfterSeam)
                crossFadeIntoNextPass(*file, buffer, framesRead, reverse ? loopEnd : loopStart, reverse, framesRead);
            else if (seam > 0 && framesRead >= uint32_t(seam) &&
                     (reverse ? position - int64_t(framesRead) == loopStart : position + framesRead == loopEnd))
                crossFadeIntoNextPass(*file, buffer, framesRead, reverse ? loopEnd : loopStart, reverse,
                                      uint32_t(seam));
            if (!reverse) {
                position += framesRead;
                if (loopActive && (wrapAfterSeam || position >= loopEnd)) {
                    position = loopStart;
                    file->seekToFrame(position);
                }
            } else {
                position -= framesRead;
                if (loopActive && (wrapAfterSeam || position <= loopStart)) {
                    position = loopEnd;
                    file->seekToFrame(position);
                }
            }
        } else if (looping) {
            position = reverse ? loopEnd : loopStart;
            if (file) file->seekToFrame(position);
        }
        mSeekFailureLogged = false;
    } catch (const std::exception& e) {
        // A seek that fails on the worker thread must not end the program:
        // the block counts as a zero-frame read (the stream wraps when
        // looping, ends otherwise) and the next refill seeks again.
        if (!mSeekFailureLogged) ORVO_LOG_ERROR("refill of the audio file reader failed: " + describe(e));
        mSeekFailureLogged = true;
        mSeekPending = true;
        framesRead = 0;
        VQueueableAudioBufferSetFileStartFrame(buffer, blockStart);
        VQueueableAudioBufferSetReversed(buffer, reverse);
        if (looping) position = reverse ? loopEnd : loopStart;
    }
    if (slot < mBlockNext.size()) mBlockNext[slot] = position;
    if (planned == kUnplanned)
        mCurrentFrame.store(position, std::memory_order_relaxed);
    else
        mSeekPending = true; // the next block in order starts elsewhere
    VAudioBufferSetEndFrame(buffer, framesRead);
    VAudioBufferSetReachedEndOfStream(buffer, !looping && framesRead == 0);
}

void VELKAudioFileReader::crossFadeIntoNextPass(VELKExtendedAudioFile& file, VQueueableAudioBuffer* buffer,
                                                uint32_t frames, int64_t passStart, bool reverse, uint32_t seam) {
    if (!mSeamList) mSeamList = VELKAudioBufferListCreate(mChannelCount, kLoopSeamFrames, sizeof(float), false);
    if (!mSeamList) return;
    // The frames that lead into the pass's first one, in playing order:
    // forward [start - seam, start), in reverse the frames from end + seam
    // down to the end. Frames outside the song are silence (a loop from the
    // song's start, or in reverse to its end, fades out).
    const int64_t outside = reverse ? std::max<int64_t>(passStart + seam - file.frameCount(), 0)
                                    : std::max<int64_t>(int64_t(seam) - passStart, 0);
    const uint32_t silent = uint32_t(std::min<int64_t>(outside, seam));
    uint32_t read = seam - silent;
    if (read > 0) {
        // Forward reads go on from the file's position: put it there first
        // (reverse reads seek themselves; the wrap seeks to the pass start
        // afterwards).
        if (!reverse) file.seekToFrame(passStart - read);
        file.readIntoAudioBufferList(mSeamList, reverse ? passStart + read : passStart - read, &read);
    }
    if (read != seam - silent) return; // the song is shorter than it said: a plain wrap
    for (uint32_t c = 0; c < mChannelCount; ++c) {
        float* before = static_cast<float*>(mSeamList->mBuffers[c].mData);
        std::memmove(before + silent, before, sizeof(float) * read);
        std::memset(before, 0, sizeof(float) * silent);
    }
    AudioBufferList* block = VAudioBufferAudioBufferList(buffer);
    for (uint32_t c = 0; c < mChannelCount; ++c) {
        float* out = static_cast<float*>(block->mBuffers[c].mData) + (frames - seam);
        const float* before = static_cast<const float*>(mSeamList->mBuffers[c].mData);
        for (uint32_t i = 0; i < seam; ++i) {
            // Raised cosine from the loop's end to the frames leading into
            // its start; the last frame is (almost) the one before the start.
            const float w = 0.5f - 0.5f * std::cos(float(M_PI) * float(i + 1) / float(seam));
            out[i] = out[i] * (1.0f - w) + before[i] * w;
        }
    }
}

// --------------------------------------------------------------------- writer

VELKAudioFileWriter::~VELKAudioFileWriter() { teardownWorkerThread(); }

void VELKAudioFileWriter::start() {
    logRenderFaults("audio file writer");
    RepositionScope scope(*this);
    mErrorCount.store(0, std::memory_order_relaxed);
    mWriteFailed.store(false, std::memory_order_release);
    mRunning.store(true, std::memory_order_release);
}

void VELKAudioFileWriter::stop() {
    flush();
    mRunning.store(false, std::memory_order_release);
    logRenderFaults("audio file writer");
}

void VELKAudioFileWriter::processBuffer(VQueueableAudioBuffer* buffer) {
    uint32_t frames = VAudioBufferFrameCount(buffer);
    const std::shared_ptr<VELKExtendedAudioFile> file = audioFile();
    if (frames > 0 && file && !mWriteFailed.load(std::memory_order_acquire)) {
        AudioBufferList* scratch = VELKAudioBufferListCopy(VAudioBufferAudioBufferList(buffer));
        if (scratch) {
            try {
                file->writeAudioBufferList(scratch, &frames);
            } catch (const std::exception& e) {
                // Never fatal on the worker thread: log, and stop writing.
                ORVO_LOG_ERROR("writing the recorded audio failed: " + describe(e));
                mWriteFailed.store(true, std::memory_order_release);
            }
            std::free(scratch);
        }
    }
    VAudioBufferSetEmpty(buffer);
}

} // namespace orvo
