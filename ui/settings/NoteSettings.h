// The Notes tab of the song settings pane: the instrument, its tuning and the
// clamp fret, chosen from the built-in instruments and the user's instrument
// files, stored in the song's note-entry storage; below them the display
// section.
//
// Main thread only.
#pragma once

#include "platform/ui/controllers/Controllers.h"

#include <memory>

namespace orvo::ui {

class OrvoNoteSettingsViewController : public ViewController {
public:
    static std::shared_ptr<OrvoNoteSettingsViewController> create();
    ~OrvoNoteSettingsViewController() override;

protected:
    OrvoNoteSettingsViewController() = default;
    void loadView() override;
};

} // namespace orvo::ui
