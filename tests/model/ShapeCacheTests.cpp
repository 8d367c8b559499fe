/*
 * Pins down the chord-shape cache, the gzip helpers beneath it and the scores it registers. Tests
 * that need resources write files into a temporary directory, build a cache on it and look chords
 * up; a miss makes the cache read the file named after the tuning's note string, and fileLoadCount
 * shows whether it did. Caches built on an empty path have no files, so their content comes from
 * generators or from shapes added directly. Results are compared as neck-fret strings, which keep
 * list order but leave out badness, so badness is checked apart where it matters.
 */
#include <zlib.h>

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "ShapeTestSupport.h"
#include "model/DataCompression.h"
#include "model/VELKChordShapeCache.h"
#include "model/VELKChordShapeGenerator.h"
#include "platform/foundation/Log.h"

using namespace orvo;
using nlohmann::json;
using orvo::test::neckFrets;
using orvo::test::shapeOf;
using orvo::test::TemporaryDirectory;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> gzipped(const json& value) { return *compressedData(bytesOf(value.dump())); }

std::vector<std::string> fretsOf(const VELKShapeList& shapes) {
    std::vector<std::string> out;
    for (const auto& s : shapes) out.push_back(neckFrets(*s));
    return out;
}

const VStringedInstrumentTuning& standard() {
    static const VStringedInstrumentTuningPtr tuning = VStringedInstrumentTuning::stringedInstrumentTuning();
    return *tuning;
}
VChordPtr chord(const char* name) { return VChord::chordWithString(name); }

// A tuning file for the standard tuning: Am (by name and by numeric key,
// overlapping), E with no shapes.
json standardFile() {
    // Frets count from the shape's own fret, with -1 for muted: fret 5 with 0, 0, 0, 2, 2, 0 reads
    // 555775 on the neck. Across the two Am entries that shape appears twice, which leaves three
    // distinct ones: 01220x, 555775 and 0122xx.
    return json::parse(R"({"asciiNoteString": "eadgbe", "chords": [
        {"name": "Am", "shapes": [{"fret": 0, "indicators": [0, 1, 2, 2, 0, -1]},
                                  {"fret": 5, "indicators": [0, 0, 0, 2, 2, 0]}]},
        {"name": "9m/0", "shapes": [{"fret": 5, "indicators": [0, 0, 0, 2, 2, 0]},
                                    {"fret": 0, "indicators": [0, 1, 2, 2, -1, -1]}]},
        {"name": "E", "shapes": []}]})");
}

} // namespace

TEST(DataCompression, RoundTripsAndFormats) {
    std::mt19937 random(7);
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{16384}, std::size_t{16385},
                             std::size_t{1} << 20}) {
        std::vector<uint8_t> block(size);
        for (auto& b : block) b = static_cast<uint8_t>(random());
        auto packed = compressedData(block);
        ASSERT_TRUE(packed) << size;
        ASSERT_GE(packed->size(), 18u);
        EXPECT_EQ((*packed)[0], 0x1f); // gzip magic
        EXPECT_EQ((*packed)[1], 0x8b);
        EXPECT_EQ(decompressedData(*packed), block) << size;
    }
    std::vector<uint8_t> zeros(3u << 20, 0); // compresses far below its size
    EXPECT_EQ(decompressedData(*compressedData(zeros)), zeros);

    // Empty input is a success in both directions: the optional holds an empty vector, and no gzip
    // header is written. A zero-byte cache file therefore gets past decompression and is turned
    // down later, as JSON.
    EXPECT_EQ(compressedData({}), std::vector<uint8_t>{});
    EXPECT_EQ(decompressedData({}), std::vector<uint8_t>{});

    // A zlib-wrapped stream inflates too.
    const std::vector<uint8_t> text = bytesOf("chord shapes, chord shapes, chord shapes");
    std::vector<uint8_t> zlibbed(compressBound(text.size()));
    uLongf length = zlibbed.size();
    ASSERT_EQ(compress2(zlibbed.data(), &length, text.data(), text.size(), 9), Z_OK);
    zlibbed.resize(length);
    EXPECT_EQ(decompressedData(zlibbed), text);
}

