/*
 * Saves and restores a song's metadata through a keyed coder and builds a one-line text for it.
 * Encoding writes absent texts and artwork as a null object under their key, and decodeWithCoder()
 * starts from a default record and passes each value through the setters, choosing a fallback
 * where a text is missing.
 */
#include "model/OrvoDocumentMetadata.h"

#include <cstdio>

#include "platform/foundation/Localization.h"

namespace orvo {
namespace {

// An absent text still gets its key, holding a null object, so absent and empty text stay distinct
// in the archive.
void encodeText(Coder& coder, const OrvoDocumentMetadata::Text& text, const char* key) {
    if (text)
        coder.encodeString(*text, key);
    else
        coder.encodeObject(nullptr, key);
}

} // namespace

std::string OrvoDocumentMetadata::description() const {
    char self[64];
    // With a 64-bit pointer this takes about 42 characters, so 64 bytes hold it; snprintf would
    // cut a longer text and still terminate it.
    std::snprintf(self, sizeof self, "<%s: %p>", kCodingClassName, static_cast<const void*>(this));
    return std::string(self) + ", Id: " + documentUUID_.value_or("(null)") +
           ", Document: " + documentFilename_.value_or("(null)");
}

void OrvoDocumentMetadata::encodeWithCoder(Coder& coder) const {
    encodeText(coder, title_, "title");
    encodeText(coder, album_, "album");
    encodeText(coder, albumArtist_, "albumArtist");
    encodeText(coder, artist_, "artist");
    encodeText(coder, documentUUID_, "documentUUID");
    encodeText(coder, documentFilename_, "documentFilename");
    coder.encodeInt64Object(persistentId_, "persistentId");
    coder.encodeUInt64Object(albumYear_, "albumYear");
    coder.encodeUInt64Object(track_, "track");
    coder.encodeDoubleObject(duration_, "duration");
    if (albumArtworkData_)
        coder.encodeData(*albumArtworkData_, "albumArtworkData");
    else
        coder.encodeObject(nullptr, "albumArtworkData");
}

OrvoDocumentMetadataPtr OrvoDocumentMetadata::decodeWithCoder(Coder& coder) {
    auto metadata = std::make_shared<OrvoDocumentMetadata>();
    // These four texts come back filled even if they were absent when encoded, so a round trip can
    // turn nullopt into a value. The UUID and file name below have no fallback and can stay
    // nullopt.
    metadata->setTitle(coder.decodeString("title").value_or(localizedString("Unknown Song")));
    metadata->setAlbum(coder.decodeString("album").value_or(""));
    metadata->setAlbumArtist(coder.decodeString("albumArtist").value_or(""));
    metadata->setArtist(coder.decodeString("artist").value_or(""));
    metadata->setDocumentUUID(coder.decodeString("documentUUID"));
    metadata->setDocumentFilename(coder.decodeString("documentFilename"));
    metadata->setPersistentId(coder.decodeInt64("persistentId"));
    metadata->setTrack(coder.decodeUInt64("track"));
    metadata->setAlbumYear(coder.decodeUInt64("albumYear"));
    // Read back as the double it was written as (not narrowed to float).
    metadata->setDuration(coder.decodeDouble("duration"));
    metadata->setAlbumArtworkData(coder.decodeData("albumArtworkData"));
    return metadata;
}

} // namespace orvo
