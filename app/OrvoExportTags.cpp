// Kept apart from the exporter: the MP4 layer and the audio layer each
// define their own fourCC in namespace orvo.
#include "app/OrvoExportTags.h"

#include "formats/mp4/MP4Tags.h"
#include "platform/foundation/Log.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace orvo {

namespace {

// Cover art larger than this is not decoded (megabytes the decoder may use).
constexpr int kArtworkAllocationLimitMB = 64;

// The artwork as PNG bytes, decoded under an allocation limit; empty when it
// does not decode.
MP4Bytes pngOfArtwork(const std::vector<uint8_t>& data) {
    QByteArray encoded(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer in(&encoded);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAllocationLimit(kArtworkAllocationLimitMB);
    const QImage image = reader.read();
    if (image.isNull()) {
        ORVO_LOG_ERROR("the song's artwork could not be read for the export: " +
                       reader.errorString().toStdString());
        return {};
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG")) return {};
    return MP4Bytes(png.begin(), png.end());
}

} // namespace

bool writeExportTags(const std::string& path, const std::string& title, const OrvoDocumentMetadata* metadata,
                     Error* error) {
    Error tagError;
    auto tags = MP4Tags::initWithMP4File(path, &tagError);
    if (!tags) {
        ORVO_LOG_ERROR("the export is saved without tags: " + tagError.description());
        return true;
    }
    // Only what is known is written: no empty texts, no release date for an
    // unknown year (0), no cover art without artwork.
    const auto known = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    bool ok = tags->setTitle(title, &tagError);
    if (metadata) {
        const OrvoDocumentMetadata& m = *metadata;
        if (ok && known(m.artist())) ok = tags->setArtist(*m.artist(), &tagError);
        if (ok && known(m.album())) ok = tags->setAlbum(*m.album(), &tagError);
        if (ok && m.albumYear() != 0) ok = tags->setReleaseDate(std::to_string(m.albumYear()), &tagError);
        if (ok && m.albumArtworkData() && !m.albumArtworkData()->empty()) {
            const MP4Bytes png = pngOfArtwork(*m.albumArtworkData());
            if (!png.empty()) ok = tags->setCoverArt(png, &tagError);
        }
    }
    if (ok) return true;
    ORVO_LOG_ERROR("the export's tags could not be written: " + tagError.description());
    return fail(error, Error(kOrvoAudioExporterErrorDomain, kOrvoAudioExporterErrorTags,
                             "The song's tags could not be written into the export.",
                             "Check that the disk has enough free space."));
}

} // namespace orvo
