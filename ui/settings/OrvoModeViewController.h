// The song view's mode pop-up at the right end of the document window's
// header strip: a pop-up button whose face reads the shown mode's title and
// key from the command table ("PRACTICE Ctrl+1", right-aligned), and whose menu holds the two
// rich mode entries (the toolkit's mode item views, 167 points wide).
//
// It follows the `songViewMode` of the latest `songViewControl` it is given
// (an earlier control's announcements are no longer heard) and tells that
// control about every choice, the entry already shown included. A mode
// below 0 shows practice, one above 1 tabbing.
//
// Threads: main thread only. Ownership: made as a shared object; the control
// is held weakly; the controller owns its view, the button, the menu and the
// two entry controllers.
#pragma once

#include "ui/roles/SongViewMode.h"
#include "ui/toolkit/ModeMenuItem.h"

#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/drawing/AttributedText.h"

#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

// The pop-up with a face of its own (the menu's items are never its title).
class OrvoModePopUpButton : public PopUpButton {
public:
    explicit OrvoModePopUpButton(Rect frame = {}, View* superview = nullptr);
    const AttributedText& face() const { return face_; }
    void setFace(AttributedText face);
    Size intrinsicFaceSize() const;
    void drawRect(Rect dirty) override;

private:
    AttributedText face_;
};

class OrvoModeViewController : public ViewController, public toolkit::OrvoModeMenuItemViewControllerDelegate {
    struct Private {};

public:
    struct ModeEntry {
        const char* title;
        const char* subtitle;
    };
    static constexpr std::array<ModeEntry, 2> kModes{{
        {"PRACTICE", "Waveform & Notation"},
        {"TABBING", "Waveform, Spectrogram, & Notation"},
    }};
    // The key of the View menu's command for a mode ("Ctrl+1").
    static std::string shortcutForMode(size_t mode);
    static constexpr double kMenuItemWidth = 167;

    static std::shared_ptr<OrvoModeViewController> create();
    explicit OrvoModeViewController(Private) {}
    ~OrvoModeViewController() override;

    std::shared_ptr<OrvoSongViewControl> songViewControl() const { return songViewControl_.lock(); }
    // Follows this control's mode from now on (its current value at once).
    void setSongViewControl(std::weak_ptr<OrvoSongViewControl> control);

    int64_t viewMode() const { return viewMode_; }
    void setViewMode(int64_t mode);

    // The pop-up's action and the entries' choice.
    void didSelectMode(PopUpButton& sender);
    void modeMenuItemViewControllerDidSelect(toolkit::OrvoModeMenuItemViewController& controller) override;

    // The face: `title` in the menu font and label colour, then " " and
    // `keystroke` in the monospaced-digit font and secondary label colour.
    void refreshPopUpWithTitle(const std::string& title, const std::string& keystroke);

    OrvoModePopUpButton* popUpButton() const { return popUp_.data(); }
    const std::vector<std::shared_ptr<toolkit::OrvoModeMenuItemViewController>>& menuItemViewControllers() const {
        return items_;
    }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void chooseMode(int64_t mode);
    void observeSongViewControl();
    QPointer<OrvoModePopUpButton> popUp_;
    std::vector<std::shared_ptr<toolkit::OrvoModeMenuItemViewController>> items_;
    std::weak_ptr<OrvoModeViewController> weakSelf_;
    std::weak_ptr<OrvoSongViewControl> songViewControl_;
    ObservationToken modeObservation_;
    int64_t viewMode_ = 0;
};

} // namespace orvo::ui
