// The render-side functions of the ring and the notification post allocate
// nothing and take no lock once running (counted on the calling thread by
// the test build's allocator and lock interposer).
#include "RealtimeCounter.h"
#include "StreamingSupport.h"
#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"

#include <gtest/gtest.h>


using namespace orvo;
using namespace orvo::test;

TEST(StreamingRealtime, DrainFillAndPostTakeNoAllocationAndNoLock) {
    test::TempDir dir;
    const std::string path = dir.file("ramp.wav");
    std::string why;
    ASSERT_TRUE(writeRamp(path, 200000, &why)) << why;
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    ASSERT_TRUE(file);
    auto reader = VELKAudioFileReader::initWithBufferCount(5, 16384, file->streamDescription());
    ASSERT_TRUE(reader);
    reader->setAudioFile(file);
    reader->setLooping(true);
    reader->setLoopRange({1000, 50000});
    reader->start();

    auto writer = VELKAudioFileWriter::initWithBufferCount(3, 4096, floatDescription(2));
    ASSERT_TRUE(writer);
    auto recording = WavRecordingFile::create(dir.file("out.wav"), 2);
    ASSERT_TRUE(recording);
    writer->setAudioFile(recording);
    writer->start();

    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    VQueueableAudioNotification* notification = VQueueableAudioNotificationCreate([](VQueueableAudioNotification*) {});

    PlanarList list(2, 512);
    // Between cycles, outside the counted scope, both workers catch up with
    // what the cycle handed them, so the reader never runs dry and the
    // writer's ring never fills.
    auto letTheWorkersCatchUp = [&] {
        waitUntilRingWorkerIdle(*reader);
        waitUntilRingWorkerIdle(*writer);
    };
    // Warm-up: one pass over every buffer, so that lazily made state exists.
    for (int i = 0; i < 200; ++i) {
        uint32_t n = 512;
        VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
        VELKAudioBufferQueueCopyFrom(writer.get(), list.list(), 512);
        letTheWorkersCatchUp();
    }
    long allocations = 0, locks = 0;
    uint64_t frames = 0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        {
            test::RealtimeScope scope;
            uint32_t n = 512;
            // Both drains: the plain one and the one that names its first frame.
            int64_t firstFrame = 0;
            bool reversed = false;
            if (cycle % 2)
                VELKAudioFileReaderCopyInto(reader.get(), list.list(), &n, &firstFrame, &reversed);
            else
                VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
            frames += n;
            VELKAudioBufferQueueCopyFrom(writer.get(), list.list(), 512);
            (void)VELKAudioBufferQueueReachedEndOfStream(reader.get());
            (void)VELKAudioFileReaderGetCurrentFrame(reader.get());
            (void)VELKAudioBufferQueueCurrentFrame(writer.get());
            if (cycle % 100 == 0) VAudioNotificationQueueWorkerAddNotification(worker, notification);
            allocations += scope.allocations();
            locks += scope.locks();
        }
        letTheWorkersCatchUp();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0) << test::realtimeCounting().description;
    // Every pull was served in full, so buffers were crossed and handed to
    // the worker inside the counted scope.
    EXPECT_EQ(frames, 2000u * 512u);
    EXPECT_EQ(reader->errorCount(), 0u);
    EXPECT_EQ(writer->errorCount(), 0u);
    EXPECT_EQ(reader->renderFault().count(), 0u);
    EXPECT_EQ(writer->renderFault().count(), 0u);

    writer->stop();
    reader->stop();
    reader->teardownWorkerThread();
    writer->teardownWorkerThread();
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(notification);
}