TEST(DataCompression, DamagedStreamsGiveNothing) {
    auto packed = *compressedData(std::vector<uint8_t>(50000, 'a'));
    // The cuts leave one byte, a bare 10-byte header, half the stream, and all but the last
    // trailer byte. The last one shows that even fully inflated data is refused while the stream
    // is incomplete.
    for (std::size_t cut : {std::size_t{1}, std::size_t{10}, packed.size() / 2, packed.size() - 1}) {
        EXPECT_FALSE(decompressedData(std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<long>(cut))))
            << cut;
    }
    EXPECT_FALSE(decompressedData(bytesOf("not a compressed stream at all")));
    auto corrupted = packed;
    corrupted[packed.size() / 2] ^= 0xFF;
    EXPECT_FALSE(decompressedData(corrupted));
    // Expansion is capped.
    auto big = *compressedData(std::vector<uint8_t>(4u << 20, 0));
    // The limit is inclusive: 4 MiB of output passes a limit of 4 MiB, while a limit of 1 MiB
    // refuses the whole result and does not return a shortened one.
    EXPECT_FALSE(decompressedData(big, 1u << 20));
    EXPECT_TRUE(decompressedData(big, 4u << 20));
}

TEST(StandardScores, RegisteredFingerings) {
    // Off the nut the expected score is the registered one plus 3 plus the base fret, so open D's
    // 5 becomes 5 + 3 + 5 = 13 at fret 5. A score of 0 means that the fingering is not registered,
    // as for the six equal frets in the last row.
    struct Case {
        std::vector<int> frets;
        int baseFret;
        uint64_t score;
    } cases[] = {
        {{0, 0, 1, 2, 2, 0}, 0, 4},     // open E
        {{0, 0, 1, 2, 2, 0}, 1, 8},     // the same as an F barre: 4 + 3 + 1
        {{2, 3, 2, 0, -1, -1}, 0, 5},   // open D
        {{2, 3, 2, 0, -1, -1}, 5, 13},  // moved up: 5 + 3 + 5
        {{0, 1, 0, 2, 3, -1}, 0, 9},    // a later row replaced 1
        {{-1, -1, 0, 0, 1, 3}, 0, 99},  // idem
        {{1, 3, 2, 0, -1, -1}, 0, 1},   // row 78 replaced row 1's 5
        {{-1, -1, 3, 2, 1, 2}, 0, 4},   // the movable form replaced the nut form
        {{2, 4, 1, 2, -1, -1}, 0, 5},   // idem
        {{0, 2, 2, 1, 0}, 0, 0},        // five strings: none registered
        {{5, 5, 5, 5, 5, 5}, 0, 0},
    };
    VELKChordShapeCache cache{std::filesystem::path{}};
    for (const Case& c : cases) {
        auto shape = shapeOf(c.frets, static_cast<uint8_t>(c.baseFret));
        EXPECT_EQ(cache.standardScoreForChordShape(*shape), c.score) << neckFrets(*shape) << " at " << c.baseFret;
    }
}

TEST(ShapeCacheKeys, FormAndSplit) {
    // A key is the root as a number, the chord type, a slash, the bass as a number, a colon and
    // the note string. Roots count semitones from C: A gives 9, and G7/B gives 7, then the type 7,
    // then 11. Without a bass note the number after the slash is 0.
    EXPECT_EQ(VELKChordShapeCache::keyForChord(*chord("Am"), standard()), "9m/0:eadgbe");
    EXPECT_EQ(VELKChordShapeCache::keyForChord(*chord("G7/B"), standard()), "77/11:eadgbe");
    auto elements = VELKChordShapeCache::elementsFromKey("10+Maj7/0:e-a-d-g-b-e-");
    EXPECT_EQ(elements["name"], "10+Maj7/0");
    EXPECT_EQ(elements["asciiNoteString"], "e-a-d-g-b-e-");
}

