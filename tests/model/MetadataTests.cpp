// The song metadata record and its archive form.
#include <gtest/gtest.h>

#include "MemoryCoder.h"
#include "model/OrvoDocumentMetadata.h"
#include "model/VNote.h"
#include "platform/foundation/KeyedArchiver.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

OrvoDocumentMetadataPtr viaKeyedArchive(const OrvoDocumentMetadataPtr& metadata) {
    // Registration comes before the archiver and the unarchiver are used, since decoding has to
    // get from a class name in the archive back to a type.
    registerModelCodingClasses();
    KeyedArchiver archiver;
    archiver.encodeObject(metadata, "songMetadata");
    auto bytes = archiver.finishEncoding();
    auto reader = KeyedUnarchiver::create(*bytes);
    // A failed decode and an object of another class both end as null here, so the tests assert on
    // the result first.
    return std::dynamic_pointer_cast<OrvoDocumentMetadata>(
        reader->decodeObject("songMetadata", {OrvoDocumentMetadata::kCodingClassName}));
}

} // namespace

TEST(OrvoDocumentMetadata, NewRecordAndDescription) {
    OrvoDocumentMetadata metadata;
    EXPECT_FALSE(metadata.title());
    EXPECT_FALSE(metadata.albumArtworkData());
    EXPECT_EQ(metadata.persistentId(), 0);
    EXPECT_EQ(metadata.duration(), 0.0);
    metadata.setDocumentUUID("6F1C0E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
    metadata.setDocumentFilename("song.m4a");
    const std::string text = metadata.description();
    // The object's address follows the 0x and changes from run to run, so the text is checked in
    // two parts. Calling rfind with position 0 can only match at the start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("<OrvoDocumentMetadata: 0x", 0), 0u) << text;
    EXPECT_NE(text.find(">, Id: 6F1C0E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6, Document: song.m4a"), std::string::npos) << text;
}

TEST(OrvoDocumentMetadata, FullRoundTripKeepsEveryFieldAndTheDoubleDuration) {
    auto metadata = std::make_shared<OrvoDocumentMetadata>();
    metadata->setTitle("Blue in Green");
    metadata->setAlbum("Kind of Blue");
    metadata->setAlbumArtist("Quintet");
    metadata->setArtist("Sextet");
    metadata->setDocumentUUID("uuid");
    metadata->setDocumentFilename("track.mp3");
    // A negative id shows that the sign survives the archive.
    metadata->setPersistentId(-1);
    metadata->setAlbumYear(1959);
    metadata->setTrack(3);
    metadata->setDuration(245.123456789);
    // The zero byte in the middle would cut the data short if it were ever handled as a C string.
    metadata->setAlbumArtworkData(std::vector<uint8_t>{0xff, 0xd8, 0x00, 0xd9});
    // Both coders must give the same result, so one set of checks runs over the keyed archive and
    // the in-memory form in turn.
    for (const auto& back : {viaKeyedArchive(metadata), MemoryCoder::roundTrip<OrvoDocumentMetadata>(metadata)}) {
        ASSERT_TRUE(back);
        EXPECT_EQ(back->title(), "Blue in Green");
        EXPECT_EQ(back->album(), "Kind of Blue");
        EXPECT_EQ(back->albumArtist(), "Quintet");
        EXPECT_EQ(back->artist(), "Sextet");
        EXPECT_EQ(back->documentUUID(), "uuid");
        EXPECT_EQ(back->documentFilename(), "track.mp3");
        EXPECT_EQ(back->persistentId(), -1);
        EXPECT_EQ(back->albumYear(), 1959u);
        EXPECT_EQ(back->track(), 3u);
        EXPECT_EQ(back->duration(), 245.123456789); // not narrowed to 245.1234588623047
        EXPECT_EQ(back->albumArtworkData(), (std::vector<uint8_t>{0xff, 0xd8, 0x00, 0xd9}));
    }
}

TEST(OrvoDocumentMetadata, AbsentAndNullValuesReadAsDefaults) {
    // Every key is written, absent values as the null reference.
    MemoryCoder coder;
    OrvoDocumentMetadata().encodeWithCoder(coder);
    for (const char* key : {"title", "album", "albumArtist", "artist", "documentUUID", "documentFilename",
                            "persistentId", "albumYear", "track", "duration", "albumArtworkData"})
        EXPECT_TRUE(coder.containsValueForKey(key)) << key;

    auto empty = viaKeyedArchive(std::make_shared<OrvoDocumentMetadata>());
    ASSERT_TRUE(empty);
    // Decoding is not neutral for text: a record whose title was never set comes back as "Unknown
    // Song", and the album and artist fields become empty strings. The document UUID and the
    // artwork stay absent, so callers can still tell that they were never set.
    EXPECT_EQ(empty->title(), "Unknown Song");
    EXPECT_EQ(empty->album(), "");
    EXPECT_EQ(empty->albumArtist(), "");
    EXPECT_EQ(empty->artist(), "");
    EXPECT_FALSE(empty->documentUUID());
    EXPECT_FALSE(empty->albumArtworkData());

    // Here the keys are missing altogether instead of holding null. The defaults must come out the
    // same, and the one value that is present must be kept.
    MemoryCoder::Record record{OrvoDocumentMetadata::kCodingClassName, {}, {}};
    record.values["documentUUID"] = std::string("only-uuid");
    auto sparse = std::dynamic_pointer_cast<OrvoDocumentMetadata>(
        MemoryCoder::unarchive(std::make_shared<MemoryCoder::Record>(record)));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->title(), "Unknown Song");
    EXPECT_EQ(sparse->album(), "");
    EXPECT_EQ(sparse->artist(), "");
    EXPECT_EQ(sparse->documentUUID(), "only-uuid");
    EXPECT_FALSE(sparse->documentFilename());
    EXPECT_FALSE(sparse->albumArtworkData());
    EXPECT_EQ(sparse->track(), 0u);
    EXPECT_EQ(sparse->duration(), 0.0);
}
