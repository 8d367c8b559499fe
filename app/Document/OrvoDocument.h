// OrvoDocument: one open song. It owns the song's annotations (the
// note-entry storage), its playback controller and its background analysis,
// opens a song three ways (an audio file, a document package, a legacy flat
// document) and saves as a package:
//
//   <name>.orvo/  root.dat            keyed archive of the document's keys
//                 <songUUID>.<ext>    byte copy of the song (first save only)
//                 artwork.jpg         album art (added once)
//                 playback.json       playback settings
//                 keldra.json         isolation settings
//
// Reading never trusts the package: the song UUID and extension that name
// the audio copy must be a canonical UUID and a supported extension, members
// that are links or special files are not followed, JSON members must be
// regular files, and the archive reader bounds depth, cycles and work. Any
// such fault fails the open with an error and changes nothing on disk.
//
// The document is observable by key (and so by dotted key path); the role
// getters for the playback engine depend on "playbackController", so their
// observers are told when the controller comes and goes. Windows are made
// through the factories of OrvoDocumentServices (a later window layer fills
// them; tests pass headless fakes).
//
// Every annotation edit reaches the document as the storage's change
// notification and is registered with the undo manager as its inverse
// storage call (OrvoDocument+Undo.cpp); analysis results are written with
// registration off and never over what the user already has
// (OrvoDocument+AnalysisResults.cpp).
//
// Threads: main thread only (analysis results arrive on the main queue).
// Ownership: always held by std::shared_ptr (create()); owns the storage,
// locator, playback and analysis controllers and its window controllers.
#pragma once

#include "analysis/AnalysisController.h"
#include "analysis/Chromagram.h"
#include "analysis/ModelInformedChordDetector.h"
#include "analysis/Waveform.h"
#include "app/Document/DocumentMetadataImport.h"
#include "app/Document/DocumentTransport.h"
#include "model/OrvoBeatLocator.h"
#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VELKChordShape.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/document/Document.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/OrvoPlaybackController.h"
#include "ui/roles/DocumentParts.h"
#include "ui/roles/DocumentWindowRoles.h"
#include "ui/roles/MarkerRoles.h"
#include "ui/roles/NoteDisplaySettingsRoles.h"
#include "ui/roles/OrvoChordManager.h"
#include "ui/roles/OrvoNoteEntryStorageOwner.h"
#include "ui/roles/RegionBarRoles.h"
#include "ui/roles/SongViewDocument.h"
#include "ui/roles/SongViewMode.h"
#include "ui/roles/WindowCommandsDocument.h"
#include "ui/roles/WindowRoles.h"
#include "ui/roles/WindowTouchBarDocument.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

inline constexpr const char* kOrvoDocumentType = "com.velkmoor.orvo.document";
inline constexpr const char* kOrvoLegacyDocumentType = "com.velkmoor.orvo";
inline constexpr const char* kOrvoDocumentErrorDomain = "OrvoDocumentErrorDomain";
enum OrvoDocumentErrorCode : long {
    kOrvoDocumentCorruptError = 1,     // the package or archive cannot be used
    kOrvoDocumentNoAudioError = 2,     // the song file is missing or cannot be read
    kOrvoDocumentCannotSaveError = 3,  // nothing to save (no song open)
    kOrvoDocumentSettingsResetNotice = 4, // opened, with damaged settings files at their defaults
};

// Package member names.
inline constexpr const char* kRootArchiveFilename = "root.dat";
inline constexpr const char* kArtworkFilename = "artwork.jpg";
inline constexpr const char* kKeldraSettingsFilename = "keldra.json";
inline constexpr const char* kViewportSettingsFilename = "viewport.mac.json";

// Largest "root.dat" or legacy document read (bytes).
inline constexpr uint64_t kMaximumArchiveSize = uint64_t(256) << 20;

// Audio file extensions the program opens (lower case, without the dot).
const std::vector<std::string>& orvoSupportedAudioExtensions();
bool isSupportedAudioExtension(const std::string& extension);
// The absolute paths a bookmark or alias record of an older document holds,
// in the order found: a plain path, file:// addresses (percent-decoded), and
// the path text inside binary records.
std::vector<std::filesystem::path> pathsInFileRecord(const std::string& record);
// A UUID in its canonical 8-4-4-4-12 form (either case).
bool isCanonicalUUIDString(const std::string& text);

// The shape key of Part-scheme user shapes: "<event id>:<tuning notes>:<clamp fret>:<pitch>".
std::string userShapeKey(uint64_t eventId, const std::string& tuningNoteString, unsigned clampFret, double pitch);

