/*
 * Checks the controllers behind the save panel accessories for audio and MIDI export: how a popup
 * choice becomes a file type, a tags flag or a map of MIDI options, and which choices are
 * remembered. A fixture installs an in-memory store as the standard defaults before a test builds
 * a controller, so the test can seed a remembered choice first and inspect the same store
 * afterwards. The last test puts the accessories in real Qt dialogs and runs only when an
 * environment variable names a picture path.
 */
#include "ui/settings/ExportAccessories.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/controls/Controls.h"

#include <QApplication>
#include <QFileDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct ExportAccessoryFixture : ::testing::Test {
    // Initialised before the constructor body runs, so the store exists when it is installed.
    // GoogleTest builds a new fixture for each test, which keeps remembered choices from leaking
    // between tests.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ExportAccessoryFixture() { UserDefaults::setStandardUserDefaults(defaults); }
};

TEST_F(ExportAccessoryFixture, FirstAudioExportSelectsM4aWithTagsAndRemembersOnlyTheFormat) {
    OrvoAudioExportFormatViewController format;
    format.view();
    EXPECT_EQ(format.formatPopUp()->indexOfSelectedItem(), 0);
    EXPECT_EQ(format.exportFileType(), "m4a");
    EXPECT_FALSE(format.includeTagsCheckbox()->isHidden());
    EXPECT_EQ(format.includeTagsCheckbox()->state(), ui::ControlStateValue::On);
    EXPECT_TRUE(format.includeTagsInExport());
    // view() alone has stored the index, without a choice by the user. Asserting the key first
    // proves that the 0 below was stored and is not what a missing key reads as.
    ASSERT_TRUE(defaults->has(kExportAudioTypeIndexDefaultsKey));
    EXPECT_EQ(defaults->integerForKey(kExportAudioTypeIndexDefaultsKey), 0);
    // The box shows On without a stored value, so a missing key has to count as On.
    EXPECT_FALSE(defaults->has(kExportAudioTagsDefaultsKey));
}

TEST_F(ExportAccessoryFixture, ChoosingWavHidesTagsChangesThePanelTypeAndRemembersIt) {
    OrvoAudioExportFormatViewController format;
    auto panel = std::make_shared<ui::SavePanelHandle>(std::vector<std::string>{"m4a"});
    format.setSavePanel(panel);
    format.view();
    // The popup's order is 0 for m4a, 1 for aif and 2 for wav, and the stored integer is this
    // index.
    format.formatPopUp()->chooseItem(2);
    EXPECT_EQ(format.exportFileType(), "wav");
    EXPECT_EQ(panel->allowedFileTypes(), std::vector<std::string>{"wav"});
    EXPECT_TRUE(format.includeTagsCheckbox()->isHidden());
    // Hiding the box leaves its state On, while the export flag turns false. Export code must
    // therefore ask includeTagsInExport() and not read the checkbox.
    EXPECT_EQ(format.includeTagsCheckbox()->state(), ui::ControlStateValue::On);
    EXPECT_FALSE(format.includeTagsInExport());
    EXPECT_EQ(defaults->integerForKey(kExportAudioTypeIndexDefaultsKey), 2);

    // Back to m4a: the box shows again with its earlier state.
    format.formatPopUp()->chooseItem(0);
    EXPECT_FALSE(format.includeTagsCheckbox()->isHidden());
    EXPECT_TRUE(format.includeTagsInExport());
    EXPECT_EQ(panel->allowedFileTypes(), std::vector<std::string>{"m4a"});
}

TEST_F(ExportAccessoryFixture, TagsChoiceIsRememberedForTheNextExport) {
    {
        // The inner scope destroys this controller before the next one is built, so only the
        // defaults can carry the choice over.
        OrvoAudioExportFormatViewController format;
        format.view();
        format.includeTagsCheckbox()->setState(ui::ControlStateValue::Off);
        format.includeTagsCheckbox()->sendAction();
        EXPECT_TRUE(defaults->has(kExportAudioTagsDefaultsKey));
        EXPECT_FALSE(defaults->boolForKey(kExportAudioTagsDefaultsKey));
    }
    OrvoAudioExportFormatViewController next;
    next.view();
    EXPECT_EQ(next.includeTagsCheckbox()->state(), ui::ControlStateValue::Off);
    EXPECT_FALSE(next.includeTagsInExport());
}

TEST_F(ExportAccessoryFixture, RememberedFormatIndexOutsideTheListSelectsM4a) {
    // With three entries, 0 to 2 are valid: -1 lies just below, 3 just above and 7 well outside.
    for (const long long stored : {-1LL, 3LL, 7LL}) {
        defaults->setInteger(stored, kExportAudioTypeIndexDefaultsKey);
        OrvoAudioExportFormatViewController format;
        format.view();
        EXPECT_EQ(format.formatPopUp()->indexOfSelectedItem(), 0) << stored;
        EXPECT_EQ(format.exportFileType(), "m4a") << stored;
        EXPECT_FALSE(format.includeTagsCheckbox()->isHidden()) << stored;
    }
    // A valid index is still honoured, so the fallback is not simply ignoring the store. It also
    // shows that aif hides the tags box as wav does.
    defaults->setInteger(1, kExportAudioTypeIndexDefaultsKey);
    OrvoAudioExportFormatViewController format;
    format.view();
    EXPECT_EQ(format.exportFileType(), "aif");
    EXPECT_TRUE(format.includeTagsCheckbox()->isHidden());
}

