#include "app/Application/OrvoAppController.h"

namespace orvo {

namespace {

struct ItemRow {
    const char* title;  // null: a separator
    const char* action;
    const char* key = "";
};

std::shared_ptr<ui::Menu> menuWithItems(const std::string& title, std::initializer_list<ItemRow> rows) {
    auto menu = std::make_shared<ui::Menu>(title);
    for (const auto& row : rows) {
        if (!row.title) menu->addItem(ui::MenuItem::separatorItem());
        else menu->addItem(row.title, row.action, row.key);
    }
    return menu;
}

std::shared_ptr<ui::MenuItem> addSubmenu(ui::Menu& parent, const std::string& title, std::shared_ptr<ui::Menu> submenu) {
    auto item = parent.addItem(title, {});
    item->setSubmenu(std::move(submenu));
    return item;
}

} // namespace

OrvoMainMenu buildMainMenu() {
    OrvoMainMenu m;
    m.mainMenu = std::make_shared<ui::Menu>("Main Menu");

    auto application = menuWithItems("Orvo", {{"Check for Updates…", "checkForUpdates:"},
                                              {nullptr, ""},
                                              {"Quit Orvo", "terminate:", "q"}});
    m.checkForUpdatesMenuItem = application->items().front();
    addSubmenu(*m.mainMenu, "Orvo", application);

    auto file = menuWithItems("File", {{"Open…", "openDocument:", "o"}});
    m.openRecentMenu = menuWithItems("Open Recent", {{"Clear Menu", "clearRecentDocuments:"}});
    addSubmenu(*file, "Open Recent", m.openRecentMenu);
    file->addItem(ui::MenuItem::separatorItem());
    file->addItem("Close", "performClose:", "w");
    file->addItem("Save", "saveDocument:", "s");
    m.shareMenuItem = file->addItem("Share", "shareMenuItemAction:");
    m.shareMenuItem->setSubmenu(std::make_shared<ui::Menu>("Share"));
    addSubmenu(*m.mainMenu, "File", file);

    // Undo and redo of the key window's document.
    auto edit = menuWithItems("Edit", {{"Undo", "undo:", "z"}, {"Redo", "redo:", "z"}});
    edit->items()[1]->setKeyEquivalentModifierMask(ui::kCommandKeyMask | ui::kShiftKeyMask);
    addSubmenu(*m.mainMenu, "Edit", edit);

    auto view = menuWithItems("View", {{"Customize Touch Bar…", "toggleTouchBarCustomizationPalette:"}});
    m.customizeTouchBarMenuItem = view->items().front();
    addSubmenu(*m.mainMenu, "View", view);

    // The transport, navigation, loop, speed and pitch commands of a song;
    // learned key strokes replace these key equivalents at launch.
    m.controlMenu = menuWithItems("Control", {{"Play/Pause", "playPause:"},
                                              {"Stop", "stop:"},
                                              {"Play from Previous Marker", "playFromPreviousMarker:"},
                                              {nullptr, ""},
                                              {"Jump to Beginning", "jumpToBeginning:"},
                                              {"Jump to End", "jumpToEnd:"},
                                              {"Rewind", "rewind:"},
                                              {"Fast Forward", "fastForward:"},
                                              {"Previous Marker", "jumpToPreviousMarker:"},
                                              {"Next Marker", "jumpToNextMarker:"},
                                              {"Previous Beat", "jumpToPreviousBeat:"},
                                              {"Next Beat", "jumpToNextBeat:"},
                                              {nullptr, ""},
                                              {"Loop", "loop:"},
                                              {"Loop from Beginning", "loopFromBeginning:"},
                                              {"Loop Song", "loopSong:"},
                                              {"Clear Loop", "clearLoop:"},
                                              {nullptr, ""},
                                              {"Increase Speed", "increaseSpeed:"},
                                              {"Decrease Speed", "decreaseSpeed:"},
                                              {"Increase Pitch", "increasePitch:"},
                                              {"Decrease Pitch", "decreasePitch:"},
                                              {"Reset Pitch", "resetPitch:"}});
    addSubmenu(*m.mainMenu, "Control", m.controlMenu);

    // Filled by the note lane's context menu.
    m.notesMenuItem = addSubmenu(*m.mainMenu, "Notes", std::make_shared<ui::Menu>("Notes"));
    m.debugMenuItem = addSubmenu(*m.mainMenu, "Debug", std::make_shared<ui::Menu>("Debug"));

    addSubmenu(*m.mainMenu, "Help", menuWithItems("Help", {{"Orvo Help", "openKnowledgeBase:"},
                                                           {"Welcome to Orvo", "showIntroWindow:"},
                                                           {nullptr, ""},
                                                           {"Newsletter…", "openVELKNewsletter:"},
                                                           {"Send Feedback…", "sendFeedback:"}}));
    return m;
}

} // namespace orvo
