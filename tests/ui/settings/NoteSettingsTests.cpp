/*
 * Checks the list of instruments, made of the built-in ones and the user's property lists, and the
 * notes tab that lets the user choose from it. Small builders write files into a temporary data
 * folder, which must be filled before the list is first read. The tab selects its pop-ups from the
 * stored description, and a choice builds a new description from the list and stores it. If no
 * description can be built, the storage is left alone and the pop-ups go back to what it holds.
 */
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

#include "TempDir.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using Dict = PlistValue::Dictionary;
using Arr = PlistValue::Array;

// The notes do not follow noteString: there are two of them whatever the spelling says. The note
// argument replaces the first one's name, which lets a test write a name that is not a note.
PlistValue tuning(const std::string& name, const std::string& noteString, const std::string& note = "E") {
    return Dict{{"name", name}, {"noteString", noteString},
                {"notes", Arr{Dict{{"note", note}, {"octave", 4}}, Dict{{"note", "B"}, {"octave", 3}}}}};
}
// By default orvo has two entries, so the tab shows that pop-up; pass an empty list to have it
// hidden.
PlistValue instrument(const std::string& name, Arr tunings, Arr orvo = {"None", "Fret 1"}) {
    return Dict{{"name", name}, {"frets", 19}, {"tunings", std::move(tunings)}, {"orvo", std::move(orvo)}};
}
PlistValue tabs(Arr instruments) { return Dict{{"tablature", Dict{{"instruments", std::move(instruments)}}}}; }

void writePlist(const std::filesystem::path& path, const PlistValue& value) {
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
    // carries on without the file.
    auto bytes = writePropertyList(value, PlistFormat::XML, nullptr);
    ASSERT_TRUE(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}
void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Each entry must have a string under "name"; nothing is checked before it is dereferenced.
std::vector<std::string> names(const std::vector<PlistValue>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(*i.find("name")->string());
    return out;
}

// Points the user's data folder at a temporary one for a test, and reads the
// instrument list afresh before and after.
struct UserDataHome {
    // The order of the members matters: folder is built from home.path, so home has to come first.
    test::TempDir home{"orvo-instruments"};
    std::filesystem::path folder = home.path / "Orvo" / "Instruments";
    std::optional<std::string> previous;
    UserDataHome() {
        // The value is copied because the setenv that follows may invalidate the pointer from
        // getenv. An empty optional means the variable was not set, and the destructor then unsets
        // it again.
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
        ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        std::filesystem::create_directories(folder);
        resetTabInstrumentsArray();
    }
    ~UserDataHome() {
        if (previous) ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        // Comes after the variable is restored; otherwise later tests could still see instruments
        // from the temporary folder.
        resetTabInstrumentsArray();
    }
};

// The built-in instruments lead the list in this order, and the user's follow them.
const std::vector<std::string> kBuiltIns = {"Guitar", "Bass", "Ukulele"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(NoteSettings, UserFilesAreFilteredAndBadOnesLogged) {
    UserDataHome data;
    writePlist(data.folder / "a.plist", tabs({instrument("Mandolin", {tuning("Standard", "GDAE")})}));
    // An upper-case extension counts as well. Banjo is expected after Mandolin, so the files are
    // not taken in plain byte order, where "B" would come before "a".
    writePlist(data.folder / "B.PLIST", tabs({instrument("Banjo", {tuning("Open G", "gDGBD")})}));
    writePlist(data.folder / "c.txt", tabs({instrument("Text", {tuning("T", "T")})}));
    writePlist(data.folder / ".hidden.plist", tabs({instrument("Hidden", {tuning("T", "T")})}));
    std::filesystem::create_directories(data.folder / "sub");
    writePlist(data.folder / "sub" / "d.plist", tabs({instrument("Nested", {tuning("T", "T")})}));
    writeText(data.folder / "garbage.plist", "\x01\x02 not a property list");
    writePlist(data.folder / "notabs.plist", Dict{{"instruments", Arr{}}});

    // Loading is what writes the log, so the capture has to begin before the first read of the
    // list.
    LogCapture log;
    EXPECT_EQ(names(tabInstrumentsArray()), plus(kBuiltIns, {"Mandolin", "Banjo"}));
    // Only the two broken property lists are logged. The text file, the hidden file and the one in
    // the subfolder are passed over in silence.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("User-supplied tab file at " + (data.folder / "garbage.plist").string() +
                             " is not a valid plist."));
    EXPECT_TRUE(log.contains("User-supplied tabs in " + (data.folder / "notabs.plist").string() +
                             " do not contain a tablature dictionary."));
}

