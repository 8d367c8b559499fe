// The song view's mode pop-up and the mode default.
#include "DocumentWindowFakes.h"

#include "platform/foundation/UserDefaults.h"
#include "ui/settings/OrvoModeViewController.h"

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::OrvoModeViewController;

TEST(SongViewModeDefault, ReadsOnlyModesAndFallsBackToPractice) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_EQ(songViewModeForKey(*defaults, kSongViewModeDefaultsKey), 0); // missing
    for (const auto& [stored, read] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {0, 0}, {5, 0}, {2, 0}, {-1, 0}}) {
        setSongViewModeForKey(*defaults, stored, kSongViewModeDefaultsKey);
        EXPECT_EQ(songViewModeForKey(*defaults, kSongViewModeDefaultsKey), read) << stored;
    }
}

struct PopUpFixture {
    std::shared_ptr<FakeWindowDocument> document = FakeWindowDocument::make();
    std::shared_ptr<OrvoModeViewController> controller = OrvoModeViewController::create();
    PopUpFixture() {
        controller->view();
        controller->setSongViewControl(document);
    }
    std::string face() const { return controller->popUpButton()->face().string(); }
};

TEST(ModePopUp, TheFaceShowsTheModeTheDocumentAnnounces) {
    PopUpFixture f;
    EXPECT_EQ(f.face(), "PRACTICE Ctrl+1");
    struct Case {
        int64_t announced;
        const char* face;
        int selected;
    };
    for (const Case c : {Case{1, "TABBING Ctrl+2", 1}, Case{0, "PRACTICE Ctrl+1", 0}, Case{3, "TABBING Ctrl+2", 1},
                         Case{-4, "PRACTICE Ctrl+1", 0}}) {
        f.document->setSongViewMode(c.announced);
        EXPECT_EQ(f.face(), c.face) << c.announced;
        EXPECT_EQ(f.controller->popUpButton()->indexOfSelectedItem(), c.selected);
    }
    // The runs: the title in the label colour, the shortcut in the secondary one.
    const auto& runs = f.controller->popUpButton()->face().runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].color, ui::SystemColors::labelColor());
    EXPECT_EQ(runs[1].color, ui::SystemColors::secondaryLabelColor());
}

TEST(ModePopUp, ChoicesGoToTheDocumentAndItsEchoDoesNotComeBack) {
    PopUpFixture f;
    auto* popUp = f.controller->popUpButton();
    popUp->chooseItem(1);
    EXPECT_EQ(f.document->modeChoices, (std::vector<int64_t>{1}));
    EXPECT_EQ(f.document->mode, 1);
    EXPECT_EQ(f.face(), "TABBING Ctrl+2");
    // The entry already shown still tells the document.
    popUp->chooseItem(1);
    EXPECT_EQ(f.document->modeChoices, (std::vector<int64_t>{1, 1}));
    // Through the rich entry of practice.
    auto& items = f.controller->menuItemViewControllers();
    ASSERT_EQ(items.size(), 2u);
    f.controller->modeMenuItemViewControllerDidSelect(*items[0]);
    EXPECT_EQ(f.document->modeChoices, (std::vector<int64_t>{1, 1, 0}));
    EXPECT_EQ(f.face(), "PRACTICE Ctrl+1");
    // An entry that is not one of the two is ignored.
    toolkit::OrvoModeMenuItemViewController stranger;
    f.controller->modeMenuItemViewControllerDidSelect(stranger);
    EXPECT_EQ(f.document->modeChoices.size(), 3u);
    // The entries carry the rich views, 167 points wide.
    EXPECT_EQ(popUp->itemAtIndex(0)->view(), items[0]->view());
    EXPECT_EQ(items[1]->view()->width(), 167);
    EXPECT_EQ(items[1]->subtitleString(), "Waveform, Spectrogram, & Notation");
}

TEST(ModePopUp, FollowsOnlyTheLatestControl) {
    PopUpFixture f;
    auto second = FakeWindowDocument::make();
    second->mode = 1;
    f.controller->setSongViewControl(second);
    EXPECT_EQ(f.controller->viewMode(), 1);
    f.document->setSongViewMode(0); // the earlier document is no longer followed
    EXPECT_EQ(f.controller->viewMode(), 1);
    EXPECT_EQ(f.document->observerCount(), 0u);
    // Without a control a choice changes only the pop-up.
    f.controller->setSongViewControl({});
    f.controller->popUpButton()->chooseItem(0);
    EXPECT_EQ(f.controller->viewMode(), 0);
    EXPECT_TRUE(second->modeChoices.empty());
}

} // namespace
} // namespace orvo::window::test
