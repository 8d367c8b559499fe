// VELKAudioBufferQueue: a ring of fixed-size float buffers between a
// real-time audio thread and a worker thread. Playback: the render thread
// drains the ring (VELKAudioBufferQueueCopyInto) and every emptied buffer goes
// back to the worker, which refills it from the song (VELKAudioFileReader,
// with loop range and reverse play). Recording: an input thread fills the
// ring (VELKAudioBufferQueueCopyFrom) and the worker writes each full buffer
// to a file (VELKAudioFileWriter).
//
// Real time: the plain VELKAudioBufferQueue… / VELKAudioFileReaderGetCurrentFrame
// functions take no lock, allocate nothing and never wait; a late refill shows
// up as a short count (an underrun), never as a stall. Every other member
// belongs to the owning thread (it allocates, locks and may wait).
//
// Threads: the render/input thread calls only the plain functions; the worker
// runs processBuffer; the owner calls the rest. Repositioning (prime, flush,
// start, setCurrentFrame) is safe while the render thread keeps draining:
// the drain then returns 0 frames (silence, no underrun counted) until the
// ring has been refilled, and the owner waits until no drain is in progress
// and the worker is idle before it refills buffers itself.
//
// Failures on the render/input thread (a list that does not fit the call)
// never throw: the drain outputs silence and returns 0 frames, the fill drops
// its input, and both raise renderFault() for the owner to log; the reader's
// and the writer's start and stop log what is pending.
//
// Teardown order: stop the output that drains the ring, stop the reader,
// teardownWorkerThread, then release the queue.
#pragma once

#include "audio/QuiescenceCounter.h"
#include "audio/VAudioBuffer.h"
#include "audio/VAudioBufferQueueWorker.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/realtime/RenderFault.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvo {

class VELKAudioBufferQueue;
class VELKAudioFileReader;

// Render (or input) thread: copies up to *ioFrames frames into `list` and
// stores the count copied back. Fewer on an underrun (a later call continues
// from the same buffer), at the end of the stream (0 until the next start)
// and while the owner repositions (0). A list that cannot take *ioFrames
// frames (a buffer missing or too small, or more buffers than the ring has
// channels) gets silence and 0, and raises the render fault; nothing of the
// ring is consumed.
void VELKAudioBufferQueueCopyInto(VELKAudioBufferQueue* queue, AudioBufferList* list, uint32_t* ioFrames);
// Input thread: copies `frames` frames from `list` into the ring; full
// buffers go to the worker. When the ring is full the rest is dropped and
// the error count rises. A list without a large enough buffer for every
// channel of the ring is dropped whole and raises the render fault.
void VELKAudioBufferQueueCopyFrom(VELKAudioBufferQueue* queue, const AudioBufferList* list, uint32_t frames);
// End frame of the current buffer (frames placed in the buffer being filled).
uint32_t VELKAudioBufferQueueCurrentFrame(VELKAudioBufferQueue* queue);
bool VELKAudioBufferQueueReachedEndOfStream(VELKAudioBufferQueue* queue);
// File position of the next frame the render thread takes: the current
// buffer's file start frame plus its start frame (minus, when the buffer was
// read backwards: its frames run from its file start frame downwards).
int64_t VELKAudioFileReaderGetCurrentFrame(VELKAudioFileReader* reader);
// Whether the frames the render thread takes next were read backwards.
bool VELKAudioFileReaderCurrentBufferIsReversed(VELKAudioFileReader* reader);
// Render thread: VELKAudioBufferQueueCopyInto that also stores where the
// frames come from: *firstFrame, the file position of the first one, and
// *reversed, whether they run backwards (either may be null). Taken by the
// drain itself, so no reposition falls between them and the copy; when it
// copies nothing, the next frame as it stands.
void VELKAudioFileReaderCopyInto(VELKAudioFileReader* reader, AudioBufferList* list, uint32_t* ioFrames,
                                 int64_t* firstFrame, bool* reversed);

class VELKAudioBufferQueue {
public:
    // initWithBufferCount:numFrames:streamDescription: — `count` buffers of
    // `frames` frames in `description` (non-interleaved 32-bit float), and a
    // worker thread idling from now on. Null when the buffers or the worker
    // cannot be made.
    static std::shared_ptr<VELKAudioBufferQueue>
    initWithBufferCount(uint32_t count, uint32_t frames, std::shared_ptr<VELKAudioStreamBasicDescription> description);

