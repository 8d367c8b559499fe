/*
 * Eight threads build shape generators over one cache whose tuning file holds three of the eight
 * chords asked for, so file answers, searches and stores mix. The file is made first, by searching
 * with a separate cache and compressing its serialized entry. Workers report only through an
 * atomic count, which the main thread checks after joining them.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ShapeTestSupport.h"
#include "model/DataCompression.h"
#include "model/VELKChordShapeGenerator.h"

using namespace orvo;
using orvo::test::TemporaryDirectory;

// The main thread and background queues ask for and store fingerings at
// once: the memo stays consistent and a tuning's file is read once.
TEST(ShapeCacheConcurrency, LookupsAndGeneratorsFromManyThreads) {
    VELKChordShapeCache source{std::filesystem::path{}};
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    for (const char* name : {"Am", "G", "D7"}) VELKChordShapeGenerator(VChord::chordWithString(name), standard, false, source);
    const std::string text = source.serializationArray()[0].dump();
    TemporaryDirectory resources;
    resources.write("shapecaches/eadgbe.shapecache", *compressedData({text.begin(), text.end()}));

    VELKChordShapeCache cache(resources.path());
    const char* names[] = {"Am", "G", "D7", "C", "Em", "F", "Bb", "E5"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Offsetting by t gives the eight threads different chords within a round, while
                // thread 0 in round 1 asks for G, which thread 1 asked for in round 0.
                auto chord = VChord::chordWithString(names[(t + round) % 8]);
                VELKChordShapeGenerator generator(chord, standard, false, cache);
                if (!generator.shapes() || generator.shapes()->empty()) ++failures;
                for (const auto& shape : *generator.shapes()) {
                    if (shape->hash() == 0 || shape->reach() == 0) ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cache.fileLoadCount(), 1);
    auto am = cache.shapesForChord(*VChord::chordWithString("Am"), *standard);
    ASSERT_TRUE(am);
    EXPECT_EQ(am->front()->badness(), 0u); // from the file, not searched
}
