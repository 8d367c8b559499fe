/*
 * Opens a song from an audio file, a legacy archive or a package, saves it as a package, and
 * passes its state on to windows and observers. Each way of opening settles the song's identity
 * and audio location first, then reaches beginProcessingNewAudioFile, which builds the playback
 * controller and starts the analysis. The first spectrogram notification brings up the document
 * window. Saving encodes the document and the playback controller together, so it must happen
 * before closing drops that controller. The package's file wrapper is kept between opening and
 * saving, and its members are replaced one at a time.
 */
#include "app/Document/OrvoDocument.h"

#include "app/Document/FreedMemory.h"
#include "app/Document/OrvoFileTypes.h"
#include "formats/midi/MIDIExport.h"
#include "model/VNote.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/reactive/KeyPath.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace orvo {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7f.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

Error documentError(long code, std::string description, std::string recovery = {}) {
    return Error(kOrvoDocumentErrorDomain, code, std::move(description), std::move(recovery));
}

Error corruptPackageError() {
    return documentError(kOrvoDocumentCorruptError, "The document could not be opened because it is damaged.",
                         "The document's contents are not in the expected form.");
}

// Writes the form parseRectangleString reads: {10, 20, 800, 600} becomes "{{10, 20}, {800, 600}}".
// %g keeps six significant digits, so longer fractions are rounded.
std::string rectangleString(const std::array<double, 4>& r) {
    char text[160];
    std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r[0], r[1], r[2], r[3]);
    return text;
}

// Treats braces, commas and spaces alike as separators and collects the characters between them,
// so "{{10, 20}, {800, 600}}" gives 10, 20, 800, 600. The nesting is not checked, but the count
// must be exactly four.
std::optional<std::array<double, 4>> parseRectangleString(const std::string& text) {
    std::array<double, 4> r{};
    std::string digits;
    size_t n = 0;
    for (char c : text) {
        if (c == '{' || c == '}' || c == ',' || c == ' ') {
            if (!digits.empty()) {
                // A fifth number would be written past the end of the array, so it refuses the
                // text.
                if (n == 4) return std::nullopt;
                char* end = nullptr;
                r[n] = std::strtod(digits.c_str(), &end);
                // The whole token must be a number: "12px" stops strtod early and is refused.
                // strtod also accepts "inf" and "nan", which isfinite keeps out of the window
                // frame.
                if (!end || *end != '\0' || !std::isfinite(r[n])) return std::nullopt;
                ++n;
                digits.clear();
            }
        } else {
            digits.push_back(c);
        }
    }
    // A number is converted only when a separator follows it, so characters left over here mean
    // the text was cut off before its closing brace.
    if (!digits.empty() || n != 4) return std::nullopt;
    return r;
}

// Opening the file tests what the type check cannot: that this process may read it. The error_code
// overload turns a failed lookup into false instead of an exception.
bool readsAsRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// Reads a member while keeping to kMaximumArchiveSize. Null covers every failure, and error is
// filled at most by the read itself, so callers supply their own message.
std::shared_ptr<const FileWrapper::Bytes> boundedContents(const FileWrapperPtr& member, Error* error) {
    if (!member || !member->isRegularFile()) return nullptr;
    // A member backed by a file has its size checked before the read, so an oversized file is
    // refused without being loaded into memory.
    if (auto path = member->backingPath()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*path, ec);
        if (ec || size > kMaximumArchiveSize) return nullptr;
    }
    auto contents = member->regularFileContents(error);
    // Checked again on the bytes themselves: a member without a backing path skipped the first
    // check, and a file can grow between the two.
    if (contents && contents->size() > kMaximumArchiveSize) return nullptr;
    return contents;
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit; the percent decoding
// tests for the -1 before it uses the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::filesystem::path> pathsInFileRecord(const std::string& record) {
    std::vector<std::filesystem::path> paths;
    auto add = [&](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Keeps absolute paths longer than the root alone and drops any with a "/../" step, such
        // as "/Music/../x".
        if (path.size() < 2 || path.front() != '/' || path.find("/../") != std::string::npos) return;
        if (std::find(paths.begin(), paths.end(), std::filesystem::path(path)) == paths.end()) paths.emplace_back(path);
    };
    // The text of a record runs until a byte that no path holds.
    auto runFrom = [&](size_t i) {
        // Control bytes and 0x7f end the text. The cast to unsigned char keeps UTF-8 bytes from
        // 0x80 up, which would compare as negative where char is signed and cut an accented name
        // short.
        size_t end = i;
        while (end < record.size() && (static_cast<unsigned char>(record[end]) >= 0x20) && record[end] != 0x7f) ++end;
        return record.substr(i, end - i);
    };
    // file:// addresses, percent-decoded.
    for (size_t at = record.find("file://"); at != std::string::npos; at = record.find("file://", at + 7)) {
        std::string encoded = runFrom(at + 7);
        // An address may name the local host before the path. Removing those 9 characters turns
        // "localhost/Music/a.mp3" into "/Music/a.mp3", which add accepts because it begins with a
        // slash.
        if (encoded.rfind("localhost", 0) == 0) encoded.erase(0, 9);
        std::string decoded;
        for (size_t i = 0; i < encoded.size(); ++i) {
            // Decodes only a percent sign with two hexadecimal digits after it: "%20" gives 2 * 16
            // + 0 = 32, a space. Anything else, such as a trailing "%2", is copied unchanged.
            if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
                hexValue(encoded[i + 2]) >= 0) {
                decoded.push_back(char(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
                i += 2;
            } else {
                decoded.push_back(encoded[i]);
            }
        }
        add(decoded);
    }
    // Plain absolute paths (a plain string, or the path field of an alias
    // or bookmark record).
    for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] != '/' || (i > 0 && static_cast<unsigned char>(record[i - 1]) >= 0x20 && record[i - 1] != 0x7f))
            continue;
        const std::string run = runFrom(i);
        // Text beginning with two slashes is not taken as a path.
        if (run.rfind("//", 0) != 0) add(run);
        // Jumps to the byte that ended the run, which the loop's own increment then passes.
        i += run.size();
    }
    return paths;
}

const std::vector<std::string>& orvoSupportedAudioExtensions() { return orvoSongFileExtensions(); }

bool isSupportedAudioExtension(const std::string& extension) { return isOrvoSongExtension(extension); }

// The song's identity becomes a file name in the package, so only the 36-character form is
// accepted. Parsing the text and comparing it with the parsed value written out again, ignoring
// case, rejects anything the parser merely tolerates.
bool isCanonicalUUIDString(const std::string& text) {
    if (text.size() != 36) return false;
    auto uuid = UUID::fromString(text);
    return uuid && lowercase(uuid->UUIDString()) == lowercase(text);
}

// Ties a chord shape to its event and to the tuning, fret and pitch it was made for. Event 42 with
// notes "EADGBE", 12 and pitch 0 gives "42:EADGBE:12:0.000000". applyUserShapes recognizes a
// current key by its colons, and saved documents hold this format, so changing it orphans their
// shapes.
std::string userShapeKey(uint64_t eventId, const std::string& tuningNoteString, unsigned clampFret, double pitch) {
    char tail[96];
    std::snprintf(tail, sizeof tail, ":%u:%f", clampFret, pitch);
    return std::to_string(eventId) + ":" + tuningNoteString + tail;
}

// ---- Creation ----

std::shared_ptr<OrvoDocument> OrvoDocument::create(OrvoDocumentServices services) {
    // make_shared needs a constructor it can reach, and the Token argument marks creation as going
    // through here. Other methods call shared_from_this, which works only for a document owned by
    // a shared_ptr.
    auto document = std::make_shared<OrvoDocument>(Token{}, std::move(services));
    document->addNoteEntryStorageObservers(); // needs the shared owner the observers hold weakly
    return document;
}

// Every document's constructor calls this, so it runs again for each document on whatever defaults
// object that document uses.
void OrvoDocument::registerDefaultsAndTypes(UserDefaults& defaults) {
    defaults.registerDefaults({{kPlaybackVolumeDefault, PlistValue(1.0)}, {kNoteEntryPlaybackVolumeDefault, PlistValue(1.0)}});
    registerModelCodingClasses();
    registerKeyPathObjectType<OrvoDocument>();
    registerKeyPathObjectType<OrvoNoteEntryStorage>();
    registerKeyPathObjectType<MetronomeInfoManager>();
    registerKeyPathObjectType<OrvoKeyInfo>();
    registerKeyPathObjectType<BeatsInfoManager>();
    registerKeyPathObjectType<MIDIPlaybackControl>();
    registerKeyPathObjectType<OrvoBeatsSettingsManager>();
    registerKeyPathObjectType<TranscriptionCursorControl>();
    songview::registerSongViewDocumentTypes();
}

