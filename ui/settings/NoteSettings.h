// The Notes tab of the song settings pane: the instrument, its tuning and the
// clamp fret, chosen from the built-in instruments (the resource
// "OrvoNoteSettings.plist") and the user's instrument files
// ($XDG_DATA_HOME/Orvo/Instruments, default ~/.local/share), stored in the
// song's note-entry storage as an instrument description; below them the
// DISPLAY section.
//
// The instrument list is read once per process. User files are untrusted: a
// file, instrument or tuning that is not what the format asks for is skipped
// with a log line, never asserted on.
//
// The tab's represented object is the storage (a shared OrvoNoteEntryStorage,
// or any InstrumentDescriptionStorage); it is held by the represented object
// as given. Main thread only.
#pragma once

#include "model/VStringedInstrumentDescription.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"

#include <filesystem>
#include <functional>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::ui {

class OrvoSettingsHeaderView;
class OrvoNoteDisplaySettingsControl;
class OrvoNoteDisplaySettingsViewController;

// Where an instrument description is kept and announced ("instrumentDescription").
class InstrumentDescriptionStorage : public virtual Observable {
public:
    static constexpr const char* kInstrumentDescriptionKey = "instrumentDescription";
    virtual VStringedInstrumentDescriptionPtr instrumentDescription() const = 0;
    virtual void setInstrumentDescription(VStringedInstrumentDescriptionPtr description) = 0;
};

// The user's instrument folder: $XDG_DATA_HOME/Orvo/Instruments, with
// ~/.local/share when XDG_DATA_HOME is unset or not absolute; nothing when
// there is no home either.
std::optional<std::filesystem::path> userInstrumentsFolder();
// The instruments offered, in menu order: the built-in ones, then those of the
// user's files (".plist" in any case, not in subfolders, no dot-files; in
// file-name order, case ignored). Each instrument has a string "name", an integer "frets", an
// array "tunings" of dictionaries with string "name" and "noteString", and an
// array "orvo" of strings. Read once per process.
const std::vector<PlistValue>& tabInstrumentsArray();
// Forgets the list, so the next call reads again (tests).
void resetTabInstrumentsArray();
// The list from a resource file and a user folder (either may be absent).
std::vector<PlistValue> readTabInstruments(const std::optional<std::filesystem::path>& resource,
                                           const std::optional<std::filesystem::path>& userFolder);

class OrvoNoteSettingsViewController : public ViewController {
public:
    static std::shared_ptr<OrvoNoteSettingsViewController> create();
    ~OrvoNoteSettingsViewController() override;

    void setNoteDisplaySettingsControl(const std::shared_ptr<OrvoNoteDisplaySettingsControl>& control);
    std::shared_ptr<OrvoNoteDisplaySettingsControl> noteDisplaySettingsControl() const { return displayControl_.lock(); }

    // The pop-ups filled again from the list and the stored description.
    void refreshControls();

    OrvoSettingsHeaderView* instrumentHeader() const { return header_; }
    PopUpButton* typePopUp() const { return type_; }
    PopUpButton* tuningPopUp() const { return tuning_; }
    PopUpButton* orvoPopUp() const { return orvo_; }
    // Whether the clamp-fret pop-up is shown (an instrument without clamp
    // frets hides it).
    bool isOrvoPopUpShown() const;
    const std::shared_ptr<OrvoNoteDisplaySettingsViewController>& displaySettingsViewController() const {
        return display_;
    }

protected:
    OrvoNoteSettingsViewController();
    void loadView() override;
    void viewDidLoad() override;

private:
    struct Target;
    void followRepresentedObject();
    const PlistValue* selectedInstrument() const;
    void refreshInstrumentTypePopUp();
    void refreshTuningPopUp();
    void refreshOrvoPopUp();
    void sendInstrumentDescriptionChange();
    // The selected tuning's spelling ("EADGBE") as the tuning pop-up's tool tip.
    void showSelectedTuningToolTip();

    std::weak_ptr<OrvoNoteDisplaySettingsControl> displayControl_;
    std::shared_ptr<OrvoNoteDisplaySettingsViewController> display_;
    std::shared_ptr<Target> target_;
    ObservationToken representedObservation_, descriptionObservation_;
    OrvoSettingsHeaderView* header_ = nullptr;
    QPointer<PopUpButton> type_;
    QPointer<PopUpButton> tuning_;
    QPointer<PopUpButton> orvo_;
};

} // namespace orvo::ui
