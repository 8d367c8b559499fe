// How chords and notation show under the song view: the document's display
// settings role (declared here, header only: the document adopts it), the
// readers and writers of the remembered defaults, and the DISPLAY section of
// the Notes tab, which shows the document's values and reports the user's
// choices to the document.
//
// The section holds the role weakly (the document owns itself). Main thread
// only.
#pragma once

#include "platform/foundation/Observable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/songview/SongViewDocument.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

using songview::OrvoChordsDisplay;
using songview::OrvoNotationDisplay;

class OrvoSettingsHeaderView;

// What the document shows. The values are raw: a document's view settings
// file may hold one outside the enumerations. Observable keys below.
class OrvoNoteDisplaySettingsInfo : public virtual Observable {
public:
    static constexpr const char* kChordsDisplayKey = "chordsDisplay";
    static constexpr const char* kLeftHandedChordsKey = "leftHandedChords";
    static constexpr const char* kNotationDisplayKey = "notationDisplay";
    ~OrvoNoteDisplaySettingsInfo() override = default;
    virtual int64_t chordsDisplay() const = 0;
    virtual bool leftHandedChords() const = 0;
    virtual int64_t notationDisplay() const = 0;
};

// The document's side: it applies a choice, stores it as the new default and
// announces it.
class OrvoNoteDisplaySettingsControl : public OrvoNoteDisplaySettingsInfo {
public:
    virtual void setChordsDisplay(int64_t value) = 0;
    virtual void setLeftHandedChords(bool value) = 0;
    virtual void setNotationDisplay(int64_t value) = 0;
    virtual void userDidChangeChordsDisplay(OrvoChordsDisplay value) = 0;
    virtual void userDidChangeLeftHandedChords(bool value) = 0;
    virtual void userDidChangeNotationDisplay(OrvoNotationDisplay value) = 0;
};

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