// What a document needs from its surroundings; every member has a default.
struct OrvoDocumentServices {
    std::shared_ptr<UserDefaults> defaults;      // standard defaults when null
    std::shared_ptr<Clock> clock;                // the playback frame timer's clock
    std::optional<analysis::AnalysisOptions> analysisOptions;
    // The application's test for foreign files (default: a supported audio extension).
    std::function<bool(const std::filesystem::path&)> canOpenFile;
    // Window factories; null gives no window (headless).
    std::function<WindowControllerPtr(OrvoDocument&)> makeDragSongHereWindowController;
    std::function<WindowControllerPtr(OrvoDocument&)> makeDocumentWindowController;
    // The relocation presenter: asked for the song of a legacy document whose
    // stored path is gone or unreadable, or when the user holds the keys that
    // force the question (`forced`); the chosen path, or none (cancelled).
    struct RelocationRequest {
        std::optional<std::filesystem::path> storedPath;
        bool missing = false;
        bool forced = false;
    };
    std::function<std::optional<std::filesystem::path>(const RelocationRequest&)> locateAudioFile;
    // Whether the user holds Option and Command (Alt and Ctrl) at this moment:
    // opening an older document then asks for its song even when it is found.
    // Null: never.
    std::function<bool()> relocationForced;
    // Starts the tag import of a song the document has no metadata for; null: none.
    DocumentMetadataImportFactory beginMetadataImport;
    // The album art's 172 x 172 preview as PNG (the metadata record's
    // artwork, which exports carry as cover art); null: no artwork.
    std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>&)> albumArtworkPreviewPNG;
    // The system beep (a loop command without a region to loop); null: none.
    std::function<void()> beep;
};

// The state of a menu item as the document validates it: enabled, and the
// title for the items whose title follows the document.
struct OrvoMenuItemValidation {
    bool enabled = false;
    std::optional<std::string> title;
};

// One item of a selected note's string/fret position menu.
struct OrvoStringPositionItem {
    std::string title;
    std::optional<int8_t> positionIndex; // none: the string cannot sound the pitch (disabled)
    bool checked = false;
};

