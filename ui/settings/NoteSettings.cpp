#include "ui/settings/NoteSettings.h"

#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

namespace orvo::ui {

std::shared_ptr<OrvoNoteSettingsViewController> OrvoNoteSettingsViewController::create() {
    return std::shared_ptr<OrvoNoteSettingsViewController>(new OrvoNoteSettingsViewController());
}

OrvoNoteSettingsViewController::~OrvoNoteSettingsViewController() = default;

void OrvoNoteSettingsViewController::loadView() {
    setView(new SettingsColumnView(makeRect(0, 0, OrvoTabbedSettingsHeaderView::kIntrinsicSize.width, 449)));
}

} // namespace orvo::ui
