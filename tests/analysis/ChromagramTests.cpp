// The chromagram: segment counts and locations, songs read at 22,050 Hz from
// files of other rates, the frame <-> segment conversions, songs that do not
// open, the clamped reference, the archive and its rejections, the per-song
// cache.
#include "ChromagramTestSupport.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace orvo;
using namespace orvo::analysis;
using namespace chromagramtest;
namespace ts = orvo::test;

namespace {

// The static is built on the first call and the same calculator is handed out afterwards. The
// tests repeat its 36 and 21 when they make a working set, and the 261 there equals (108 - 21) *
// 36 / 12, so a change to these numbers has to be made in both places.
std::shared_ptr<const VELKChromagramCalculator> sharedCalculator() {
    static const auto c = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
    return c;
}

// Runs process() with notices on a queue the test drains; records the names.
struct Processed {
    std::shared_ptr<Chromagram> chromagram;
    bool ok = false;
    Error error;
    std::vector<std::string> notices;
};
// The observer is added before process(), so the notice of the beginning is caught too, and the
// empty name lets notices of both names through to the one block. They wait in the queue until
// drain(), which has to run before the return, while the token and the queue still exist.
Processed processSong(const std::string& url, float a4 = 440.0f, int workers = 2) {
    ManualQueue notices;
    Processed p;
    p.chromagram = Chromagram::initWithAudioFileAtURL(url, &notices);
    p.chromagram->setPitchReference(VELKStandardPitchReference(a4));
    p.chromagram->setWorkerCount(workers);
    auto token = NotificationCenter::defaultCenter().addObserver(
        "", p.chromagram, [&](const Notification& n) { p.notices.push_back(n.name); });
    p.ok = p.chromagram->process(&p.error);
    notices.drain();
    return p;
}

// Writes whatever keys a test wants under the chromagram's class name.
class ForgedChromagram final : public Coding {
public:
    // Has to be set before archiving, since calling an empty std::function throws. It may write a
    // key twice: the rejection test counts on the later value replacing the earlier one.
    std::function<void(Coder&)> write;
    std::string codingClassName() const override { return kChromagramCodingClassName; }
    void encodeWithCoder(Coder& coder) const override { write(coder); }
};

// Null stands for several failures: the object could not be archived, the decoder refused the
// bytes, or the decoded object is no Chromagram. Tests that expect null therefore also need a
// control that decodes.
std::shared_ptr<Chromagram> roundTrip(const ConstCodingPtr& object) {
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(object);
    if (!bytes) return nullptr;
    return std::dynamic_pointer_cast<Chromagram>(
        KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {kChromagramCodingClassName}));
}

} // namespace

// In these cases the count is the length divided by the hop of 4,096, rounded down, but at least 1
// once there is a sample: 4,000 gives 1, 12,287 gives 2, 12,288 gives 3 and 100,000 gives 24. No
// samples give no segment.
TEST(ChromagramCalculation, SegmentCountsAndLocationsFollowTheLength) {
    struct Case {
        uint64_t samples, segments;
    };
    for (const Case c : {Case{0, 0}, {1, 1}, {4000, 1}, {8191, 1}, {8192, 2}, {12287, 2}, {12288, 3}, {100000, 24}}) {
        EXPECT_EQ(ChromagramCalculation::segmentCountForSamples(c.samples, 8192, 4096), c.segments) << c.samples;
        ChromagramCalculation calculation(c.samples, 8192, 4096);
        // Feeds one second (22,050 samples) more than the calculation was made for. The count must
        // follow the length given to the constructor and not the amount appended, so a song that
        // decodes longer than announced adds no segments.
        feed(calculation, ts::sine(440.0, 0.5, 22050, size_t(std::llround((double(c.samples) / 22050.0 + 1.0) * (22050)))));
        VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
        calculation.calculateBlocks(*sharedCalculator(), ws);
        const auto segments = calculation.segments();
        ASSERT_EQ(segments.size(), c.segments) << c.samples;
        // A location is the middle of its block: block k starts at 4096 * k and is 8,192 long,
        // which puts its centre 4,096 further on.
        for (std::size_t k = 0; k < segments.size(); ++k) EXPECT_EQ(segments[k].location, 4096 * k + 4096);
    }
}