OrvoDocument::OrvoDocument(Token, OrvoDocumentServices services)
    : services_(std::move(services)),
      defaults_(services_.defaults ? services_.defaults : UserDefaults::standardUserDefaults()),
      undoManager_(&mainQueue()) {
    // Undo steps move the change count (a burst of edits in one event is one step).
    undoManager_.addChangeHandler([this](UndoChange change) {
        // The handler captures a bare this; the undo manager is a member of the document. The
        // three kinds stay distinct so that undoing an edit is counted differently from making a
        // new one.
        if (change == UndoChange::Done) updateChangeCount(DocumentChangeType::Done);
        else if (change == UndoChange::Undone) updateChangeCount(DocumentChangeType::Undone);
        else if (change == UndoChange::Redone) updateChangeCount(DocumentChangeType::Redone);
    });
    // Must come before the reads of the defaults below, so that they see the registered values.
    registerDefaultsAndTypes(*defaults_);
    effectsVisible_ = defaults_->boolForKey(kSongSettingsVisibleDefault);
    setInitialViewportValues();
    // A provisional identity. Opening a document replaces it with the saved one, and opening an
    // audio file replaces it with one derived from the file; it stays when neither gives an
    // identity.
    songUUID_ = UUID::random().UUIDString();
    noteEntryStorage_ = OrvoNoteEntryStorage::create();
    beatLocator_ = std::make_shared<OrvoBeatLocator>();
}

OrvoDocument::~OrvoDocument() {
    // Observers go first, so that nothing the cancellation sets off is delivered to a document
    // already being destroyed.
    analysisObservers_.clear();
    if (analysisController_) analysisController_->cancelProcessing();
    // What the song held goes back to the system once its analysis threads
    // have let go of their part too.
    returnFreedMemoryOnceGone(std::weak_ptr<const void>(analysisController_));
}

// ---- Opening ----

bool OrvoDocument::readFromURL(const std::filesystem::path& url, const std::string& type, Error* error) {
    // The legacy form is one archive file that refers to audio elsewhere, so it needs no
    // bundleLoadURL_. The detailed read error stays in local, and the user gets the general
    // message about a damaged document.
    if (type == kOrvoLegacyDocumentType) {
        Error local;
        auto bytes = readFileContents(url, &local, kMaximumArchiveSize);
        if (!bytes) return fail(error, corruptPackageError());
        if (!readFromFileWrapper(FileWrapper::regularFileWithContents(std::move(*bytes)), type, error)) return false;
        setFileURL(std::nullopt); // saved as a package under a new name
        return true;
    }
    if (type == kOrvoDocumentType) {
        // Set before the contents are read, because locatePackageAudio joins the song's member
        // name to this folder to get the audio path.
        bundleLoadURL_ = url;
        Error local;
        auto wrapper = FileWrapper::readFromURL(url, &local);
        if (!wrapper) return fail(error, corruptPackageError());
        return readFromFileWrapper(wrapper, type, error);
    }
    // Any other type is taken as an audio file. An installed service decides what can be opened;
    // otherwise the path does.
    const bool canOpen = services_.canOpenFile ? services_.canOpenFile(url) : isOrvoOpenablePath(url);
    if (!canOpen) return false;
    setupInferredDefaults();
    setAudioFileURL(url);
    // The audio file is the source, not the place to save to. Without a file URL the document
    // counts as unsaved and makeWindowControllers may offer its first window.
    setFileURL(std::nullopt);
    const bool ok = beginProcessingNewAudioFile(error);
    updateChangeCount(DocumentChangeType::ReadOtherContents);
    return ok;
}

// Gives a song opened from an audio file the instrument stored in the defaults. Packages and
// legacy archives do not come through here; their instrument belongs to their own note storage.
void OrvoDocument::setupInferredDefaults() {
    if (auto data = defaults_->dataForKey(kInferredInstrumentDefault)) {
        Error error;
        auto object = KeyedUnarchiver::unarchivedObjectOfClasses(*data, {VStringedInstrumentDescription::kCodingClassName},
                                                                 &error);
        // The cast gives null both when decoding failed and when the archive holds another class,
        // so either falls through to the log line and the rewrite below.
        if (auto description = std::dynamic_pointer_cast<VStringedInstrumentDescription>(object)) {
            // Part of opening, not an edit to undo.
            undoManager_.disableUndoRegistration();
            noteEntryStorage_->setInstrumentDescription(description->copyWithoutOrvo());
            undoManager_.enableUndoRegistration();
            return;
        }
        ORVO_LOG_ERROR(std::string(kInferredInstrumentDefault) + " corrupted, reverting to über default");
    }
    // Reached when the default is absent or unreadable. Storing the description the new storage
    // started with replaces a damaged entry, so the next song does not meet it again.
    if (auto archive = KeyedArchiver::archivedDataWithRootObject(noteEntryStorage_->instrumentDescription()))
        defaults_->setObject(PlistValue(std::move(*archive)), kInferredInstrumentDefault);
}

void OrvoDocument::setAudioFileURL(std::optional<std::filesystem::path> url) {
    // Plain paths here: there is no security scope to enter or leave.
    setValueForKey("audioFileURL", audioFileURL_, std::move(url));
}

// Adds notifications around the base class's setter, since displayName and sharingEnabled are
// declared to depend on this key.
void OrvoDocument::setFileURL(std::optional<std::filesystem::path> url) {
    willChangeValueForKey("fileURL");
    Document::setFileURL(std::move(url));
    didChangeValueForKey("fileURL");
}

// Many keys depend on this one, so setting the same controller again returns early rather than
// making all their observers refresh. It also makes a second setPlaybackController(nullptr) at
// closing harmless.
void OrvoDocument::setPlaybackController(std::shared_ptr<OrvoPlaybackController> controller) {
    if (controller == playbackController_) return;
    willChangeValueForKey("playbackController");
    playbackController_ = std::move(controller);
    didChangeValueForKey("playbackController");
}

// Builds the playback controller, then the analysis controller, for audioFileURL_. By now
// noteEntryStorage_ must be the final object, because both controllers are given it; readArchive
// therefore swaps in the decoded storage before calling this.
bool OrvoDocument::beginProcessingNewAudioFile(Error* error) {
    ORVO_PRECONDITION(noteEntryStorage_ != nullptr);
    if (!audioFileURL_)
        return fail(error, Error(VELKOrvoErrorDomain, 0, "Bad Audio File", "There was an error while loading the audio file."));
    auto controller = OrvoPlaybackController::initWithAudioFileAtURL(*audioFileURL_, noteEntryStorage_, error, services_.clock);
    if (!controller) return false;
    controller->setDelegate(std::dynamic_pointer_cast<OrvoDocument>(shared_from_this()));
    // totalFrames comes from the controller but is not listed in keyDependencies, so its change is
    // announced by hand around the switch.
    willChangeValueForKey("totalFrames");
    setPlaybackController(std::move(controller));
    didChangeValueForKey("totalFrames");
    // Metadata read from the package wins: the importer starts only when there is none. An import
    // still running for an earlier file is cancelled, so it cannot fill in the wrong song's title.
    if (!metadata_ && services_.beginMetadataImport) {
        if (metadataImport_) metadataImport_->cancel();
        // The import can finish after the document is gone. A weak pointer lets the callback do
        // nothing then, and does not keep a closed document alive.
        std::weak_ptr<OrvoDocument> weak = std::dynamic_pointer_cast<OrvoDocument>(shared_from_this());
        metadataImport_ = services_.beginMetadataImport(*audioFileURL_, [weak](const ImportedSongMetadata& imported) {
            if (auto self = weak.lock()) self->metadataImporterDidFinishImporting(imported);
        });
    }
    if (!songFileExtension_) {
        auto extension = audioFileURL_->extension().string();
        // extension() includes its dot, so ".mp3" becomes "mp3". A file without an extension
        // stores an empty string, which differs from nullopt, meaning not yet determined.
        songFileExtension_ = extension.empty() ? std::string() : extension.substr(1);
    }
    // A song opened from an audio file is named by the file's identity, so
    // that opening the same file again finds its analysis caches.
    if (!songUUIDKept_) {
        // Must precede the creation of the analysis controller, which is given songUUID_. If no
        // identity can be derived, the random one from the constructor remains and the caches are
        // not found again.
        if (auto identity = analysis::songIdentifierForAudioFile(*audioFileURL_)) songUUID_ = *identity;
    }
    auto analysis = analysis::OrvoMusicInformationRetrievalController::initWithAudioFileURL(audioFileURL_->string(),
                                                                                          songUUID_, noteEntryStorage_);
    analysis->setSongKept(songUUIDKept_);
    if (services_.analysisOptions) analysis->setOptions(*services_.analysisOptions);
    analysisController_ = analysis;
    // Drops the observers of an earlier analysis and clears what was recorded about it, so that
    // the new song starts without the old one's edit marks.
    analysisObservers_.clear();
    analysisClosed_ = false;
    userEditedKinds_.clear();
    registerForMusicInformationRetrievalNotifications();
    observeAnalysis(analysis::kOrvoChordDetectionDidFinishProcessingNotification, &OrvoDocument::chordDetectionDidFinishProcessing);
    observeAnalysis(analysis::kOrvoChromagramDidBeginProcessingNotification, &OrvoDocument::chromagramDidBeginProcessing);
    observeAnalysis(analysis::kOrvoSpectrogramDidBeginProcessingNotification, &OrvoDocument::spectrogramDidBeginProcessing);
    observeAnalysis(analysis::kOrvoWaveformDidBeginProcessingNotification, &OrvoDocument::waveformDidBeginProcessing);
    // Comes last because the notifications of parts beginning are what deliver the spectrogram and
    // waveform; observers added after this could miss them.
    return analysis->beginProcessing(error);
}