class OrvoDocument final : public Document,
                           public songview::SongViewDocument,
                           public OrvoViewportControl,
                           public OrvoDocumentWindowControl,
                           public OrvoNoteEntryStorageOwner,
                           public OrvoChordManager,
                           public OrvoLoopManager,
                           public OrvoMarkerManager,
                           public OrvoBeatManager,
                           public OrvoSongViewControl,
                           public OrvoDocumentWindowDocument,
                           public window::OrvoWindowTouchBarDocument,
                           public ui::OrvoNoteDisplaySettingsControl,
                           public WindowCommandsDocument,
                           public AnalysisProgressSource,
                           public OrvoPlaybackControllerDelegate {
    struct Token {};

public:
    static constexpr double kDefaultZoomLevel = 0.4;
    static constexpr double kDefaultIntensity = 0.25;
    static constexpr const char* kSongSettingsVisibleDefault = "OrvoSongSettingsVisible";
    static constexpr const char* kPlaybackVolumeDefault = "OrvoPlaybackVolume";
    static constexpr const char* kNoteEntryPlaybackVolumeDefault = "OrvoNoteEntryPlaybackVolume";
    static constexpr const char* kInferredInstrumentDefault = "OrvoInferredDefauotInstrumentDescription";
    // Posted after every chord change; object: the document; userInfo: the
    // storage notification's.
    static constexpr const char* kChordEntryReplacedWithEntryNotification =
        "OrvoChordManagerEntryReplacedWithEntryNotification";

    static std::shared_ptr<OrvoDocument> create(OrvoDocumentServices services = {});
    OrvoDocument(Token, OrvoDocumentServices services);
    ~OrvoDocument() override;
    // The volume defaults and the key-path types (once per process).
    static void registerDefaultsAndTypes(UserDefaults& defaults);

    // ---- Document ----
    bool readFromURL(const std::filesystem::path& url, const std::string& type, Error* error) override;
    FileWrapperPtr fileWrapperOfType(const std::string& type, Error* error) override;
    std::vector<std::string> writableTypes() const override { return {kOrvoDocumentType}; }
    void makeWindowControllers() override;
    std::string displayName() const override;
    void setFileURL(std::optional<std::filesystem::path> url) override;
    // Which settings were reset because their file was damaged (one notice).
    std::optional<Error> openingNotice() const override { return openingNotice_; }

    // Reads a package (a directory wrapper) or a legacy document (a regular
    // file wrapper) of that type.
    bool readFromFileWrapper(const FileWrapperPtr& wrapper, const std::string& type, Error* error);
    // Starts playback and analysis for audioFileURL().
    bool beginProcessingNewAudioFile(Error* error);
    // The document window's close: saves first (so no edit is lost), then
    // cancels the analysis and lets go of the playback controller.
    void documentWindowWillClose() override;
    // Asked before one of the document's windows closes (its close button,
    // File ▸ Close): true lets it close now (nothing to ask, the document
    // autosaved); false keeps it, either while the Save… / Don't Save /
    // Cancel question is open (when the user agrees, the document closes
    // itself and its windows) or after a save that failed (shown).
    bool windowShouldClose();
    // The spectrogram-began notice: keeps the spectrogram and swaps in the
    // document window (once).
    void spectrogramDidBeginProcessing(const Notification& notification);

    // ---- Annotation undo (OrvoDocument+Undo.cpp) ----
    // Registers for the storage's change notifications (every kind but
    // standard pitch) with the current storage as object.
    void addNoteEntryStorageObservers();
    // The beats with their downbeats re-marked for the time signature, as
    // copies (fresh event ids): every step-th beat from the first downbeat on
    // (step = numerator x 2 over a quarter, else the numerator). The beats
    // unchanged for a 0 numerator or denominator; none without a downbeat.
    std::optional<std::vector<OrvoBeatEntryPtr>> beatEntriesWithTimeSignatureAppliedToBeatEntries(
        const OrvoTimeSignatureEntry& timeSignature, const std::vector<OrvoBeatEntryPtr>& beats);
    // The user-shape key of a chord entry under the current tuning, clamp
    // fret and playback pitch.
    std::string keyForEntry(const OrvoUserEntry& entry) const;

    // ---- Analysis results (OrvoDocument+AnalysisResults.cpp) ----
    // Registers for the beat and key results of the current analysis.
    void registerForMusicInformationRetrievalNotifications();
    void beatDetectionDidFinishProcessing(const Notification& notification);
    void keyDetectionDidFinishProcessing(const Notification& notification);
    void chordDetectionDidFinishProcessing(const Notification& notification);
    void chromagramDidBeginProcessing(const Notification& notification);
    void waveformDidBeginProcessing(const Notification& notification);
    // Replaces the storage's chords by the detector's (running the detection
    // first when it has none) on one serial queue; the write happens on the
    // main queue, undoable unless `undoDisabled`, and not at all once the
    // document has closed.
    void detectAndReplaceChordsWithUndoDisabled(bool undoDisabled) override;
    // The serial queue chord detections run on (null before the first): a
    // sync block on it returns once every detection asked for so far has run
    // and posted its chords to the main queue.
    const std::shared_ptr<DispatchQueue>& chordDetectionQueue() const { return chordDetectionQueue_; }
    const std::shared_ptr<analysis::Waveform>& waveform() const override { return waveform_; }
    const std::shared_ptr<analysis::Chromagram>& chromagram() const { return chromagram_; }
    const analysis::VELKModelInformedChordDetectorPtr& chordDetector() const { return chordDetector_; }
    bool isChordDetectorInitialized() const override { return chordDetector_ != nullptr; }

    // The metadata import's result: each value fills only an empty field
    // (album artist never), then the windows retitle.
    void metadataImporterDidFinishImporting(const ImportedSongMetadata& imported);
    const std::shared_ptr<DocumentMetadataImport>& metadataImport() const { return metadataImport_; }

    // ---- Song ----
    const std::optional<std::filesystem::path>& audioFileURL() const override { return audioFileURL_; }
    void setAudioFileURL(std::optional<std::filesystem::path> url);
    const std::optional<std::filesystem::path>& bundleLoadURL() const { return bundleLoadURL_; }
    const FileWrapperPtr& fileWrapper() const { return fileWrapper_; }
    const std::string& songUUID() const { return songUUID_; }
    const std::optional<std::string>& songFileExtension() const { return songFileExtension_; }
    bool isSongValid() const override { return audioFileURL_.has_value(); }
    bool sharingEnabled() const override { return fileURL().has_value(); }

    const std::optional<std::string>& songTitle() const override { return songTitle_; }
    void setSongTitle(std::optional<std::string> v) { setValueForKey("songTitle", songTitle_, std::move(v)); }
    const std::optional<std::string>& songAlbum() const { return songAlbum_; }
    void setSongAlbum(std::optional<std::string> v) { setValueForKey("songAlbum", songAlbum_, std::move(v)); }
    const std::optional<std::string>& songArtist() const { return songArtist_; }
    void setSongArtist(std::optional<std::string> v) { setValueForKey("songArtist", songArtist_, std::move(v)); }
    const std::optional<std::string>& songAlbumArtist() const { return songAlbumArtist_; }
    void setSongAlbumArtist(std::optional<std::string> v) { setValueForKey("songAlbumArtist", songAlbumArtist_, std::move(v)); }
    double songDuration() const { return songDuration_; }
    void setSongDuration(double v) { setValueForKey("songDuration", songDuration_, v); }
    uint32_t songTrack() const { return songTrack_; }
    void setSongTrack(uint32_t v) { setValueForKey("songTrack", songTrack_, v); }
    uint32_t songAlbumYear() const { return songAlbumYear_; }
    void setSongAlbumYear(uint32_t v) { setValueForKey("songAlbumYear", songAlbumYear_, v); }
    // The album art as JPEG bytes ("artwork.jpg").
    const std::optional<std::vector<uint8_t>>& songAlbumArt() const { return songAlbumArt_; }
    void setSongAlbumArt(std::optional<std::vector<uint8_t>> v) { setValueForKey("songAlbumArt", songAlbumArt_, std::move(v)); }
    // The metadata record: the one read, else one built from the song fields.
    OrvoDocumentMetadataPtr metadata() const override;
    void setMetadata(OrvoDocumentMetadataPtr metadata);

    // ---- Engines ----
    const std::shared_ptr<OrvoPlaybackController>& playbackController() const { return playbackController_; }
    const std::shared_ptr<analysis::OrvoMusicInformationRetrievalController>& musicInformationRetrievalController() const {
        return analysisController_;
    }
    UndoManager& undoManager() { return undoManager_; }

    // ---- The window's view of the document ----
    // Its parts as one value, announced under "documentParts" when one is replaced.
    DocumentParts documentParts() const override;
    std::shared_ptr<window::OrvoWindowTouchBarDocument> touchBarDocument() const override;
    WindowCommandsDocument* windowCommandsDocument() override { return this; }
    std::shared_ptr<songview::SongViewDocument> songViewDocument() const override;
    std::shared_ptr<OrvoViewportControl> viewportControl() const override;
    std::shared_ptr<OrvoDocumentWindowControl> documentWindowControl() const override;
    std::shared_ptr<OrvoSongViewControl> songViewControl() const override;
    std::shared_ptr<Observable> headsUpDisplaySource() const override;
    // The analysis's progress is the document's (null without an analysis).
    std::shared_ptr<AnalysisProgressSource> analysisProgress() const override;
    ObjectIdentity analysisNotificationSender() const override;
    double progress() const override;

    // Playback roles (null without a playback controller).
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const override;
    std::shared_ptr<PlaybackControl> playbackControl() const override;
    std::shared_ptr<RegionInfoManager> regionInfoManager() const override;
    std::shared_ptr<MetronomeInfoManager> metronomeInfoManager() const;
    std::shared_ptr<TranscriptionCursorControl> transcriptionCursorControl() const override;
    std::shared_ptr<OrvoKeyInfo> keyInfo() const;
    std::shared_ptr<BeatsInfoManager> beatsInfoManager() const;
    std::shared_ptr<MIDIPlaybackControl> midiPlaybackControl() const;
    std::shared_ptr<OrvoBeatsSettingsManager> beatsSettingsManager() const;

    // ---- Song view and viewport ----
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override { return noteEntryStorage_; }
    std::shared_ptr<analysis::Spectrogram> spectrogram() const override { return spectrogram_; }
    std::shared_ptr<const OrvoBeatLocator> beatLocator() const override { return beatLocator_; }
    // Nothing until the song was shown or a saved position was read: the
    // song view then opens on where the song's energy lies.
    AnyValue spectrogramVerticalPosition() const override {
        return spectrogramVerticalPosition_ ? AnyValue(*spectrogramVerticalPosition_) : AnyValue();
    }
    void setSpectrogramVerticalPosition(double position) override;
    double zoomLevel() const override { return zoomLevel_; }
    void setZoomLevel(double level) override { setValueForKey("zoomLevel", zoomLevel_, level); }
    double intensity() const override { return intensity_; }
    void setIntensity(double value) override { setValueForKey("intensity", intensity_, value); }
    bool effectsVisible() const override { return effectsVisible_; }
    // Writes the user default too, only when the value changes.
    void setEffectsVisible(bool visible) override;
    // {{x, y}, {w, h}}
    std::array<double, 4> documentWindowFrame() const override { return documentWindowFrame_; }
    void setDocumentWindowFrame(std::array<double, 4> frame) override { setValueForKey("documentWindowFrame", documentWindowFrame_, frame); }
    int64_t settingsTabIndex() const override { return settingsTabIndex_; }
    void setSettingsTabIndex(int64_t index) override { setValueForKey("settingsTabIndex", settingsTabIndex_, index); }
    bool showChordBoxes() const { return showChordBoxes_; }
    void setShowChordBoxes(bool show) { setValueForKey("showChordBoxes", showChordBoxes_, show); }
    bool displayBeatsInTimeline() const { return displayBeatsInTimeline_; }
    void setDisplayBeatsInTimeline(bool v) { setValueForKey("displayBeatsInTimeline", displayBeatsInTimeline_, v); }
    int64_t songViewMode() const override { return songViewMode_; }
    void setSongViewMode(int64_t mode) override { setValueForKey("songViewMode", songViewMode_, mode); }
    int64_t chordsDisplay() const override { return chordsDisplay_; }
    void setChordsDisplay(int64_t v) override { setValueForKey("chordsDisplay", chordsDisplay_, v); }
    int64_t notationDisplay() const override { return notationDisplay_; }
    void setNotationDisplay(int64_t v) override { setValueForKey("notationDisplay", notationDisplay_, v); }
    bool leftHandedChords() const override { return leftHandedChords_; }
    void setLeftHandedChords(bool v) override { setValueForKey("leftHandedChords", leftHandedChords_, v); }

    // ---- Stored state of the lanes ----
    PlaybackFrameRange loopRange() const override { return loopRange_; }
    // Also the playback controller's loop, so the selection is what loops.
    void setLoopRange(PlaybackFrameRange range) override;
    int64_t selectionAnchorFrame() const { return selectionAnchorFrame_; }
    void setSelectionAnchorFrame(int64_t frame) { selectionAnchorFrame_ = frame; }
    std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const override { return selectedNoteEntries_; }
    void setSelectedNoteEntries(std::vector<OrvoNoteEntryPtr> entries) override;
    std::vector<int64_t> genericMarkers() const override { return markers_[0]; }
    std::vector<int64_t> chorusMarkers() const override { return markers_[1]; }
    std::vector<int64_t> verseMarkers() const override { return markers_[2]; }
    std::vector<int64_t> bridgeMarkers() const override { return markers_[3]; }
    // A change of a marker list is an edit (one undo step): it is saved with
    // the document.
    void setGenericMarkers(std::vector<int64_t> m) override { setMarkerList(0, std::move(m)); }
    void setChorusMarkers(std::vector<int64_t> m) override { setMarkerList(1, std::move(m)); }
    void setVerseMarkers(std::vector<int64_t> m) override { setMarkerList(2, std::move(m)); }
    void setBridgeMarkers(std::vector<int64_t> m) override { setMarkerList(3, std::move(m)); }
    // User-chosen chord shapes by shape key.
    const std::map<std::string, VELKChordShapePtr>& userShapes() const { return userShapes_; }
    void setUserShapes(std::map<std::string, VELKChordShapePtr> shapes) { userShapes_ = std::move(shapes); }

    std::weak_ptr<OrvoDocumentPlaybackDelegate> playbackDelegate() const { return playbackDelegate_; }
    void setPlaybackDelegate(std::weak_ptr<OrvoDocumentPlaybackDelegate> d) { playbackDelegate_ = std::move(d); }

    bool hasChords() const override { return !noteEntryStorage_->chordEntries().empty(); }
    bool hasNotes() const override { return !noteEntryStorage_->noteEntries().empty(); }
    bool canExportNoteEntries() const override { return hasChords() || hasNotes(); }
    bool noteEntryStorageHasChordEntries() const override { return hasChords(); }
    bool hasSelectedNoteEntries() const override { return !selectedNoteEntries_.empty(); }
    // The playback controller's active region (none without one).
    bool hasActiveRegion() const override;
    OrvoEntryRange activeRegionLoopRange() const override;
    OrvoRegionEntryPtr activeRegion() const override;
    // The storage's chords and notes as a standard MIDI file.
    bool exportToMIDIFileAtURL(const std::string& url, const std::map<std::string, bool>& options,
                               Error* error) override;

    // ---- Transport, loop and navigation (OrvoDocument+Transport.cpp) ----
    // Every command does nothing while the document has no song.
    void playPause();
    void stopPlayback();
    void startPlayback(); // as stopPlayback: stops when playing
    void loop();
    void playLoopFromStart(bool fromStart);
    void loopSong();
    void loopFromBeginning();
    void startPlaybackFor(const OrvoRegionEntryPtr& region);
    void playFromPreviousMarker();
    void jumpToNextMarkerInList(const std::vector<int64_t>& list);
    void jumpToPreviousMarkerInList(const std::vector<int64_t>& list);
    void jumpToNextMarker();
    void jumpToPreviousMarker();
    void jumpToNextHighLevelMarker();
    void jumpToPreviousHighLevelMarker();
    void jumpToNextRegion();
    void jumpToPreviousRegion();
    void jumpToNextBeat();
    void jumpToPreviousBeat();
    void moveForwardFinely();
    void moveBackwardFinely();
    void fastForward();
    void rewind();
    void jumpToBeginning();
    void jumpToEnd();
    int64_t frameOfNextBeat() const;
    int64_t frameOfPreviousBeat() const;
    int64_t frameOfNextBar() const;
    int64_t frameOfPreviousBar() const;
    bool canIncrementPlaybackSpeed() const;
    bool canDecrementPlaybackSpeed() const;
    void increaseSpeed();
    void decreaseSpeed();
    void increaseSpeedFinely();
    void decreaseSpeedFinely();
    bool canIncreasePitch() const;
    bool canDecreasePitch() const;
    void increasePitch();
    void decreasePitch();
    void increasePitchFinely();
    void decreasePitchFinely();
    void increasePitchByOneOctave();
    void decreasePitchByOneOctave();
    void resetPitch();
    bool isLooping() const override;
    bool isLoopValid() const override;
    void selectAll();
    void clearLoop();
    void extendLoopToNewFrame(int64_t frame) override;
    void extendLoopToNextMarker();
    void extendLoopToPreviousMarker();
    void createLoopBetweenAdjacentMarkers();
    // Logs: the document has no tempo of its own.
    double playbackTempo() const;

    // ---- Markers and regions (OrvoDocument+Markers.cpp) ----
    std::vector<int64_t> allMarkerLocations() const;
    std::vector<int64_t> allMarkers() const { return allMarkerLocations(); }
    std::vector<int64_t> allRegionLocations() const;
    std::vector<int64_t> genericRegionLocations() const;
    std::vector<int64_t> chorusRegionLocations() const;
    std::vector<int64_t> verseRegionLocations() const;
    std::vector<int64_t> bridgeRegionLocations() const;
    // Chorus, verse and bridge sections, ascending.
    std::vector<int64_t> highLevelMarkers() const;
    // Searches: the song's end / 0 when nothing follows / precedes; none
    // without a song.
    std::optional<int64_t> nextMarkerToFrameInList(int64_t frame, const std::vector<int64_t>& list) const;
    std::optional<int64_t> previousMarkerToFrameInList(int64_t frame, const std::vector<int64_t>& list) const;
    std::optional<int64_t> nextMarkerToFrame(int64_t frame) override;
    std::optional<int64_t> previousMarkerToFrame(int64_t frame) override;
    std::optional<int64_t> nextHighLevelMarkerToFrame(int64_t frame) override;
    std::optional<int64_t> previousHighLevelMarkerToFrame(int64_t frame) override;
    PlaybackFrameRange markerBoundedLoopRangeForSample(int64_t frame) override;
    // Toggle a marker entry / a legacy list value at the current frame.
    void dropMarker();
    void dropGenericMarker();
    void dropChorusMarker();
    void dropVerseMarker();
    void dropBridgeMarker();

    // ---- Chord manager (OrvoDocument+ChordManager.cpp) ----
    std::optional<std::vector<VELKChordDetectionResultPtr>> candidateChordResultsAtSample(uint64_t frame) override;
    VChordPtr transposedChordForDisplay(const VChordPtr& chord) override;
    VChordPtr transposedChordForPlayback(const VChordPtr& chord) override;
    VChordPtr untransposedChord(const VChordPtr& chord) override;
    VELKChordShapePtr shapeForChordEntry(const OrvoChordEntryPtr& entry) override;
    void setShapeForChordEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) override;
    VELKChordShapePtr shapeForChord(const VChordPtr& chord) override;
    std::vector<VELKChordShapePtr> shapesForChord(const VChordPtr& chord) override;
    std::vector<OrvoChordEntryPtr> replaceOccurencesOfChord(const VChordPtr& oldChord, const VChordPtr& newChord,
                                                            const VELKChordShapePtr& shape) override;
    void playShape(const VELKChordShapePtr& shape) override;
    double chordPlaybackVolume() const override;
    void setChordPlaybackVolume(double volume) override;
    OrvoChordEntryPtr changeChordEntryToChord(const OrvoChordEntryPtr& entry, const VChordPtr& chord) override;
    uint64_t countOccurencesOfChord(const VChordPtr& chord) override;
    // Not undoable; both post kShapeChangedForEntryNotification.
    void setUserShapeForEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry);
    void removeUserShapeForEntry(const OrvoChordEntryPtr& entry);
    std::string keyForEntryEventId(uint64_t eventId) const;
    // The generated shapes of a chord as displayed, best first (any thread).
    static std::vector<VELKChordShapePtr> shapesForDisplayChord(const VChordPtr& display,
                                                                const VStringedInstrumentTuningPtr& tuning);
    std::vector<std::string> keysForEntries(const std::vector<OrvoChordEntryPtr>& entries) const;
    // Makes the detected chord at the playhead a chord entry and plays it.
    void dropChordMarker();

    // ---- Beat grid, snap points, chord notes (OrvoDocument+BeatGrid.cpp) ----
    void shiftDownbeatLeft() { shiftDownbeatsByOffset(-1); }
    void shiftDownbeatRight() { shiftDownbeatsByOffset(+1); }
    void shiftDownbeatsByOffset(int64_t offset);
    void setDownbeatLocation();
    std::optional<int64_t> nextSnapPointForFrame(int64_t frame) override;
    std::optional<int64_t> previousSnapPointForFrame(int64_t frame) override;
    uint64_t barIndex() const;
    // Logged pass-throughs to the playback controller's beat settings.
    OrvoTimeSignature timeSignature() const;
    void setTimeSignature(const OrvoTimeSignature& timeSignature);
    // Replaces all notes by notes made from the chords' default shapes; the
    // notes arrive on the main queue.
    void createChordNoteEntries();
    static constexpr uint64_t kChordNoteLength = 22050;
    static constexpr int64_t kChordNoteStrumFrames = 882;

    // ---- Menu validation and note commands (OrvoDocument+Menu.cpp) ----
    // The state of the item of `action` (the command's name, e.g. "zoomIn:").
    OrvoMenuItemValidation validateMenuAction(const std::string& action) const;
    void increaseSpectrogramIntensity() { setIntensity(commands::intensityStep(intensity_, +1)); }
    void decreaseSpectrogramIntensity() { setIntensity(commands::intensityStep(intensity_, -1)); }
    void zoomIn() { setZoomLevel(commands::zoomStep(zoomLevel_, +1)); }
    void zoomOut() { setZoomLevel(commands::zoomStep(zoomLevel_, -1)); }
    void deleteSelectedNoteEntries();
    void selectAllNoteEntries();
    void clearNoteEntrySelection() { setSelectedNoteEntries({}); }
    void increaseSelectedNotesFretSelection();
    void decreaseSelectedNotesFretSelection();
    // Replaces the selected notes by edited copies (one step); the copies
    // become the selection.
    void modifySelectedNotes(const std::function<void(OrvoNoteEntry&)>& edit);
    // Per string (string 1 first), the fret sounding the single selected
    // note (negative: cannot); none unless exactly one note is selected.
    std::optional<std::vector<int8_t>> selectedNoteEntryFretSelections() const;
    // The position menu's items after its leading ones: empty unless
    // exactly one note is selected.
    std::vector<OrvoStringPositionItem> stringPositionMenuItems() const;
    static std::string titleForStringIndex(uint8_t stringIndex, int8_t fret);
    // A position item's action.
    void setNoteEntryFretSelection(const OrvoNoteEntryPtr& note, int8_t positionIndex);

    // ---- Viewport settings and sharing (OrvoDocument+Viewport.cpp) ----
    void setInitialViewportValues();
    FileWrapperPtr viewportSettingsFileWrapper(Error* error) const;
    bool readViewportSettingsFromFileWrapper(const FileWrapperPtr& wrapper, Error* error);
    void userDidChangeChordsDisplay(songview::OrvoChordsDisplay value) override;
    void userDidChangeNotationDisplay(songview::OrvoNotationDisplay value) override;
    void userDidChangeLeftHandedChords(bool value) override;
    void userDidChangeSongViewMode(int64_t mode) override;
    // What the desktop's share item hands on: the file and a text; nothing
    // for a document never saved.
    using SharingItems = DocumentSharingItems;
    std::optional<SharingItems> sharingItems() const override;

    // ---- Playback controller delegate ----
    void playbackControllerWillBeginPlayingAudio(OrvoPlaybackController& controller) override;
    void playbackControllerDidBeginPlayingAudio(OrvoPlaybackController& controller) override;
    void playbackControllerDidStopPlayingAudio(OrvoPlaybackController& controller) override;
    void playbackControllerDidUpdateCurrentFrame(OrvoPlaybackController& controller) override;

    // ---- Observation ----
    AnyValue valueForKey(const std::string& key) const override;
    const KeyDependencies& keyDependencies() const override;
    bool setValue(const AnyValue& value, const std::string& key) override;

