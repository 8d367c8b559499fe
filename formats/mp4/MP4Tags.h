// Song metadata items in the item list of an MP4/M4A file
// (moov → udta → meta → ilst → item → data), edited in place.
//
// Each setter is one complete edit of the file: it creates the missing part
// of the path, replaces or appends the item, grows every enclosing container
// by the same amount and, when the movie atom precedes the media data, shifts
// the chunk offsets of every track. A failed read or write stops the edit and
// the setter answers false with an Error. Nothing is cached between calls.
//
// Used on the exporter's thread only; one object per file; no locking.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "formats/mp4/MP4Atom.h"

namespace orvo {

// The bytes of an image item (data type 13 JPEG or 14 PNG).
struct MP4Image {
    MP4Bytes bytes;
    uint32_t dataType = 14;
    bool operator==(const MP4Image&) const = default;
};

// A decoded item value: text (type 1), an image (13, 14) or raw bytes (0).
using MP4Value = std::variant<std::string, MP4Image, MP4Bytes>;

// What an exporter writes into a song file. Cover art is handed over as PNG
// bytes (the caller converts its image; this layer has no image codec).
class SongTags {
public:
    virtual ~SongTags() = default;
    virtual std::optional<std::string> title() const = 0;
    virtual std::optional<std::string> artist() const = 0;
    virtual std::optional<std::string> album() const = 0;
    virtual std::optional<std::string> lyrics() const = 0;
    virtual std::optional<std::string> comment() const = 0;
    virtual std::optional<std::string> releaseDate() const = 0;
    virtual std::optional<MP4Image> coverArt() const = 0;
    virtual bool setTitle(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setArtist(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setAlbum(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setLyrics(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setComment(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setReleaseDate(std::string_view value, Error* error = nullptr) = 0;
    virtual bool setCoverArt(const MP4Bytes& png, Error* error = nullptr) = 0;
};

using MP4UUID = std::array<uint8_t, 16>;
// Stands for an absent UUID in setDataForAtomOfTypeUuid and friends.
inline constexpr std::nullopt_t nil = std::nullopt;

inline constexpr uint32_t kMP4ItemTitle = 0xA96E616D;       // '©nam'
inline constexpr uint32_t kMP4ItemArtist = 0xA9415254;      // '©ART'
inline constexpr uint32_t kMP4ItemAlbum = 0xA9616C62;       // '©alb'
inline constexpr uint32_t kMP4ItemLyrics = 0xA96C7972;      // '©lyr'
inline constexpr uint32_t kMP4ItemComment = 0xA9636D74;     // '©cmt'
inline constexpr uint32_t kMP4ItemReleaseDate = 0xA9646179; // '©day'
inline constexpr uint32_t kMP4ItemCoverArt = 0x636F7672;    // 'covr'
inline constexpr uint32_t kMP4DataTypeRaw = 0;
inline constexpr uint32_t kMP4DataTypeText = 1;
inline constexpr uint32_t kMP4DataTypeJPEG = 13;
inline constexpr uint32_t kMP4DataTypePNG = 14;

class MP4Tags : public SongTags {
public:
    // Opens an existing file for reading and writing; null (and *error) when
    // the open fails. Never creates a file.
    static std::unique_ptr<MP4Tags> initWithMP4File(const std::string& path, Error* error = nullptr);
    // As above with the caller's open flags; O_CREAT and O_TRUNC are removed
    // (tagging a file that does not exist, or emptying one, is never right).
    static std::unique_ptr<MP4Tags> initWithMP4FileOpenFlags(const std::string& path, int openFlags,
                                                             Error* error = nullptr);
    ~MP4Tags() override;
    MP4Tags(const MP4Tags&) = delete;
    MP4Tags& operator=(const MP4Tags&) = delete;

    int fileHandle() const { return mFileHandle; }

    std::optional<std::string> title() const override;
    std::optional<std::string> artist() const override;
    std::optional<std::string> album() const override;
    std::optional<std::string> lyrics() const override;
    std::optional<std::string> comment() const override;
    std::optional<std::string> releaseDate() const override;
    std::optional<MP4Image> coverArt() const override;
    bool setTitle(std::string_view value, Error* error = nullptr) override;
    bool setArtist(std::string_view value, Error* error = nullptr) override;
    bool setAlbum(std::string_view value, Error* error = nullptr) override;
    bool setLyrics(std::string_view value, Error* error = nullptr) override;
    bool setComment(std::string_view value, Error* error = nullptr) override;
    bool setReleaseDate(std::string_view value, Error* error = nullptr) override;
    bool setCoverArt(const MP4Bytes& png, Error* error = nullptr) override;

    std::optional<MP4Value> readAtom(uint32_t itemType) const;
    std::optional<MP4Value> readUUIDAtom(const MP4UUID& uuid) const;

    bool setDataForAtomOfType(const MP4Bytes& value, uint32_t itemType, uint32_t dataType, Error* error = nullptr);
    bool setUserData(const MP4Bytes& value, const MP4UUID& uuid, uint32_t dataType, Error* error = nullptr);
    bool setDataForAtomOfTypeUuid(const MP4Bytes& value, uint32_t itemType, uint32_t dataType,
                                  const std::optional<MP4UUID>& uuid, Error* error = nullptr);

    static std::shared_ptr<MP4MemoryAtom> createDataAtomWithDataOfType(uint32_t itemType, const MP4Bytes& value,
                                                                       uint32_t dataType);
    static std::shared_ptr<MP4MemoryAtom> createUUIDAtom(const MP4UUID& uuid, const MP4Bytes& value, uint32_t dataType);
    static std::shared_ptr<MP4MemoryAtom> createDataAtomWithDataOfTypeUuid(uint32_t itemType, const MP4Bytes& value,
                                                                           uint32_t dataType,
                                                                           const std::optional<MP4UUID>& uuid);

    // The value bytes of a 'data' atom and its data type (*flags); nullopt
    // when the payload is shorter than its 8 bytes of type and locale.
    static std::optional<MP4Bytes> readDataAtom(const MP4Atom& atom, uint32_t* flags);
    // Type 1 → UTF-8 text with U+0000 trimmed at both ends; 13, 14 → image;
    // 0 → bytes; anything else → nullopt.
    static std::optional<MP4Value> valueForData(const MP4Bytes& bytes, uint32_t flags);

    // Adds delta to every chunk offset of every track ('stco' or 'co64').
    bool fixStco(int32_t delta, Error* error = nullptr);
    static bool fixStco32(MP4FileAtom& stco, int32_t delta, Error* error = nullptr);
    static bool fixStco64(MP4FileAtom& co64, int32_t delta, Error* error = nullptr);

private:
    explicit MP4Tags(int fileHandle) : mFileHandle(fileHandle) {}
    std::optional<std::string> readText(uint32_t itemType) const;
    bool setText(uint32_t itemType, std::string_view value, Error* error);

    int mFileHandle;
};

} // namespace orvo