TEST(ShapeCacheFiles, MissReadsTheTuningFileOnce) {
    TemporaryDirectory resources;
    resources.write("shapecaches/eadgbe.shapecache", gzipped(standardFile()));
    VELKChordShapeCache cache(resources.path());
    EXPECT_EQ(cache.fileLoadCount(), 0);

    auto am = cache.shapesForChord(*chord("Am"), standard());
    ASSERT_TRUE(am);
    EXPECT_EQ(cache.fileLoadCount(), 1);
    // "Am" and "9m/0" share one entry; the duplicate is dropped; file order kept.
    EXPECT_EQ(fretsOf(*am), (std::vector<std::string>{"01220x", "555775", "0122xx"}));
    for (const auto& s : *am) EXPECT_EQ(s->badness(), 0u);

    EXPECT_TRUE(cache.shapesForChord(*chord("Am"), standard()));
    // An empty list and no list differ: E is in the file with no shapes, so the optional holds an
    // empty list, while C is absent and gives an empty optional. The miss for C does not read the
    // file again, which the count of 1 confirms.
    auto e = cache.shapesForChord(*chord("E"), standard());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->empty());
    EXPECT_FALSE(cache.shapesForChord(*chord("C"), standard()));
    EXPECT_EQ(cache.fileLoadCount(), 1);

    // After clearing, the next miss reads the file again.
    cache.clearCache();
    EXPECT_TRUE(cache.shapesForChord(*chord("Am"), standard()));
    EXPECT_EQ(cache.fileLoadCount(), 2);
}

TEST(ShapeCacheFiles, ChordsHeldInTheFileAreNotSearched) {
    TemporaryDirectory resources;
    json file = standardFile();
    // A search puts 000220 first for Em, so finding 7887xx ahead of it shows that the shapes came
    // from the file, in the file's order.
    file["chords"].push_back(json::parse(R"({"name": "Em", "shapes": [{"fret": 7, "indicators": [0, 1, 1, 0, -1, -1]},
                                                                        {"fret": 0, "indicators": [0, 0, 0, 2, 2, 0]}]})"));
    resources.write("shapecaches/eadgbe.shapecache", gzipped(file));
    VELKChordShapeCache cache(resources.path());
    VELKChordShapeGenerator generator(chord("Em"), VStringedInstrumentTuning::stringedInstrumentTuning(), false, cache);
    ASSERT_TRUE(generator.shapes());
    EXPECT_EQ(fretsOf(*generator.shapes()), (std::vector<std::string>{"7887xx", "000220"}));
    EXPECT_TRUE(generator.stringList().empty());
}

TEST(ShapeCacheFiles, NoteStringOfTheFileKeysItsEntries) {
    TemporaryDirectory resources;
    json file = standardFile();
    file["asciiNoteString"] = "dadgbe";
    resources.write("shapecaches/eadgbe.shapecache", gzipped(file));
    VELKChordShapeCache cache(resources.path());
    // The order of these two lookups matters. The first reads eadgbe.shapecache, finds nothing
    // under eadgbe and leaves the entries under dadgbe; the second then finds them in memory, as
    // no dadgbe.shapecache exists here.
    EXPECT_FALSE(cache.shapesForChord(*chord("Am"), standard()));
    EXPECT_TRUE(cache.shapesForKey("9m/0:dadgbe"));
}

TEST(ShapeCacheFiles, SerializationArrayReadsBack) {
    VELKChordShapeCache source{std::filesystem::path{}};
    for (const char* name : {"C", "G7", "Bbm7/Ab", "E5"})
        VELKChordShapeGenerator(chord(name), VStringedInstrumentTuning::stringedInstrumentTuning(), false, source);
    json tunings = source.serializationArray();
    ASSERT_EQ(tunings.size(), 1u);
    EXPECT_EQ(tunings[0]["asciiNoteString"], "eadgbe");
    EXPECT_EQ(tunings[0]["chords"].size(), 4u);

    TemporaryDirectory resources;
    resources.write("shapecaches/eadgbe.shapecache", gzipped(tunings[0]));
    VELKChordShapeCache reader(resources.path());
    for (const char* name : {"C", "G7", "Bbm7/Ab", "E5"}) {
        auto original = source.shapesForChord(*chord(name), standard());
        auto read = reader.shapesForChord(*chord(name), standard());
        ASSERT_TRUE(original && read) << name;
        // Shapes read from a tuning file get badness 0, yet the order matches because the sorted
        // list is written out and the reader keeps file order. isEqualToShape ignores badness, so
        // the shapes still compare equal.
        EXPECT_EQ(fretsOf(*read), fretsOf(*original)) << name;
        for (std::size_t i = 0; i < read->size(); ++i) EXPECT_TRUE((*read)[i]->isEqualToShape(*(*original)[i]));
    }
}

