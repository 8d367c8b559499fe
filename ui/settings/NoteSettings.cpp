/*
 * Reads instrument lists from property lists, filters them into one cached array, and runs the
 * pop-ups that turn a choice from it into an instrument description. The filter is what lets the
 * later code dereference names, tunings and clamp frets without checks. A user's choice is built
 * into a JSON dictionary, made into a description and written to the represented storage; the
 * storage's change report then refills the pop-ups. In a refill the instrument comes first,
 * because the tuning and clamp-fret lists are taken from the selected instrument.
 */
#include "ui/settings/NoteSettings.h"

#include "model/OrvoNoteEntryStorage.h"
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDirectories.h"
#include "platform/ui/responder/Menu.h"
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace orvo::ui {

// ---- The instrument list ------------------------------------------------------------

namespace {

// An absent key (null) fails, but an empty array passes: that is how an instrument says it has no
// clamp frets.
bool isStringArray(const PlistValue* v) {
    if (!v || !v->array()) return false;
    return std::all_of(v->array()->begin(), v->array()->end(), [](const PlistValue& e) { return e.string(); });
}

// The tunings of an instrument that carry a string name and noteString; the
// others are logged and left out.
PlistValue::Array validTunings(const PlistValue::Array& tunings, const std::string& instrumentName,
                               const std::string& source) {
    PlistValue::Array valid;
    for (const PlistValue& tuning : tunings) {
        const PlistValue* name = tuning.find("name");
        const PlistValue* noteString = tuning.find("noteString");
        if (tuning.dictionary() && name && name->string() && noteString && noteString->string()) {
            valid.push_back(tuning);
            continue;
        }
        ORVO_LOG_ERROR("A tuning of the instrument \"" + instrumentName + "\" in " + source +
                       " has no name or note string and is skipped.");
    }
    return valid;
}

// Appends the well-formed instruments of a "tablature" dictionary.
void appendInstruments(const PlistValue& tablature, const std::string& source, std::vector<PlistValue>& list) {
    // Faults are judged per instrument, so one bad entry costs its own place in the list and the
    // rest of the source is still appended.
    const PlistValue* instruments = tablature.find("instruments");
    if (!instruments || !instruments->array()) {
        ORVO_LOG_ERROR("The tabs in " + source + " have no list of instruments.");
        return;
    }
    for (const PlistValue& instrument : *instruments->array()) {
        const PlistValue* name = instrument.find("name");
        const PlistValue* frets = instrument.find("frets");
        const PlistValue* tunings = instrument.find("tunings");
        const PlistValue* orvo = instrument.find("orvo");
        // The fret count must be an integer in the property list; a real such as 22.0 is refused.
        // The tunings need only be an array here, so an instrument whose tunings are all dropped
        // below stays in the list with an empty array.
        const bool wellFormed = instrument.dictionary() && name && name->string() && frets &&
                                frets->type() == PlistValue::Type::Integer && tunings && tunings->array() &&
                                isStringArray(orvo);
        if (!wellFormed) {
            ORVO_LOG_ERROR("An instrument in " + source +
                           " lacks a name, a fret count, tunings or clamp frets and is skipped.");
            continue;
        }
        // The source list is const, so the tunings are replaced in a copy; the other keys go
        // through unchanged.
        PlistValue copy = instrument;
        (*copy.dictionary())["tunings"] = validTunings(*tunings->array(), *name->string(), source);
        list.push_back(std::move(copy));
    }
}

// An unreadable file and an unparsable one both give an empty result, so callers log them alike.
std::optional<PlistValue> readPlistFile(const std::filesystem::path& path) {
    auto bytes = readFileContents(path);
    if (!bytes) return std::nullopt;
    return readPropertyList(*bytes, nullptr);
}

std::string lowercased(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The optional tells "not read yet" from "read and found empty"; an empty list is therefore not
// read again at each call.
std::optional<std::vector<PlistValue>>& cachedInstruments() {
    static std::optional<std::vector<PlistValue>> list;
    return list;
}

} // namespace

std::optional<std::filesystem::path> userInstrumentsFolder() {
    std::filesystem::path data;
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask; otherwise the
    // folder would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const std::filesystem::path home = userHomeDirectory();
        if (home.empty()) return std::nullopt;
        data = home / ".local" / "share";
    }
    return data / "Orvo" / "Instruments";
}

// Built-in instruments are appended first, so where a user's file repeats a built-in name, a
// lookup by name finds the built-in one.
std::vector<PlistValue> readTabInstruments(const std::optional<std::filesystem::path>& resource,
                                           const std::optional<std::filesystem::path>& userFolder) {
    std::vector<PlistValue> list;
    if (resource) {
        const auto plist = readPlistFile(*resource);
        const PlistValue* tablature = plist ? plist->find("tablature") : nullptr;
        if (tablature && tablature->dictionary()) appendInstruments(*tablature, resource->filename().string(), list);
        else ORVO_LOG_ERROR("The built-in instruments could not be read.");
    }
    if (!userFolder) return list;

    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing. A failure at the
    // start leaves no user files; one during the walk ends it and keeps the files found so far.
    for (std::filesystem::directory_iterator it(*userFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        // If the type can't be determined the answer is false, and the entry is passed over like a
        // folder.
        if (!it->is_regular_file(typeError)) continue;
        if (lowercased(path.extension().string()) == ".plist") files.push_back(path);
    }
    // Directory iteration has no defined order, so the menu order is made here. Ignoring case puts
    // "a.plist" before "B.plist", which a plain byte comparison would reverse.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return lowercased(a.filename().string()) < lowercased(b.filename().string());
    });
    for (const auto& path : files) {
        const std::string source = path.string();
        const auto plist = readPlistFile(path);
        if (!plist || !plist->dictionary()) {
            ORVO_LOG_ERROR("User-supplied tab file at " + source + " is not a valid plist.");
            continue;
        }
        const PlistValue* tablature = plist->find("tablature");
        if (!tablature || !tablature->dictionary()) {
            ORVO_LOG_ERROR("User-supplied tabs in " + source + " do not contain a tablature dictionary.");
            continue;
        }
        appendInstruments(*tablature, source, list);
    }
    return list;
}

