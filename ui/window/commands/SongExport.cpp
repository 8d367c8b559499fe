/*
 * Exports the song or one region as audio, and the notes and chords as MIDI, each beginning with a
 * save sheet on the document window. The audio path stops playback, suggests a file name, waits
 * for the save sheet to close, then opens a progress sheet and starts an exporter. A Session links
 * the two sides: it receives the exporter's progress and end, and passes them on only while the
 * controller's session_ still points to it. That pointer also bars a second audio export until the
 * first has reported its end. MIDI export writes directly from the save sheet's handler, without a
 * session.
 */
#include "ui/window/commands/SongExport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"
#include "ui/settings/ExportAccessories.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace orvo {

namespace {

// The bar counts in whole steps of a tenth of a percent: progress 0.25 sets it to 250.
constexpr int kProgressSteps = 1000;

// Built on first use, so it does not depend on the order of static initialization. Until a factory
// is installed it is an empty function, which startExportWithURL() tests for.
SongExporterFactory& factoryStorage() {
    static SongExporterFactory factory;
    return factory;
}

// A slash would be read as a folder separator: "4/4 Groove" becomes "4-4 Groove".
std::string withoutSlashes(std::string text) {
    for (char& c : text)
        if (c == '/') c = '-';
    return text;
}

std::string pathOfURL(const std::string& url) {
    constexpr std::string_view kScheme = "file://";
    return url.rfind(kScheme, 0) == 0 ? url.substr(kScheme.size()) : url;
}

} // namespace

void setSongExporterFactory(SongExporterFactory factory) { factoryStorage() = std::move(factory); }
const SongExporterFactory& songExporterFactory() { return factoryStorage(); }

// ------------------------------------------------------------------ session

// One running audio export: the exporter's delegate. It keeps itself alive
// until the exporter's end, so a cancelled export's finished file is removed
// even when the window has gone meanwhile.
class SongExportController::Session : public SongExporterDelegate, public std::enable_shared_from_this<Session> {
public:
    // Weak, since the session can outlive the controller; the callbacks lock it before they touch
    // the window.
    std::weak_ptr<SongExportController> owner;
    std::shared_ptr<SongExporter> exporter; // the active exporter until cancelled
    // Points to the session itself. The exporter holds its delegate weakly and windowWillClose()
    // gives up session_, so this may be the only owner left; songExporterDidFinish() breaks the
    // cycle.
    std::shared_ptr<Session> keepAlive;
    bool canceled = false;

    void cancel() {
        if (canceled) return;
        // Set before the exporter is told, so an end reported from inside that call already counts
        // as cancelled.
        canceled = true;
        if (auto running = std::move(exporter)) running->cancelFileExportOperation();
    }

    void songExporterUpdatedProgress(SongExporter&, double progress) override {
        // Once windowWillClose() has detached the session this test fails and late progress is
        // ignored.
        if (auto o = owner.lock(); o && o->session_.get() == this) o->exportUpdatedProgress(progress);
    }

    void songExporterDidFinish(SongExporter&, const std::string& url, const Error* error) override {
        auto self = std::move(keepAlive); // alive to the end of this call
        // A cancel that came too late to stop the exporter: the finished
        // file goes. Without a file of its own there is nothing to remove (an
        // earlier file at that place stays).
        if (canceled && !error) {
            std::error_code ignored;
            std::filesystem::remove(pathOfURL(url), ignored);
        }
        auto o = owner.lock();
        if (!o || o->session_.get() != this) return;
        // Cleared before the sheet is hidden and the error shown, so isExporting() is already
        // false if either leads back here. The local `self` keeps this object valid after the
        // reset.
        o->session_.reset();
        o->dismissExportLoopSheet();
        // A cancel ends with an error as well, but the user asked for it, so no alert appears.
        if (error && !canceled) ui::ErrorPresenter::shared().presentError(*error, o->host_.documentWindow());
    }
};

// --------------------------------------------------------------- controller

SongExportController::SongExportController(WindowCommandsHost& host) : host_(host) {}

// The panel is a child of the document window, which may have deleted it already; the QPointer is
// then null and the delete does nothing.
SongExportController::~SongExportController() {
    windowWillClose();
    delete progressPanel_.data();
}

std::string SongExportController::formattedPitch(double semitones) {
    if (!std::isfinite(semitones)) return "+0";
    // Two decimals, halves to even as a number formatter rounds.
    const double hundredths = std::nearbyint(semitones * 100.0);
    // Catches small values and negative zero: -0.004 rounds to -0 hundredths and prints "+0", not
    // "-0".
    if (hundredths == 0) return "+0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", std::fabs(hundredths) / 100.0);
    std::string digits(buffer);
    while (digits.back() == '0') digits.pop_back();
    // For -2 the digits go from "2.00" to "2." to "2"; for 1.5 they stop at "1.5" and no point is
    // dropped.
    if (digits.back() == '.') digits.pop_back();
    return (hundredths < 0 ? "-" : "+") + digits;
}