// Resource files can be damaged: each is logged once and adds nothing.
TEST(ShapeCacheFiles, DamagedFilesAreLoggedAndSkipped) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message; // after "(ERROR) VELKChordShapeCache : "
    };
    TemporaryDirectory resources;
    const std::string path = (resources.path() / "shapecaches" / "eadgbe.shapecache").string();
    // Adds one bad shape after Am's two good ones. The lookup below still finds nothing and the
    // serialized cache is empty, so a single malformed shape rejects the whole file, E and the
    // good Am shapes included.
    auto withShape = [](const char* shape) {
        json file = standardFile();
        file["chords"][0]["shapes"].push_back(json::parse(shape));
        return gzipped(file);
    };
    // The message tells which stage failed. Plain JSON and half a stream stop at decompression;
    // the empty file decompresses to nothing and stops at parsing; valid JSON of the wrong
    // structure is reported with the element at fault.
    const Case cases[] = {
        {"not compressed", bytesOf(standardFile().dump()), "Unable to decompress shape cache file " + path},
        {"empty", {}, "Unable to expand json data from decompressing shape cache file " + path},
        {"truncated", [] { auto b = gzipped(standardFile()); b.resize(b.size() / 2); return b; }(),
         "Unable to decompress shape cache file " + path},
        {"not JSON", *compressedData(bytesOf("{\"chords\": [")),
         "Unable to expand json data from decompressing shape cache file " + path},
        {"top level array", gzipped(json::array()),
         "Skipping malformed chord-shape data in " + path + ": a tuning entry is not a dictionary"},
        {"chords a text", gzipped(json::parse(R"({"asciiNoteString": "eadgbe", "chords": "Am"})")),
         "Skipping malformed chord-shape data in " + path + ": \"chords\" is missing or not an array"},
        {"indicator a text", withShape(R"({"fret": 0, "indicators": [0, "1", 2]})"),
         "Skipping malformed chord-shape data in " + path + ": a shape's indicator is not a number"},
        {"shape a number", withShape("7"), "Skipping malformed chord-shape data in " + path + ": a shape is not a dictionary"},
        {"fret missing", withShape(R"({"indicators": [0, 1, 2]})"),
         "Skipping malformed chord-shape data in " + path + ": a shape's \"fret\" is missing or not a number"},
        {"name a number", gzipped(json::parse(R"({"asciiNoteString": "eadgbe", "chords": [{"name": 9, "shapes": []}]})")),
         "Skipping malformed chord-shape data in " + path + ": a chord has no \"name\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resources.write("shapecaches/eadgbe.shapecache", c.bytes);
        LogCapture log;
        VELKChordShapeCache cache(resources.path());
        std::optional<VELKShapeList> shapes;
        EXPECT_NO_THROW(shapes = cache.shapesForChord(*chord("Am"), standard()));
        EXPECT_FALSE(shapes);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "(ERROR) VELKChordShapeCache : " + c.message);
        EXPECT_TRUE(cache.serializationArray().empty());
    }
}

TEST(ShapeCacheFiles, ShapesBeyondTheTuningAreDroppedAtLookup) {
    TemporaryDirectory resources;
    // The tuning has six strings. The first shape has eight indicators and the third seven; each
    // is dropped whole, not trimmed, even though the first begins exactly like the valid 01220x.
    // The rest of the chord stays usable.
    resources.write("shapecaches/eadgbe.shapecache", gzipped(json::parse(R"({"asciiNoteString": "eadgbe", "chords": [
        {"name": "Am", "shapes": [{"fret": 0, "indicators": [0, 1, 2, 2, 0, -1, 3, 3]},
                                  {"fret": 0, "indicators": [0, 1, 2, 2, 0, -1]},
                                  {"fret": 5, "indicators": [0, 0, 0, 2, 2, 0, 0]}]}]})")));
    VELKChordShapeCache cache(resources.path());
    auto shapes = cache.shapesForChord(*chord("Am"), standard());
    ASSERT_TRUE(shapes);
    EXPECT_EQ(fretsOf(*shapes), (std::vector<std::string>{"01220x"}));
}