const std::vector<PlistValue>& tabInstrumentsArray() {
    auto& cached = cachedInstruments();
    // The returned reference, and the pointers selectedInstrument() takes into the array, hold
    // until resetTabInstrumentsArray() empties the cache.
    if (!cached) cached = readTabInstruments(Resources::pathForResource("OrvoNoteSettings", "plist"), userInstrumentsFolder());
    return *cached;
}

void resetTabInstrumentsArray() { cachedInstruments().reset(); }

// ---- The tab ----------------------------------------------------------------------------

namespace {

// Recurses through dictionaries and arrays and keeps integers, reals and booleans apart. The types
// not named here become JSON null.
nlohmann::json jsonFromPlist(const PlistValue& v) {
    switch (v.type()) {
    case PlistValue::Type::Dictionary: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, value] : *v.dictionary()) object[key] = jsonFromPlist(value);
        return object;
    }
    case PlistValue::Type::Array: {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& value : *v.array()) array.push_back(jsonFromPlist(value));
        return array;
    }
    case PlistValue::Type::String: return *v.string();
    case PlistValue::Type::Integer: return v.int64Value();
    case PlistValue::Type::Real: return v.doubleValue();
    case PlistValue::Type::Boolean: return v.boolValue();
    default: return nullptr;
    }
}

// Gives a copy of the item's property list, which stays valid after the pop-up's items are
// removed; empty when there is no item or it carries something else.
std::optional<PlistValue> itemPlist(const std::shared_ptr<MenuItem>& item) {
    if (!item) return std::nullopt;
    const AnyValue object = item->representedObject();
    if (const PlistValue* plist = object.get<PlistValue>()) return *plist;
    return std::nullopt;
}

} // namespace

