// The song window's menu commands and their validation: music and note
// volume in steps of 1/16 with a mute that restores what played, the
// switches (metronome, transcription cursor, audio freezer, looping, song
// settings, the heads-up time readout, left-handed chord diagrams), chord
// re-detection behind its warning, the go-to sheets, zoom to the loop,
// sharing, and the export commands (SongExportController).
//
// install() adds one action handler with its validator per command to the
// window controller's responder. Validators enable the item, may retitle it
// and show the key stroke the user taught for the command. Learned keyboard
// and MIDI commands reach the handlers without validation, so each handler
// checks its own enabling rule and only beeps when it fails.
//
// Main thread only. The window controller owns this object (and the
// responder it is installed on); handlers hold it weakly.
#pragma once

#include "ui/window/commands/WindowCommandRoles.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class GoToWindowController;
class SongExportController;

inline constexpr const char* kChordDetectionWarningSuppressionDefaultsKey =
    "OrvoChordDetectionWarningSuppressionDefaultsKey";

// What a sharing item of the Share submenu carries.
struct SharingChoice {
    std::shared_ptr<DocumentSharingService> service;
    std::vector<std::string> items;
};

class WindowCommands : public std::enable_shared_from_this<WindowCommands> {
public:
    static std::shared_ptr<WindowCommands> make(WindowCommandsHost& host);
    ~WindowCommands();

    // Adds every command's handler and validator to `windowController`.
    void install(ui::Responder& windowController);
    // The actions installed.
    static const std::vector<std::string>& actions();

    // Volume steps of 1/16 (halves to even, in single precision).
    static double nextVolumeLevel(double volume);
    static double previousVolumeLevel(double volume);

    double muteNoteLevel() const { return muteNoteLevel_; }
    double muteMusicLevel() const { return muteMusicLevel_; }

    // The whole validation table, the document's rows included (for the
    // responder that answers those): whether the item is enabled, with its
    // title and state set; nullopt when the table has no row for it.
    std::optional<bool> validateMenuItem(ui::MenuItem& item);
    // The command's enabling rule without touching any item.
    std::optional<bool> isActionEnabled(const ui::Action& action) const;
    // Performs a command (as its handler does).
    void perform(const ui::Action& action, ui::ActionSender* sender);

    // Fills the Share item's submenu with this window's sharing items (they
    // target this window's controller). The submenu may be shared by every
    // window: the items go when this object does, and are replaced when
    // another window fills it.
    void createSharingSubmenuForMenu(ui::MenuItem& shareItem);
    void runChordDetectionWarningAlert();
    SongExportController& songExport() { return *export_; }
    const std::shared_ptr<GoToWindowController>& gotoWindowController() const { return gotoWindowController_; }
    // The window is closing: a running export is cancelled.
    void windowWillClose();

private:
    explicit WindowCommands(WindowCommandsHost& host);
    // Mute bookkeeping: what unmuting restores, from the current volume.
    static void keepMuteLevel(double volume, double& muteLevel);
    void stepVolume(bool notes, bool up);
    void toggleMute(bool notes);
    void performChordDetection();
    void gotoBeat();
    void gotoTime();
    void zoomToFitLoop();
    void presentSharingServices(ui::ActionSender* sender);
    std::vector<std::shared_ptr<ui::MenuItem>> sharingItems();
    bool song() const;

    WindowCommandsHost& host_;
    ui::Responder* responder_ = nullptr;
    double muteNoteLevel_ = 0.7;
    double muteMusicLevel_ = 0.7;
    std::shared_ptr<GoToWindowController> gotoWindowController_;
    std::shared_ptr<SongExportController> export_;
    // The Share submenu last filled here, and the items put in it.
    std::weak_ptr<ui::Menu> sharingSubmenu_;
    std::vector<std::weak_ptr<ui::MenuItem>> sharingSubmenuItems_;
};

} // namespace orvo