TEST_F(ExportAccessoryFixture, MIDIOptionsFollowTheRememberedChoice) {
    struct Case {
        std::optional<long long> stored;
        int selected;
        bool chords;
        bool notes;
    };
    // Option 0 is chords only, 1 is notes only and 2 is both, which is also the choice with
    // nothing stored. A stored 7 selects nothing (-1) and exports neither, unlike the audio popup,
    // which falls back to index 0.
    const Case cases[] = {{std::nullopt, 2, true, true}, {0, 0, true, false}, {1, 1, false, true},
                          {2, 2, true, true},            {7, -1, false, false}};
    for (const auto& c : cases) {
        defaults = UserDefaults::inMemory();
        UserDefaults::setStandardUserDefaults(defaults);
        if (c.stored) defaults->setInteger(*c.stored, kMIDIExportOptionDefaultsKey);
        ui::SavePanel panel;
        panel.allowedFileTypes = {"txt"};
        OrvoMIDIExportOptionViewController midi(panel);
        // The constructor alone replaces "txt" in the caller's panel, before view() is asked for.
        EXPECT_EQ(panel.allowedFileTypes, std::vector<std::string>{"mid"});
        EXPECT_EQ(panel.accessoryView, midi.view());
        EXPECT_EQ(midi.optionPopup()->indexOfSelectedItem(), c.selected);
        EXPECT_EQ(midi.saveOptions().at(kExportChordsOptionKey), c.chords);
        EXPECT_EQ(midi.saveOptions().at(kExportNotesOptionKey), c.notes);
        // Can fail only in the case without a stored value: showing the default of 2 must not
        // write it, whereas the audio controller does store its default.
        EXPECT_FALSE(defaults->has(kMIDIExportOptionDefaultsKey) && !c.stored);
    }
}

TEST_F(ExportAccessoryFixture, ChoosingChordsOnlyStoresItAndDropsNotes) {
    ui::SavePanel panel;
    OrvoMIDIExportOptionViewController midi(panel);
    midi.optionPopup()->chooseItem(0);
    EXPECT_EQ(defaults->integerForKey(kMIDIExportOptionDefaultsKey), 0);
    EXPECT_TRUE(midi.saveOptions().at(kExportChordsOptionKey));
    EXPECT_FALSE(midi.saveOptions().at(kExportNotesOptionKey));
}

// The accessory inside the real save panel, for a look at it.
TEST_F(ExportAccessoryFixture, RendersInsideTheSavePanel) {
    // The path should contain ".png", because the later pictures get their names by replacing it:
    // out.png leads to out-wav.png and out-midi.png.
    const QByteArray path = qgetenv("ORVO_EXPORT_ACCESSORY_PNG");
    if (path.isEmpty()) GTEST_SKIP() << "set ORVO_EXPORT_ACCESSORY_PNG to a PNG path to render";
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto format = std::make_unique<OrvoAudioExportFormatViewController>();
    auto handle = std::make_shared<ui::SavePanelHandle>(std::vector<std::string>{"m4a"});
    format->setSavePanel(handle);
    ui::SavePanel panel;
    panel.nameFieldStringValue = "Song ( 75% | -2 Semitones )";
    panel.allowedFileTypes = {"m4a"};
    panel.accessoryView = format->view();
    // The controller and the panel share one handle, which is how a later popup choice reaches the
    // dialog that is already open.
    panel.handle = handle;
    ui::QtSavePanelPresenter().beginSheet(&window, panel, [](long, const std::string&) {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->resize(760, 460);
    // Lets Qt handle the pending resize and layout before the dialog is grabbed.
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(path)));
    format->formatPopUp()->chooseItem(2);
    QApplication::processEvents();
    EXPECT_TRUE(dialog->defaultSuffix() == "wav");
    QString wavPath = QString::fromUtf8(path);
    wavPath.replace(".png", "-wav.png");
    EXPECT_TRUE(dialog->grab().save(wavPath));
    ui::SavePanel midiPanel;
    OrvoMIDIExportOptionViewController midi(midiPanel);
    ui::QtSavePanelPresenter().beginSheet(&window, midiPanel, [](long, const std::string&) {});
    QApplication::processEvents();
    QString midiPath = QString::fromUtf8(path);
    midiPath.replace(".png", "-midi.png");
    midi.view()->resize(500, 40);
    EXPECT_TRUE(midi.view()->window()->grab().save(midiPath));
    dialog->reject();
}

} // namespace
} // namespace orvo