// The represented object as the tab uses it.
// The storage is held weakly (the document owns it).
struct OrvoNoteSettingsViewController::Target {
    // Guards the plain pointers in observable, read and write. get() and set() lock it first and
    // keep the lock through the call, so the storage can't go away halfway; once it is gone, get()
    // gives null and set() does nothing.
    std::weak_ptr<void> owner;
    Observable* observable = nullptr;
    std::function<VStringedInstrumentDescriptionPtr()> read;
    std::function<void(VStringedInstrumentDescriptionPtr)> write;
    VStringedInstrumentDescriptionPtr get() const { return owner.lock() ? read() : nullptr; }
    void set(VStringedInstrumentDescriptionPtr d) const {
        if (auto alive = owner.lock()) write(std::move(d));
    }
};

std::shared_ptr<OrvoNoteSettingsViewController> OrvoNoteSettingsViewController::create() {
    return std::shared_ptr<OrvoNoteSettingsViewController>(new OrvoNoteSettingsViewController());
}

OrvoNoteSettingsViewController::OrvoNoteSettingsViewController()
    : display_(OrvoNoteDisplaySettingsViewController::create()) {
    // The controller observes its own key, so a newly set represented object leads to
    // followRepresentedObject() without an override of the setter.
    representedObservation_ =
        observe("representedObject", ObservingOptions::New, [this](const ObservedChange&) { followRepresentedObject(); });
}

OrvoNoteSettingsViewController::~OrvoNoteSettingsViewController() {
    representedObservation_.remove();
    descriptionObservation_.remove();
    disconnectControls({type_, tuning_, orvo_});
}

void OrvoNoteSettingsViewController::followRepresentedObject() {
    // The old observation and target go first, so an object of neither kind leaves the tab with
    // nothing to follow and sendInstrumentDescriptionChange() with nothing to write to.
    descriptionObservation_.remove();
    target_.reset();
    const AnyValue& object = representedObject();
    auto target = std::make_shared<Target>();
    // The two storage types share no base that is used here, so each gets its own pair of
    // functions; both announce changes under the same key, and the rest of the tab needn't know
    // which it has.
    if (auto storage = object.object<OrvoNoteEntryStorage>()) {
        target->owner = storage;
        target->observable = storage.get();
        target->read = [s = storage.get()] { return s->instrumentDescription(); };
        target->write = [s = storage.get()](VStringedInstrumentDescriptionPtr d) { s->setInstrumentDescription(std::move(d)); };
    } else if (auto holder = object.object<InstrumentDescriptionStorage>()) {
        target->owner = holder;
        target->observable = holder.get();
        target->read = [s = holder.get()] { return s->instrumentDescription(); };
        target->write = [s = holder.get()](VStringedInstrumentDescriptionPtr d) { s->setInstrumentDescription(std::move(d)); };
    } else {
        return; // nil: stop following, leave the pop-ups as they are
    }
    // Must be set before observing: Initial calls refreshControls() at once, and that reads the
    // stored description through target_.
    target_ = target;
    descriptionObservation_ =
        target->observable->observe(InstrumentDescriptionStorage::kInstrumentDescriptionKey,
                                    ObservingOptions::Initial | ObservingOptions::New,
                                    [this](const ObservedChange&) { refreshControls(); });
}

void OrvoNoteSettingsViewController::setNoteDisplaySettingsControl(
    const std::shared_ptr<OrvoNoteDisplaySettingsControl>& control) {
    displayControl_ = control;
    display_->setNoteDisplaySettingsControl(control);
}

void OrvoNoteSettingsViewController::loadView() {
    auto* column = new SettingsColumnView(makeRect(0, 0, OrvoTabbedSettingsHeaderView::kIntrinsicSize.width, 449));
    header_ = new OrvoSettingsHeaderView();
    column->addRow(header_, 20, 10);
    auto label = [&](const char* text, double spaceAbove) {
        auto* l = new SettingsLabel();
        l->setText(localizedString(text));
        column->addRow(l, 16, spaceAbove, 21, 8);
    };
    label("Instrument", 4);
    type_ = newEffectsPopUp();
    column->addRow(type_, 22, 2, 21, 16);
    label("Tuning", 8);
    tuning_ = newEffectsPopUp();
    // Each tuning's spelling shows as its item's tool tip.
    tuning_->menu().qMenu()->setToolTipsVisible(true);
    column->addRow(tuning_, 22, 2, 21, 16);
    label("Clamp Fret", 8);
    orvo_ = newEffectsPopUp();
    column->addRow(orvo_, 22, 2, 21, 16);
    // Asking the child controller for its view puts the DISPLAY section into this column as a row
    // of fixed height.
    column->addRow(display_->view(), OrvoNoteDisplaySettingsViewController::kPreferredHeight, 4);
    setView(column);
}