TEST(NoteSettings, BuiltInsAreOfferedWithoutAUserFolder) {
    UserDataHome data;
    // A missing folder is an ordinary case and leaves just the built-in instruments.
    std::filesystem::remove_all(data.folder);
    EXPECT_EQ(names(tabInstrumentsArray()), kBuiltIns);
    for (const PlistValue& i : tabInstrumentsArray()) {
        EXPECT_FALSE(i.find("tunings")->array()->empty());
        EXPECT_FALSE(i.find("orvo")->array()->empty());
    }
}

TEST(NoteSettings, MalformedInstrumentsAndTuningsAreSkipped) {
    UserDataHome data;
    // Each bad entry starts as a valid one and has a single thing broken, so its rejection can
    // have only that cause.
    Dict noFrets = *instrument("NoFrets", {tuning("T", "T")}).dictionary();
    noFrets.erase("frets");
    Dict stringFrets = *instrument("StringFrets", {tuning("T", "T")}).dictionary();
    stringFrets["frets"] = "twelve";
    Dict numberOrvo = *instrument("NumberOrvo", {tuning("T", "T")}).dictionary();
    numberOrvo["orvo"] = Arr{1, 2};
    Dict badTuning = *tuning("NoSpelling", "x").dictionary();
    badTuning.erase("noteString");
    writePlist(data.folder / "mixed.plist",
               tabs({PlistValue(noFrets), PlistValue(stringFrets), PlistValue(numberOrvo), PlistValue("not a dictionary"),
                     instrument("Good", {tuning("Kept", "EB"), PlistValue(badTuning), PlistValue(7)})}));
    LogCapture log;
    const auto& list = tabInstrumentsArray();
    EXPECT_EQ(names(list), plus(kBuiltIns, {"Good"}));
    // A bad tuning is dropped by itself and its instrument stays, here with "Kept" as its only
    // tuning.
    EXPECT_EQ(list.back().find("tunings")->array()->size(), 1u);
    // One line for each rejected item: four instruments (no frets, frets as a string, numbers in
    // orvo, not a dictionary) and two tunings (no noteString, the number 7).
    EXPECT_EQ(log.lines().size(), 6u);
}

// The song's note-entry storage as the tab sees it.
class FakeStorage final : public InstrumentDescriptionStorage {
public:
    VStringedInstrumentDescriptionPtr description;
    // Counts the calls to the setter, so a test can tell a choice that was never stored from one
    // that stored an equal description.
    int stores = 0;
    VStringedInstrumentDescriptionPtr instrumentDescription() const override { return description; }
    void setInstrumentDescription(VStringedInstrumentDescriptionPtr d) override {
        ++stores;
        // The two notifications enclose the assignment, so an observer of the key finds the new
        // description once the change is announced.
        willChangeValueForKey(kInstrumentDescriptionKey);
        description = std::move(d);
        didChangeValueForKey(kInstrumentDescriptionKey);
    }
};

// Makes the dictionary that a description is built from, taking frets, spelling and notes from the
// loaded list. The orvo number is used as given and not checked against the instrument. An unknown
// instrument or tuning gives a null value.
nlohmann::json jsonTuning(const std::string& instrumentName, const std::string& tuningName, int orvo) {
    for (const PlistValue& i : tabInstrumentsArray()) {
        if (*i.find("name")->string() != instrumentName) continue;
        for (const PlistValue& t : *i.find("tunings")->array()) {
            if (*t.find("name")->string() != tuningName) continue;
            // Made an array from the start, so a tuning without notes would give an empty array
            // and not null.
            nlohmann::json notes = nlohmann::json::array();
            for (const PlistValue& n : *t.find("notes")->array())
                notes.push_back({{"note", *n.find("note")->string()}, {"octave", n.find("octave")->int64Value()}});
            return {{"name", instrumentName}, {"frets", i.find("frets")->int64Value()}, {"orvo", orvo},
                    {"tuning", {{"name", tuningName}, {"noteString", *t.find("noteString")->string()}, {"notes", notes}}}};
        }
    }
    return {};
}

