/*
 * Connects a song's tag import to the document and encodes cover art for it. The factory makes an
 * import object, which starts a MetadataImporter with itself as delegate; when that reports back,
 * the tags are copied, the art becomes JPEG and the callback runs. The callback doubles as the
 * state: once it is empty, the import was cancelled or has already reported. A separate function
 * turns encoded art into the PNG preview.
 */
#include "app/DocumentMetadataImporter.h"

#include "app/MetadataImporter.h"

#include <QBuffer>
#include <QPainter>

namespace orvo {

namespace {

class TagImport final : public DocumentMetadataImport, public MetadataImporterDelegate {
public:
    explicit TagImport(std::function<void(const ImportedSongMetadata&)> finished) : finished_(std::move(finished)) {}
    ~TagImport() override { cancel(); }

    void start(const std::filesystem::path& song) {
        importer_ = MetadataImporter::initWithFileURL(song.string(), this);
        importer_->beginMetadataImport();
    }
    void cancel() override {
        // A running importer is kept alive by its own queued work and was given a plain pointer to
        // this object, so that pointer must be cleared before this object goes.
        if (importer_) importer_->setDelegate(nullptr);
        finished_ = nullptr;
    }
    void metadataImporterDidFinishImporting(MetadataImporter& importer) override {
        if (!finished_) return;
        ImportedSongMetadata imported;
        imported.title = importer.title();
        imported.artist = importer.artist();
        imported.album = importer.album();
        imported.duration = importer.duration();
        imported.track = importer.track();
        imported.recordingYear = importer.recordingYear();
        if (!importer.albumArtThumbnail().isNull()) {
            // The art in its own proportions; JPEG has no transparency, so
            // transparent parts go over white (never black).
            const QImage& art = importer.albumArtThumbnail();
            QImage opaque(art.size(), QImage::Format_RGB32);
            opaque.fill(Qt::white);
            QPainter painter(&opaque);
            painter.drawImage(0, 0, art);
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // If encoding fails, the art is left unset and the tags are still delivered.
            if (opaque.save(&buffer, "JPG", 90) && !bytes.isEmpty())
                imported.albumArtJPEG = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
        // Moving the callback to a local keeps it alive while it runs, even if it cancels or drops
        // this import.
        auto finished = std::move(finished_); // told once
        finished_ = nullptr;
        finished(imported);
    }

private:
    std::function<void(const ImportedSongMetadata&)> finished_;
    std::shared_ptr<MetadataImporter> importer_;
};

} // namespace

std::optional<std::vector<uint8_t>> albumArtworkPreviewPNG(const std::vector<uint8_t>& art) {
    if (art.empty()) return std::nullopt;
    const QImage thumbnail = MetadataImporter::thumbnailFromEncodedImage(
        QByteArray(reinterpret_cast<const char*>(art.data()), qsizetype(art.size())));
    // A 512 x 256 thumbnail comes out 172 x 86, placed 43 down. Art that did not decode gives a
    // null image here, and so no preview.
    const QImage preview =
        MetadataImporter::imageDrawnIntoSize(thumbnail, kAlbumArtworkPreviewSide, kAlbumArtworkPreviewSide);
    if (preview.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!preview.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

DocumentMetadataImportFactory documentMetadataImportFactory() {
    return [](const std::filesystem::path& song, std::function<void(const ImportedSongMetadata&)> finished) {
        auto import = std::make_shared<TagImport>(std::move(finished));
        import->start(song);
        return std::shared_ptr<DocumentMetadataImport>(import);
    };
}

} // namespace orvo
