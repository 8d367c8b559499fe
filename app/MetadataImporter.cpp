/*
 * Reads a song's tags, duration and cover art with FFmpeg and shapes the art with Qt. An import
 * runs once: importNow fills the fields on a global queue, then the main queue tells the delegate,
 * and the results are ready from that call on. The art comes from a second opening of the file and
 * passes through a bounded thumbnail before it is drawn into a fixed-size image. A file that
 * cannot be opened leaves the fields unset, and a delegate still attached is told all the same.
 */
#include "app/MetadataImporter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "ui/window/OrvoMetadataView.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QUrl>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cctype>
#include <cmath>
#include <filesystem>

namespace orvo {

namespace {

// A local path from a file URL or a plain path.
std::string localPath(const std::string& fileURL) {
    if (fileURL.rfind("file:", 0) == 0) return QUrl(QString::fromStdString(fileURL)).toLocalFile().toStdString();
    return fileURL;
}

// Closes the file on every way out of a scope. avformat_open_input leaves the pointer null when it
// fails, so the destructor then has nothing to do.
struct FormatContext {
    AVFormatContext* context = nullptr;
    ~FormatContext() {
        if (context) avformat_close_input(&context);
    }
};

// Every value of `key` (case-insensitive), in order.
std::vector<std::string> tagValues(const AVDictionary* tags, const char* key) {
    std::vector<std::string> values;
    const AVDictionaryEntry* entry = nullptr;
    // Passing the last entry back makes av_dict_get go on from there; null starts the search.
    // Empty values are skipped, so an empty tag counts as missing and the fallbacks get their
    // turn.
    while ((entry = av_dict_get(tags, key, entry, 0)))
        if (entry->value && *entry->value) values.emplace_back(entry->value);
    return values;
}

// The tag from the container, else from the first audio stream (some
// formats keep their tags there).
std::vector<std::string> tag(const AVFormatContext* format, const char* key) {
    auto values = tagValues(format->metadata, key);
    if (!values.empty()) return values;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return tagValues(format->streams[i]->metadata, key);
    return values;
}

std::optional<std::string> firstTag(const AVFormatContext* format, const char* key) {
    auto values = tag(format, key);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// The leading integer of a text ("3/12" → 3, " 7" → 7); none without digits.
std::optional<std::int64_t> leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    std::size_t digits = 0;
    // Stopping at 18 digits keeps the value within 64 bits. Reading ends at the first other
    // character, so "2004-06-01" gives 2004.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 18; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::vector<uint8_t>> attachedPicture(const std::string& path) {
    FormatContext format;
    if (avformat_open_input(&format.context, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    for (unsigned i = 0; i < format.context->nb_streams; ++i) {
        const AVStream* stream = format.context->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& packet = stream->attached_pic;
        if (packet.size <= 0 || !packet.data) continue;
        if (static_cast<std::size_t>(packet.size) > MetadataImporter::kMaxArtworkBytes) {
            ORVO_LOG_ERROR("The song's cover art is too large to show; ignored");
            return std::nullopt;
        }
        // The packet's memory belongs to the format context, which closes on return, so the bytes
        // are copied out.
        return std::vector<uint8_t>(packet.data, packet.data + packet.size);
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<MetadataImporter> MetadataImporter::initWithFileURL(std::string fileURL,
                                                                    MetadataImporterDelegate* delegate) {
    return std::shared_ptr<MetadataImporter>(new MetadataImporter(std::move(fileURL), delegate));
}

void MetadataImporter::beginMetadataImport() {
    if (begun_) return;
    begun_ = true;
    // Both queued blocks hold this reference, so the importer outlives a caller that lets go of it
    // early. It must already be owned by a shared_ptr.
    auto self = shared_from_this();
    DispatchQueue::global()->async([self] {
        self->importNow();
        mainQueue().async([self] {
            // The delegate is checked on the main queue just before the call, so clearing it there
            // beforehand stops the delivery.
            if (self->delegate_) self->delegate_->metadataImporterDidFinishImporting(*self);
        });
    });
}

void MetadataImporter::importNow() {
    const std::string path = localPath(fileURL_);
    {
        FormatContext format;
        if (avformat_open_input(&format.context, path.c_str(), nullptr, nullptr) == 0) {
            // Some formats give no duration in their header, so this reads ahead into the streams.
            // Its result is not checked: the tags are used even when it fails.
            avformat_find_stream_info(format.context, nullptr);
            auto artists = tag(format.context, "artist");
            if (!artists.empty()) {
                std::string joined;
                for (const std::string& a : artists) joined += (joined.empty() ? "" : ", ") + a;
                artist_ = joined;
            }
            album_ = firstTag(format.context, "album");
            albumArtist_ = firstTag(format.context, "album_artist");
            title_ = firstTag(format.context, "title");
            if (!title_) title_ = std::filesystem::path(path).stem().string();
            // The duration counts in units of AV_TIME_BASE, a million to the second: 215500000
            // gives 215.5.
            if (format.context->duration != AV_NOPTS_VALUE && format.context->duration > 0)
                duration_ = static_cast<double>(format.context->duration) / AV_TIME_BASE;
            // "3/12" gives track 3; "-1" or text without a leading number leaves the track unset.
            if (auto text = firstTag(format.context, "track")) {
                auto value = leadingInteger(*text);
                if (value && *value >= 0) track_ = value;
            }
            auto year = firstTag(format.context, "date");
            if (!year) year = firstTag(format.context, "year");
            if (year) recordingYear_ = leadingInteger(*year);
        }
    }
    if (auto bytes = attachedPicture(localPath(fileURL_))) {
        albumArtThumbnail_ = thumbnailFromEncodedImage(
            QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
        albumArt_ = imageDrawnIntoArtworkSize(albumArtThumbnail_);
    }
}

QImage MetadataImporter::albumArtworkForURL(const std::string& fileURL) {
    auto bytes = attachedPicture(localPath(fileURL));
    if (!bytes) return {};
    return artworkFromEncodedImage(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
}

QImage MetadataImporter::artworkFromEncodedImage(QByteArray data) {
    return imageDrawnIntoArtworkSize(thumbnailFromEncodedImage(std::move(data)));
}

QImage MetadataImporter::thumbnailFromEncodedImage(QByteArray data) {
    if (static_cast<std::size_t>(data.size()) > kMaxArtworkBytes) return {};
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An image that would need more memory than this fails in read() and gives no art, however few
    // its encoded bytes.
    reader.setAllocationLimit(kArtworkAllocationLimitMB);
    // The thumbnail: at most 512 × 512, decoded no larger than that where the
    // format allows.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > kMaxThumbnailSide || full.height() > kMaxThumbnailSide))
        reader.setScaledSize(full.scaled(kMaxThumbnailSide, kMaxThumbnailSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        ORVO_LOG_ERROR("The song's cover art could not be read: " + reader.errorString().toStdString());
        return {};
    }
    // Catches images whose header gave no size, since no scaled size was set for them. 2000 x 1000
    // comes to 512 x 256 either way.
    if (image.width() > kMaxThumbnailSide || image.height() > kMaxThumbnailSide)
        image = image.scaled(kMaxThumbnailSide, kMaxThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage MetadataImporter::imageDrawnIntoArtworkSize(const QImage& image) {
    const ui::Size target = ui::OrvoMetadataView::albumArtworkSize();
    return imageDrawnIntoSize(image, target.width, target.height);
}

QImage MetadataImporter::imageDrawnIntoSize(const QImage& image, double width, double height) {
    const ui::Size target{width, height};
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    // The longer side sets the scale. For a 172 x 172 target, a 256 x 512 image becomes 86 x 172
    // and starts 43 from the left; smaller images are enlarged.
    const double scale =
        image.width() > image.height() ? target.width / image.width() : target.height / image.height();
    // Rounding up keeps a thin image visible: at that target a 512 x 1 strip is drawn 1 high
    // instead of about 0.34.
    const double drawnWidth = std::ceil(image.width() * scale);
    const double drawnHeight = std::ceil(image.height() * scale);
    QImage result(static_cast<int>(target.width), static_cast<int>(target.height), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the margins around the art must be cleared.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF((target.width - drawnWidth) / 2, (target.height - drawnHeight) / 2, drawnWidth, drawnHeight),
                      image);
    painter.end();
    return result;
}

} // namespace orvo