// Title "Blues", speed 0.75, pitch -2 and region "Intro" give "Blues ( 75% | -2 Semitones ) -
// Intro". A speed that is not finite counts as 100%. Slashes are replaced last, so the title and
// the region name are both covered.
std::string SongExportController::suggestedName(const std::optional<std::string>& title, double speed, double pitch,
                                                const std::optional<std::string>& regionName) {
    std::string songTitle;
    if (title) {
        songTitle = *title;
    } else {
        logError(__FILE__, "Document has a nil name: SongExportController::suggestedName");
        songTitle = localized("Untitled");
    }
    // A stepped speed such as 0.57 is 56.99999… times 100: the small nudge
    // keeps it at what was set while 0.999 still truncates to 99.
    const double percent = std::isfinite(speed) ? std::trunc(speed * 100.0 + 1e-9) : 100.0;
    char speedText[32];
    std::snprintf(speedText, sizeof speedText, "%.0f", percent);
    std::string name = songTitle + " ( " + speedText + "% | " + formattedPitch(pitch) + " Semitones )";
    if (regionName) name += " - " + *regionName;
    return withoutSlashes(name);
}

void SongExportController::exportSong() { doExportSongUsingRegion(nullptr); }

void SongExportController::exportRegion(OrvoRegionEntryPtr region) { doExportSongUsingRegion(std::move(region)); }

void SongExportController::doExportSongUsingRegion(OrvoRegionEntryPtr region) {
    if (auto* control = host_.playbackControl()) control->stopFilePlaying();
    // Kept across the save sheet, because exportRequest() reads it only when the export starts;
    // null means the whole song.
    selectedRegion_ = std::move(region);
    finishExportSong();
}

void SongExportController::finishExportSong() {
    WindowCommandsDocument* document = host_.commandsDocument();
    if (!document) return;
    auto format = std::make_shared<OrvoAudioExportFormatViewController>();
    audioExportFormatViewController_ = format;
    ui::SavePanel panel;
    panel.accessoryView = format->view();
    // The handle is shared with the format accessory. The panel's file types are read back from it
    // only after the accessory has received it.
    savePanel_ = std::make_shared<ui::SavePanelHandle>(std::vector<std::string>{format->exportFileType()});
    format->setSavePanel(savePanel_);
    panel.allowedFileTypes = savePanel_->allowedFileTypes();
    panel.handle = savePanel_;
    const PlaybackInfoManager* info = host_.playbackInfoManager();
    std::optional<std::string> regionName;
    // An unnamed region becomes an empty string rather than no value, so the suggested name still
    // gets its " - ".
    if (selectedRegion_) regionName = selectedRegion_->name().value_or(std::string());
    panel.nameFieldStringValue = suggestedName(document->songTitle(), info ? info->playbackSpeed() : 1.0,
                                               info ? info->pitchAdjustment() : 0.0, regionName);
    std::weak_ptr<SongExportController> weak = weak_from_this();
    // The handler holds `format` strongly, to read it after the choice is made, but this object
    // weakly, so an open sheet does not keep the controller alive.
    ui::SavePanelPresenter::shared().beginSheet(
        host_.documentWindow(), panel, [weak, format](long response, const std::string& path) {
            auto self = weak.lock();
            if (!self || response != ui::kModalResponseOK || path.empty()) return;
            // Read now: the panel takes the accessory away when it closes.
            const bool tags = format->includeTagsInExport();
            self->audioExportFormatViewController_.reset();
            self->savePanel_.reset();
            // After the save sheet has gone, so the progress sheet can begin.
            mainQueue().async([weak, path, tags] {
                if (auto later = weak.lock()) later->startExportWithURL(path, tags);
            });
        });
}

// Reads speed, pitch and settings at the time of the call, not when the save sheet opened. An
// absent collaborator leaves the request's defaults, such as speed 1.0 and null metadata.
SongExportRequest SongExportController::exportRequest(const std::string& url, bool includeTags) const {
    SongExportRequest request;
    request.destinationURL = url;
    request.exportTags = includeTags;
    if (auto* document = host_.commandsDocument()) request.metadata = document->metadata();
    if (auto* control = host_.playbackControl())
        request.keldraSettingsData = control->keldraSettingsJSONData().value_or(std::vector<uint8_t>{});
    if (auto* info = host_.playbackInfoManager()) {
        request.playbackSpeed = info->playbackSpeed();
        request.playbackPitch = info->playbackPitchInSemitones();
    }
    request.region = selectedRegion_;
    return request;
}

