// How chords and notation show under the song view: the readers and
// writers of the remembered defaults, and the DISPLAY section of the Notes
// tab, which shows the document's values (its role is in
// ui/roles/NoteDisplaySettingsRoles.h) and reports the user's choices to it.
//
// The section holds the role weakly (the document owns itself). Main thread
// only.
#pragma once

#include "ui/roles/NoteDisplaySettingsRoles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/roles/SongViewDocument.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

class OrvoSettingsHeaderView;

// The remembered defaults (declared with the display enumerations).
using songview::chordsDisplayForKey;
using songview::notationDisplayForKey;
using songview::setChordsDisplay;
using songview::setNotationDisplay;

// The DISPLAY section.
class OrvoNoteDisplaySettingsViewController : public ViewController {
public:
    static std::shared_ptr<OrvoNoteDisplaySettingsViewController> create();
    ~OrvoNoteDisplaySettingsViewController() override;

    // Follows the control set now: the previous one's values are no longer
    // shown. Null leaves the controls as they are.
    void setNoteDisplaySettingsControl(const std::shared_ptr<OrvoNoteDisplaySettingsControl>& control);
    std::shared_ptr<OrvoNoteDisplaySettingsControl> noteDisplaySettingsControl() const { return control_.lock(); }

    // The height the section needs.
    static constexpr double kPreferredHeight = 150;

    OrvoSettingsHeaderView* headerView() const { return header_; }
    PopUpButton* chordsDisplayPopUpButton() const { return chords_; }
    EffectsCheckbox* leftHandedChordsCheckbox() const { return leftHanded_; }
    PopUpButton* notationDisplayPopUpButton() const { return notation_; }

protected:
    OrvoNoteDisplaySettingsViewController() = default;
    void loadView() override;
    void viewDidLoad() override;

private:
    void follow();
    void showChordsDisplay(int64_t value);
    void showNotationDisplay(int64_t value);

    std::weak_ptr<OrvoNoteDisplaySettingsControl> control_;
    std::vector<ObservationToken> observations_;
    OrvoSettingsHeaderView* header_ = nullptr;
    QPointer<PopUpButton> chords_;
    QPointer<EffectsCheckbox> leftHanded_;
    QPointer<PopUpButton> notation_;
};

} // namespace orvo::ui
