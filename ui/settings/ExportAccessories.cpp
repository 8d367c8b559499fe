/*
 * Builds two small rows of controls for a save panel and turns their selections into export
 * settings. In both controllers view() runs loadView() on first use, which makes the controls,
 * points their target and action at the controller, and restores the stored choice. A user's
 * change comes back through the handler registered under the same action name, which writes the
 * new choice to the user defaults. The audio controller reads its answers from the live controls
 * and passes a new extension to the panel; the MIDI controller keeps a ready map of options
 * instead.
 */
#include "ui/settings/ExportAccessories.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/controls/Controls.h"
#include "ui/settings/SettingsColumn.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Each name is used twice, in addActionHandler and in setAction; the two must match for a control
// to reach its handler.
constexpr const char* kFormatChangedAction = "formatPopUpChanged:";
constexpr const char* kTagsChangedAction = "exportTagsStateChanged:";
constexpr const char* kOptionSelectedAction = "optionSelected:";

// A row of the accessory: a label and its controls, left-aligned.
QHBoxLayout* accessoryRow(QWidget* view, const std::string& label) {
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(new QLabel(QString::fromStdString(localized(label)), view));
    return row;
}

// A pop-up drawn as a bordered box with a chevron, at the panel's text size.
class AccessoryPopUpButton : public ui::PopUpButton {
public:
    using PopUpButton::PopUpButton;
    // Strokes are centred on their path, so the box is inset by half a unit: at width 130 it runs
    // from 0.5 to 129.5 and its 1-wide line covers 0 to 130. At 130 by 22 the chevron has its arms
    // at x 115.5 and 122.5, y 12.5, and its tip at (119, 9). The title's y is rounded to keep the
    // text on a whole coordinate.
    void drawRect(ui::Rect) override {
        using namespace ui;
        GraphicsContext* ctx = GraphicsContext::current();
        if (!ctx) return;
        const Rect b = bounds();
        Path box;
        box.addRoundedRect(makeRect(b.minX() + 0.5, b.minY() + 0.5, b.width() - 1, b.height() - 1), 4, 4);
        ctx->setFillColor(Color::white(1));
        ctx->fillPath(box);
        ctx->setLineWidth(1);
        ctx->setStrokeColor(Color::black(0.3));
        ctx->strokePath(box);
        Path chevron;
        const double cx = b.maxX() - 11, cy = b.minY() + b.height() / 2;
        // y grows upward here: the tip is below the arms.
        chevron.moveTo({cx - 3.5, cy + 1.5});
        chevron.lineTo({cx, cy - 2});
        chevron.lineTo({cx + 3.5, cy + 1.5});
        ctx->setLineWidth(1.5);
        ctx->setStrokeColor(Color::black(isEnabled() ? 0.65 : 0.3));
        ctx->strokePath(chevron);
        TextAttributes a;
        a.font = systemFontOfSize(12);
        a.color = isEnabled() ? Color::black(0.85) : Color::black(0.35);
        const std::string title = titleOfSelectedItem();
        const Size s = sizeOfText(title, a);
        drawTextAtPoint(*ctx, title, {b.minX() + 8, std::round(b.minY() + (b.height() - s.height) / 2)}, a);
    }
};

// The pop-up is made without a parent; the caller adds it to a row whose layout belongs to a view,
// and Qt then makes that view its owner.
ui::PopUpButton* accessoryPopUp(const std::vector<std::string>& titles, int width) {
    auto* popUp = new AccessoryPopUpButton(ui::Rect{{0, 0}, {double(width), 22}});
    popUp->setFixedSize(width, 22);
    for (const auto& title : titles) popUp->addItemWithTitle(localized(title));
    return popUp;
}

} // namespace

// ------------------------------------------------------------------ audio

OrvoAudioExportFormatViewController::OrvoAudioExportFormatViewController()
    : supportedFileFormats_{"m4a", "aif", "wav"} {
    addActionHandler(kFormatChangedAction, [this](ui::ActionSender*) { formatPopUpChanged(); });
    addActionHandler(kTagsChangedAction, [this](ui::ActionSender* sender) {
        // A sender that is not a Button counts as off.
        auto* box = dynamic_cast<ui::Button*>(sender);
        exportTagsStateChanged(box && box->state() == ui::ControlStateValue::On);
    });
}

