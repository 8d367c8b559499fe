/*
 * Runs each export on its own detached thread while keeping a process-wide record of those
 * threads. startExport registers the exporter under the record's mutex and starts the thread,
 * which goes through performLoopExportToFile and exportToFile: apply settings, render into a
 * temporary file, tag, rename. The thread then blocks until its completion has run on the main
 * queue, hands its reference over for release, and only then lowers the count.
 * cancelAllExportsAndWait relies on that order: it cancels what is registered and runs the main
 * queue until the count is 0.
 */
#include "app/OrvoAudioExporter.h"

#include "app/OrvoExportTags.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/isolation/KeldraSettingsController.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace orvo {

namespace fs = std::filesystem;

namespace {

Error badAudioFile() {
    return Error(kOrvoBadAudioFileErrorDomain, 0, "Bad Audio File",
                 "There was an error while loading the audio file.");
}

Error exporterError(long code, const char* description, const char* recovery = "") {
    return Error(kOrvoAudioExporterErrorDomain, code, description, recovery);
}

Error cancelledError() {
    return Error(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorExportCancelled,
                 "The export was cancelled.");
}

// A file URL's path; anything else is taken as a path already.
std::string pathOfURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isLocalFile() ? parsed.toLocalFile().toStdString() : url;
}

std::string lowercaseExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// An empty file of our own under a hidden unique name beside `destination`,
// with its extension (which picks the format); empty when none can be made.
fs::path makeTemporaryBeside(const fs::path& destination) {
    // For "/m/Song.m4a" the template is "/m/.Song.export-XXXXXX.m4a". mkstemps needs the suffix
    // length, here 4, to find the six X's, which it replaces inside `name` while creating the
    // file.
    const std::string ext = destination.extension().string();
    std::string name =
        (destination.parent_path() / ("." + destination.stem().string() + ".export-XXXXXX" + ext)).string();
    const int fd = ::mkstemps(name.data(), int(ext.size()));
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

// The exports whose thread runs; the application waits for them when it quits.
struct RunningExports {
    std::mutex mutex;
    std::vector<std::weak_ptr<OrvoAudioExporter>> exporters;
    // Counts threads, not exporters. The weak pointers cannot replace it, because an exporter may
    // outlive its thread when someone else still holds it.
    size_t count = 0;
    bool closed = false; // the application is quitting: no new export
};
RunningExports& runningExports() {
    static RunningExports* running = new RunningExports; // outlives every export thread
    return *running;
}

} // namespace

bool OrvoAudioExporter::cancelAllExportsAndWait(double timeoutSeconds) {
    // Strong references taken under the lock let the cancels below run without it, so an export
    // thread that is just ending can still lower the count.
    std::vector<std::shared_ptr<OrvoAudioExporter>> exporters;
    {
        auto& running = runningExports();
        std::lock_guard lock(running.mutex);
        // Set in the same locked section that copies the list, so an export is either in the copy
        // and gets cancelled, or is refused by startExport.
        running.closed = true;
        for (const auto& weak : running.exporters)
            if (auto exporter = weak.lock()) exporters.push_back(std::move(exporter));
    }
    for (const auto& exporter : exporters) exporter->cancelFileExportOperation();
    exporters.clear();
    const auto reopen = [] {
        // A later application in the same process (tests) exports again.
        auto& running = runningExports();
        std::lock_guard lock(running.mutex);
        running.closed = false;
    };
    if (runningExportCount() == 0) { // nothing to wait for: the main queue is left alone
        reopen();
        return true;
    }
    // The export threads end with a completion on the main queue: run it here.
    const bool ended = mainQueue().runUntil([] { return runningExportCount() == 0; }, secondsInterval(timeoutSeconds));
    mainQueue().runUntilIdle(); // the exporters themselves go here, where they were made
    if (!ended) ORVO_LOG_ERROR("an export did not end before quitting");
    reopen();
    return ended;
}

size_t OrvoAudioExporter::runningExportCount() {
    auto& running = runningExports();
    std::lock_guard lock(running.mutex);
    return running.count;
}

std::shared_ptr<OrvoAudioExporter> OrvoAudioExporter::initWithAudioFileAtURL(const std::string& url,
                                                                             Error* error) {
    std::shared_ptr<OrvoAudioExporter> exporter(new OrvoAudioExporter);
    if (!exporter->openAudioFileAtURL(url, error)) return nullptr;
    return exporter;
}