// The count goes down only on a matching title, so occurrence 1 skips the first match and returns
// the second. The result is -1 if there are too few.
int indexOfTitle(PopUpButton* p, const std::string& title, int occurrence = 0) {
    for (int i = 0; i < p->numberOfItems(); ++i)
        if (p->itemAtIndex(i)->title() == title && occurrence-- == 0) return i;
    return -1;
}

struct NotesFixture : ::testing::Test {
    UserDataHome data;
    std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();
    std::shared_ptr<OrvoNoteSettingsViewController> tab;

    // Not part of SetUp, because a test that needs its own instrument files has to write them
    // before the list is read here.
    void open() {
        // Assigned directly and not through the setter, so stores is still 0 when a test begins.
        storage->description =
            VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(jsonTuning("Guitar", "Drop D", 2));
        ASSERT_TRUE(storage->description);
        tab = OrvoNoteSettingsViewController::create();
        tab->setRepresentedObject(AnyValue(std::static_pointer_cast<InstrumentDescriptionStorage>(storage)));
        tab->view();
    }
};

TEST_F(NotesFixture, TheStoredDescriptionSelectsThePopUpsAndChoicesAreStored) {
    open();
    EXPECT_EQ(tab->instrumentHeader()->title(), "INSTRUMENT");
    EXPECT_EQ(tab->typePopUp()->titleOfSelectedItem(), "Guitar");
    EXPECT_EQ(tab->tuningPopUp()->titleOfSelectedItem(), "Drop D");
    // The stored orvo number is also the item's index, so 2 selects item 2.
    EXPECT_EQ(tab->orvoPopUp()->indexOfSelectedItem(), 2);
    // What the pointer shows: the pop-up's tip is the chosen tuning's
    // spelling, and the open menu shows each tuning's own.
    PopUpButton* tunings = tab->tuningPopUp();
    EXPECT_EQ(tunings->toolTip().toStdString(), "DADGBE");
    EXPECT_TRUE(tunings->menu().qMenu()->toolTipsVisible());
    for (const auto& [name, spelling] : {std::pair{"Standard", "EADGBE"}, {"Drop D", "DADGBE"}, {"Open G", "DGDGBD"}})
        EXPECT_EQ(tunings->itemAtIndex(indexOfTitle(tunings, name))->qAction()->toolTip().toStdString(), spelling)
            << name;

    tab->tuningPopUp()->chooseItem(indexOfTitle(tab->tuningPopUp(), "Open G"));
    // One choice makes exactly one store. The new description keeps the instrument and orvo 2, and
    // takes its 22 frets from the instrument's entry.
    ASSERT_EQ(storage->stores, 1);
    EXPECT_EQ(storage->description->tuning()->name(), "Open G");
    EXPECT_EQ(storage->description->tuning()->orvo(), 2);
    EXPECT_EQ(storage->description->tuning()->fretCount(), 22);
    EXPECT_EQ(*storage->description->instrumentName(), "Guitar");
    EXPECT_EQ(tunings->toolTip().toStdString(), "DGDGBD");

    tab->orvoPopUp()->chooseItem(4);
    EXPECT_EQ(storage->description->tuning()->orvo(), 4);
    EXPECT_EQ(storage->description->tuning()->name(), "Open G");

    // Another instrument keeps a tuning of the same name where it has one.
    tab->typePopUp()->chooseItem(indexOfTitle(tab->typePopUp(), "Bass"));
    EXPECT_EQ(*storage->description->instrumentName(), "Bass");
    // Open G was chosen before and Bass does not offer it, so the tuning goes to Standard.
    EXPECT_EQ(storage->description->tuning()->name(), "Standard");
    EXPECT_EQ(storage->description->tuning()->fretCount(), 20);
    EXPECT_EQ(tunings->toolTip().toStdString(), "EADG");
}