TEST(ShapeCacheFiles, NoteStringsThatAreNoFileNamesAreNotLookedUp) {
    TemporaryDirectory resources;
    // Joined to sub/shapecaches, the first key's note string would spell a path to this very file,
    // two levels up. The zero load count shows that neither it nor the empty note string led to a
    // read.
    resources.write("evil.shapecache", gzipped(standardFile()));
    VELKChordShapeCache cache(resources.path() / "sub");
    EXPECT_FALSE(cache.shapesForKey("9m/0:../../evil"));
    EXPECT_FALSE(cache.shapesForKey("9m/0:"));
    EXPECT_EQ(cache.fileLoadCount(), 0);
}

TEST(CuratedShapes, ReadFromTheResourcesDirectoryOnly) {
    // This file is an uncompressed array of tunings, unlike a .shapecache file, which is the
    // gzipped dictionary of one tuning. It is read while the cache is constructed. Fret 3 with 0,
    // 2, 2, 2, 0, -1 gives 35553x.
    const std::string curated =
        json::array({json::parse(R"({"asciiNoteString": "eadgbe", "chords": [
            {"name": "C", "shapes": [{"fret": 3, "indicators": [0, 2, 2, 2, 0, -1]}]}]})")}).dump();
    {
        TemporaryDirectory resources;
        resources.write("curatedshapes.json", curated);
        LogCapture log;
        VELKChordShapeCache cache(resources.path());
        auto c = cache.shapesForChord(*chord("C"), standard());
        ASSERT_TRUE(c);
        EXPECT_EQ(fretsOf(*c), (std::vector<std::string>{"35553x"}));
        EXPECT_TRUE(log.lines().empty());
    }
    {
        // A curatedshapes.json in the working directory is not read.
        TemporaryDirectory workingDirectory, resources;
        workingDirectory.write("curatedshapes.json", curated);
        // The working directory belongs to the whole process, so it is changed only around the
        // constructor and put back before the temporary directory is removed.
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(workingDirectory.path());
        LogCapture log;
        VELKChordShapeCache cache(resources.path());
        std::filesystem::current_path(previous);
        EXPECT_FALSE(cache.shapesForChord(*chord("C"), standard()));
        EXPECT_TRUE(log.lines().empty()); // a missing curated file is not logged
    }
    {
        TemporaryDirectory resources;
        resources.write("curatedshapes.json", std::string("[{\"asciiNoteString\": "));
        LogCapture log;
        VELKChordShapeCache cache(resources.path());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("(ERROR) VELKChordShapeCache : Unable to load curatedshapes.json: ", 0), 0u)
            << log.lines()[0];
        EXPECT_TRUE(cache.serializationArray().empty());
    }
}

TEST(ShapeCacheMemo, AddShapesMergesSortsAndRefusesNothing) {
    VELKChordShapeCache cache{std::filesystem::path{}};
    {
        LogCapture log;
        // Adding nothing is logged and leaves no entry: the lookup returns an empty optional, not
        // an empty list. An empty list would mean a chord known to have no shapes.
        cache.addShapes({}, *chord("C"), standard());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "(ERROR) VELKChordShapeCache : Trying to Add 0 shapes for key 0/0:eadgbe");
        EXPECT_FALSE(cache.shapesForChord(*chord("C"), standard()));
    }
    auto a = shapeOf({0, 1, 0, 2, 3, -1}, 0), b = shapeOf({3, 1, 0, 2, 3, -1}, 0), c = shapeOf({0, 2, 2, 2, 0, -1}, 3);
    a->setBadness(9);
    b->setBadness(9);
    c->setBadness(2);
    cache.addShapes({a, b}, *chord("C"), standard());
    // Equal to a but with the better badness 1. The stored shape wins: a stays and sorts after c
    // with its 2. Had the newcomer replaced a or passed on its badness, that shape would come
    // first.
    auto sameAsA = shapeOf({0, 1, 0, 2, 3, -1}, 0);
    sameAsA->setBadness(1);
    cache.addShapes({sameAsA, c}, *chord("C"), standard());
    auto shapes = cache.shapesForChord(*chord("C"), standard());
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 3u);
    EXPECT_EQ((*shapes)[0], c); // badness 2 first; equal badness keeps its order
    EXPECT_EQ((*shapes)[1], a);
    EXPECT_EQ((*shapes)[2], b);
    // C♯ and D♭ share an entry.
    EXPECT_EQ(VELKChordShapeCache::keyForChord(*chord("C#"), standard()),
              VELKChordShapeCache::keyForChord(*chord("Db"), standard()));
}