void OrvoNoteSettingsViewController::viewDidLoad() {
    header_->setTitle(localizedString("INSTRUMENT"));
    connectControl(type_, this, "instrumentPopUpChanged:", [this](ActionSender*) {
        // The dependent lists are rebuilt before sending, because the description is put together
        // from the selected items of all three pop-ups. Sending first would pair the new
        // instrument with a tuning of the old one.
        refreshTuningPopUp();
        refreshOrvoPopUp();
        sendInstrumentDescriptionChange();
    });
    connectControl(tuning_, this, "tuningPopUpChanged:", [this](ActionSender*) {
        showSelectedTuningToolTip();
        sendInstrumentDescriptionChange();
    });
    connectControl(orvo_, this, "orvoPopUpChanged:", [this](ActionSender*) { sendInstrumentDescriptionChange(); });
    // A represented object set before the view was loaded found no pop-ups to fill, so they are
    // filled now.
    refreshControls();
}

void OrvoNoteSettingsViewController::refreshControls() {
    refreshInstrumentTypePopUp();
    refreshTuningPopUp();
    refreshOrvoPopUp();
}

bool OrvoNoteSettingsViewController::isOrvoPopUpShown() const { return orvo_ && !orvo_->isHiddenView(); }

// Without a selected tuning the tool tip is set to an empty string, which removes the one left
// from an earlier selection.
void OrvoNoteSettingsViewController::showSelectedTuningToolTip() {
    if (!tuning_) return;
    const auto tuning = itemPlist(tuning_->selectedItem());
    const PlistValue* noteString = tuning ? tuning->find("noteString") : nullptr;
    tuning_->setToolTip(noteString && noteString->string() ? QString::fromStdString(*noteString->string()) : QString());
}

// Looks the instrument up by title, since the menu item carries just its name and fret count. Null
// means no selection or no instrument of that name.
const PlistValue* OrvoNoteSettingsViewController::selectedInstrument() const {
    if (!type_ || type_->indexOfSelectedItem() < 0) return nullptr;
    const std::string title = type_->titleOfSelectedItem();
    // The first of that name: a later duplicate takes its tunings.
    for (const PlistValue& instrument : tabInstrumentsArray())
        if (*instrument.find("name")->string() == title) return &instrument;
    return nullptr;
}

void OrvoNoteSettingsViewController::refreshInstrumentTypePopUp() {
    if (!type_) return;
    type_->removeAllItems();
    for (const PlistValue& instrument : tabInstrumentsArray()) {
        type_->addItemWithTitle(*instrument.find("name")->string());
        // Name and frets alone are attached because this dictionary becomes the base of the one
        // sent; the full tunings list and the clamp-fret titles stay out of it.
        type_->itemAtIndex(type_->numberOfItems() - 1)
            ->setRepresentedObject(AnyValue(PlistValue(PlistValue::Dictionary{
                {"name", *instrument.find("name")}, {"frets", *instrument.find("frets")}})));
    }
    const auto description = target_ ? target_->get() : nullptr;
    // A stored name that is not in the list changes nothing here, and the selection stays as the
    // refilled pop-up has it.
    if (description && description->instrumentName())
        for (int i = 0; i < type_->numberOfItems(); ++i)
            if (type_->itemAtIndex(i)->title() == *description->instrumentName()) {
                type_->selectItemAtIndex(i);
                break;
            }
}

