// The output unit's offline export: the graph pulled slice by slice through a
// generic output on the caller's thread, written to an aif, wav or m4a file.
#include "playback/OrvoOutputAudioUnit.h"

#include "platform/audio/ExtAudioFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace orvo {

// Failed unit and graph statuses leave the helpers below as exceptions; writeSamples and its
// Restore guard catch them, so neither lets one reach its caller.
#define ORVO_UNIT_THROW_IF_STATUS(expr) ORVO_THROW_IF_STATUS(expr, kAudioUnitErrorDomain)

namespace {

// Used for the file format, for the generic output's rate and for the frame count, so all three
// have to agree.
constexpr double kExportSampleRate = 44100.0;
constexpr uint32_t kExportChannels = 2;
// Rendered frames between two progress reports (at least).
constexpr int64_t kProgressInterval = 22050;
// How long an export waits for the reader's refill before it gives up.
constexpr auto kRefillTimeout = std::chrono::seconds(10);

// The file type and data format of an export destination, by its extension
// in any case; false for any other extension.
bool exportFormatForPath(const std::filesystem::path& path, uint32_t* fileType, AudioStreamBasicDescription* format) {
    // A path without an extension gives an empty string here, which matches no type and is refused
    // below.
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative char values,
    // which non-ASCII names can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Zeroed first, so the fields the AAC branch leaves alone stay 0.
    AudioStreamBasicDescription f{};
    f.mSampleRate = kExportSampleRate;
    f.mChannelsPerFrame = kExportChannels;
    if (ext == "aif" || ext == "wav") {
        *fileType = ext == "aif" ? kAudioFileAIFFType : kAudioFileWAVEType;
        f.mFormatID = kAudioFormatLinearPCM;
        // AIFF samples are stored big-endian, WAV samples little-endian.
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                         (ext == "aif" ? kAudioFormatFlagIsBigEndian : 0u);
        // Two interleaved channels of 16 bits make 2 * 2 = 4 bytes; this has to change along with
        // kExportChannels or the bit depth.
        f.mBytesPerPacket = f.mBytesPerFrame = 4;
        f.mFramesPerPacket = 1;
        f.mBitsPerChannel = 16;
    } else if (ext == "m4a") {
        *fileType = kAudioFileM4AType;
        f.mFormatID = kAudioFormatMPEG4AAC; // the encoder completes the rest
    } else {
        return false;
    }
    *format = f;
    return true;
}

// A hidden file beside the destination; the export becomes the destination
// only once it is complete.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& path) {
    // Staying in the destination's folder lets the final rename work without crossing volumes. For
    // "Song.wav" and tag 123 the name is ".Song.orvo-export-123.wav".
    std::random_device random;
    const std::string tag = std::to_string(random() % 1000000000u);
    return path.parent_path() / ("." + path.stem().string() + ".orvo-export-" + tag + path.extension().string());
}

Error exportError(long code, const char* description, const char* recovery = "") {
    return Error(OrvoOutputAudioUnitErrorDomain, code, description, recovery);
}

} // namespace

// Turns source frames into export frames: rate shortens or lengthens the audio, and scalar is the
// source sample rate over the export rate. With 96000 frames at 48000 Hz and rate 2, 96000 / 2 =
// 48000, then 48000 / (48000 / 44100) = 44100.
int64_t OrvoOutputAudioUnit::exportFrameCount(int64_t count, double rate, double scalar) {
    // Writing the tests as !(x > 0) also rejects NaN. A result of 0 means writeSamples renders no
    // slice.
    if (count <= 0 || !(rate > 0) || !(scalar > 0) || !std::isfinite(rate) || !std::isfinite(scalar)) return 0;
    return std::llrint((1.0 / scalar) * ((1.0 / rate) * double(count)));
}