QDialog* SongExportController::makeProgressPanel(QWidget* window) {
    auto* panel = new QDialog(window);
    panel->setObjectName("ExportProgressPanel");
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->addWidget(new QLabel(QString::fromStdString(localized("Exporting…")), panel));
    auto* bar = new QProgressBar(panel);
    bar->setRange(0, kProgressSteps);
    bar->setTextVisible(false);
    bar->setMinimumWidth(320);
    layout->addWidget(bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QString::fromStdString(localized("Cancel")), panel);
    cancel->setObjectName("cancelButton");
    row->addWidget(cancel);
    layout->addLayout(row);
    std::weak_ptr<SongExportController> weak = weak_from_this();
    QObject::connect(cancel, &QPushButton::clicked, panel, [weak] {
        if (auto self = weak.lock()) self->cancelExport();
    });
    // Escape asks to cancel too; the sheet stays until the exporter has stopped.
    QObject::connect(panel, &QDialog::rejected, panel, [weak] {
        if (auto self = weak.lock()) {
            self->cancelExport();
            // QDialog has hidden itself by the time it emits rejected, so the sheet is opened
            // again while the session runs. If the exporter ended during the cancel, session_ is
            // empty and the sheet stays closed.
            if (self->session_ && self->progressPanel_) self->progressPanel_->open();
        }
    });
    progressIndicator_ = bar;
    return panel;
}

void SongExportController::startExportWithURL(const std::string& url, bool includeTags) {
    QWidget* window = host_.documentWindow();
    WindowCommandsDocument* document = host_.commandsDocument();
    // A cancelled export still holds session_ until its end is reported, so a new one is refused
    // during that time too.
    if (!window || !document || session_) return;
    if (!progressPanel_) progressPanel_ = makeProgressPanel(window);
    progressPanel_->open();
    if (auto* info = host_.playbackInfoManager(); info && info->isPlaying())
        if (auto* control = host_.playbackControl()) control->stopFilePlaying();
    // The panel is reused between exports, so the bar may still show the previous one's value.
    progressIndicator_->setValue(0);
    const SongExportRequest request = exportRequest(url, includeTags);

    Error error;
    std::shared_ptr<SongExporter> exporter;
    // A factory that returns null fills `error` itself; without a factory it is made here, so the
    // branch below has an error to show either way.
    if (const auto& factory = songExporterFactory()) exporter = factory(document->audioFileURL() ? document->audioFileURL()->string() : std::string(), &error);
    else error = Error("OrvoAudioExporterErrorDomain", 1, localized("The song cannot be exported."));
    if (!exporter) {
        dismissExportLoopSheet();
        ui::ErrorPresenter::shared().presentError(error, window);
        return;
    }
    auto session = std::make_shared<Session>();
    session->owner = weak_from_this();
    session->exporter = exporter;
    session->keepAlive = session;
    // Must be set before startExport(): an end reported earlier would fail the session's test
    // against session_ and leave the sheet open.
    session_ = session;
    exporter->setDelegate(session);
    exporter->startExport(request);
}

void SongExportController::exportUpdatedProgress(double progress) {
    // Values outside the range are clamped, then rounded to the nearest step: 0.4567 gives 457 and
    // 1.2 gives 1000.
    if (progressIndicator_)
        progressIndicator_->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * kProgressSteps)));
}

double SongExportController::progressValue() const {
    return progressIndicator_ ? double(progressIndicator_->value()) / kProgressSteps : 0.0;
}

void SongExportController::dismissExportLoopSheet() {
    if (progressPanel_ && progressPanel_->isVisible()) progressPanel_->hide();
}

void SongExportController::cancelExport() {
    // session_ stays in place, unlike in windowWillClose(), because the export's end still has to
    // hide the sheet.
    if (session_) session_->cancel();
}

void SongExportController::windowWillClose() {
    // Emptying session_ before the cancel detaches the session, so its end no longer touches the
    // window. A second call, as from the destructor, finds nothing to cancel.
    if (auto session = std::move(session_)) session->cancel();
    dismissExportLoopSheet();
}

void SongExportController::exportNoteEntries() {
    WindowCommandsDocument* document = host_.commandsDocument();
    if (!document) return;
    const bool hasChords = document->hasChords();
    const bool hasNotes = document->hasNotes();
    ui::SavePanel panel;
    panel.allowedFileTypes = {"mid"};
    std::shared_ptr<OrvoMIDIExportOptionViewController> accessory;
    // Only a document with both kinds leaves the user a choice.
    if (hasChords && hasNotes) accessory = std::make_shared<OrvoMIDIExportOptionViewController>(panel);
    std::weak_ptr<SongExportController> weak = weak_from_this();
    ui::SavePanelPresenter::shared().beginSheet(
        host_.documentWindow(), panel, [weak, accessory, hasChords, hasNotes](long response, const std::string& path) {
            auto self = weak.lock();
            if (!self || response != ui::kModalResponseOK || path.empty()) return;
            // Fetched again, since the document may have gone while the sheet was open.
            WindowCommandsDocument* document = self->host_.commandsDocument();
            if (!document) return;
            // A document with notes only gives notes true and chords false. An accessory's choices
            // replace the whole map.
            std::map<std::string, bool> options{{kExportNotesOptionKey, hasNotes}, {kExportChordsOptionKey, hasChords}};
            if (accessory) options = accessory->saveOptions();
            Error error;
            if (!document->exportToMIDIFileAtURL(path, options, &error))
                ui::ErrorPresenter::shared().presentError(error, self->host_.documentWindow());
        });
}

} // namespace orvo