bool OrvoAudioExporter::openAudioFileAtURL(const std::string& url, Error* error) {
    // Whatever fails here, the caller gets the same general error and the cause goes to the log
    // only.
    try {
        Error openError;
        auto file = OrvoOpenAudioFileForPlayback(url, &openError);
        if (!file) {
            ORVO_LOG_ERROR("the song could not be opened for export: " + openError.description());
            return fail(error, badAudioFile());
        }
        playbackController_ = OrvoExtendedAudioFilePlayer::initWithAudioFile(std::move(file), &openError);
        if (!playbackController_) {
            ORVO_LOG_ERROR("the export's player could not be made: " + openError.description());
            return fail(error, badAudioFile());
        }
        keldraSettings_ =
            KeldraSettingsController::initWithKeldra(playbackController_->outputAudioUnit()->isolator());
    } catch (const std::exception& e) {
        playbackController_.reset();
        ORVO_LOG_ERROR(std::string("Caught exception: ") + e.what());
        return fail(error, badAudioFile());
    }
    // Progress arrives on the main thread, where this runs.
    playbackController_->setDelegate(weak_from_this());
    playbackController_->setLooping(false);
    return true;
}

OrvoAudioExporter::~OrvoAudioExporter() {
    keldraSettings_.reset(); // before the player that owns the isolator
}

void OrvoAudioExporter::startExport(OrvoAudioExportRequest request) {
    // Copied because the request is moved into the thread's closure, and refuse still needs the
    // address if starting the thread then fails.
    const std::string url = request.destinationURL;
    const auto refuse = [this, url](const char* why) {
        ORVO_LOG_ERROR(why);
        // Queued rather than called directly, so the delegate hears of a refusal after startExport
        // has returned and outside the mutex, which is still held when the closed case calls
        // refuse. The captured reference keeps the exporter alive until then.
        mainQueue().async([self = shared_from_this(), url] {
            const Error error = exporterError(kOrvoAudioExporterErrorFailed, "The audio could not be exported.");
            self->notifyDelegateOfFileExportCompletion(url, &error);
        });
    };
    auto& running = runningExports();
    {
        std::lock_guard lock(running.mutex);
        if (running.closed) return refuse("no export starts while the application quits");
        std::erase_if(running.exporters, [](const auto& weak) { return weak.expired(); });
        running.exporters.push_back(weak_from_this());
        // Raised before the thread exists, so a quit that follows at once already waits for it.
        // The catch below takes it back when no thread could be started.
        ++running.count;
    }
    try {
        // The closure is mutable so that `self` can be moved out at the end. Releasing comes
        // before the count is lowered: a count of 0 therefore means the hand-over has been made,
        // and cancelAllExportsAndWait can let the exporters go by running the queue once more.
        std::thread([self = shared_from_this(), request = std::move(request)]() mutable {
            self->performLoopExportToFile(request);
            // The last reference may be this one: let the player go where it was made.
            releaseAfterCurrentEvent(std::move(self));
            auto& running = runningExports();
            std::lock_guard lock(running.mutex);
            --running.count;
        }).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(running.mutex);
            --running.count;
        }
        refuse((std::string("the export thread could not be started: ") + e.what()).c_str());
    }
}

void OrvoAudioExporter::performLoopExportToFile(const OrvoAudioExportRequest& request) {
    Error error;
    bool ok = false;
    // An exception that left this function would end the whole process when it runs on
    // startExport's thread, so each one is turned into an error for the completion.
    try {
        ok = exportToFile(request, pathOfURL(request.destinationURL), &error);
    } catch (const std::exception& e) {
        ORVO_LOG_ERROR(std::string("Caught exception: ") + e.what());
        error = exporterError(kOrvoAudioExporterErrorFailed, "The audio could not be exported.");
    } catch (...) {
        ORVO_LOG_ERROR("Caught an unknown exception");
        error = exporterError(kOrvoAudioExporterErrorFailed, "The audio could not be exported.");
    }
    // The closure refers to this function's locals and to the caller's request, which works only
    // because sync returns after it has run.
    mainQueue().sync(
        [&] { notifyDelegateOfFileExportCompletion(request.destinationURL, ok ? nullptr : &error); });
}