// With a hop of half a block the last block of a song reaches past its end. The missing part has
// to read as silence, not as what an earlier block left in the buffer.
TEST(ChromagramCalculation, LastBlockIsZeroPadded) {
    // 8,192 samples: the second block is the last 4,096 followed by 4,096 zeros.
    const auto tone = ts::sine(ts::NoteFrequency(64), 0.5, 22050, size_t(std::llround((1.0) * (22050))));
    // Cut to exactly 8,192 samples, so that segment 0 is a full block and segment 1 starts at
    // 4,096 with just half a block left.
    std::vector<float> song(tone.begin(), tone.begin() + 8192);
    ChromagramCalculation calculation(song.size(), 8192, 4096);
    feed(calculation, song);
    VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
    calculation.calculateBlocks(*sharedCalculator(), ws);
    const auto segments = calculation.segments();
    ASSERT_EQ(segments.size(), 2u);
    std::vector<float> second(song.begin() + 4096, song.end());
    second.resize(8192, 0.0f);
    Chroma expected;
    // The expected chroma comes from the same calculator with the padding done by hand. It reuses
    // the working set the blocks went through, so leftovers in there must not change a result.
    sharedCalculator()->chromaWithInput(second.data(), second.size(), ws, expected);
    // Compared without a tolerance: both sides do the same arithmetic on the same 8,192 values,
    // and one misplaced sample should show.
    EXPECT_EQ(segments[1].chroma, expected);
}

// Block, hop, count and locations are in samples at 22,050 Hz whatever the file's rate. The
// 132,300 frames at 44.1 kHz become 66,150 samples, and 66,150 / 4,096 rounded down is 16
// segments.
TEST(Chromagram, ReadsSongsAt22050HzWhateverTheirRate) {
    TempFolder dir;
    struct Case {
        int rate;
        std::size_t frames;
        std::size_t segments;
    };
    // 4,000 and 8,192 processing samples; 3 s at 44.1 kHz are 66,150.
    for (const Case c : {Case{22050, 4000, 1}, {22050, 8192, 2}, {44100, 132300, 16}}) {
        // The tone is made a tenth of a second too long and cut below, so the file has exactly
        // c.frames frames and rounding in the length cannot move the segment count.
        const auto tone = ts::sine(ts::NoteFrequency(69), 0.5, c.rate, size_t(std::llround((double(c.frames) / c.rate + 0.1) * (c.rate))));
        const std::string path =
            writeSong(dir, "song" + std::to_string(c.frames) + ".wav", {tone.begin(), tone.begin() + long(c.frames)}, c.rate);
        const Processed p = processSong("file://" + path);
        ASSERT_TRUE(p.ok) << p.error.description();
        const auto& g = *p.chromagram;
        EXPECT_EQ(g.processingSampleRate(), 22050u);
        EXPECT_EQ(g.originalSampleRate(), uint64_t(c.rate));
        EXPECT_EQ(g.blockLength(), 8192u);
        EXPECT_EQ(g.skipLength(), 4096u);
        ASSERT_EQ(g.segmentCount(), c.segments) << c.frames;
        EXPECT_EQ(g.segmentAtIndex(0)->location, 4096u);
        EXPECT_FALSE(g.segmentAtIndex(c.segments).has_value());
        // Chroma index 0 is C, so note 69 falls on 69 mod 12 = 9. The padded last segment is
        // included in the check.
        for (const auto& s : g.copyOfSegments()) EXPECT_EQ(argmax(s.chroma), 9u) << "A at " << s.location;
        EXPECT_EQ(p.notices, (std::vector<std::string>{kChromagramDidBeginProcessingNotification,
                                                       kChromagramDidFinishProcessingNotification}));
    }
}