    virtual ~VELKAudioBufferQueue();
    VELKAudioBufferQueue(const VELKAudioBufferQueue&) = delete;
    VELKAudioBufferQueue& operator=(const VELKAudioBufferQueue&) = delete;

    // Clears the end of the stream and refills every buffer in ring order on
    // the calling thread; the current index goes back to 0.
    void prime();
    // Processes the current buffer on the calling thread if it holds frames
    // and is not with the worker (after the worker has finished the buffers
    // handed to it, so the order of blocks is kept).
    void flush();
    void startWorker();
    void stopWorker();
    // Sleeps until the worker has processed every buffer handed to it (no
    // polling: the worker wakes it). Between the cycles of a device that the
    // owner steps itself, the ring then holds every frame it can.
    void waitUntilWorkerIdle();
    // Ends and destroys the worker (waits for it). Draining afterwards gives
    // only underruns.
    void teardownWorkerThread();

    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const;
    uint64_t bufferSizeFrames() const { return mBufferSizeFrames; }
    uint64_t numberBuffers() const { return mNumberBuffers; }
    uint64_t bytesPerFrame() const { return mBytesPerFrame; }
    uint64_t errorCount() const { return mErrorCount.load(std::memory_order_relaxed); }
    // Failures raised by the render/input thread; the owner logs them with
    // renderFault().logPending(...) from a non-real-time thread.
    RenderFault& renderFault() { return mRenderFault; }
    bool endOfStream() const { return mEndOfStream.load(std::memory_order_acquire); }

protected:
    VELKAudioBufferQueue() = default;
    bool initialize(uint32_t count, uint32_t frames, std::shared_ptr<VELKAudioStreamBasicDescription> description);
    template <class T>
    static std::shared_ptr<T> make(uint32_t count, uint32_t frames,
                                   std::shared_ptr<VELKAudioStreamBasicDescription> description) {
        std::shared_ptr<T> queue(new T());
        if (!queue->initialize(count, frames, std::move(description))) return nullptr;
        return queue;
    }

    // Fills or empties one buffer: on the worker thread, or on the owner's
    // thread from prime and flush. The base class has no refill: a call is a
    // programming error (PreconditionFailure). A subclass that overrides it
    // calls teardownWorkerThread in its own destructor, so that the worker
    // never runs it on a half-destroyed object.
    virtual void processBuffer(VQueueableAudioBuffer* buffer);

    // Keeps the drain out while the owner works on the ring: sets the
    // reposition flag, sleeps until no drain is inside and the worker has
    // finished every buffer handed to it (the last drain out and the worker
    // wake it through a semaphore: no polling). Nests.
    class RepositionScope {
    public:
        explicit RepositionScope(VELKAudioBufferQueue& queue);
        ~RepositionScope();
        RepositionScope(const RepositionScope&) = delete;
        RepositionScope& operator=(const RepositionScope&) = delete;

    private:
        VELKAudioBufferQueue& mQueue;
    };

    std::vector<VQueueableAudioBuffer*> mBufferArray;
    std::atomic<VAudioBufferQueueWorker*> mQueueWorker{nullptr};
    mutable std::mutex mStreamDescriptionMutex;
    std::shared_ptr<VELKAudioStreamBasicDescription> mStreamDescription;
    uint64_t mBufferSizeFrames = 0;
    uint64_t mNumberBuffers = 0;
    uint64_t mBytesPerFrame = 0;
    uint32_t mChannelCount = 0; // one buffer per channel in every ring buffer
    std::atomic<uint64_t> mCurrentBuffer{0};
    std::atomic<uint64_t> mErrorCount{0};
    std::atomic<bool> mEndOfStream{false};
    // The largest pull the drain has been asked for (written by the drain).
    std::atomic<uint32_t> mLargestPull{0};
    RenderFault mRenderFault;

