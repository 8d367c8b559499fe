#include "app/DocumentMetadataImporter.h"

#include "app/MetadataImporter.h"

#include <QBuffer>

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
        if (!importer.albumArt().isNull()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (importer.albumArt().save(&buffer, "JPG", 90) && !bytes.isEmpty())
                imported.albumArtJPEG = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
        auto finished = std::move(finished_); // told once
        finished_ = nullptr;
        finished(imported);
    }

private:
    std::function<void(const ImportedSongMetadata&)> finished_;
    std::shared_ptr<MetadataImporter> importer_;
};

} // namespace

DocumentMetadataImportFactory documentMetadataImportFactory() {
    return [](const std::filesystem::path& song, std::function<void(const ImportedSongMetadata&)> finished) {
        auto import = std::make_shared<TagImport>(std::move(finished));
        import->start(song);
        return std::shared_ptr<DocumentMetadataImport>(import);
    };
}

} // namespace orvo