OrvoAudioExportFormatViewController::~OrvoAudioExportFormatViewController() {
    // The controls can outlive this controller inside the panel, so they must stop pointing at it
    // first. The QPointers are null if the panel has already destroyed them. A view that has a
    // parent is left to that parent.
    if (formatPopUp_) formatPopUp_->setTarget(nullptr);
    if (includeTagsCheckbox_) includeTagsCheckbox_->setTarget(nullptr);
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OrvoAudioExportFormatViewController::view() {
    if (!view_) loadView();
    return view_;
}

void OrvoAudioExportFormatViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("OrvoAudioExportFormatViewController");
    QHBoxLayout* row = accessoryRow(view, "Format:");
    // The titles must stay in the order of supportedFileFormats_, because the pop-up's index picks
    // the extension: index 1 is "AIFF (aif)" and gives "aif". AAC must also stay at 0, the index
    // the tags test looks for.
    formatPopUp_ = accessoryPopUp({"AAC (m4a)", "AIFF (aif)", "WAVE (wav)"}, 130);
    formatPopUp_->setTarget(this);
    formatPopUp_->setAction(kFormatChangedAction);
    row->addWidget(formatPopUp_);
    includeTagsCheckbox_ = new ui::SettingsCheckbox(localized("Include song tags"), ui::Rect{{0, 0}, {190, 22}});
    includeTagsCheckbox_->setFixedSize(190, 22);
    includeTagsCheckbox_->setTarget(this);
    includeTagsCheckbox_->setAction(kTagsChangedAction);
    row->addWidget(includeTagsCheckbox_);
    row->addStretch();
    view_ = view;

    auto defaults = UserDefaults::standardUserDefaults();
    if (defaults->has(kExportAudioTypeIndexDefaultsKey))
        formatIndex_ = defaults->integerForKey(kExportAudioTypeIndexDefaultsKey);
    else
        defaults->setInteger(formatIndex_, kExportAudioTypeIndexDefaultsKey);
    // A remembered index that names no format shows the first one, which is
    // also what the export then writes.
    if (formatIndex_ < 0 || formatIndex_ >= std::int64_t(supportedFileFormats_.size())) formatIndex_ = 0;
    // The selection has to be set before the visibility refresh, which reads it back from the
    // pop-up.
    formatPopUp_->selectItemAtIndex(int(formatIndex_));
    refreshExportTagsVisibility();
    // A missing key counts as on. Unlike the format index, this default is not written to the user
    // defaults here.
    const bool tags = !defaults->has(kExportAudioTagsDefaultsKey) || defaults->boolForKey(kExportAudioTagsDefaultsKey);
    includeTagsCheckbox_->setState(tags ? ui::ControlStateValue::On : ui::ControlStateValue::Off);
}

int OrvoAudioExportFormatViewController::selectedIndex() const {
    return formatPopUp_ ? formatPopUp_->indexOfSelectedItem() : -1;
}

std::string OrvoAudioExportFormatViewController::exportFileType() const {
    const int index = selectedIndex();
    if (index < 0 || index >= int(supportedFileFormats_.size())) return supportedFileFormats_.front();
    return supportedFileFormats_[std::size_t(index)];
}

// Judged by position: index 0 is m4a. With no selection (-1) the answer is false, although
// exportFileType() then falls back to "m4a".
bool OrvoAudioExportFormatViewController::exportFileTypeCanIncludeTags() const { return selectedIndex() == 0; }

bool OrvoAudioExportFormatViewController::includeTagsInExport() const {
    // Hiding the check box leaves its state alone, so a box still checked from m4a must not count
    // once aif or wav is selected.
    return exportFileTypeCanIncludeTags() && includeTagsCheckbox_ &&
           includeTagsCheckbox_->state() == ui::ControlStateValue::On;
}