bool OrvoAudioExporter::exportToFile(const OrvoAudioExportRequest& request, const std::string& destination,
                                     Error* error) {
    if (cancelled(error)) return false;
    if (!playbackController_->acceptsExportDestination(destination, error)) return false;
    // A negative frame count is raised to 0 first; cast directly, -1 would become
    // 18446744073709551615 frames.
    VELKFrameRange range{0, uint64_t(std::max<int64_t>(playbackController_->totalFrames(), 0))};
    if (request.region) range = {request.region->range().location, request.region->range().length};
    applySettings(request);
    Error speedError;
    // Speed is settled before the temporary file is made, so a refused speed has nothing to clean
    // up.
    if (!playbackController_->setPlaybackSpeed(request.playbackSpeed, &speedError)) {
        ORVO_LOG_ERROR("export speed refused: " + speedError.description());
        return fail(error, exporterError(kOrvoAudioExporterErrorSpeed,
                                         "The audio cannot be exported at this speed."));
    }
    playbackController_->setPlaybackPitchInSemitones(request.playbackPitch);

    // A destination such as "/m/" names a folder and has no file name, so it takes the same error
    // path as a folder that cannot be written to.
    const fs::path temporary =
        fs::path(destination).filename().empty() ? fs::path() : makeTemporaryBeside(destination);
    if (temporary.empty()) {
        ORVO_LOG_ERROR("no file can be made beside the export destination " + destination);
        return fail(error, Error(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorExportWrite,
                                 "The export file could not be created.",
                                 "Check that the folder exists and can be written to."));
    }
    // Until it is renamed onto the destination, the temporary file goes
    // whatever happens (a failure, a cancel, an exception).
    struct Remove {
        const fs::path& path;
        bool keep = false;
        ~Remove() {
            // The error_code overload is used because a destructor that throws while another
            // exception unwinds would end the process.
            std::error_code ignored;
            if (!keep) fs::remove(path, ignored);
        }
    } remove{temporary};

    if (!renderRange(range, temporary.string(), error)) return false;
    if (request.exportTags) {
        // ".M4A" counts as ".m4a" here. The title comes from the destination, "Song" for
        // "/m/Song.m4a", because the temporary name would give something like
        // ".Song.export-a1B2c3".
        if (lowercaseExtension(destination) != ".m4a")
            ORVO_LOG_ERROR("tags are written into m4a files only; none written into " + destination);
        else if (!writeExportTags(temporary.string(), fs::path(destination).stem().string(),
                                  request.metadata.get(), error))
            return false;
    }
    // Last point at which a cancel counts: once the rename is done, the export reports success
    // even if a cancel arrives before the completion.
    if (cancelled(error)) return false;
    std::error_code renamed;
    // Both names are in one folder, so the rename replaces an earlier file in a single step
    // instead of copying data over it.
    fs::rename(temporary, destination, renamed);
    if (renamed) {
        ORVO_LOG_ERROR("the finished export could not be moved to " + destination + ": " + renamed.message());
        return fail(error, exporterError(kOrvoAudioExporterErrorSave, "The export file could not be saved.",
                                         "Check that the folder can be written to."));
    }
    remove.keep = true;
    return true;
}

// Settings that do not load are logged and do not stop the export. Empty data skips loading
// altogether.
void OrvoAudioExporter::applySettings(const OrvoAudioExportRequest& request) {
    Error settingsError;
    if (!request.keldraSettingsData.empty() &&
        !keldraSettings_->loadSettingsFromJSONData(request.keldraSettingsData, &settingsError))
        ORVO_LOG_ERROR("the export keeps the default isolation: " + settingsError.description());
}

// Virtual, so a subclass can replace the rendering while exportToFile keeps the temporary file,
// tagging and rename.
bool OrvoAudioExporter::renderRange(VELKFrameRange range, const std::string& path, Error* error) {
    return playbackController_->writeSamplesInRange(range, path, error);
}

// Fills *error when it answers true, so callers can return false at once. The acquire load pairs
// with the release store in cancelFileExportOperation.
bool OrvoAudioExporter::cancelled(Error* error) const {
    if (!cancelRequested_.load(std::memory_order_acquire)) return false;
    fail(error, cancelledError());
    return true;
}

void OrvoAudioExporter::cancelFileExportOperation() {
    // The flag covers the steps outside rendering, and the player's cancel is for a write under
    // way. Nothing clears the flag, so an exporter once cancelled fails every later export too.
    cancelRequested_.store(true, std::memory_order_release);
    playbackController_->cancelWriteToFile();
}

void OrvoAudioExporter::audioFilePlayerUpdatedExportWithProgress(OrvoExtendedAudioFilePlayer&,
                                                                 double progress) {
    if (auto delegate = delegate_.lock())
        delegate->audioExporterUpdatedFileExportWithProgress(*this, progress);
}

void OrvoAudioExporter::notifyDelegateOfFileExportCompletion(const std::string& url, const Error* error) {
    // Locking holds the delegate for the length of the call; if it is already gone, the completion
    // is dropped silently.
    if (auto delegate = delegate_.lock())
        delegate->audioExporterDidFinishExportingFileAtURL(*this, url, error);
}

} // namespace orvo