// Swaps the graph's first output node for one of another subtype, keeping the rest of its
// description. It updates mOutputNode but only returns the unit, so the caller stores mOutputUnit.
// Both callers uninitialise the graph before this and initialise it afterwards. Null means the
// graph had no output node.
AudioUnit OrvoOutputAudioUnit::setOutputNodeWithSubtype(uint32_t subtype) {
    uint32_t nodes = 0;
    ORVO_UNIT_THROW_IF_STATUS(AUGraphGetNodeCount(mGraph, &nodes));
    for (uint32_t i = 0; i < nodes; ++i) {
        AUNode node = 0;
        AudioComponentDescription description;
        ORVO_UNIT_THROW_IF_STATUS(AUGraphGetIndNode(mGraph, i, &node));
        ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, node, &description, nullptr));
        if (description.componentType != kAudioUnitType_Output) continue;
        // Removing a node makes the count and indices of this loop stale, which is harmless only
        // because the branch always returns or throws.
        ORVO_UNIT_THROW_IF_STATUS(AUGraphRemoveNode(mGraph, node));
        description.componentSubType = subtype;
        AUNode added = 0;
        AudioUnit unit = nullptr;
        ORVO_UNIT_THROW_IF_STATUS(AUGraphAddNode(mGraph, &description, &added));
        ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, added, nullptr, &unit));
        // The old connection went with the removed node, so the mixer has to be wired to the new
        // one.
        ORVO_UNIT_THROW_IF_STATUS(AUGraphConnectNodeInput(mGraph, mMixerNode, 0, added, 0));
        // The new unit's input takes exactly the format the mixer puts out, so the two ends of the
        // connection match.
        AudioStreamBasicDescription format{};
        uint32_t size = sizeof format;
        ORVO_UNIT_THROW_IF_STATUS(
            AudioUnitGetProperty(mMixerUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size));
        ORVO_UNIT_THROW_IF_STATUS(
            AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format));
        mOutputNode = added;
        return unit;
    }
    return nullptr;
}

// The delegate is held weakly, so a report for one that has gone is dropped.
void OrvoOutputAudioUnit::notifyDelegateOfExportProgress(double progress) {
    if (auto delegate = mDelegate.lock()) delegate->outputAudioUnitDidUpdateProgress(*this, progress);
}

