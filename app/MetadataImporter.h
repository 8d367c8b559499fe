// Reads a song's title, artist, album, album artist, duration, track number,
// recording year and cover art from the tags of its file (FFmpeg), off the
// main thread, and tells its delegate once on the main thread.
//
// A file FFmpeg cannot open gives no values at all (not even a title from the
// file name); a file without a title tag gets its file name without the
// extension. Cover art is untrusted data: the embedded picture is capped in
// size, decoded with an allocation limit and drawn, centred, into the song
// header's artwork size (OrvoMetadataView::albumArtworkSize, 248 × 248).
//
// Threads: made, begun and told on the main thread; gathering runs on the
// default global queue, and the fields are written there before the main
// queue is asked to tell the delegate. Ownership: the import keeps the
// importer alive until the delegate was told; the delegate is borrowed and
// may be cleared (setDelegate(nullptr)) on the main thread at any time. Once
// no importer is alive (LiveInstances), every import begun has told its
// delegate or found it cleared.
#pragma once

#include "platform/foundation/LiveInstances.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

class MetadataImporter;

class MetadataImporterDelegate {
public:
    virtual ~MetadataImporterDelegate() = default;
    virtual void metadataImporterDidFinishImporting(MetadataImporter& importer) = 0;
};

class MetadataImporter : public std::enable_shared_from_this<MetadataImporter> {
public:
    // Embedded pictures larger than this are not decoded.
    static constexpr std::size_t kMaxArtworkBytes = 16u << 20;
    // Decoder allocation limit for artwork, in megabytes.
    static constexpr int kArtworkAllocationLimitMB = 64;
    // The largest thumbnail drawn into the artwork size.
    static constexpr int kMaxThumbnailSide = 512;

    // Stores both; imports nothing yet.
    static std::shared_ptr<MetadataImporter> initWithFileURL(std::string fileURL, MetadataImporterDelegate* delegate);

    // Starts the import on the global queue and returns at once; runs once.
    void beginMetadataImport();
    // Gathers every value on the calling thread (what the import runs).
    void importNow();

    // The cover art of the file drawn into the artwork size, or a null image.
    static QImage albumArtworkForURL(const std::string& fileURL);
    // Encoded image bytes (PNG, JPEG, …) decoded under the allocation limit
    // and drawn into the artwork size; a null image (and one log line) when
    // they cannot be decoded.
    static QImage artworkFromEncodedImage(QByteArray data);
    // Encoded image bytes decoded under the allocation limit, at most
    // kMaxThumbnailSide on a side, in their own proportions; a null image
    // (and one log line) when they cannot be decoded.
    static QImage thumbnailFromEncodedImage(QByteArray data);
    // An image drawn, centred and scaled to fit, into a transparent image of
    // the artwork size.
    static QImage imageDrawnIntoArtworkSize(const QImage& image);
    // An image drawn, centred and scaled to fit, into a transparent image of
    // `width` x `height`.
    static QImage imageDrawnIntoSize(const QImage& image, double width, double height);

    const std::string& fileURL() const { return fileURL_; }
    MetadataImporterDelegate* delegate() const { return delegate_; }
    void setDelegate(MetadataImporterDelegate* delegate) { delegate_ = delegate; }

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& artist() const { return artist_; }
    const std::optional<std::string>& album() const { return album_; }
    const std::optional<std::string>& albumArtist() const { return albumArtist_; }
    std::optional<double> duration() const { return duration_; }
    std::optional<std::int64_t> track() const { return track_; }
    std::optional<std::int64_t> recordingYear() const { return recordingYear_; }
    // The cover art drawn into the header's artwork size (transparent margins).
    const QImage& albumArt() const { return albumArt_; }
    // The cover art in its own proportions (no margins), at most
    // kMaxThumbnailSide on a side; null without art.
    const QImage& albumArtThumbnail() const { return albumArtThumbnail_; }

private:
    MetadataImporter(std::string fileURL, MetadataImporterDelegate* delegate)
        : fileURL_(std::move(fileURL)), delegate_(delegate) {}

    std::string fileURL_;
    MetadataImporterDelegate* delegate_;
    bool begun_ = false;
    std::optional<std::string> title_, artist_, album_, albumArtist_;
    std::optional<double> duration_;
    std::optional<std::int64_t> track_, recordingYear_;
    QImage albumArt_;
    QImage albumArtThumbnail_;
    LiveInstances<MetadataImporter> liveInstances_;
};

} // namespace orvo
