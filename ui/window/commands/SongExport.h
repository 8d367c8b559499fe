// The song window's export dialogues: the audio export of the song or of one
// region at the current speed, pitch and isolation (save sheet with the
// format accessory, a suggested name, a cancellable progress sheet) and the
// MIDI export of the notes and chords.
//
// Main thread only, except the exporter's own thread. Each audio export has
// a session that is the exporter's delegate and lives until the exporter
// reports its end, so a cancel (the sheet's Cancel button or the window
// closing) still removes a finished file even after the window is gone;
// progress and the end reach the window only while it exists.
#pragma once

#include "ui/window/commands/WindowCommandRoles.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QProgressBar>

namespace orvo {

class OrvoAudioExportFormatViewController;

namespace ui {
class SavePanelHandle;
}

// The audio exporter's maker, installed once by the program.
void setSongExporterFactory(SongExporterFactory factory);
const SongExporterFactory& songExporterFactory();

class SongExportController : public std::enable_shared_from_this<SongExportController> {
public:
    explicit SongExportController(WindowCommandsHost& host);
    ~SongExportController();

    // "Title ( 75% | -2 Semitones )", with " - Region" for a region. Speeds
    // print as set (0.57 -> 57%, 0.999 -> 99%); "/" becomes "-". A nil
    // title logs one error line and uses "Untitled".
    static std::string suggestedName(const std::optional<std::string>& title, double speed, double pitch,
                                     const std::optional<std::string>& regionName);
    // The pitch as "+1.5", "+0", "-2" (at most two decimals).
    static std::string formattedPitch(double semitones);

    void exportSong();
    void exportRegion(OrvoRegionEntryPtr region);
    void doExportSongUsingRegion(OrvoRegionEntryPtr region);
    // The audio save sheet.
    void finishExportSong();
    void startExportWithURL(const std::string& url, bool includeTags);
    SongExportRequest exportRequest(const std::string& url, bool includeTags) const;
    // The progress sheet's Cancel button.
    void cancelExport();
    // The window is closing: a running export is cancelled.
    void windowWillClose();
    void exportNoteEntries();

    const OrvoRegionEntryPtr& selectedRegion() const { return selectedRegion_; }
    bool isExporting() const { return session_ != nullptr; }
    QDialog* progressSheet() const { return progressPanel_; }
    // The progress indicator's value, 0…1.
    double progressValue() const;

private:
    class Session;
    friend class Session;
    void exportUpdatedProgress(double progress);
    void dismissExportLoopSheet();
    QDialog* makeProgressPanel(QWidget* window);

    WindowCommandsHost& host_;
    OrvoRegionEntryPtr selectedRegion_;
    std::shared_ptr<OrvoAudioExportFormatViewController> audioExportFormatViewController_;
    std::shared_ptr<ui::SavePanelHandle> savePanel_;
    std::shared_ptr<Session> session_;
    QPointer<QDialog> progressPanel_;
    QPointer<QProgressBar> progressIndicator_;
};

} // namespace orvo