TEST_F(NotesFixture, AnInstrumentWithoutClampFretsHidesThatPopUpAndStoresClampFretZero) {
    writePlist(data.folder / "lute.plist", tabs({instrument("Lute", {tuning("Renaissance", "GCFADG")}, {})}));
    open();
    EXPECT_TRUE(tab->isOrvoPopUpShown());
    tab->typePopUp()->chooseItem(indexOfTitle(tab->typePopUp(), "Lute"));
    EXPECT_FALSE(tab->isOrvoPopUpShown());
    ASSERT_TRUE(storage->description);
    EXPECT_EQ(*storage->description->instrumentName(), "Lute");
    // The description opened with orvo 2, which must not be carried over to an instrument that has
    // no such entries.
    EXPECT_EQ(storage->description->tuning()->orvo(), 0);
    tab->typePopUp()->chooseItem(indexOfTitle(tab->typePopUp(), "Ukulele"));
    EXPECT_TRUE(tab->isOrvoPopUpShown());
    // The 0 stored for the lute is what comes back, not the earlier 2.
    EXPECT_EQ(tab->orvoPopUp()->indexOfSelectedItem(), 0);
}

TEST_F(NotesFixture, ADuplicateNameTakesTheFirstInstrumentsTunings) {
    writePlist(data.folder / "mine.plist", tabs({instrument("Guitar", {tuning("Mine", "EB")})}));
    open();
    // Occurrence 1 is the user's Guitar, listed after the built-in one. Tunings are looked up by
    // name, so choosing it still offers those of the first Guitar.
    const int second = indexOfTitle(tab->typePopUp(), "Guitar", 1);
    ASSERT_GT(second, 0);
    tab->typePopUp()->chooseItem(second);
    EXPECT_EQ(indexOfTitle(tab->tuningPopUp(), "Mine"), -1);
    EXPECT_GE(indexOfTitle(tab->tuningPopUp(), "Drop D"), 0);
}

TEST_F(NotesFixture, ARefusedDescriptionIsNotStoredAndThePopUpsReturn) {
    // "H" is not accepted as a note name. The list does not check for that, so Odd appears in the
    // pop-up and is refused only when its description is built.
    writePlist(data.folder / "odd.plist", tabs({instrument("Odd", {tuning("Bad Note", "HB", "H")})}));
    open();
    LogCapture log;
    tab->typePopUp()->chooseItem(indexOfTitle(tab->typePopUp(), "Odd"));
    EXPECT_EQ(storage->stores, 0);
    EXPECT_EQ(*storage->description->instrumentName(), "Guitar");
    EXPECT_EQ(tab->typePopUp()->titleOfSelectedItem(), "Guitar");
    EXPECT_EQ(tab->tuningPopUp()->titleOfSelectedItem(), "Drop D");
    EXPECT_EQ(tab->orvoPopUp()->indexOfSelectedItem(), 2);
}

TEST_F(NotesFixture, ANilRepresentedObjectStopsFollowing) {
    open();
    tab->setRepresentedObject(AnyValue());
    storage->setInstrumentDescription(
        VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(jsonTuning("Bass", "Drop D", 1)));
    // The pop-ups keep showing the last description they followed.
    EXPECT_EQ(tab->typePopUp()->titleOfSelectedItem(), "Guitar");
    EXPECT_EQ(tab->orvoPopUp()->indexOfSelectedItem(), 2);
    tab->tuningPopUp()->chooseItem(0); // nowhere to store
    // The one store is the test's own call above; the choice adds none.
    EXPECT_EQ(storage->stores, 1);
}

TEST(NoteSettings, TheSongsNoteEntryStorageIsFollowedAndWritten) {
    UserDataHome data;
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    storage->setInstrumentDescription(
        VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(jsonTuning("Bass", "Drop D", 1)));
    auto tab = OrvoNoteSettingsViewController::create();
    // The storage goes in as its own type here, while the fixture casts it to the interface first,
    // so the tab has to accept both.
    tab->setRepresentedObject(AnyValue(storage));
    tab->view();
    EXPECT_EQ(tab->typePopUp()->titleOfSelectedItem(), "Bass");
    EXPECT_EQ(tab->tuningPopUp()->titleOfSelectedItem(), "Drop D");
    tab->orvoPopUp()->chooseItem(3);
    EXPECT_EQ(storage->instrumentDescription()->tuning()->orvo(), 3);
    // Changing orvo alone rebuilds the description with the same tuning.
    EXPECT_EQ(storage->instrumentDescription()->tuning()->name(), "Drop D");
}

} // namespace
} // namespace orvo::ui