// Offers just the window that asks for a song, and only while the document has no file URL. The
// main window is not made here but when the first spectrogram arrives.
void OrvoDocument::makeWindowControllers() {
    if (fileURL() || !services_.makeDragSongHereWindowController) return;
    addWindowController(services_.makeDragSongHereWindowController(*this));
}

void OrvoDocument::spectrogramDidBeginProcessing(const Notification& notification) {
    auto spectrogram = notification.userInfoValue<std::shared_ptr<analysis::Spectrogram>>(analysis::kAnalysisSpectrogramKey);
    // Two cases are tested: the notification has no such entry, or the entry holds a null pointer.
    if (!spectrogram || !*spectrogram) return;
    willChangeValueForKey("spectrogram");
    spectrogram_ = *spectrogram;
    didChangeValueForKey("spectrogram");
    // A later analysis updates the spectrogram property, but the window is made only once.
    if (documentWindowController_ || !services_.makeDocumentWindowController) return;
    if (!windowControllers().empty()) {
        // Holds its own reference, so the controller still exists for close() after the document
        // has let go of it.
        auto dragSongHere = windowControllers().front();
        removeWindowController(dragSongHere);
        dragSongHere->close(); // the user is never left with it
    }
    documentWindowController_ = services_.makeDocumentWindowController(*this);
    // The service may return no window; the document then goes on without one, and a later
    // spectrogram tries again.
    if (!documentWindowController_) return;
    addWindowController(documentWindowController_);
    documentWindowController_->showWindow();
}

void OrvoDocument::documentWindowWillClose() {
    // Saving needs the playback controller (its keys are part of the
    // archive), so it happens before the controller goes.
    Error error;
    // A failed save is logged and does not stop the closing, since the window is already on its
    // way out.
    if (!autosave(&error)) ORVO_LOG_ERROR("Could not save the document before closing: " + error.description());
    stopBackgroundWork();
    setPlaybackController(nullptr);
    if (documentWindowController_) documentWindowController_.reset();
}

// Turns a question that may be answered later into the immediate yes or no a window needs. If
// canClose answers within the call, that answer is returned. Otherwise the window is told no and
// stays open, and a later yes closes the whole document.
bool OrvoDocument::windowShouldClose() {
    if (isClosed()) return true;
    // A second click on the close button while the question is open must not ask it again.
    if (isAskingToClose()) return false;
    struct Answer {
        bool pending = true;         // still inside this call
        std::optional<bool> atOnce;  // answered before this call returned
    };
    // Shared with the callback, which can run long after this function has returned and its locals
    // are gone.
    auto answer = std::make_shared<Answer>();
    canClose([answer, weak = weakSelf()](bool may) {
        if (answer->pending) {
            answer->atOnce = may;
            return;
        }
        if (!may) return;
        // The user agreed: the document closes, and its windows with it,
        // once the question's own event is over.
        mainQueue().async([weak] {
            // The queued step runs later, so it checks again that the document still exists and
            // was not closed in the meantime.
            auto document = weak.lock();
            if (!document || document->isClosed()) return;
            Error error;
            if (!document->close(&error)) ORVO_LOG_ERROR("Could not close the document: " + error.description());
        });
    });
    // From here on, an answer takes the queued route. Left true, a late yes would only be stored
    // where nobody reads it.
    answer->pending = false;
    return answer->atOnce.value_or(false);
}

