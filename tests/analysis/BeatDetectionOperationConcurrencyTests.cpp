// Several beat-and-key operations with real engines on a concurrent queue
// (the engines share no mutable state; FFT planning takes the kit's lock),
// while the test thread reads the operations' properties and the completion
// blocks read the results on worker threads. Run under ThreadSanitizer.
#include "analysis/BeatDetectionOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "SongSignals.h"
#include "TempDir.h"
#include "WavWriter.h"
#include "platform/dispatch/Operation.h"

using namespace orvo;
using namespace orvo::test;

TEST(BeatDetectionOperationConcurrencyTest, OperationsOnParallelWorkersAgreeWithOneAnother) {
    constexpr int kRate = 22050;
    const Song song = MakeSong(3, 120, 4, 6, kRate);  // 12 s
    orvo::test::TempDir dir;
    const std::string path = (dir / "song.wav").string();
    ASSERT_TRUE(WriteWav(path, song.channels, kRate));

    OperationQueue queue("analysis.parallel");
    queue.setMaxConcurrentOperationCount(4);
    std::vector<std::shared_ptr<BeatDetectionOperation>> operations;
    std::atomic<int> completed{0};
    for (int i = 0; i < 4; ++i) {
        auto operation = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, OrvoNoteEntryStorage::create());
        ASSERT_TRUE(operation);
        std::weak_ptr<BeatDetectionOperation> weak = operation;
        operation->setCompletionBlock([weak, &completed] {
            if (auto op = weak.lock(); op && op->beatEntries() && op->keyEntry()) ++completed;
        });
        operations.push_back(operation);
    }
    for (auto& op : operations) queue.addOperation(op);
    while (!std::all_of(operations.begin(), operations.end(), [](auto& op) { return op->isFinished(); }))
        for (auto& op : operations) (void)op->tempoEntry();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_EQ(completed.load(), 4);
    const auto reference = *operations[0]->beatEntries();
    for (auto& op : operations) {
        ASSERT_TRUE(op->beatEntries());
        ASSERT_EQ(op->beatEntries()->size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_EQ((*op->beatEntries())[i]->location(), reference[i]->location());
        EXPECT_EQ(op->keyEntry()->tonicChord()->stringValue(), "c");
        EXPECT_EQ(op->tempoEntry()->tempo(), operations[0]->tempoEntry()->tempo());
    }
}