// The committed resource files load without complaint and hold what the
// generator finds, in its order.
TEST(ShippedShapeCaches, MatchTheGenerator) {
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    ASSERT_TRUE(source);
    const auto resources = std::filesystem::path(source) / "resources";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(resources / "shapecaches")) {
        if (entry.path().extension() != ".shapecache") continue;
        ++files;
        LogCapture log;
        VELKChordShapeCache cache(resources);
        // Loads by file name, without a chord lookup. The note string inside must equal the file's
        // stem, or a lookup that opens the file would not find its entries.
        cache.loadShapesForNoteString(entry.path().stem().string());
        EXPECT_TRUE(log.lines().empty()) << entry.path();
        const json tunings = cache.serializationArray();
        ASSERT_EQ(tunings.size(), 1u) << entry.path();
        EXPECT_EQ(tunings[0]["asciiNoteString"], entry.path().stem().string());
        EXPECT_EQ(tunings[0]["chords"].size(), 480u) << entry.path();
    }
    EXPECT_GE(files, 1u);

    // Two caches are needed: if the generator shared shipped, it would answer from the file and
    // the lists would match trivially. Only frets and order are compared, as shapes from tuning
    // files carry badness 0.
    VELKChordShapeCache shipped(resources), generated{std::filesystem::path{}};
    auto tuning = VStringedInstrumentTuning::stringedInstrumentTuning();
    for (const char* name : {"Am", "C", "F#m7", "Bb13", "Esus4", "G5"}) {
        auto fromFile = shipped.shapesForChord(*chord(name), *tuning);
        VELKChordShapeGenerator search(chord(name), tuning, false, generated);
        ASSERT_TRUE(fromFile && search.shapes()) << name;
        EXPECT_EQ(fretsOf(*fromFile), fretsOf(*search.shapes())) << name;
    }
}

TEST(ShapeCacheMemo, LoadersCanScoreWhatTheyRead) {
    VELKChordShapeCache cache{std::filesystem::path{}};
    // The second argument asks for scoring, where the tuning-file loads above leave badness at 0.
    // 01220x gets 3 and 555775 gets 4 + 3 + 5 = 12. The function takes a list of tunings, hence
    // the wrapping array.
    cache.addShapesFromJSONDataArray(json::array({standardFile()}), true);
    auto am = cache.shapesForChord(*chord("Am"), standard());
    ASSERT_TRUE(am);
    ASSERT_EQ(am->size(), 3u);
    for (const auto& s : *am) EXPECT_EQ(s->badness(), VELKChordShapeGenerator::scoreForShape(*s));
    EXPECT_EQ(fretsOf(*am).front(), "01220x"); // standard score 3
    EXPECT_LE((*am)[0]->badness(), (*am)[1]->badness());
}

// The shared instance reads the shipped resources; generators made without
// a cache use it.
TEST(ShapeCacheMemo, SharedInstanceAndDefaultGenerator) {
    EXPECT_EQ(&VELKChordShapeCache::sharedInstance(), &VELKChordShapeCache::sharedInstance());
    auto generator = VELKChordShapeGenerator::generatorWithChord(chord("Am"), VStringedInstrumentTuning::stringedInstrumentTuning());
    ASSERT_TRUE(generator->shapes());
    EXPECT_EQ(fretsOf(*generator->shapes()).front(), "01220x");
    EXPECT_EQ(generator->shapes()->front()->badness(), 0u); // from the shipped file
}