void OrvoAudioExportFormatViewController::refreshExportTagsVisibility() {
    if (includeTagsCheckbox_) includeTagsCheckbox_->setHidden(!exportFileTypeCanIncludeTags());
}

// Reports the pop-up's selection rather than formatIndex_, so it is -1 until the view has been
// loaded.
std::int64_t OrvoAudioExportFormatViewController::documentExportFormat() const { return selectedIndex(); }

// Call view() first: loadView() replaces an index set earlier when one is stored in the defaults.
// The panel's file types and the defaults are left as they are; formatPopUpChanged() updates
// those.
void OrvoAudioExportFormatViewController::setDocumentExportFormat(std::int64_t index) {
    formatIndex_ = index;
    if (formatPopUp_) formatPopUp_->selectItemAtIndex(int(index));
    refreshExportTagsVisibility();
}

void OrvoAudioExportFormatViewController::formatPopUpChanged() {
    // The panel may already be gone, in which case the choice is still remembered.
    if (auto panel = savePanel_.lock()) panel->setAllowedFileTypes({exportFileType()});
    refreshExportTagsVisibility();
    UserDefaults::standardUserDefaults()->setInteger(selectedIndex(), kExportAudioTypeIndexDefaultsKey);
}

void OrvoAudioExportFormatViewController::exportTagsStateChanged(bool on) {
    UserDefaults::standardUserDefaults()->setBool(on, kExportAudioTagsDefaultsKey);
}

// ------------------------------------------------------------------- MIDI

OrvoMIDIExportOptionViewController::OrvoMIDIExportOptionViewController(ui::SavePanel& panel) {
    // Registered before view() is called below, which builds the pop-up that uses it. That call
    // also fills saveOptions_, so the options are ready when the constructor returns.
    addActionHandler(kOptionSelectedAction, [this](ui::ActionSender*) {
        optionSelected(optionPopup_ ? optionPopup_->indexOfSelectedItem() : -1);
    });
    panel.allowedFileTypes = {"mid"};
    panel.accessoryView = view();
}

OrvoMIDIExportOptionViewController::~OrvoMIDIExportOptionViewController() {
    if (optionPopup_) optionPopup_->setTarget(nullptr);
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OrvoMIDIExportOptionViewController::view() {
    if (!view_) loadView();
    return view_;
}

// Both keys are present for any index: 0 gives chords true and notes false, 2 gives both true, -1
// gives both false.
std::map<std::string, bool> OrvoMIDIExportOptionViewController::optionsForIndex(std::int64_t index) {
    return {{kExportChordsOptionKey, index == 0 || index == 2}, {kExportNotesOptionKey, index == 1 || index == 2}};
}

void OrvoMIDIExportOptionViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("OrvoMIDIExportOptionViewController");
    QHBoxLayout* row = accessoryRow(view, "Export:");
    optionPopup_ = accessoryPopUp({"Chords", "Notes", "Chords and Notes"}, 180);
    optionPopup_->setTarget(this);
    optionPopup_->setAction(kOptionSelectedAction);
    row->addWidget(optionPopup_);
    row->addStretch();
    view_ = view;

    auto defaults = UserDefaults::standardUserDefaults();
    // Without a stored choice, 2 selects chords and notes.
    const std::int64_t option =
        defaults->has(kMIDIExportOptionDefaultsKey) ? defaults->integerForKey(kMIDIExportOptionDefaultsKey) : 2;
    saveOptions_ = optionsForIndex(option);
    // The clamp keeps the narrowing to int in range: a stored 5000000000 becomes 1048576 instead
    // of wrapping to 705032704. The options above agree with the clamped value, since anything
    // outside 0 to 2 yields neither kind.
    optionPopup_->selectItemAtIndex(int(std::clamp<std::int64_t>(option, -1, 1 << 20)));
}

void OrvoMIDIExportOptionViewController::optionSelected(int index) {
    saveOptions_ = optionsForIndex(index);
    UserDefaults::standardUserDefaults()->setInteger(index, kMIDIExportOptionDefaultsKey);
}

} // namespace orvo