void OrvoNoteSettingsViewController::refreshTuningPopUp() {
    if (!type_) return;
    // Taken before the items are removed, as the title is lost with them.
    const std::string previous = tuning_->titleOfSelectedItem();
    tuning_->removeAllItems();
    if (const PlistValue* instrument = selectedInstrument()) {
        for (const PlistValue& tuning : *instrument->find("tunings")->array()) {
            tuning_->addItemWithTitle(*tuning.find("name")->string());
            auto item = tuning_->itemAtIndex(tuning_->numberOfItems() - 1);
            item->setRepresentedObject(AnyValue(tuning));
            item->qAction()->setToolTip(QString::fromStdString(*tuning.find("noteString")->string()));
        }
    }
    // The stored tuning, else the one chosen before where the new list has it.
    const auto description = target_ ? target_->get() : nullptr;
    // After a change of instrument the storage still holds the old description, so wanted is the
    // old instrument's tuning. With "Drop D" stored and "Standard" last selected, a new list that
    // has just "Standard" fails the first pass and matches in the second. Without a stored tuning
    // both names are the same.
    const std::string wanted = description && description->tuning() ? description->tuning()->name() : previous;
    for (const std::string& name : {wanted, previous}) {
        bool found = false;
        for (int i = 0; i < tuning_->numberOfItems() && !found; ++i)
            if (tuning_->itemAtIndex(i)->title() == name) {
                tuning_->selectItemAtIndex(i);
                found = true;
            }
        if (found) break;
    }
    // Comes last, since it reads the item selected above.
    showSelectedTuningToolTip();
}

void OrvoNoteSettingsViewController::refreshOrvoPopUp() {
    if (!orvo_) return;
    const int previous = orvo_->indexOfSelectedItem();
    orvo_->removeAllItems();
    const PlistValue* instrument = selectedInstrument();
    const PlistValue::Array* choices = instrument ? instrument->find("orvo")->array() : nullptr;
    // Covers both no selected instrument and one with an empty clamp-fret array. The hidden state
    // matters beyond display: sending reads it and uses clamp fret 0.
    if (!choices || choices->empty()) {
        orvo_->setHiddenView(true);
        return;
    }
    orvo_->setHiddenView(false);
    for (const PlistValue& title : *choices) orvo_->addItemWithTitle(*title.string());
    const auto description = target_ ? target_->get() : nullptr;
    // The item index is itself the clamp fret number. With no stored tuning the earlier index is
    // kept, and -1 becomes 0; a stored 5 in a list of four items ends as -1 below.
    const int stored = description && description->tuning() ? int(description->tuning()->orvo()) : std::max(previous, 0);
    // A clamp fret beyond the list shows no selection.
    orvo_->selectItemAtIndex(stored >= 0 && stored < orvo_->numberOfItems() ? stored : -1);
}

void OrvoNoteSettingsViewController::sendInstrumentDescriptionChange() {
    // Without a storage the choice stays in the pop-ups and is written nowhere.
    if (!target_) return;
    const auto instrument = itemPlist(type_->selectedItem());
    const auto tuning = itemPlist(tuning_->selectedItem());
    // An instrument left without valid tunings has no tuning to send, so the pop-ups return to
    // what is stored.
    if (!instrument || !tuning) {
        refreshControls();
        return;
    }
    // The result has the keys name, frets, tuning and orvo, for example "Guitar", 22, the tuning's
    // own dictionary with its name and noteString, and 2.
    nlohmann::json dictionary = jsonFromPlist(*instrument);
    dictionary["tuning"] = jsonFromPlist(*tuning);
    // No clamp-fret selection (an empty list) is clamp fret 0.
    dictionary["orvo"] = std::max(0, orvo_->isHiddenView() ? 0 : orvo_->indexOfSelectedItem());
    auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(dictionary);
    if (!description) {
        refreshControls(); // back to the stored description
        return;
    }
    // The write can set off observers that replace the represented object and reset target_. This
    // copy keeps the Target, and the function being run inside it, alive until the call returns.
    auto target = target_;
    target->set(std::move(description));
}

} // namespace orvo::ui
