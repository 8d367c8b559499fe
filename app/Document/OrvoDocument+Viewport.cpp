// The song view's four display settings: taken from the user defaults by a
// new document, saved in the package as "viewport.mac.json", remembered as
// the new default when the user changes one; and what the share item hands
// to another program.
#include "app/Document/OrvoDocument.h"

#include "platform/foundation/Localization.h"

#include <nlohmann/json.hpp>

namespace orvo {

namespace {
// These are keys of the user defaults, apart from the keys of the JSON file. The left-handed
// setting has a different name in each: "leftHandedChordShapes" here and "leftHandedChords" in the
// package. Renaming either one loses what users have stored under it.
constexpr const char* kChordsDisplayDefault = "chordsDisplay";
constexpr const char* kNotationDisplayDefault = "notationDisplay";
constexpr const char* kLeftHandedChordsDefault = "leftHandedChordShapes";

Error viewportError(std::string description) {
    return Error(kOrvoDocumentErrorDomain, kOrvoDocumentCorruptError, std::move(description));
}
} // namespace

// The constructor runs this before any package is read. readViewportSettingsFromFileWrapper then
// changes just the settings its file names, so a setting absent from the package keeps the value
// taken here.
void OrvoDocument::setInitialViewportValues() {
    setSongViewMode(songViewModeForKey(*defaults_, kSongViewModeDefaultsKey));
    setNotationDisplay(songview::notationDisplayForKey(*defaults_, kNotationDisplayDefault));
    setLeftHandedChords(defaults_->boolForKey(kLeftHandedChordsDefault));
    setChordsDisplay(songview::chordsDisplayForKey(*defaults_, kChordsDisplayDefault));
}

FileWrapperPtr OrvoDocument::viewportSettingsFileWrapper(Error* error) const {
    const nlohmann::json object{{"chordsDisplay", chordsDisplay_},
                                {"notationDisplay", notationDisplay_},
                                {"leftHandedChords", leftHandedChords_},
                                {"songViewMode", songViewMode_}};
    std::string text;
    try {
        text = object.dump();
    } catch (const nlohmann::json::exception& e) {
        fail(error, viewportError(std::string("The view settings could not be written: ") + e.what()));
        return nullptr;
    }
    return FileWrapper::regularFileWithContents(FileWrapper::Bytes(text.begin(), text.end()));
}

// Returns false when the file as a whole is unusable: not a regular file, unreadable, empty, not
// JSON, or not an object. These checks come before the first setter, so a refused file leaves the
// four settings as they were.
bool OrvoDocument::readViewportSettingsFromFileWrapper(const FileWrapperPtr& wrapper, Error* error) {
    if (!wrapper || !wrapper->isRegularFile())
        return fail(error, viewportError("The document's view settings are not a file."));
    Error readError;
    auto contents = wrapper->regularFileContents(&readError);
    if (!contents || contents->empty())
        return fail(error, viewportError("The document's view settings could not be read."));
    // The last argument turns exceptions off: bad text gives a discarded value, tested next, so
    // nothing is thrown through the opening code.
    nlohmann::json object = nlohmann::json::parse(contents->begin(), contents->end(), nullptr, false);
    if (object.is_discarded())
        return fail(error, viewportError("The document's view settings are damaged."));
    if (!object.is_object())
        return fail(error, Error("NSCocoaErrorDomain", -1,
                                 "Could not load viewport settings data. Please contact support to notify us of this issue."));
    // Each value optional; one of the wrong kind or out of range is read as
    // the default, as the defaults accessors do.
    auto integer = [&](const char* key) -> std::optional<int64_t> {
        // An absent key gives nullopt and its setter is skipped, while a present value that is no
        // number gives -1 and goes to the normalizing function. So {"chordsDisplay": "2"} passes
        // on -1, and {"chordsDisplay": true} passes on 1.
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (it->is_number_integer() || it->is_number_unsigned()) return it->get<int64_t>();
        if (it->is_number_float()) return int64_t(it->get<double>());
        if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
        return -1; // no number: out of range
    };
    if (auto v = integer("chordsDisplay")) setChordsDisplay(songview::normalizedChordsDisplay(*v));
    // Takes a boolean or a number, where anything but 0 means true. Text or null reads as false.
    if (auto it = object.find("leftHandedChords"); it != object.end())
        setLeftHandedChords(it->is_boolean() ? it->get<bool>() : it->is_number() && it->get<double>() != 0);
    if (auto v = integer("notationDisplay")) setNotationDisplay(songview::normalizedNotationDisplay(*v));
    if (auto v = integer("songViewMode")) setSongViewMode(songview::normalizedSongViewMode(*v));
    return true;
}

// The userDidChange methods set the document's value and also write the user default. Reading a
// package calls the plain setters, so opening someone else's document does not go through these
// writes.
void OrvoDocument::userDidChangeChordsDisplay(songview::OrvoChordsDisplay value) {
    setChordsDisplay(value);
    songview::setChordsDisplay(*defaults_, songview::normalizedChordsDisplay(value), kChordsDisplayDefault);
}

void OrvoDocument::userDidChangeNotationDisplay(songview::OrvoNotationDisplay value) {
    setNotationDisplay(value);
    songview::setNotationDisplay(*defaults_, value, kNotationDisplayDefault);
}

void OrvoDocument::userDidChangeLeftHandedChords(bool value) {
    setLeftHandedChords(value);
    defaults_->setBool(value, kLeftHandedChordsDefault);
}

void OrvoDocument::userDidChangeSongViewMode(int64_t mode) {
    setSongViewMode(mode);
    setSongViewModeForKey(*defaults_, mode, kSongViewModeDefaultsKey);
}

// Without a file URL, as in a document not yet saved, there is nothing to hand over and the result
// is nullopt.
std::optional<OrvoDocument::SharingItems> OrvoDocument::sharingItems() const {
    if (!fileURL()) return std::nullopt;
    std::string text;
    if (songTitle_ && !songTitle_->empty()) {
        text = localized("Here is my transcription of %@, created using Orvo!");
        // The placeholder is looked up in the translated text, since a translation may put it
        // anywhere. Its two characters are replaced by the title; a translation without it is used
        // as it stands.
        if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, *songTitle_);
    } else {
        text = localized("Here is my transcription created using Orvo!");
    }
    return SharingItems{*fileURL(), text};
}

} // namespace orvo