// Moves the audio path along with a package saved elsewhere. With /a/Song as the loaded package
// and its song inside, saving to /b/Song makes the audio path /b/Song/<songUUID>.<extension>.
// Audio outside the loaded package is left alone.
void OrvoDocument::didSaveToURL(const std::filesystem::path& url, bool asCopy) {
    auto folder = [](std::filesystem::path p) {
        // A folder written as "/a/Song/" has no file name after normalizing, so its parent,
        // "/a/Song", is used. Both spellings then compare equal.
        p = p.lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    if (!bundleLoadURL_ || !audioFileURL_ || folder(audioFileURL_->parent_path()) != folder(*bundleLoadURL_)) return;
    if (asCopy && url != *bundleLoadURL_) return; // a copy elsewhere: the song stays where it is
    bundleLoadURL_ = url;
    setAudioFileURL(url / (songUUID_ + "." + songFileExtension_.value_or("")));
}

// Repeats the teardown of documentWindowWillClose without the save, for a document closed by
// another route. When both run, setPlaybackController(nullptr) returns early the second time.
void OrvoDocument::willClose() {
    stopBackgroundWork();
    setPlaybackController(nullptr);
    documentWindowController_.reset();
}

// ---- Reading ----

bool OrvoDocument::readFromFileWrapper(const FileWrapperPtr& wrapper, const std::string& type, Error* error) {
    songUUIDKept_ = true; // a document's song keeps the identity it was saved with
    const bool legacy = type == kOrvoLegacyDocumentType;
    if (!legacy && type != kOrvoDocumentType) return false;
    if (!wrapper) return fail(error, corruptPackageError());
    std::shared_ptr<const FileWrapper::Bytes> data;
    // The two forms differ in shape as well as in type: a legacy document must be one regular
    // file, a package a folder holding the root archive. A mismatch is refused before anything is
    // decoded.
    if (legacy) {
        if (!wrapper->isRegularFile()) return fail(error, corruptPackageError());
        data = boundedContents(wrapper, nullptr);
    } else {
        if (!wrapper->isDirectory()) return fail(error, corruptPackageError());
        data = boundedContents(wrapper->memberNamed(kRootArchiveFilename), nullptr);
    }
    if (!data) return fail(error, corruptPackageError());
    auto archive = KeyedUnarchiver::create(*data);
    if (!archive) return fail(error, corruptPackageError());
    if (!legacy) {
        // Kept because locatePackageAudio looks in it for the song, and because saving replaces
        // members in it, leaving the song's own member in place.
        fileWrapper_ = wrapper;
        if (auto art = boundedContents(wrapper->memberNamed(kArtworkFilename), nullptr))
            songAlbumArt_ = std::vector<uint8_t>(art->begin(), art->end());
    }
    // Decoding sets properties that could register undo steps. Wrapping the single call keeps the
    // pair balanced whichever of readArchive's many returns is taken.
    undoManager_.disableUndoRegistration();
    const bool ok = readArchive(*archive, legacy, error);
    undoManager_.enableUndoRegistration();
    // A package that failed to open is let go, so fileWrapperOfType cannot add members to it
    // later.
    if (!ok && !legacy) fileWrapper_.reset();
    return ok;
}

// The order follows what each step needs: the audio's identity and place first, the note storage
// before the markers and shapes that use it, and all of these before beginProcessingNewAudioFile.
// Playback settings come last because the controller they belong to is created there.
bool OrvoDocument::readArchive(Coder& archive, bool legacy, Error* error) {
    if (!(legacy ? locateLegacyAudio(archive, error) : locatePackageAudio(archive, error))) return false;
    // The title and related fields are read from packages only. A legacy song gets its own from
    // the metadata importer.
    if (!legacy) {
        if (auto v = archive.decodeString("songTitle")) songTitle_ = v;
        if (auto v = archive.decodeString("songAlbum")) songAlbum_ = v;
        if (auto v = archive.decodeString("songArtist")) songArtist_ = v;
        if (auto v = archive.decodeString("songAlbumArtist")) songAlbumArtist_ = v;
        if (archive.containsValueForKey("songMetadata"))
            if (auto m = std::dynamic_pointer_cast<OrvoDocumentMetadata>(
                    archive.decodeObject("songMetadata", {OrvoDocumentMetadata::kCodingClassName})))
                setMetadata(m);
    }
    zoomLevel_ = archive.decodeDouble("zoomLevel");
    // A NaN or infinite value would spread through every calculation that uses it, so it is
    // replaced by 0, and intensity likewise by its default.
    if (!std::isfinite(zoomLevel_)) zoomLevel_ = 0;
    intensity_ = archive.containsValueForKey("intensity") ? archive.decodeDouble("intensity") : kDefaultIntensity;
    if (!std::isfinite(intensity_)) intensity_ = kDefaultIntensity;
    // A frame that is absent or does not parse leaves the window frame at its present value.
    if (auto frame = archive.decodeString("documentWindowFrame"))
        if (auto rect = parseRectangleString(*frame)) documentWindowFrame_ = *rect;
    if (archive.containsValueForKey("effectsVisible")) setEffectsVisible(archive.decodeBool("effectsVisible"));
    if (archive.containsValueForKey("settingsTabIndex")) settingsTabIndex_ = archive.decodeInt64("settingsTabIndex");
    if (archive.containsValueForKey("spectrogramVerticalPosition"))
        spectrogramVerticalPosition_ = archive.decodeFloat("spectrogramVerticalPosition");
    if (archive.containsValueForKey("noteEntryStorage")) {
        // Annotations that decode only in part would be saved over the
        // user's file at the next autosave: a damaged archive is refused.
        // A single entry that is not valid is left out (and logged); a
        // damaged archive (bad references, cycles, wrong forms, too much
        // work) fails the open.
        const size_t faultsBefore = archive.errors().size();
        auto storage = std::dynamic_pointer_cast<OrvoNoteEntryStorage>(
            archive.decodeObject("noteEntryStorage", {OrvoNoteEntryStorage::kCodingClassName}));
        const auto faults = archive.errors();
        // A missing or wrongly typed storage counts as damage even when no error was reported.
        bool damaged = !storage;
        for (size_t i = faultsBefore; i < faults.size(); ++i) {
            if (faults[i].code == kCoderInvalidValueError) ORVO_LOG_ERROR("Left out of the annotations: " + faults[i].localizedDescription);
            else damaged = true;
        }
        if (damaged) return fail(error, corruptPackageError());
        willChangeValueForKey("noteEntryStorage");
        noteEntryStorage_ = storage;
        didChangeValueForKey("noteEntryStorage");
        // The observers added by create watch the storage just replaced, so the new object needs
        // its own.
        addNoteEntryStorageObservers();
    }
    // An older document's marker lists become sections; a package's are
    // its own marker lists (absent in packages written before they were kept).
    if (legacy) applyLegacyMarkers(archive);
    else markers_ = decodeMarkerLists(archive);
    if (archive.containsValueForKey("showChordBoxes")) showChordBoxes_ = archive.decodeBool("showChordBoxes");
    applyUserShapes(archive);

    if (!beginProcessingNewAudioFile(error)) return false;
    // Relies on the controller made one line above. A package's playback file is read after these
    // keys, so where both set the same value, the file's is applied last.
    if (!playbackController_->decodeSettingsFromKeyedUnarchiver(archive, error)) return false;
    if (!legacy) return applyPackageSettings(error);
    return true;
}

// A package with an identity must hold a member named "<songUUID>.<extension>". One without is
// searched for its single audio member, which then receives an identity. Either way audioFileURL_
// ends up pointing into the package on disk.
bool OrvoDocument::locatePackageAudio(Coder& archive, Error* error) {
    if (archive.containsValueForKey("songUUID")) {
        auto uuid = archive.decodeString("songUUID");
        // An identity that is present but malformed is refused, not replaced, because it decides
        // which file in the package is opened.
        if (!uuid || !isCanonicalUUIDString(*uuid)) return fail(error, corruptPackageError());
        songUUID_ = *uuid;
        if (archive.containsValueForKey("songFileExtension")) {
            auto extension = archive.decodeString("songFileExtension");
            // The extension also becomes part of the file name, so it must be one of the supported
            // audio extensions.
            if (!extension || !isSupportedAudioExtension(*extension)) return fail(error, corruptPackageError());
            songFileExtension_ = *extension;
        }
    } else {
        // No identity: the package's single song member is its song.
        FileWrapperPtr song;
        std::string songName;
        for (const auto& [name, member] : fileWrapper_->fileWrappers()) {
            const auto path = std::filesystem::path(name);
            // The empty test must come first: substr(1) on an empty extension would throw.
            if (!member->isRegularFile() || path.extension().empty() ||
                !isSupportedAudioExtension(path.extension().string().substr(1)))
                continue;
            if (song) return fail(error, corruptPackageError()); // more than one: cannot tell
            song = member;
            songName = name;
        }
        if (!song) return fail(error, documentError(kOrvoDocumentNoAudioError, "The document holds no song."));
        const auto path = std::filesystem::path(songName);
        songFileExtension_ = path.extension().string().substr(1);
        // A member already named by a UUID keeps it as the song's identity, so it needs no
        // renaming.
        if (isCanonicalUUIDString(path.stem().string())) {
            songUUID_ = path.stem().string();
        } else {
            // A fresh identity; the member takes its name at the next save.
            fileWrapper_->removeMemberNamed(songName);
            song->setPreferredFilename(songUUID_ + "." + *songFileExtension_);
            fileWrapper_->addFileWrapper(song);
        }
        // Marks the document as changed, since the identity found here is not yet in the saved
        // archive.
        updateChangeCount(DocumentChangeType::Done);
        // Uses the old name on purpose: the rename so far exists only in the wrapper in memory,
        // and the file on disk still has its former name.
        audioFileURL_ = *bundleLoadURL_ / songName;
        return true;
    }
    // With an identity but no extension, the member's name cannot be formed.
    if (!songFileExtension_) return fail(error, corruptPackageError());
    const auto memberName = songUUID_ + "." + *songFileExtension_;
    auto member = fileWrapper_->memberNamed(memberName);
    // Links and special files are not members: never followed out of the package.
    if (!member || !member->isRegularFile())
        return fail(error, documentError(kOrvoDocumentNoAudioError, "The document's song file is missing.",
                                         "The document may be incomplete or damaged."));
    if (!bundleLoadURL_) return fail(error, corruptPackageError());
    audioFileURL_ = *bundleLoadURL_ / memberName;
    return true;
}

// Finds the audio through paths stored in the archive, and asks the user when they lead nowhere.
// Here a malformed identity is merely ignored, leaving the random one, because it plays no part in
// finding the file.
bool OrvoDocument::locateLegacyAudio(Coder& archive, Error* error) {
    if (archive.containsValueForKey("songUUID")) {
        auto uuid = archive.decodeString("songUUID");
        if (uuid && isCanonicalUUIDString(*uuid)) songUUID_ = *uuid;
    } else {
        // The identity was made up for this session, so the document is marked as changed and a
        // save can keep it.
        updateChangeCount(DocumentChangeType::Done);
    }
    // Bookmarks and alias records: the first path they hold that names an
    // existing file, else the first path at all (where the user is sent to
    // look).
    std::optional<std::filesystem::path> stored;
    for (const char* key : {"audioFileBookmark", "audioFileAlias"}) {
        if (!archive.containsValueForKey(key)) continue;
        std::string record;
        // The record may be stored as text or as raw data; both are searched the same way.
        if (auto text = archive.decodeString(key)) record = *text;
        else if (auto data = archive.decodeData(key)) record.assign(data->begin(), data->end());
        std::error_code ec;
        // If the record gives /old/a.mp3, which is gone, and then /new/a.mp3, which exists, the
        // second replaces the first. If neither exists, the first stays as the hint for the
        // search.
        for (const auto& candidate : pathsInFileRecord(record)) {
            if (!stored) stored = candidate;
            if (std::filesystem::exists(candidate, ec)) {
                stored = candidate;
                break;
            }
        }
        // The alias is consulted only when the bookmark held no path at all, not when its path no
        // longer exists.
        if (stored) break;
    }
    std::error_code ec;
    const bool missing = !stored || !std::filesystem::exists(*stored, ec);
    const bool forced = services_.relocationForced && services_.relocationForced();
    // Asks when the file is gone, when the service forces the question, or when the file is there
    // but cannot be read. In the last case missing is false, so the service can tell it from a
    // lost file.
    if (missing || forced || !readsAsRegularFile(*stored)) {
        std::optional<std::filesystem::path> located;
        if (services_.locateAudioFile) located = services_.locateAudioFile({stored, missing, forced});
        // No service, or no choice made, ends the opening: a document cannot work without its
        // audio.
        if (!located) return fail(error, Error(VELKOrvoErrorDomain, 0, "Bad Audio File",
                                               "There was an error while loading the audio file."));
        stored = located;
    }
    audioFileURL_ = stored;
    return true;
}

// The index is the kind of marker: 0 generic, 1 chorus, 2 verse, 3 bridge, the order valueForKey
// also uses. An absent or malformed list is left empty, and elements that are not numbers are
// skipped, so bad markers do not fail the opening.
std::array<std::vector<int64_t>, 4> OrvoDocument::decodeMarkerLists(Coder& archive) {
    std::array<std::vector<int64_t>, 4> lists;
    for (size_t k = 0; k < 4; ++k) {
        auto list = archive.decodePropertyList(kMarkerListKeys[k]);
        if (!list || !list->array()) continue;
        for (const auto& v : *list->array())
            if (v.type() == PlistValue::Type::Integer || v.type() == PlistValue::Type::Real)
                lists[k].push_back(v.int64Value());
    }
    return lists;
}

// Turns single points into sections that each run to the next marker of any kind. Generic markers
// at 0 and 500 with a chorus at 200 give a generic region at 0 of length 200 and a chorus at 200
// of length 300. The last marker only ends a section, so fewer than two markers give none.
void OrvoDocument::applyLegacyMarkers(Coder& archive) {
    const auto lists = decodeMarkerLists(archive);
    std::vector<int64_t> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    std::vector<OrvoRegionEntryPtr> regions;
    for (size_t i = 1; i < all.size(); ++i) {
        const int64_t start = all[i - 1];
        OrvoRegionEntryPtr region;
        // The section's kind comes from the list holding its start. For a frame in several lists
        // the first match in the order generic, chorus, verse wins, with bridge for what remains.
        auto in = [&](size_t k) { return std::find(lists[k].begin(), lists[k].end(), start) != lists[k].end(); };
        if (in(0)) region = noteEntryStorage_->newMarkerRegionEntry();
        else if (in(1)) region = noteEntryStorage_->newChorusRegionEntry();
        else if (in(2)) region = noteEntryStorage_->newVerseRegionEntry();
        else region = noteEntryStorage_->newBridgeRegionEntry();
        region->setLocation(start);
        // The frames are sorted, so the difference cannot be negative and fits the unsigned
        // length.
        region->setLength(uint64_t(all[i] - start));
        regions.push_back(std::move(region));
    }
    if (!regions.empty()) noteEntryStorage_->addRegionEntriesFromArray(std::move(regions));
}

// Prefers the newer key and looks at the older one only when it is absent. When neither is
// present, userShapes_ is left as it is.
void OrvoDocument::applyUserShapes(Coder& archive) {
    const char* key = archive.containsValueForKey("userShapesV2") ? "userShapesV2" : "userShapes";
    if (!archive.containsValueForKey(key)) return;
    auto decoded = archive.decodeObjectDictionary(key, {VELKChordShape::kCodingClassName});
    // Older keys did not record a tuning, so they are taken to belong to the instrument the
    // document has now. That is why the note storage must be decoded first.
    const auto description = noteEntryStorage_->instrumentDescription();
    const std::string notes = description && description->tuning() ? description->tuning()->noteString() : "";
    const unsigned clamp = description && description->tuning() ? description->tuning()->orvo() : 0;
    const double pitch = 0; // no playback yet: the pitch shift is 0 until the playback keys are read
    std::map<std::string, VELKChordShapePtr> shapes;
    // Each key on its own: older keys (bare event ids) are converted, current
    // ones kept, the empty key dropped.
    for (auto& [shapeKey, object] : decoded) {
        auto shape = std::dynamic_pointer_cast<VELKChordShape>(object);
        if (!shape || shapeKey.empty()) continue;
        // A colon marks a key already in the current format, which is kept exactly as saved.
        if (shapeKey.find(':') != std::string::npos) {
            shapes[shapeKey] = shape;
            continue;
        }
        char* end = nullptr;
        const long long id = std::strtoll(shapeKey.c_str(), &end, 10);
        // A key that does not begin with a number, or gives a negative one, names no event and is
        // dropped. "42" becomes event 42 with the current tuning added.
        if (end == shapeKey.c_str() || id < 0) continue;
        shapes[userShapeKey(uint64_t(id), notes, clamp, pitch)] = shape;
    }
    userShapes_ = std::move(shapes);
}

bool OrvoDocument::applyPackageSettings(Error* error) {
    (void)error; // nothing here fails the open
    const FileWrapperPtr playback = fileWrapper_->memberNamed(kPlaybackSettingsFilename);
    const FileWrapperPtr viewport = fileWrapper_->memberNamed(kViewportSettingsFilename);
    const FileWrapperPtr keldra = fileWrapper_->memberNamed(kKeldraSettingsFilename);
    // A damaged settings file costs only its settings: the song and its
    // annotations still open, that file's settings stay at their defaults,
    // the parser's detail goes to the log and the user reads one notice.
    std::vector<std::string> reset;
    Error settingsError;
    // A member that is absent passes without a notice, as in packages that hold no such file; only
    // one that is there and cannot be read is reported.
    if (playback && !playbackController_->readSettingsFromFileWrapper(playback, &settingsError)) {
        ORVO_LOG_ERROR("The document's playback settings were not read: " + settingsError.description());
        reset.push_back("playback settings (speed, pitch, loop, metronome and volumes)");
    }
    if (viewport && !readViewportSettingsFromFileWrapper(viewport, &settingsError)) {
        ORVO_LOG_ERROR("The document's view settings were not read: " + settingsError.description());
        reset.push_back("view settings (chord and notation display)");
    }
    if (keldra) {
        auto bytes = boundedContents(keldra, nullptr);
        // Oversized or unreadable bytes and rejected content are treated alike, and the check for
        // null comes before the bytes are used.
        if (!bytes || !playbackController_->loadKeldraSettingsFromJSONData(PlaybackSettingsData(bytes->begin(), bytes->end()))) {
            ORVO_LOG_ERROR("The document's isolation settings were not read from keldra.json");
            reset.push_back("sound isolation settings");
        }
    }
    if (!reset.empty()) {
        std::string list;
        // Joins the parts as a sentence would: two give "a and b", three give "a, b and c".
        for (size_t i = 0; i < reset.size(); ++i)
            list += (i == 0 ? "" : i + 1 == reset.size() ? " and " : ", ") + reset[i];
        // Stored instead of returned through error, because the opening itself has succeeded.
        openingNotice_ = Error(kOrvoDocumentErrorDomain, kOrvoDocumentSettingsResetNotice,
                               "Some settings of this document could not be read.",
                               "Its " + list + " are back at earlier or default values. The song and its chords, "
                               "notes and markers are unchanged; saving the document stores the settings anew.");
    }
    return true;
}

// ---- Writing ----

void OrvoDocument::encodeDocumentKeys(Coder& archive) {
    // locatePackageAudio refuses a package whose identity is malformed, so an empty one must not
    // be written.
    ORVO_PRECONDITION(!songUUID_.empty());
    archive.encodeString(songUUID_, "songUUID");
    // Saving can come before the extension was settled, and the package cannot be reopened by
    // identity without it.
    if (!songFileExtension_ && audioFileURL_) {
        auto extension = audioFileURL_->extension().string();
        songFileExtension_ = extension.empty() ? std::string() : extension.substr(1);
    }
    // A missing value is written as a null object, so the key is in the archive even when there is
    // no text.
    auto text = [&](const std::optional<std::string>& value, const char* key) {
        if (value) archive.encodeString(*value, key);
        else archive.encodeObject(nullptr, key);
    };
    text(songFileExtension_, "songFileExtension");
    text(songTitle_, "songTitle");
    text(songAlbum_, "songAlbum");
    text(songArtist_, "songArtist");
    text(songAlbumArtist_, "songAlbumArtist");
    // metadata() builds a record from the separate fields when none is set, so the archive gets a
    // record in either case.
    archive.encodeObject(metadata(), "songMetadata");
    archive.encodeDoubleObject(zoomLevel_, "zoomLevel");
    archive.encodeDoubleObject(intensity_, "intensity");
    archive.encodeString(rectangleString(documentWindowFrame_), "documentWindowFrame");
    archive.encodeBoolObject(effectsVisible_, "effectsVisible");
    archive.encodeInt64Object(playbackController_ ? playbackController_->currentFrame() : 0, "currentFrame");
    // Omitted until a position has been set; readArchive then finds no key and leaves the property
    // empty.
    if (spectrogramVerticalPosition_)
        archive.encodeDoubleObject(*spectrogramVerticalPosition_, "spectrogramVerticalPosition");
    archive.encodeObject(noteEntryStorage_, "noteEntryStorage");
    // Copied into a map of pointers to const, the form the encoder is given here; the shapes
    // themselves are shared, not duplicated.
    std::map<std::string, ConstCodingPtr> shapes(userShapes_.begin(), userShapes_.end());
    archive.encodeObjectDictionary(shapes, "userShapesV2");
    archive.encodeInt64Object(settingsTabIndex_, "settingsTabIndex");
    archive.encodeBoolObject(showChordBoxes_, "showChordBoxes");
    // The marker lists, as older documents held them (arrays of frames);
    // only those that hold markers.
    for (size_t k = 0; k < 4; ++k) {
        // An omitted list reads back as an empty one in decodeMarkerLists, so nothing is lost.
        if (markers_[k].empty()) continue;
        PlistValue::Array frames;
        for (const int64_t frame : markers_[k]) frames.emplace_back(static_cast<long long>(frame));
        archive.encodePropertyList(PlistValue(std::move(frames)), kMarkerListKeys[k]);
    }
}

// The old member goes first, so that two members do not claim one name. Both fileWrapper_ and
// member must be non-null.
void OrvoDocument::replaceMember(FileWrapperPtr member, const std::string& name) {
    fileWrapper_->removeMemberNamed(name);
    member->setPreferredFilename(name);
    fileWrapper_->addFileWrapper(std::move(member));
}

// Starts the package of a document that does not have one yet. fileWrapper_ is assigned only after
// the audio was found readable, so a refused save leaves it null and the next attempt tests the
// file again.
bool OrvoDocument::addAudioCopy(Error* error) {
    // A package without its song can never be opened again: refuse to write one.
    if (!audioFileURL_ || !readsAsRegularFile(*audioFileURL_))
        return fail(error, documentError(kOrvoDocumentNoAudioError, "The document could not be saved because its song file cannot be read.",
                                         "Check that the song file still exists and can be read."));
    auto audio = FileWrapper::regularFileWithPath(*audioFileURL_);
    // Must be the name locatePackageAudio puts together when the package is opened.
    audio->setPreferredFilename(songUUID_ + "." + songFileExtension_.value_or(""));
    fileWrapper_ = FileWrapper::directoryWithFileWrappers({});
    fileWrapper_->addFileWrapper(audio);
    return true;
}

FileWrapperPtr OrvoDocument::fileWrapperOfType(const std::string& type, Error* error) {
    // Saving writes packages only; a document opened from the legacy form is therefore saved as
    // one too.
    if (type != kOrvoDocumentType) return nullptr;
    if (!playbackController_) {
        fail(error, documentError(kOrvoDocumentCannotSaveError, "The document could not be saved because no song is open."));
        return nullptr;
    }
    // Saved, the song's analysis caches are kept longer than those of unsaved songs.
    songUUIDKept_ = true;
    analysis::markSongKept(songUUID_);
    KeyedArchiver archiver;
    encodeDocumentKeys(archiver);
    // All encoding that can fail is finished before fileWrapper_ is touched, so a failed save
    // leaves the earlier root archive in place.
    if (!playbackController_->encodeSettingsToKeyedArchiver(archiver, error)) return nullptr;
    auto data = archiver.finishEncoding(error);
    if (!data) return nullptr;
    // A document opened from a package, or saved once, already holds its song; only the first save
    // of another one adds it.
    if (!fileWrapper_ && !addAudioCopy(error)) return nullptr;
    replaceMember(FileWrapper::regularFileWithContents(std::move(*data)), kRootArchiveFilename);
    // Artwork already in the package is kept, so this adds a picture only where there is none, and
    // an empty one is not written.
    if (!fileWrapper_->memberNamed(kArtworkFilename) && songAlbumArt_ && !songAlbumArt_->empty())
        fileWrapper_->addRegularFile(*songAlbumArt_, kArtworkFilename);
    // From here on failures are only logged, because the song and its annotations are already in
    // the wrapper. A settings member from an earlier save then stays, since replaceMember is not
    // reached.
    Error jsonError;
    if (auto playback = playbackController_->settingsFileWrapper(&jsonError))
        replaceMember(playback, kPlaybackSettingsFilename);
    else
        ORVO_LOG_ERROR("Failed to serialize playback settings.");
    if (auto keldra = playbackController_->keldraSettingsJSONData())
        replaceMember(FileWrapper::regularFileWithContents(std::move(*keldra)), kKeldraSettingsFilename);
    else
        ORVO_LOG_ERROR("Failed to serialize JSON Keldra data.");
    if (auto viewport = viewportSettingsFileWrapper(&jsonError))
        replaceMember(viewport, kViewportSettingsFilename);
    else
        ORVO_LOG_ERROR("Failed to serialize viewport settings.");
    // The wrapper returned is the one the document keeps, and the next save changes its members
    // again.
    return fileWrapper_;
}

// ---- Metadata ----

OrvoDocumentMetadataPtr OrvoDocument::metadata() const {
    // A stored record wins over the separate fields. Without one, a new record is built on each
    // call and not kept, so later changes to the fields show up in the next call.
    auto record = metadata_;
    if (!record) {
        record = std::make_shared<OrvoDocumentMetadata>();
        record->setTitle(songTitle_);
        record->setAlbum(songAlbum_);
        record->setArtist(songArtist_);
        // Without an album artist the song's artist stands in, in the record only;
        // songAlbumArtist_ itself stays empty.
        record->setAlbumArtist(songAlbumArtist_ ? songAlbumArtist_ : songArtist_);
        record->setDuration(songDuration_);
        record->setTrack(songTrack_);
        record->setAlbumYear(songAlbumYear_);
        record->setDocumentUUID(songUUID_);
        if (songAlbumArt_ && !songAlbumArt_->empty() && services_.albumArtworkPreviewPNG)
            record->setAlbumArtworkData(services_.albumArtworkPreviewPNG(*songAlbumArt_));
    }
    // Refreshed on every call because saving can change the name. For a stored record this alters
    // the shared object itself, although the method is const.
    if (fileURL()) record->setDocumentFilename(fileURL()->filename().string());
    return record;
}

// Fills gaps in the object it is given, so the caller's record changes too. Null clears the stored
// record, and metadata() goes back to building one from the fields.
void OrvoDocument::setMetadata(OrvoDocumentMetadataPtr metadata) {
    if (metadata) {
        if (!metadata->album()) metadata->setAlbum(std::string());
        if (!metadata->artist()) metadata->setArtist(std::string());
        if (!metadata->title()) metadata->setTitle(std::string("Unknown Song"));
        if (fileURL()) metadata->setDocumentFilename(fileURL()->filename().string());
    }
    metadata_ = std::move(metadata);
}

// Fills only what is still empty, so values already set are not overwritten by an import that
// finishes late.
void OrvoDocument::metadataImporterDidFinishImporting(const ImportedSongMetadata& imported) {
    if (!songTitle_ && imported.title) setSongTitle(imported.title);
    if (!songAlbum_ && imported.album) setSongAlbum(imported.album);
    if (!songArtist_ && imported.artist) setSongArtist(imported.artist);
    if (!songAlbumArt_ && imported.albumArtJPEG) setSongAlbumArt(imported.albumArtJPEG);
    // A duration within float epsilon of 0 counts as not known yet. A NaN or infinite import is
    // ignored.
    if (std::fabs(songDuration_) < std::numeric_limits<float>::epsilon() && imported.duration &&
        std::isfinite(*imported.duration))
        setSongDuration(*imported.duration);
    // Unsigned fields: a value that does not fit (a negative track) is left out.
    auto fits = [](const std::optional<int64_t>& v) { return v && *v >= 0 && *v <= int64_t(UINT32_MAX); };
    // 0 means no track or year here, so only then is the imported number taken; -1 or a value
    // above UINT32_MAX would change meaning in the cast and fails the test.
    if (songTrack_ == 0 && fits(imported.track)) setSongTrack(uint32_t(*imported.track));
    if (songAlbumYear_ == 0 && fits(imported.recordingYear)) setSongAlbumYear(uint32_t(*imported.recordingYear));
    // A title that has just arrived can change displayName, so open windows are told to read it
    // again.
    for (const auto& window : windowControllers()) window->synchronizeWindowTitleWithDocumentName();
}

// ---- Properties ----

std::string OrvoDocument::displayName() const {
    // The name comes from the first source that has one: the saved file, the song's title, the
    // autosaved copy, then the audio file, where "Blues.mp3" gives "Blues".
    if (fileURL()) return Document::displayName();
    if (songTitle_ && !songTitle_->empty()) return *songTitle_;
    // Reopened from its autosaved copy: the name that copy was given.
    if (bundleLoadURL_ && autosavedContentsFileURL() && *bundleLoadURL_ == *autosavedContentsFileURL())
        return bundleLoadURL_->stem().string();
    if (audioFileURL_) return audioFileURL_->stem().string();
    return "";
}

// Also stores the value as the default for new documents. readArchive uses this setter, so a saved
// value that differs from the current one reaches the defaults as well.
void OrvoDocument::setEffectsVisible(bool visible) {
    if (visible == effectsVisible_) return;
    willChangeValueForKey("effectsVisible");
    effectsVisible_ = visible;
    defaults_->setBool(visible, kSongSettingsVisibleDefault);
    didChangeValueForKey("effectsVisible");
}

void OrvoDocument::setSpectrogramVerticalPosition(double position) {
    setValueForKey("spectrogramVerticalPosition", spectrogramVerticalPosition_, std::optional<double>(position));
}

// The controller receives the range even when it equals the stored one; the comparison only saves
// observers a needless notification.
void OrvoDocument::setLoopRange(PlaybackFrameRange range) {
    if (playbackController_) playbackController_->setLoopRange(range);
    if (range.location == loopRange_.location && range.length == loopRange_.length) return;
    willChangeValueForKey("loopRange");
    loopRange_ = range;
    didChangeValueForKey("loopRange");
}

// Announces every call, without comparing, so setting the same selection again still reaches
// observers.
void OrvoDocument::setSelectedNoteEntries(std::vector<OrvoNoteEntryPtr> entries) {
    willChangeValueForKey("selectedNoteEntries");
    selectedNoteEntries_ = std::move(entries);
    didChangeValueForKey("selectedNoteEntries");
}

// This and the accessors below hand out one controller under different interfaces. They give null
// before a song is loaded and after closing, so callers must test the result.
std::shared_ptr<PlaybackInfoManager> OrvoDocument::playbackInfoManager() const { return playbackController_; }
std::shared_ptr<PlaybackControl> OrvoDocument::playbackControl() const { return playbackController_; }
std::shared_ptr<RegionInfoManager> OrvoDocument::regionInfoManager() const { return playbackController_; }
std::shared_ptr<MetronomeInfoManager> OrvoDocument::metronomeInfoManager() const { return playbackController_; }
std::shared_ptr<TranscriptionCursorControl> OrvoDocument::transcriptionCursorControl() const { return playbackController_; }
std::shared_ptr<OrvoKeyInfo> OrvoDocument::keyInfo() const { return playbackController_; }
std::shared_ptr<BeatsInfoManager> OrvoDocument::beatsInfoManager() const { return playbackController_; }
std::shared_ptr<MIDIPlaybackControl> OrvoDocument::midiPlaybackControl() const { return playbackController_; }
std::shared_ptr<OrvoBeatsSettingsManager> OrvoDocument::beatsSettingsManager() const { return playbackController_; }

bool OrvoDocument::hasActiveRegion() const { return playbackController_ && playbackController_->hasActiveRegion(); }
OrvoEntryRange OrvoDocument::activeRegionLoopRange() const {
    return playbackController_ ? playbackController_->activeRegionLoopRange() : OrvoEntryRange{};
}
OrvoRegionEntryPtr OrvoDocument::activeRegion() const {
    return playbackController_ ? playbackController_->activeRegion() : nullptr;
}

bool OrvoDocument::exportToMIDIFileAtURL(const std::string& url, const std::map<std::string, bool>& options,
                                         Error* error) {
    UserInfo userInfo;
    for (const auto& [key, value] : options) userInfo[key] = AnyValue(value);
    // Without a playback controller the rate passed on is 0; the notes themselves come from the
    // storage and do not depend on playback.
    const double sampleRate = playbackController_ ? double(playbackController_->sampleRate()) : 0.0;
    return MIDIExport::exportToMIDIFileAtURL(*noteEntryStorage_, url, userInfo, sampleRate, error);
}

// ---- The window's view of the document ----

std::shared_ptr<OrvoDocument> OrvoDocument::self() const {
    // Lets const accessors give out the document under interfaces that can change it. The document
    // must be owned by a shared_ptr.
    return std::const_pointer_cast<OrvoDocument>(std::dynamic_pointer_cast<const OrvoDocument>(shared_from_this()));
}

// A snapshot of the current objects: it does not follow later changes. keyDependencies announces a
// new one when the playback controller, note storage or spectrogram is replaced.
DocumentParts OrvoDocument::documentParts() const {
    DocumentParts parts;
    parts.playback = DocumentPlayback::of(playbackController_);
    parts.noteEntryStorage = noteEntryStorage_;
    parts.spectrogram = spectrogram_;
    // A plain pointer to a member, valid only as long as the document. displaySettings in the same
    // struct holds a shared reference to the document.
    parts.undoManager = const_cast<UndoManager*>(&undoManager_);
    parts.displaySettings = self();
    return parts;
}

std::shared_ptr<window::OrvoWindowTouchBarDocument> OrvoDocument::touchBarDocument() const { return self(); }
std::shared_ptr<songview::SongViewDocument> OrvoDocument::songViewDocument() const { return self(); }
std::shared_ptr<OrvoViewportControl> OrvoDocument::viewportControl() const { return self(); }
std::shared_ptr<OrvoDocumentWindowControl> OrvoDocument::documentWindowControl() const { return self(); }
std::shared_ptr<OrvoSongViewControl> OrvoDocument::songViewControl() const { return self(); }
std::shared_ptr<Observable> OrvoDocument::headsUpDisplaySource() const {
    // Goes through SongViewDocument explicitly, so the Observable handed out is the one belonging
    // to that interface.
    return std::static_pointer_cast<songview::SongViewDocument>(self());
}
std::shared_ptr<AnalysisProgressSource> OrvoDocument::analysisProgress() const {
    // Null until a song's analysis has been set up, so that nobody watches progress that does not
    // exist.
    return analysisController_ ? self() : nullptr;
}
ObjectIdentity OrvoDocument::analysisNotificationSender() const { return identityOf(analysisController_); }
double OrvoDocument::progress() const { return analysisController_ ? analysisController_->progress() : 0.0; }

// ---- Playback controller delegate ----

void OrvoDocument::playbackControllerWillBeginPlayingAudio(OrvoPlaybackController&) {
    // The delegate is held weakly: one that has gone away is skipped, and the document does not
    // keep it alive.
    if (auto d = playbackDelegate_.lock()) d->documentWillBeginPlayingAudio(*this);
}
void OrvoDocument::playbackControllerDidBeginPlayingAudio(OrvoPlaybackController&) {
    if (auto d = playbackDelegate_.lock()) d->documentDidBeginPlayingAudio(*this);
}
void OrvoDocument::playbackControllerDidStopPlayingAudio(OrvoPlaybackController&) {
    if (auto d = playbackDelegate_.lock()) d->documentDidStopPlayingAudio(*this);
}
// During playback the frame moves constantly and is not counted as a change. With undo
// registration off, as while a document is being read, restoring the saved position does not mark
// the document as changed either.
void OrvoDocument::playbackControllerDidUpdateCurrentFrame(OrvoPlaybackController& controller) {
    // A moved playhead is saved ("currentFrame") without asking at close.
    if (!controller.isPlaying() && playbackControl() && undoManager_.isUndoRegistrationEnabled())
        updateChangeCount(DocumentChangeType::Discardable);
}

// ---- Observation ----

const KeyDependencies& OrvoDocument::keyDependencies() const {
    // Each entry names a derived key and the keys whose change also changes it. The setters
    // announce only their own key, so a new derived property needs an entry here or its observers
    // will not hear of it.
    static const KeyDependencies dependencies{
        {"playbackControl", {"playbackController"}},      {"playbackInfoManager", {"playbackController"}},
        {"transcriptionCursorControl", {"playbackController"}}, {"beatsInfoManager", {"playbackController"}},
        {"beatsSettingsManager", {"playbackController"}}, {"spectrumManager", {"playbackController"}},
        {"regionInfoManager", {"playbackController"}},
        {DocumentParts::kKey, {"playbackController", "noteEntryStorage", "spectrogram"}},
        {"sharingEnabled", {"fileURL"}},                  {"songValid", {"audioFileURL"}},
        {"displayName", {"fileURL", "songTitle", "audioFileURL"}},
    };
    return dependencies;
}

AnyValue OrvoDocument::valueForKey(const std::string& key) const {
    // Built once, on first use, and shared by all documents; that is why each getter receives the
    // document as an argument instead of capturing one.
    static const std::map<std::string, std::function<AnyValue(const OrvoDocument&)>> getters{
        {"noteEntryStorage", [](const OrvoDocument& d) { return AnyValue(d.noteEntryStorage_); }},
        {"spectrogram", [](const OrvoDocument& d) { return AnyValue(d.spectrogram_); }},
        {"waveform", [](const OrvoDocument& d) { return AnyValue(d.waveform_); }},
        {"playbackController", [](const OrvoDocument& d) { return AnyValue(d.playbackController_); }},
        {DocumentParts::kKey, [](const OrvoDocument& d) { return AnyValue(d.documentParts()); }},
        {"playbackControl", [](const OrvoDocument& d) { return AnyValue(d.playbackControl()); }},
        {"playbackInfoManager", [](const OrvoDocument& d) { return AnyValue(d.playbackInfoManager()); }},
        {"regionInfoManager", [](const OrvoDocument& d) { return AnyValue(d.regionInfoManager()); }},
        {"metronomeInfoManager", [](const OrvoDocument& d) { return AnyValue(d.metronomeInfoManager()); }},
        {"transcriptionCursorControl", [](const OrvoDocument& d) { return AnyValue(d.transcriptionCursorControl()); }},
        {"keyInfo", [](const OrvoDocument& d) { return AnyValue(d.keyInfo()); }},
        {"beatsInfoManager", [](const OrvoDocument& d) { return AnyValue(d.beatsInfoManager()); }},
        {"midiPlaybackControl", [](const OrvoDocument& d) { return AnyValue(d.midiPlaybackControl()); }},
        {"beatsSettingsManager", [](const OrvoDocument& d) { return AnyValue(d.beatsSettingsManager()); }},
        {"zoomLevel", [](const OrvoDocument& d) { return AnyValue(d.zoomLevel_); }},
        {"intensity", [](const OrvoDocument& d) { return AnyValue(d.intensity_); }},
        {"spectrogramVerticalPosition", [](const OrvoDocument& d) { return d.spectrogramVerticalPosition(); }},
        {"effectsVisible", [](const OrvoDocument& d) { return AnyValue(d.effectsVisible_); }},
        {"settingsTabIndex", [](const OrvoDocument& d) { return AnyValue(d.settingsTabIndex_); }},
        {"showChordBoxes", [](const OrvoDocument& d) { return AnyValue(d.showChordBoxes_); }},
        {"displayBeatsInTimeline", [](const OrvoDocument& d) { return AnyValue(d.displayBeatsInTimeline_); }},
        {"songViewMode", [](const OrvoDocument& d) { return AnyValue(d.songViewMode_); }},
        {"chordsDisplay", [](const OrvoDocument& d) { return AnyValue(d.chordsDisplay_); }},
        {"notationDisplay", [](const OrvoDocument& d) { return AnyValue(d.notationDisplay_); }},
        {"leftHandedChords", [](const OrvoDocument& d) { return AnyValue(d.leftHandedChords_); }},
        {"genericMarkers", [](const OrvoDocument& d) { return AnyValue(d.markers_[0]); }},
        {"chorusMarkers", [](const OrvoDocument& d) { return AnyValue(d.markers_[1]); }},
        {"verseMarkers", [](const OrvoDocument& d) { return AnyValue(d.markers_[2]); }},
        {"bridgeMarkers", [](const OrvoDocument& d) { return AnyValue(d.markers_[3]); }},
        {"selectedNoteEntries", [](const OrvoDocument& d) { return AnyValue(d.selectedNoteEntries_); }},
        {"loopRange", [](const OrvoDocument& d) { return AnyValue(d.loopRange_); }},
        {"songUUID", [](const OrvoDocument& d) { return AnyValue(d.songUUID_); }},
        {"songTitle", [](const OrvoDocument& d) { return d.songTitle_ ? AnyValue(*d.songTitle_) : AnyValue(); }},
        {"songValid", [](const OrvoDocument& d) { return AnyValue(d.isSongValid()); }},
        {"sharingEnabled", [](const OrvoDocument& d) { return AnyValue(d.sharingEnabled()); }},
        {"displayName", [](const OrvoDocument& d) { return AnyValue(d.displayName()); }},
        {"totalFrames", [](const OrvoDocument& d) {
             // The fallback is written as int64_t so that it is an integer of definite width when
             // no song is loaded.
             return d.playbackController_ ? AnyValue(d.playbackController_->totalFrames()) : AnyValue(int64_t(0));
         }},
    };
    auto it = getters.find(key);
    // An unknown key gives an empty value and no error, the same result as a songTitle that is not
    // set.
    return it == getters.end() ? AnyValue() : it->second(*this);
}

// The value's type picks the group and the key picks the setter within it. A key that does not
// match its group falls through, and false tells the caller that nothing was set.
bool OrvoDocument::setValue(const AnyValue& value, const std::string& key) {
    if (auto d = value.get<double>()) {
        // The comma expression runs the setter first and then returns true. Going through the
        // setters, not the fields, leaves any work they do, such as storing effectsVisible as a
        // default, in effect here too.
        if (key == "zoomLevel") return setZoomLevel(*d), true;
        if (key == "intensity") return setIntensity(*d), true;
        if (key == "spectrogramVerticalPosition") return setSpectrogramVerticalPosition(*d), true;
    }
    if (auto b = value.get<bool>()) {
        if (key == "effectsVisible") return setEffectsVisible(*b), true;
        if (key == "showChordBoxes") return setShowChordBoxes(*b), true;
        if (key == "displayBeatsInTimeline") return setDisplayBeatsInTimeline(*b), true;
        if (key == "leftHandedChords") return setLeftHandedChords(*b), true;
    }
    if (auto i = value.get<int64_t>()) {
        if (key == "settingsTabIndex") return setSettingsTabIndex(*i), true;
        if (key == "songViewMode") return setSongViewMode(*i), true;
        if (key == "chordsDisplay") return setChordsDisplay(*i), true;
        if (key == "notationDisplay") return setNotationDisplay(*i), true;
    }
    return false;
}

} // namespace orvo
