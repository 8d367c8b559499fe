/*
 * Adapts OrvoAudioExporter to the SongExporter interface, moving the request in and passing
 * progress and the final result back to a weakly held delegate. During an export the adapter holds
 * a shared_ptr to itself, so it survives when its caller lets go; the finish callback ends that
 * hold.
 */
#include "app/WindowSongExporter.h"

#include "app/OrvoAudioExporter.h"

namespace orvo {

namespace {

class WindowSongExporter final : public SongExporter,
                                 public OrvoAudioExporterDelegate,
                                 public std::enable_shared_from_this<WindowSongExporter> {
public:
    explicit WindowSongExporter(std::shared_ptr<OrvoAudioExporter> exporter) : exporter_(std::move(exporter)) {}

    void setDelegate(std::weak_ptr<SongExporterDelegate> delegate) override { delegate_ = std::move(delegate); }

    void startExport(SongExportRequest request) override {
        OrvoAudioExportRequest r;
        r.destinationURL = std::move(request.destinationURL);
        r.region = std::move(request.region);
        r.metadata = std::move(request.metadata);
        r.keldraSettingsData = std::move(request.keldraSettingsData);
        r.playbackSpeed = request.playbackSpeed;
        r.playbackPitch = request.playbackPitch;
        r.exportTags = request.exportTags;
        // Set before the export starts, so the hold is in place whenever the finish callback
        // comes. It forms a cycle that only this callback breaks.
        self_ = shared_from_this(); // until the export's end
        exporter_->setDelegate(std::static_pointer_cast<OrvoAudioExporterDelegate>(self_));
        exporter_->startExport(std::move(r));
    }

    void cancelFileExportOperation() override { exporter_->cancelFileExportOperation(); }

    void audioExporterUpdatedFileExportWithProgress(OrvoAudioExporter&, double progress) override {
        if (auto d = delegate_.lock()) d->songExporterUpdatedProgress(*this, progress);
    }

    void audioExporterDidFinishExportingFileAtURL(OrvoAudioExporter&, const std::string& url,
                                                  const Error* error) override {
        // Moving the hold to a local breaks the cycle yet keeps this object alive until the
        // delegate has returned, even if the delegate drops the last other reference.
        auto keep = std::move(self_);
        if (auto d = delegate_.lock()) d->songExporterDidFinish(*this, url, error);
    }

private:
    std::shared_ptr<OrvoAudioExporter> exporter_;
    std::weak_ptr<SongExporterDelegate> delegate_;
    std::shared_ptr<WindowSongExporter> self_;
};

} // namespace

std::shared_ptr<SongExporter> makeWindowSongExporter(const std::string& audioFileURL, Error* error) {
    auto exporter = OrvoAudioExporter::initWithAudioFileAtURL(audioFileURL, error);
    if (!exporter) return nullptr;
    return std::make_shared<WindowSongExporter>(std::move(exporter));
}

} // namespace orvo