// Polls the reader until wanted frames lie in the Dirac buffers, starting offset frames in. The
// result is smaller than wanted at the end of the stream, on a cancel or after a timeout, so the
// caller has to use the returned count.
uint32_t OrvoOutputAudioUnit::waitForRefill(VELKAudioFileReader* reader, uint32_t wanted, uint32_t offset) {
    AudioBufferList* list = mDiracBufferList;
    // The list entries are moved forward during the copies, so the original pointers are kept
    // here; there is room for two channels.
    float* base[2] = {};
    for (uint32_t c = 0; c < mChannels; ++c) base[c] = static_cast<float*>(list->mBuffers[c].mData);
    uint32_t got = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (got < wanted && !VELKAudioBufferQueueReachedEndOfStream(reader) &&
           !mCancelExport.load(std::memory_order_acquire)) {
        uint32_t n = wanted - got;
        // Each pass aims behind what has already arrived. With wanted 512, offset 100 and a first
        // copy of 200, the next pass asks for 312 frames at position 300.
        for (uint32_t c = 0; c < mChannels; ++c) list->mBuffers[c] = {1, n * 4, base[c] + offset + got};
        VELKAudioBufferQueueCopyInto(reader, list, &n);
        if (n > 0) {
            got += n;
            // The timeout runs from the last delivery, not from the start, so a slow reader that
            // keeps delivering is not given up on.
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastProgress > kRefillTimeout) {
            mRenderFault.raise("the export waited too long for the audio file reader");
            break;
        }
        // Nothing was ready, so the thread gives way briefly instead of spinning.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Without this the list would keep pointing into the middle of its buffers.
    for (uint32_t c = 0; c < mChannels; ++c) list->mBuffers[c].mData = base[c];
    return got;
}

// Blocks the calling thread for the whole export and returns true only once the finished file has
// its final name.
bool OrvoOutputAudioUnit::writeSamples(int64_t count, const std::string& path, Error* error) {
    const std::filesystem::path destination(path);
    uint32_t fileType = 0;
    AudioStreamBasicDescription fileFormat{};
    if (!exportFormatForPath(destination, &fileType, &fileFormat)) {
        ORVO_LOG_ERROR("export to an unknown file type refused: " + path);
        // A refused export uses up a pending cancel as well, so the flag does not linger.
        mCancelExport.store(false, std::memory_order_release);
        return fail(error, exportError(kOrvoOutputAudioUnitErrorExportFileType,
                                       "The audio cannot be exported in this file type.",
                                       "Choose an AIFF, WAV or M4A file."));
    }
    // The graph is ours until the end; a device move waits (it only tries).
    std::lock_guard<std::mutex> exclusive(mGraphChangeMutex);
    bool running = false;
    // A failed query counts as running, and so does a wanted start, because the output node is
    // about to be replaced.
    if (AUGraphIsRunning(mGraph, &running) != noErr || running || mWantsRunning) {
        mCancelExport.store(false, std::memory_order_release);
        return fail(error, exportError(kOrvoOutputAudioUnitErrorExportRender,
                                       "The audio cannot be exported while it plays.", "Stop playback first."));
    }
    mDone.store(false, std::memory_order_release);
    // Only a cancel that arrives after this line can stop the export.
    mCancelExport.store(false, std::memory_order_release);
    const double savedLevel = playbackLevel();
    const std::filesystem::path temporary = temporaryPathBeside(destination);
    // Declared before the guard, which holds references to it and to the temporary path;
    // destruction in reverse order keeps both alive while the guard runs.
    std::unique_ptr<ExtAudioFile> file;

    // Whatever happens below, the graph gets its default output back at the
    // level it had, and a file that is not complete is removed.
    struct Restore {
        OrvoOutputAudioUnit& unit;
        double level;
        const std::filesystem::path& temporary;
        std::unique_ptr<ExtAudioFile>& file;
        ~Restore() {
            unit.mOfflineRender.store(false, std::memory_order_release);
            unit.mCancelExport.store(false, std::memory_order_release);
            // An exception leaving a destructor would end the program, so a failed restore is only
            // logged.
            try {
                unit.setPlaybackLevel(level);
                AUGraphUninitialize(unit.mGraph);
                unit.mOutputUnit = unit.setOutputNodeWithSubtype(kAudioUnitSubType_DefaultOutput);
                AudioObjectID device = kAudioObjectUnknown;
                // The device is looked up afresh, since the default may have changed during the
                // export.
                unit.mBackend->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, device, nullptr);
                AudioUnitSetProperty(unit.mOutputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
                                     0, &device, sizeof device);
                unit.adjustMaximumFramesForOutputUnit(unit.mOutputUnit);
                if (AUGraphInitialize(unit.mGraph) != noErr)
                    ORVO_LOG_ERROR("the graph could not be initialised after an export");
            } catch (const ErrorException& e) {
                ORVO_LOG_ERROR("the default output could not be restored after an export: " + e.error().description());
            }
            // Still set only when the export did not finish; the file has to be closed before it
            // is removed.
            if (file) file.reset(); // closes it
            // The error_code overload does not throw, and after a successful rename there is
            // simply nothing left to remove.
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
    } restore{*this, savedLevel, temporary, file};

    try {
        setPlaybackLevel(1.0); // an export is always at full music level
        Error fileError;
        // Created before the graph is touched, so an unwritable folder is found early.
        file = ExtAudioFile::createWithURL(temporary.string(), fileType, fileFormat, &fileError);
        if (!file) {
            ORVO_LOG_ERROR("the export file could not be created: " + fileError.description());
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportWrite, "The export file could not be created.",
                                           "Check that the folder exists and can be written to."));
        }
        AUGraphUninitialize(mGraph);
        AudioUnit output = setOutputNodeWithSubtype(kAudioUnitSubType_GenericOutput);
        if (!output)
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportRender, "The audio could not be rendered."));
        // Stored before anything below can fail, so the member does not keep naming the unit of
        // the removed node.
        mOutputUnit = output;
        const double exportRate = kExportSampleRate;
        // Set before initialising; the output format read further down, which becomes the file's
        // client format, follows from it.
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(output, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                                       &exportRate, sizeof exportRate));
        adjustMaximumFramesForOutputUnit(output);
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitReset(mMixerUnit, kAudioUnitScope_Global, 0));
        ORVO_UNIT_THROW_IF_STATUS(AUGraphInitialize(mGraph));
        // Audio still held from earlier playback must not leak into the start of the file.
        KeldraReset(mIsolator);
        DiracReset(true, mDirac);
        VELKAudioFileReader* reader = mReader.load(std::memory_order_acquire);
        // Passes on the reader's present frame, or 0 when there is no reader.
        requestReset(reader ? reader->currentFrame() : 0);

        const int64_t frames = exportFrameCount(count, playbackRate(), mStreamDescription->sampleRate() / exportRate);
        uint32_t sliceFrames = 0, size = sizeof sliceFrames;
        // Read back after the adjustment above, because this value fixes both the buffer size and
        // the step of the loop.
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetProperty(output, kAudioUnitProperty_MaximumFramesPerSlice,
                                                       kAudioUnitScope_Global, 0, &sliceFrames, &size));
        const int64_t n = sliceFrames;
        const int64_t latency = KeldraGetLatency(mIsolator);
        AudioStreamBasicDescription outputFormat{};
        size = sizeof outputFormat;
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetProperty(output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                                       0, &outputFormat, &size));
        // The client format is what the unit renders; ExtAudioFile converts from it to the file's
        // own format on each write.
        if (!file->setClientDataFormat(outputFormat, &fileError)) {
            ORVO_LOG_ERROR("the export's client format was refused: " + fileError.description());
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportWrite, "The export file could not be written."));
        }
        const uint32_t channels = outputFormat.mChannelsPerFrame;
        // One block holds the channels one after another: channel c starts at c * n, so with n =
        // 4096 the second begins at sample 4096.
        std::vector<float> samples(size_t(channels) * size_t(n));
        // An AudioBufferList varies in length with its channels, so it lives in raw bytes that the
        // vector owns.
        std::vector<unsigned char> listMemory(audioBufferListSize(channels));
        auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
        list->mNumberBuffers = channels;

        mOfflineRender.store(true, std::memory_order_release);
        // The isolator delays its output, so that many extra frames are rendered to bring out the
        // end of the range.
        const int64_t total = frames + latency;
        int64_t written = 0, lastReport = 0;
        // Queued progress reports must neither keep the unit alive nor reach one that is gone.
        std::weak_ptr<OrvoOutputAudioUnit> weak = weak_from_this();
        // With frames 1000, latency 300 and n 512, the slices add 212, 512 and 276 frames, which
        // makes 1000.
        for (int64_t t = 0; t < total && written < frames; t += n) {
            if (mCancelExport.load(std::memory_order_acquire))
                return fail(error, exportError(kOrvoOutputAudioUnitErrorExportCancelled, "The export was cancelled."));
            // Rebuilt for each slice, because the write below moves the pointers and shrinks the
            // sizes.
            for (uint32_t c = 0; c < channels; ++c)
                list->mBuffers[c] = {1, uint32_t(n) * 4, samples.data() + size_t(c) * size_t(n)};
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp stamp;
            // Time runs on without gaps from 0 and includes the latency frames, so it is not the
            // position in the file.
            stamp.mSampleTime = double(t);
            stamp.mFlags = kAudioTimeStampSampleTimeValid;
            const OSStatus status = AudioUnitRender(output, &flags, &stamp, 0, uint32_t(n), list);
            if (status != noErr) {
                ORVO_LOG_ERROR("the export could not render the graph: status " + std::to_string(status));
                return fail(error, exportError(kOrvoOutputAudioUnitErrorExportRender, "The audio could not be rendered."));
            }
            // With latency 1024 and n 512, the slices at 0 and 512 are skipped whole and the one
            // at 1024 is the first written.
            if (t + n <= latency) continue; // the isolator's latency is dropped
            // The slice from the end of the latency, and never past the range.
            const int64_t from = std::max<int64_t>(latency - t, 0);
            const int64_t take = std::min(n - from, frames - written);
            // Skips the leading latency frames in each channel without copying any samples.
            for (uint32_t c = 0; c < channels; ++c)
                list->mBuffers[c] = {1, uint32_t(take) * 4, samples.data() + size_t(c) * size_t(n) + size_t(from)};
            if (!file->write(uint32_t(take), list, &fileError)) {
                ORVO_LOG_ERROR("writing the export failed: " + fileError.description());
                return fail(error, exportError(kOrvoOutputAudioUnitErrorExportWrite, "The export file could not be written.",
                                               "Check that the disk has enough free space."));
            }
            written += take;
            if (t + n - lastReport > kProgressInterval) {
                // Progress includes the latency, and the last slice may pass the total: 1536 of
                // 1300 is capped at 1.
                const double progress = std::min(1.0, double(t + n) / double(total));
                dispatchAsyncMain([weak, progress] {
                    if (auto unit = weak.lock()) unit->notifyDelegateOfExportProgress(progress);
                });
                lastReport = t + n;
            }
            // Called on the exporting thread after the slice is written; a cancel made in it is
            // noticed before the next slice or after the loop.
            if (exportSliceObserver_) exportSliceObserver_(written);
        }
        // Catches a cancel that came during the last slice, when the loop ends without checking
        // again.
        if (mCancelExport.load(std::memory_order_acquire))
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportCancelled, "The export was cancelled."));
        // Closed explicitly so that an error in finishing the file is reported and the destination
        // stays as it was.
        if (!file->dispose(&fileError)) {
            ORVO_LOG_ERROR("finishing the export failed: " + fileError.description());
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportWrite, "The export file could not be written.",
                                           "Check that the disk has enough free space."));
        }
        // Cleared before the rename, which also leaves the guard no file to close.
        file.reset();
        std::error_code renamed;
        // Replaces an existing file of that name; if it fails, the guard removes the temporary
        // one.
        std::filesystem::rename(temporary, destination, renamed);
        if (renamed) {
            ORVO_LOG_ERROR("the finished export could not be moved into place: " + renamed.message());
            return fail(error, exportError(kOrvoOutputAudioUnitErrorExportWrite, "The export file could not be saved."));
        }
        return true;
    } catch (const ErrorException& e) {
        // The exact status goes only to the log; the caller gets the general render error.
        ORVO_LOG_ERROR("the export failed: " + e.error().description());
        return fail(error, exportError(kOrvoOutputAudioUnitErrorExportRender, "The audio could not be rendered."));
    }
}

} // namespace orvo
