// OrvoAudioExporter: exports the song, or a region of it, as it currently
// sounds (speed, pitch, stereo isolation) into an aif, wav or m4a file, and
// writes the song's tags into m4a files when asked. It renders offline with a
// file player of its own over the song's file, never the one the user hears.
//
// Threads and ownership. Made, started, cancelled and released on the main
// thread; one exporter per export. performLoopExportToFile runs the whole
// export on the calling thread, which must not be the main thread (startExport
// makes such a thread and keeps the exporter alive on it). The delegate is
// held weakly and hears progress and exactly one completion per export on the
// main thread; the export thread waits until the completion has run, so the
// main thread must never wait for an export.
//
// Files. The export is rendered, and tagged, under a hidden temporary name in
// the destination's folder and renamed onto the destination only when it is
// complete: a cancelled or failed export leaves no file behind and an earlier
// file at the destination untouched.
#pragma once

#include "app/OrvoExportTags.h"
#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Error.h"
#include "playback/OrvoExtendedAudioFilePlayer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

class KeldraSettingsController;
class OrvoAudioExporter;

// What to export and how; the window controller fills it from the save panel,
// its export options and the playback controller's current settings.
struct OrvoAudioExportRequest {
    std::string destinationURL;       // file URL or path; its extension picks aif, wav or m4a (any case)
    OrvoRegionEntryPtr region;        // its range; none: the whole song
    OrvoDocumentMetadataPtr metadata; // the song's tags; read only when tags are written
    std::vector<uint8_t> keldraSettingsData; // the isolation settings as JSON
    double playbackSpeed = 1.0;              // not 0
    double playbackPitch = 0.0;              // semitones
    bool exportTags = false;                 // write MP4 tags (m4a files only)
};

class OrvoAudioExporterDelegate {
public:
    virtual ~OrvoAudioExporterDelegate() = default;
    // The fraction rendered so far, 0 … 1.
    virtual void audioExporterUpdatedFileExportWithProgress(OrvoAudioExporter&, double) {}
    // The export has ended, once per export. `error` is null when the file
    // is at `url`; otherwise it says in plain words why there is no new file
    // there (a cancel gives the unit's "cancelled" error,
    // OrvoOutputAudioUnitErrorDomain code kOrvoOutputAudioUnitErrorExportCancelled).
    virtual void audioExporterDidFinishExportingFileAtURL(OrvoAudioExporter&, const std::string& url,
                                                          const Error* error) = 0;
};

// Errors of the exporter itself; render and write failures keep the
// player's and unit's errors.
inline constexpr const char* kOrvoBadAudioFileErrorDomain = "VELKOrvoErrorDomain"; // code 0
inline constexpr long kOrvoAudioExporterErrorFailed = 1; // an unexpected failure while exporting
inline constexpr long kOrvoAudioExporterErrorSpeed = 2;  // the speed is 0 or not a number
// kOrvoAudioExporterErrorTags (3): the tags could not be written (app/OrvoExportTags.h)
inline constexpr long kOrvoAudioExporterErrorSave = 4; // the finished file could not be put in place

class OrvoAudioExporter : public OrvoExtendedAudioFilePlayerDelegate,
                          public std::enable_shared_from_this<OrvoAudioExporter> {
public:
    // Opens the song's file and builds the private player over it. Null and
    // *error ("Bad Audio File") when either fails.
    static std::shared_ptr<OrvoAudioExporter> initWithAudioFileAtURL(const std::string& url, Error* error);
    ~OrvoAudioExporter() override;
    OrvoAudioExporter(const OrvoAudioExporter&) = delete;
    OrvoAudioExporter& operator=(const OrvoAudioExporter&) = delete;

    std::weak_ptr<OrvoAudioExporterDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<OrvoAudioExporterDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<OrvoExtendedAudioFilePlayer>& playbackController() const {
        return playbackController_;
    }

    // Main thread: runs performLoopExportToFile on a thread of its own, which
    // keeps the exporter alive and lets it go on the main thread at the end.
    void startExport(OrvoAudioExportRequest request);
    // The whole export, synchronous; not on the main thread. Never throws:
    // every failure ends in the one completion with its error.
    void performLoopExportToFile(const OrvoAudioExportRequest& request);
    // Any thread: the running export stops after its current slice, or
    // before it is put in place; its completion reports the cancel.
    void cancelFileExportOperation();
    // Main thread, when the application quits: cancels every running export
    // and runs the main queue until their threads have ended (their hidden
    // files removed, their completions delivered) or `timeoutSeconds`
    // passed. Exports started afterwards are refused. True when none is left.
    static bool cancelAllExportsAndWait(double timeoutSeconds = 30);
    // The number of exports whose thread is still running.
    static size_t runningExportCount();

    // From the private player, on the main thread: passed on to the delegate.
    void audioFilePlayerUpdatedExportWithProgress(OrvoExtendedAudioFilePlayer&, double progress) override;
    void notifyDelegateOfFileExportCompletion(const std::string& url, const Error* error);

protected:
    OrvoAudioExporter() = default;
    // Opens the song and builds the player; false and *error on failure.
    bool openAudioFileAtURL(const std::string& url, Error* error);
    // Renders `range` into `path` with the private player.
    virtual bool renderRange(VELKFrameRange range, const std::string& path, Error* error);

private:
    // The export up to the finished file at the destination; false and
    // *error on any failure or cancel (nothing is left behind then).
    bool exportToFile(const OrvoAudioExportRequest& request, const std::string& destination, Error* error);
    void applySettings(const OrvoAudioExportRequest& request);
    bool cancelled(Error* error) const;

    std::shared_ptr<OrvoExtendedAudioFilePlayer> playbackController_;
    std::shared_ptr<KeldraSettingsController> keldraSettings_;
    std::weak_ptr<OrvoAudioExporterDelegate> delegate_;
    std::atomic<bool> cancelRequested_{false};
};

} // namespace orvo