protected:
    void willClose() override;
    // A song played from the package follows the package to where it was
    // written, under the member name the save gave it.
    void didSaveToURL(const std::filesystem::path& url, bool asCopy) override;

private:
    LiveInstances<OrvoDocument> liveInstances_;
    // The transport over the playback controller; none without a song.
    std::optional<OrvoTransport> transport() const;
    // The marker lists' keys, in the order of markers_ (also their keys in "root.dat").
    static constexpr const char* kMarkerListKeys[4] = {kGenericMarkersKey, kChorusMarkersKey, kVerseMarkersKey,
                                                       kBridgeMarkersKey};
    void toggleLegacyMarker(size_t list);
    // The four marker lists an archive holds (absent or malformed: empty).
    static std::array<std::vector<int64_t>, 4> decodeMarkerLists(Coder& archive);
    // Marker list `list` (generic, chorus, verse, bridge) becomes `markers`;
    // a change registers its undo.
    void setMarkerList(size_t list, std::vector<int64_t> markers);
    // The storage instrument's tuning (null without one).
    VStringedInstrumentTuningPtr instrumentTuning() const;
    // The playback pitch to the nearest semitone (halves to even).
    int8_t roundedPitchShift() const;
    // Markers and the beats the time signature keeps, ascending.
    std::vector<int64_t> snapPoints() const;
    // The user-shape change registered for undo with the entry's current shape.
    void registerUserShapeUndo(const OrvoChordEntryPtr& entry);
    int64_t currentFrame() const { return playbackController_ ? playbackController_->currentFrame() : 0; }

    void setPlaybackController(std::shared_ptr<OrvoPlaybackController> controller);
    void setupInferredDefaults();
    bool readArchive(Coder& archive, bool legacy, Error* error);
    bool locatePackageAudio(Coder& archive, Error* error);
    bool locateLegacyAudio(Coder& archive, Error* error);
    void applyLegacyMarkers(Coder& archive);
    void applyUserShapes(Coder& archive);
    bool applyPackageSettings(Error* error);
    void encodeDocumentKeys(Coder& archive);
    bool addAudioCopy(Error* error);
    void replaceMember(FileWrapperPtr member, const std::string& name);
    // Storage notification handlers (OrvoDocument+Undo.cpp).
    template <class E> void registerInverseEdit(const Notification& notification);
    void noteEntryStorageDidChangeChordEntries(const Notification& notification);
    void noteEntryStorageDidChangeBeatEntries(const Notification& notification);
    void noteEntryStorageDidChangeTimeSignatureEntries(const Notification& notification);
    void noteEntryStorageDidChangeTempoEntries(const Notification& notification);
    void noteEntryStorageDidChangeKeyEntries(const Notification& notification);
    void noteEntryStorageDidChangeNothing(const Notification& notification);
    // Re-marks the storage's beats for the time signature (one replace).
    void remarkDownbeats(const OrvoTimeSignatureEntry& timeSignature);
    // Whether the user changed the kind of that storage notification since
    // the analysis began.
    bool userEdited(const char* notificationName) const { return userEditedKinds_.count(notificationName) != 0; }
    void noteEntryStorageDidChangeInstrumentDescription(const Notification& notification);
    void announceKeyChange(const char* key);
    // Stops the analysis and the metadata import: no result is taken from now on.
    void stopBackgroundWork();
    void observeAnalysis(const char* name, void (OrvoDocument::*handler)(const Notification&));
    std::weak_ptr<OrvoDocument> weakSelf();
    std::shared_ptr<OrvoDocument> self() const;

    OrvoDocumentServices services_;
    std::shared_ptr<UserDefaults> defaults_;
    UndoManager undoManager_;

    std::string songUUID_;
    bool songUUIDKept_ = false; // read from a document: never replaced by the audio file's identity
    std::optional<std::string> songFileExtension_;
    std::optional<std::string> songTitle_, songAlbum_, songArtist_, songAlbumArtist_;
    double songDuration_ = 0;
    uint32_t songTrack_ = 0, songAlbumYear_ = 0;
    std::optional<std::vector<uint8_t>> songAlbumArt_;
    OrvoDocumentMetadataPtr metadata_;
    std::optional<std::filesystem::path> audioFileURL_;
    std::optional<std::filesystem::path> bundleLoadURL_;
    FileWrapperPtr fileWrapper_;
    std::optional<Error> openingNotice_;

    OrvoNoteEntryStoragePtr noteEntryStorage_;
    std::shared_ptr<OrvoBeatLocator> beatLocator_;
    std::shared_ptr<OrvoPlaybackController> playbackController_;
    std::shared_ptr<analysis::OrvoMusicInformationRetrievalController> analysisController_;
    std::shared_ptr<analysis::Spectrogram> spectrogram_;
    std::vector<NotificationToken> analysisObservers_;
    std::vector<NotificationToken> storageObservers_;
    std::shared_ptr<analysis::Waveform> waveform_;
    std::shared_ptr<analysis::Chromagram> chromagram_;
    analysis::VELKModelInformedChordDetectorPtr chordDetector_;
    // Detect-and-replace requests, one at a time (the detector takes no locks).
    std::shared_ptr<DispatchQueue> chordDetectionQueue_;
    bool analysisClosed_ = false; // no analysis result is written once set
    std::shared_ptr<DocumentMetadataImport> metadataImport_;
    std::set<std::string> userEditedKinds_; // storage notification names

    double zoomLevel_ = kDefaultZoomLevel;
    double intensity_ = kDefaultIntensity;
    std::optional<double> spectrogramVerticalPosition_;
    std::array<double, 4> documentWindowFrame_{};
    bool effectsVisible_ = false;
    int64_t settingsTabIndex_ = 0;
    bool showChordBoxes_ = true;
    bool displayBeatsInTimeline_ = true;
    int64_t songViewMode_ = 0;
    int64_t chordsDisplay_ = songview::OrvoChordsDisplayBoxes;
    int64_t notationDisplay_ = songview::OrvoNotationDisplayTablature;
    bool leftHandedChords_ = false;
    PlaybackFrameRange loopRange_{};
    int64_t selectionAnchorFrame_ = 0;
    std::vector<OrvoNoteEntryPtr> selectedNoteEntries_;
    std::array<std::vector<int64_t>, 4> markers_;
    std::map<std::string, VELKChordShapePtr> userShapes_;
    std::weak_ptr<OrvoDocumentPlaybackDelegate> playbackDelegate_;
    WindowControllerPtr documentWindowController_;
};

} // namespace orvo
