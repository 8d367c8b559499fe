// OrvoDocumentMetadata: what is known about a document's song — tags
// (title, artist, album, album artist, year, track, duration, artwork), the
// document UUID that also names the analysis caches, and the song's file
// name. A plain keyed-coding record; absent texts and data are nullopt.
// Used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Coding.h"

namespace orvo {

class OrvoDocumentMetadata;
using OrvoDocumentMetadataPtr = std::shared_ptr<OrvoDocumentMetadata>;

class OrvoDocumentMetadata final : public Coding {
public:
    static constexpr const char* kCodingClassName = "OrvoDocumentMetadata";

    using Text = std::optional<std::string>;
    using Data = std::optional<std::vector<uint8_t>>;

    const Text& title() const { return title_; }
    void setTitle(Text value) { title_ = std::move(value); }
    const Text& album() const { return album_; }
    void setAlbum(Text value) { album_ = std::move(value); }
    const Text& albumArtist() const { return albumArtist_; }
    void setAlbumArtist(Text value) { albumArtist_ = std::move(value); }
    const Text& artist() const { return artist_; }
    void setArtist(Text value) { artist_ = std::move(value); }
    const Text& documentUUID() const { return documentUUID_; }
    void setDocumentUUID(Text value) { documentUUID_ = std::move(value); }
    const Text& documentFilename() const { return documentFilename_; }
    void setDocumentFilename(Text value) { documentFilename_ = std::move(value); }
    int64_t persistentId() const { return persistentId_; }
    void setPersistentId(int64_t value) { persistentId_ = value; }
    uint64_t albumYear() const { return albumYear_; }
    void setAlbumYear(uint64_t value) { albumYear_ = value; }
    uint64_t track() const { return track_; }
    void setTrack(uint64_t value) { track_ = value; }
    double duration() const { return duration_; }
    void setDuration(double value) { duration_ = value; }
    const Data& albumArtworkData() const { return albumArtworkData_; }
    void setAlbumArtworkData(Data value) { albumArtworkData_ = std::move(value); }

    // "<OrvoDocumentMetadata: 0x…>, Id: <uuid>, Document: <file name>".
    std::string description() const;

    // Every key is written (absent values as the null reference). Reading:
    // an absent title is the localized "Unknown Song", an absent album,
    // album artist or artist the empty text; the duration reads back as the
    // double that was written.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static OrvoDocumentMetadataPtr decodeWithCoder(Coder& coder);

private:
    Text title_, album_, albumArtist_, artist_, documentUUID_, documentFilename_;
    int64_t persistentId_ = 0;
    uint64_t albumYear_ = 0;
    uint64_t track_ = 0;
    double duration_ = 0;
    Data albumArtworkData_;
};

} // namespace orvo