    // Owner thread: logs the render faults raised since the last call.
    void logRenderFaults(std::string_view owner);
    // Marks the buffer in progress and queues it for the worker (a buffer
    // already in progress stays where it is). Any thread.
    void handOver(VQueueableAudioBuffer* buffer);

private:
    // The drain behind VELKAudioBufferQueueCopyInto and VELKAudioFileReaderCopyInto.
    static void drainInto(VELKAudioBufferQueue* queue, AudioBufferList* list, uint32_t* ioFrames, int64_t* firstFrame,
                          bool* reversed);
    friend void VELKAudioBufferQueueCopyInto(VELKAudioBufferQueue*, AudioBufferList*, uint32_t*);
    friend void VELKAudioFileReaderCopyInto(VELKAudioFileReader*, AudioBufferList*, uint32_t*, int64_t*, bool*);
    friend void VELKAudioBufferQueueCopyFrom(VELKAudioBufferQueue*, const AudioBufferList*, uint32_t);
    friend uint32_t VELKAudioBufferQueueCurrentFrame(VELKAudioBufferQueue*);
    friend bool VELKAudioBufferQueueReachedEndOfStream(VELKAudioBufferQueue*);
    friend int64_t VELKAudioFileReaderGetCurrentFrame(VELKAudioFileReader*);
    friend bool VELKAudioFileReaderCurrentBufferIsReversed(VELKAudioFileReader*);
    std::atomic<bool> mRepositioning{false};
    QuiescenceCounter mActiveDrainers;
    int mRepositionDepth = 0; // owner only
};

// Binds the ring to one file. start and stop belong to the subclasses
// (here they fail with "Abstract base class").
class VELKAudioFileStreamer : public VELKAudioBufferQueue {
public:
    std::shared_ptr<VELKExtendedAudioFile> audioFile() const;
    void setAudioFile(std::shared_ptr<VELKExtendedAudioFile> file);
    bool running() const { return mRunning.load(std::memory_order_acquire); }

    virtual void start();
    virtual void stop();

protected:
    VELKAudioFileStreamer() = default;

    mutable std::mutex mAudioFileMutex;
    std::shared_ptr<VELKExtendedAudioFile> mAudioFile;
    std::atomic<bool> mRunning{false};
};

// A frame range {location, length}.
struct VELKFrameRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const VELKFrameRange&) const = default;
};

// Refills buffers from the file at mCurrentFrame, forward or (with the file's
// reverse flag) backward, following the loop range while looping is on.
class VELKAudioFileReader : public VELKAudioFileStreamer {
public:
    static std::shared_ptr<VELKAudioFileReader>
    initWithBufferCount(uint32_t count, uint32_t frames, std::shared_ptr<VELKAudioStreamBasicDescription> description) {
        return make<VELKAudioFileReader>(count, frames, std::move(description));
    }
    // Ends the worker before this object's refill state goes away.
    ~VELKAudioFileReader() override;

    // Underrun count and end of stream cleared, the whole ring filled on the
    // calling thread, running, worker started.
    void start() override;
    // Wakes the worker, not running; the ring keeps its contents.
    void stop() override;

    // While running: stop, flush, store, seek, start (the render thread gets
    // silence meanwhile, then frames from the new position). Otherwise: store
    // and seek. A failing seek raises ErrorException (the file's).
    void setCurrentFrame(int64_t frame);
    // While running the position the render thread reads next; otherwise
    // where the next refill reads.
    int64_t currentFrame();
    // While running: takes the frame the render thread reads next and, when
    // `accept(frame)` agrees, makes the ring follow the current loop and
    // direction from that frame on. The render thread keeps draining the
    // blocks already read that the loop still plays in the same order (one
    // stretch of song from that frame, inside the loop, short of its seam);
    // the blocks after them are read again on the worker, in ring order,
    // from where the kept ones end. When not even the block being drained
    // can stay, it plays on up to a cut a little ahead of the frame playing
    // (or whole, when near its end) and the ring goes on from there; a new
    // end right ahead of that frame or behind it ends the pass soon after
    // it, cross-faded into the pass start. Only when the worker is caught
    // handing a block back, after the end of the stream, or when the drain
    // outran a cut, is the render thread held out and the ring read again
    // from that frame on this thread (silence meanwhile). False, the ring
    // untouched, when not running or not accepted.
    bool refillFromNextFrame(const std::function<bool(int64_t frame)>& accept);

