// The accessories of the export save panels: the audio format (m4a, aif,
// wav) with whether MP4 tags are written, and which annotations a MIDI file
// holds (chords, notes or both). Both remember the last choice in the user
// defaults ("ExportAudioTypeIndex", "ExportAudioTags", "midiExportOption").
//
// Main thread only. Each controller lives for one save panel; its view is
// handed to the panel, which takes it (the controller deletes a view that
// was never handed over). The panel handle is held weakly.
#pragma once

#include "platform/foundation/AnyValue.h"
#include "platform/ui/responder/Responder.h"

#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace orvo {

namespace ui {
class Button;
class PopUpButton;
class SavePanelHandle;
struct SavePanel;
} // namespace ui

inline constexpr const char* kExportAudioTypeIndexDefaultsKey = "ExportAudioTypeIndex";
inline constexpr const char* kExportAudioTagsDefaultsKey = "ExportAudioTags";
inline constexpr const char* kMIDIExportOptionDefaultsKey = "midiExportOption";
inline constexpr const char* kExportChordsOptionKey = "exportChords";
inline constexpr const char* kExportNotesOptionKey = "exportNotes";

class OrvoAudioExportFormatViewController : public ui::Responder {
public:
    OrvoAudioExportFormatViewController();
    ~OrvoAudioExportFormatViewController() override;

    // Made on first use (loadView).
    QWidget* view();
    ui::PopUpButton* formatPopUp() const { return formatPopUp_; }
    ui::Button* includeTagsCheckbox() const { return includeTagsCheckbox_; }
    void setSavePanel(std::weak_ptr<ui::SavePanelHandle> panel) { savePanel_ = std::move(panel); }

    const std::vector<std::string>& supportedFileFormats() const { return supportedFileFormats_; }
    // The extension of the selected format; "m4a" without a usable selection.
    std::string exportFileType() const;
    bool exportFileTypeCanIncludeTags() const;
    bool includeTagsInExport() const;
    void refreshExportTagsVisibility();
    std::int64_t documentExportFormat() const;
    void setDocumentExportFormat(std::int64_t index);

    // The pop-up's and the check box's actions.
    void formatPopUpChanged();
    void exportTagsStateChanged(bool on);

private:
    void loadView();
    int selectedIndex() const;

    std::weak_ptr<ui::SavePanelHandle> savePanel_;
    QPointer<ui::PopUpButton> formatPopUp_;
    QPointer<ui::Button> includeTagsCheckbox_;
    std::vector<std::string> supportedFileFormats_;
    std::int64_t formatIndex_ = 0;
    QPointer<QWidget> view_;
};

class OrvoMIDIExportOptionViewController : public ui::Responder {
public:
    // Allows only "mid" on the panel and makes this controller's view its
    // accessory.
    explicit OrvoMIDIExportOptionViewController(ui::SavePanel& panel);
    ~OrvoMIDIExportOptionViewController() override;

    QWidget* view();
    ui::PopUpButton* optionPopup() const { return optionPopup_; }
    // {"exportChords": bool, "exportNotes": bool}.
    const std::map<std::string, bool>& saveOptions() const { return saveOptions_; }
    // The pop-up's action.
    void optionSelected(int index);

    // The options of a pop-up index: 0 chords, 1 notes, 2 both, else none.
    static std::map<std::string, bool> optionsForIndex(std::int64_t index);

private:
    void loadView();

    std::map<std::string, bool> saveOptions_;
    QPointer<ui::PopUpButton> optionPopup_;
    QPointer<QWidget> view_;
};

} // namespace orvo