// Converts between frames of the song and segment indices. The archive is forged, so the rates and
// locations are known numbers and no audio has to be read.
TEST(Chromagram, ConvertsFramesAndSegmentsAt44100Hz) {
    auto g = Chromagram::initWithAudioFileAtURL("unused");
    EXPECT_FALSE(g->segmentIndexForSample(0).has_value()) << "no rates, no segments";
    ForgedChromagram forged;
    forged.write = [](Coder& c) {
        c.encodeUInt64Object(2, "version");
        PlistValue::Array segments;
        // Ten segments of 48 zero bytes, which is 12 floats of 4 bytes, with locations 4,096 to
        // 40,960.
        for (uint64_t k = 0; k < 10; ++k)
            segments.push_back(PlistValue::Dictionary{{"chroma", PlistValue(PlistValue::Bytes(48, 0))},
                                                      {"location", PlistValue(4096ull * k + 4096)}});
        c.encodePropertyList(PlistValue(segments), "segments");
        c.encodeUInt64Object(8192, "blockLength");
        c.encodeUInt64Object(4096, "skipLength");
        c.encodeUInt64Object(22050, "processingSampleRate");
        c.encodeUInt64Object(44100, "originalSampleRate");
    };
    // The aliasing constructor with an empty owner makes a pointer that owns nothing, so the
    // object on the stack is not deleted through it. It is good for as long as `forged` lives,
    // which covers this call.
    g = roundTrip(std::shared_ptr<const Coding>(std::shared_ptr<const Coding>(), &forged));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->rateScalar(), 2.0);
    // The frame is first scaled to the processing rate: 16,383 / 2 is 8,191, which is in hop 1,
    // and 16,384 / 2 is 8,192, where hop 2 begins.
    EXPECT_EQ(g->segmentIndexForSample(16383), 1u);
    EXPECT_EQ(g->segmentIndexForSample(16384), 2u);
    EXPECT_EQ(g->segmentIndexForSample(UINT64_MAX), 9u) << "past the end: the last segment";
    // The way back gives the block's centre, not the start of its hop: location 4,096 times 2 is
    // 8,192, and 40,960 times 2 is 81,920. The two conversions are therefore no inverses. An index
    // past the end answers 0, which a caller cannot tell from a position by its value alone.
    EXPECT_EQ(g->sampleForSegmentIndex(0), 8192u);
    EXPECT_EQ(g->sampleForSegmentIndex(9), 81920u);
    EXPECT_EQ(g->sampleForSegmentIndex(10), 0u);

    // The rates stay as decoded, so it is the missing segments that leave the index empty here,
    // and not the missing rates tested at the top.
    g->setSegments({});
    EXPECT_FALSE(g->segmentIndexForSample(16384).has_value()) << "an empty chromagram offers no index";
    EXPECT_FALSE(g->segmentAtIndex(0).has_value());
}

TEST(Chromagram, SongThatDoesNotOpenEndsWithNoSegments) {
    TempFolder dir;
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // song is opened.
    std::ofstream(dir.file("not-audio.wav")) << "this is no audio";
    // Two ways to fail: no file at all, and a file that exists but does not decode. Both must
    // report an error and leave the object usable, with no segments.
    for (const std::string& url : {dir.file("missing.wav"), dir.file("not-audio.wav")}) {
        const Processed p = processSong(url);
        EXPECT_FALSE(p.ok) << url;
        EXPECT_FALSE(p.error.description().empty());
        EXPECT_EQ(p.chromagram->segmentCount(), 0u);
        EXPECT_FALSE(p.chromagram->segmentIndexForSample(0).has_value());
        EXPECT_EQ(p.notices.size(), 2u) << "processing ends as it began";
    }
}

// A reference far off (from a wrong tuning estimate) is clamped before it
// sizes the plan: 250 Hz computes what 400 Hz computes.
TEST(Chromagram, ClampsTheReferenceBeforeSizingThePlan) {
    TempFolder dir;
    const auto chord = ts::Chord({62, 66, 69}, 1.0, 22050);
    const std::string path = writeSong(dir, "d.wav", chord, 22050);
    const Processed far = processSong(path, 250.0f);
    const Processed edge = processSong(path, 400.0f);
    ASSERT_TRUE(far.ok && edge.ok);
    // The clamp works on the value used for the calculation, not on the property, so a caller that
    // reads the property back does not see the reference the chroma was computed with.
    EXPECT_EQ(far.chromagram->pitchReference().standardPitch(), 250.0f) << "the property keeps what was set";
    EXPECT_EQ(far.chromagram->copyOfSegments(), edge.chromagram->copyOfSegments());
}