    bool reverse() const;
    void setReverse(bool reverse);
    bool isLooping() const;
    void setLooping(bool looping);
    VELKFrameRange loopRange() const;
    void setLoopRange(VELKFrameRange range);

protected:
    friend class VELKAudioBufferQueue;
    VELKAudioFileReader() = default;
    void processBuffer(VQueueableAudioBuffer* buffer) override;

private:
    // Frames of a pass's end blended into those that lead into the next
    // pass's first frame (`passStart`: the loop start forward, its end in
    // reverse).
    static constexpr int64_t kLoopSeamFrames = 256;
    // What the next refill of a block does: its frames and the position
    // the refill after it starts from (the pass start after a wrap), for a
    // file of `fileFrames` frames, reading all it asks.
    struct BlockPlan {
        uint64_t frames = 0;
        int64_t next = 0;
    };
    static BlockPlan planBlock(int64_t position, bool looping, VELKFrameRange range, bool reverse,
                               uint64_t bufferFrames, int64_t fileFrames);
    enum class LoopRefill { Done, Refused, HoldOut };
    // refillFromNextFrame without holding the render thread out; HoldOut
    // when that cannot be done.
    LoopRefill refillBehindKeptBlocks(const std::function<bool(int64_t frame)>& accept);
    void sizeSlots(); // under mRefillMutex
    // How the block being drained plays on when the loop changed under it
    // (under mRefillMutex): up to `cut` (an offset in the block; -1: whole),
    // then the ring goes on at `resume`; with `wrapAfter` the block after
    // it is a seam read from `resume` that ends the pass. Not playable: the
    // render thread must be held out.
    struct DrainedBlockPlan {
        bool playable = false;
        int64_t cut = -1;
        int64_t resume = 0;
        bool wrapAfter = false;
    };
    DrainedBlockPlan planBlockBeingDrained(uint64_t current, bool looping, VELKFrameRange range, bool reverse);
    // Lowers the end of the block being drained to `cut` while the drain
    // goes on, in one step with the drain's own (VAudioBufferCutEnd); false,
    // nothing changed, when the drain has passed it.
    bool cutBlockBeingDrained(uint64_t current, int64_t cut);
    // How far ahead of the frame playing (beyond one pull) a cut lies, so
    // that the worker has read what follows it in time.
    static constexpr int64_t kCutLeadFrames = 4096;
    void crossFadeIntoNextPass(VELKExtendedAudioFile& file, VQueueableAudioBuffer* buffer, uint32_t frames,
                               int64_t passStart, bool reverse, uint32_t seam);
    AudioBufferList* mSeamList = nullptr; // the frames leading into a pass (refill side)
    friend int64_t VELKAudioFileReaderGetCurrentFrame(VELKAudioFileReader*);
    friend bool VELKAudioFileReaderCurrentBufferIsReversed(VELKAudioFileReader*);
    std::atomic<int64_t> mCurrentFrame{0};
    mutable std::mutex mLoopMutex; // looping and range are read together
    VELKFrameRange mLoopRange;
    bool mLooping = false;
    // Held by every refill and by refillBehindKeptBlocks: the worker is
    // between blocks while the owner plans.
    std::mutex mRefillMutex;
    bool mSeekPending = false;  // under mRefillMutex (and owner inside a reposition)
    // Per ring slot, under mRefillMutex: where the slot's next refill starts
    // (kUnplanned: at mCurrentFrame, which it then moves on; kKeepContent:
    // the refill leaves the slot as it is), and where the refill after the
    // slot's last one started (the pass start after a wrap).
    static constexpr int64_t kUnplanned = INT64_MIN, kKeepContent = INT64_MIN + 1;
    std::vector<int64_t> mPlannedStart;
    std::vector<int64_t> mBlockNext;
    // Per ring slot, under mRefillMutex: the slot's next refill reads a
    // seam from its planned start and wraps after it.
    std::vector<uint8_t> mWrapAfterSeam;
    bool mSeekFailureLogged = false;
};

// Writes every full buffer to the file on the worker thread; stop writes the
// partly filled current buffer on the caller's thread, after the worker.
class VELKAudioFileWriter : public VELKAudioFileStreamer {
public:
    static std::shared_ptr<VELKAudioFileWriter>
    initWithBufferCount(uint32_t count, uint32_t frames, std::shared_ptr<VELKAudioStreamBasicDescription> description) {
        return make<VELKAudioFileWriter>(count, frames, std::move(description));
    }
    ~VELKAudioFileWriter() override;

    void start() override;
    void stop() override;
    // A write failed (logged); nothing more is written until the next start.
    bool writeFailed() const { return mWriteFailed.load(std::memory_order_acquire); }

protected:
    friend class VELKAudioBufferQueue;
    VELKAudioFileWriter() = default;
    void processBuffer(VQueueableAudioBuffer* buffer) override;

private:
    std::atomic<bool> mWriteFailed{false};
};

} // namespace orvo
