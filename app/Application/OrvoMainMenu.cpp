// The main menu, built from the command table: each menu takes the rows of
// its place in table order, a separator between groups, the table's title
// and default key. Submenus: Open Recent (File), Share (File), Count-In
// (Control) and String and Fret (Notes, filled while it opens).
#include "app/Application/OrvoAppController.h"

#include "commands/CommandMenuKeys.h"
#include "commands/CommandTable.h"

#include <algorithm>

namespace orvo {

namespace {

std::shared_ptr<ui::MenuItem> addSubmenuItem(ui::Menu& parent, const std::string& title, std::shared_ptr<ui::Menu> submenu) {
    auto item = parent.addItem(title, {});
    item->setSubmenu(std::move(submenu));
    return item;
}

// The items of `place`, group by group, in table order within a group;
// `afterItem` runs after each item is added (to hang submenus behind their rows).
void addCommandRows(ui::Menu& menu, MenuPlace place,
                    const std::function<void(Command, ui::Menu&)>& afterItem = {}) {
    std::vector<const CommandRow*> rows;
    for (const CommandRow& row : commandTable())
        if (row.menu == place) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](const CommandRow* a, const CommandRow* b) { return a->group < b->group; });
    int lastGroup = -1;
    for (const CommandRow* entry : rows) {
        const CommandRow& row = *entry;
        if (lastGroup >= 0 && row.group != lastGroup) menu.addItem(ui::MenuItem::separatorItem());
        lastGroup = row.group;
        auto item = menu.addItem(std::string(row.title), std::string(row.action));
        setDefaultKeyOnItem(*item, row.id);
        if (afterItem) afterItem(row.id, menu);
    }
}

std::shared_ptr<ui::Menu> commandMenu(const std::string& title, MenuPlace place,
                                      const std::function<void(Command, ui::Menu&)>& afterItem = {}) {
    auto menu = std::make_shared<ui::Menu>(title);
    addCommandRows(*menu, place, afterItem);
    return menu;
}

} // namespace

const std::vector<std::string>& countInModeTitles() {
    static const std::vector<std::string> titles{"Never", "When a Loop Starts", "Always"};
    return titles;
}

OrvoMainMenu buildMainMenu() {
    OrvoMainMenu m;
    m.mainMenu = std::make_shared<ui::Menu>("Main Menu");

    auto application = commandMenu("Orvo", MenuPlace::application);
    m.checkForUpdatesMenuItem = application->items().front();
    addSubmenuItem(*m.mainMenu, "Orvo", application);

    m.openRecentMenu = commandMenu("Open Recent", MenuPlace::openRecent);
    auto file = commandMenu("File", MenuPlace::file, [&](Command command, ui::Menu& menu) {
        if (command == Command::openDocument) addSubmenuItem(menu, "Open Recent", m.openRecentMenu);
        if (command == Command::shareMenuItemAction) {
            m.shareMenuItem = menu.items().back();
            m.shareMenuItem->setSubmenu(std::make_shared<ui::Menu>("Share"));
        }
    });
    addSubmenuItem(*m.mainMenu, "File", file);

    addSubmenuItem(*m.mainMenu, "Edit", commandMenu("Edit", MenuPlace::edit));

    auto view = commandMenu("View", MenuPlace::view);
    m.customizeTouchBarMenuItem = view->itemWithTitle(std::string(commandRow(Command::toggleTouchBarCustomizationPalette).title));
    addSubmenuItem(*m.mainMenu, "View", view);

    // The transport, navigation, loop, speed, pitch, volume, marker and beat
    // commands; learned key strokes show on their items.
    m.controlMenu = commandMenu("Control", MenuPlace::control, [&](Command command, ui::Menu& menu) {
        if (command != Command::toggleMetronome) return;
        auto countIn = std::make_shared<ui::Menu>("Count-In");
        const auto& titles = countInModeTitles();
        for (size_t mode = 0; mode < titles.size(); ++mode)
            countIn->addItem(titles[mode], actionOf(Command::setCountInMode))->setTag(long(mode));
        addSubmenuItem(menu, "Count-In", countIn);
    });
    addSubmenuItem(*m.mainMenu, "Control", m.controlMenu);

    // The note lane's context menu: the leading items stay, the string and
    // fret positions of the selected note are made each time it opens.
    m.stringPositionMenu = std::make_shared<ui::Menu>("String and Fret");
    m.notesMenu = commandMenu("Notes", MenuPlace::notes, [&](Command command, ui::Menu& menu) {
        if (command == Command::decreaseSelectedNotesFretSelection)
            m.stringPositionMenuItem = addSubmenuItem(menu, "String and Fret", m.stringPositionMenu);
    });
    m.notesMenuItem = addSubmenuItem(*m.mainMenu, "Notes", m.notesMenu);
    m.debugMenuItem = addSubmenuItem(*m.mainMenu, "Debug", std::make_shared<ui::Menu>("Debug"));

    addSubmenuItem(*m.mainMenu, "Help", commandMenu("Help", MenuPlace::help));
    return m;
}

} // namespace orvo
