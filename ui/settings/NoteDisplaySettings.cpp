/*
 * Ties the two pop-ups and the check box of the DISPLAY section to a weakly held control, in both
 * directions. A user's choice goes out through the action handlers, which turn an item index into
 * an enumeration value; values come back through key observations that select the matching item.
 * follow() makes those observations and needs the controls to exist, so it runs from viewDidLoad,
 * and from the setter once the view is loaded.
 */
#include "ui/settings/NoteDisplaySettings.h"

#include "platform/foundation/Localization.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

namespace orvo::ui {

// ---- The DISPLAY section -----------------------------------------------------------

std::shared_ptr<OrvoNoteDisplaySettingsViewController> OrvoNoteDisplaySettingsViewController::create() {
    return std::shared_ptr<OrvoNoteDisplaySettingsViewController>(new OrvoNoteDisplaySettingsViewController());
}

OrvoNoteDisplaySettingsViewController::~OrvoNoteDisplaySettingsViewController() {
    // The handlers capture this, so a control that outlived the controller would call into a
    // destroyed object if they stayed connected.
    disconnectControls({chords_, leftHanded_, notation_});
}

void OrvoNoteDisplaySettingsViewController::loadView() {
    auto* column = new SettingsColumnView(makeRect(0, 0, OrvoTabbedSettingsHeaderView::kIntrinsicSize.width, kPreferredHeight));
    header_ = new OrvoSettingsHeaderView();
    column->addRow(header_, 20, 12);
    auto* chordsLabel = new SettingsLabel();
    chordsLabel->setText(localizedString("Chords"));
    column->addRow(chordsLabel, 16, 4, 21, 8);
    chords_ = newEffectsPopUp();
    // The items stand in the order of the enumeration's values, because the handler casts the
    // index and showChordsDisplay selects by value: index 2 is "Names and Diagrams".
    for (const char* title : {"None", "Names", "Names and Diagrams"}) chords_->addItemWithTitle(localizedString(title));
    column->addRow(chords_, 22, 2, 21, 16);
    leftHanded_ = new EffectsCheckbox(localizedString("Left-Handed Chords"));
    column->addRow(leftHanded_, 18, 6, 21, 8);
    auto* notationLabel = new SettingsLabel();
    notationLabel->setText(localizedString("Notation"));
    column->addRow(notationLabel, 16, 12, 21, 8);
    notation_ = newEffectsPopUp();
    for (const char* title : {"None", "Tablature"}) notation_->addItemWithTitle(localizedString(title));
    column->addRow(notation_, 22, 2, 21, 16);
    setView(column);
}

void OrvoNoteDisplaySettingsViewController::viewDidLoad() {
    header_->setTitle(localizedString("DISPLAY"));
    connectControl(chords_, this, "chordsDisplayPopUpDidChange:", [this](ActionSender*) {
        const int i = chords_->indexOfSelectedItem();
        // A negative index means no selection, and the control may be gone by now; in either case
        // nothing is reported.
        if (auto control = control_.lock(); control && i >= 0 && i <= 2)
            control->userDidChangeChordsDisplay(OrvoChordsDisplay(i));
    });
    connectControl(notation_, this, "notationDisplayPopUpDidChange:", [this](ActionSender*) {
        const int i = notation_->indexOfSelectedItem();
        if (auto control = control_.lock(); control && (i == 0 || i == 1))
            control->userDidChangeNotationDisplay(OrvoNotationDisplay(i));
    });
    connectControl(leftHanded_, this, "leftHandedChordsCheckboxChecked:", [this](ActionSender*) {
        if (auto control = control_.lock()) control->userDidChangeLeftHandedChords(leftHanded_->isOn());
    });
    follow();
}

void OrvoNoteDisplaySettingsViewController::setNoteDisplaySettingsControl(
    const std::shared_ptr<OrvoNoteDisplaySettingsControl>& control) {
    // Pointer and ownership must both match. When the old control has expired and null comes in,
    // both pointers are null but the owners differ, so the change still goes through and is
    // announced.
    if (control.get() == control_.lock().get() && !control_.owner_before(control) && !control.owner_before(control_))
        return;
    willChangeValueForKey("noteDisplaySettingsControl");
    control_ = control;
    didChangeValueForKey("noteDisplaySettingsControl");
    if (isViewLoaded()) follow();
}

void OrvoNoteDisplaySettingsViewController::follow() {
    // Cleared before the null check, so that setting null also ends the old control's reports.
    observations_.clear();
    auto control = control_.lock();
    if (!control) return;
    // The callbacks capture a plain pointer, since a shared one would make the stored observations
    // hold the control strongly.
    OrvoNoteDisplaySettingsControl* c = control.get();
    // Initial reports the present value at once, so the controls are filled here and not first at
    // the next change.
    const auto options = ObservingOptions::Initial | ObservingOptions::New;
    observations_.push_back(c->observe(OrvoNoteDisplaySettingsInfo::kChordsDisplayKey, options,
                                       [this, c](const ObservedChange&) { showChordsDisplay(c->chordsDisplay()); }));
    observations_.push_back(c->observe(OrvoNoteDisplaySettingsInfo::kNotationDisplayKey, options,
                                       [this, c](const ObservedChange&) { showNotationDisplay(c->notationDisplay()); }));
    observations_.push_back(c->observe(OrvoNoteDisplaySettingsInfo::kLeftHandedChordsKey, options,
                                       [this, c](const ObservedChange&) {
                                           leftHanded_->setState(c->leftHandedChords() ? ControlStateValue::On
                                                                                       : ControlStateValue::Off);
                                       }));
}

void OrvoNoteDisplaySettingsViewController::showChordsDisplay(int64_t value) {
    // A value outside the enumeration selects nothing.
    chords_->selectItemAtIndex(value >= 0 && value <= 2 ? int(value) : -1);
    // The check box shows for this one chord display and is hidden again as soon as another value
    // arrives.
    leftHanded_->setHiddenView(value != songview::OrvoChordsDisplayBoxes);
}

void OrvoNoteDisplaySettingsViewController::showNotationDisplay(int64_t value) {
    notation_->selectItemAtIndex(value == 0 || value == 1 ? int(value) : -1);
}

} // namespace orvo::ui