TEST(Chromagram, ArchiveRoundTripKeepsEverything) {
    TempFolder dir;
    const auto chord = ts::Chord({60, 64, 67}, 1.5, 44100);
    std::vector<float> song(chord);
    // 20,000 frames at 44.1 kHz are 10,000 processing samples. The last block starts less than
    // 8,192 samples before the end, so it lies wholly in the silence.
    song.resize(song.size() + 20000, 0.0f); // silent tail: not-a-number chroma
    const Processed p = processSong(writeSong(dir, "c.wav", song, 44100));
    ASSERT_TRUE(p.ok);
    // Makes sure the song does produce a not-a-number segment; without it the comparison below
    // would not cover that case.
    ASSERT_TRUE(std::isnan(p.chromagram->segments().back().chroma[0]));
    const auto back = roundTrip(p.chromagram);
    ASSERT_NE(back, nullptr);
    // Not-a-number is unequal to itself as a float, so this passes only if comparing segments
    // counts two such values as the same.
    EXPECT_EQ(back->copyOfSegments(), p.chromagram->copyOfSegments());
    EXPECT_EQ(back->processingSampleRate(), 22050u);
    EXPECT_EQ(back->originalSampleRate(), 44100u);
    EXPECT_EQ(back->blockLength(), 8192u);
    EXPECT_EQ(back->skipLength(), 4096u);
    EXPECT_TRUE(back->audioFileURL().empty()) << "the song URL is not archived";

    // Nothing was processed, so the rates are still 0. Conversions divide by and scale with them,
    // which is why such an archive is refused instead of being restored empty.
    const auto emptyBack = roundTrip(Chromagram::initWithAudioFileAtURL("x"));
    EXPECT_EQ(emptyBack, nullptr) << "rates of 0 (never processed) are no cache";
}

TEST(Chromagram, RejectsArchivesItCannotUse) {
    struct Case {
        const char* why;
        std::function<void(Coder&)> change; // applied after the good keys
        // A change can overwrite a good key but cannot take one back, so leaving out the version
        // needs a flag that is read before the good keys are written.
        bool dropVersion = false;
    };
    // A complete archive with one segment. Each case below spoils one thing in it, so a refusal
    // points to that one thing.
    const auto good = [](Coder& c, bool withVersion) {
        if (withVersion) c.encodeUInt64Object(2, "version");
        PlistValue::Array segments{PlistValue::Dictionary{{"chroma", PlistValue(PlistValue::Bytes(48, 0))},
                                                          {"location", PlistValue(4096ull)}}};
        c.encodePropertyList(PlistValue(segments), "segments");
        c.encodeUInt64Object(8192, "blockLength");
        c.encodeUInt64Object(4096, "skipLength");
        c.encodeUInt64Object(22050, "processingSampleRate");
        c.encodeUInt64Object(44100, "originalSampleRate");
    };
    // Answers a change that writes "segments" a second time with the given dictionary as its one
    // entry. The dictionary is captured by value because the change runs long after this call has
    // returned.
    const auto segmentsWith = [](PlistValue::Dictionary d) {
        return [d](Coder& c) { c.encodePropertyList(PlistValue(PlistValue::Array{d}), "segments"); };
    };
    const std::vector<Case> cases = {
        {"nothing changed (control)", [](Coder&) {}},
        {"version 1", [](Coder& c) { c.encodeUInt64Object(1, "version"); }},
        {"no version", [](Coder&) {}, true},
        {"processing rate 0", [](Coder& c) { c.encodeUInt64Object(0, "processingSampleRate"); }},
        {"original rate 0", [](Coder& c) { c.encodeUInt64Object(0, "originalSampleRate"); }},
        {"hop of 0", [](Coder& c) { c.encodeUInt64Object(0, "skipLength"); }},
        {"11 chroma values", segmentsWith({{"chroma", PlistValue(PlistValue::Bytes(44, 0))}, {"location", PlistValue(4096ull)}})},
        {"13 chroma values", segmentsWith({{"chroma", PlistValue(PlistValue::Bytes(52, 0))}, {"location", PlistValue(4096ull)}})},
        {"no location", segmentsWith({{"chroma", PlistValue(PlistValue::Bytes(48, 0))}})},
        {"no segment array", [](Coder& c) { c.encodePropertyList(PlistValue(PlistValue::Dictionary{}), "segments"); }},
    };
    for (const Case& c : cases) {
        ForgedChromagram forged;
        // The order matters: the good keys first, then the change, so that the changed value is
        // the one that stays in the archive.
        forged.write = [&](Coder& coder) {
            good(coder, !c.dropVersion);
            c.change(coder);
        };
        const auto decoded = roundTrip(std::shared_ptr<const Coding>(std::shared_ptr<const Coding>(), &forged));
        // The control shows that the hand-written keys do decode. If the format moved on, the
        // other cases would still give null, but for the wrong reason.
        if (std::string(c.why).starts_with("nothing"))
            EXPECT_NE(decoded, nullptr) << c.why;
        else
            EXPECT_EQ(decoded, nullptr) << c.why;
    }
}

TEST(ChromagramCache, LivesInTheUserCachesAndIsRecomputedWhenDamaged) {
    TempFolder dir;
    // Redirects the caches folder before the first path is asked for, and puts the old value back
    // at the end, so the test leaves the real caches alone.
    ScopedCaches caches(dir.file("caches"));
    const std::string uuid = "6F1C3C2E-0000-4000-8000-00000000C0DE";
    const auto path = chromagramCacheFileURL(uuid);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, std::filesystem::path(dir.file("caches")) / "Orvo" / "Chromagrams" / (uuid + ".chromagram"));

    const std::string song = writeSong(dir, "song.wav", ts::Chord({57, 60, 64}, 2.0, 44100), 44100);
    ManualQueue notices;
    // No cache file exists yet, so this reads the song and writes the cache as a side effect.
    const auto first = chromagramFromCacheOrSong(song, uuid, {}, nullptr, &notices);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(std::filesystem::exists(*path));

    // Read back from the cache: the song is not needed any more.
    std::filesystem::rename(song, dir.file("moved.wav"));
    // The song has been moved away from the path passed here, so an answer can come from nowhere
    // but the cache file.
    const auto cached = chromagramFromCacheOrSong(song, uuid, {}, nullptr, &notices);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->audioFileURL().empty()) << "came from the cache";
    EXPECT_EQ(cached->copyOfSegments(), first->copyOfSegments());
    // The song goes back to its place because the damaged caches below have to be recomputed from
    // it.
    std::filesystem::rename(dir.file("moved.wav"), song);

    // Damaged in three ways: garbage, cut short, emptied.
    const auto size = std::filesystem::file_size(*path);
    // `size` was taken before the first damage, so the second case cuts the file to half of an
    // intact archive. In the third, opening with trunc and writing nothing leaves a file of length
    // 0.
    for (const int damage : {0, 1, 2}) {
        if (damage == 0) std::ofstream(*path, std::ios::binary | std::ios::trunc) << "garbage, not an archive";
        if (damage == 1) std::filesystem::resize_file(*path, size / 2);
        if (damage == 2) std::ofstream(*path, std::ios::binary | std::ios::trunc);
        // The reader answers null for a damaged file, which is what sends the next call to the
        // song.
        EXPECT_EQ(readChromagramCacheFromURL(*path), nullptr) << damage;
        const auto again = chromagramFromCacheOrSong(song, uuid, {}, nullptr, &notices);
        ASSERT_NE(again, nullptr) << damage;
        // An archive holds no song URL, so a filled one tells a fresh calculation from a cached
        // one.
        EXPECT_EQ(again->audioFileURL(), song) << "recomputed from the song";
        EXPECT_EQ(again->copyOfSegments(), first->copyOfSegments());
        ASSERT_NE(readChromagramCacheFromURL(*path), nullptr) << "and written again";
    }
    notices.drain();

    Error error;
    // Needs an identifier of its own: under the first one the good cache would answer and the
    // missing song would go unnoticed.
    EXPECT_EQ(chromagramFromCacheOrSong(dir.file("none.wav"), "other-uuid", {}, &error, &notices), nullptr);
    EXPECT_FALSE(std::filesystem::exists(*chromagramCacheFileURL("other-uuid"))) << "no cache for a song that failed";
    notices.drain();
}

TEST(ChromagramSegment, TypedSegmentRoundTrips) {
    auto segment = std::make_shared<VELKChromagramSegment>();
    Chroma a, b;
    // The two ramps run in opposite directions, 0 to 1 and 1 to 0, and are equal at no index, so
    // chroma and lowChroma swapped in the archive would be caught.
    for (std::size_t i = 0; i < 12; ++i) a[i] = float(i) / 11.0f, b[i] = 1.0f - a[i];
    segment->chroma = VELKRealVector::realVectorWithComponents(a.data(), 12);
    segment->lowChroma = VELKRealVector::realVectorWithComponents(b.data(), 12);
    segment->sampleRange = {8192, 8192};
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(segment);
    ASSERT_TRUE(bytes.has_value());
    const auto back = std::dynamic_pointer_cast<VELKChromagramSegment>(
        KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {VELKChromagramSegment::kCodingClassName}));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->chroma, *segment->chroma);
    EXPECT_EQ(*back->lowChroma, *segment->lowChroma);
    EXPECT_EQ(back->sampleRange, segment->sampleRange);

    // Archiving does not check the length, so the short vector is written; it is the decoder that
    // must refuse 11 components in place of 12.
    segment->lowChroma = VELKRealVector::realVectorWithLength(11);
    const auto shortBytes = KeyedArchiver::archivedDataWithRootObject(segment);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(*shortBytes, {VELKChromagramSegment::kCodingClassName}), nullptr);
}
