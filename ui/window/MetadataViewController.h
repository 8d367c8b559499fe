// The song header: while the song is analysed it shows the step reported
// last and a progress bar; once the analysis is complete it fades over to
// "Tempo: …, Key: …", which follows the playback tempo and the transposed
// key. It is the analysis progress controller's display.
//
// tempoKeyStringValue is announced (will/did change) for every new tempo or
// key once both have a value; the tempo has at most one fraction digit in
// the user's locale.
//
// Threads: main thread only. Ownership: the playback info manager and the
// key info are held weakly; replacing either ends the binding to the
// previous one. The controller owns its view.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "platform/reactive/Property.h"
#include "platform/ui/controllers/Controllers.h"
#include "ui/window/MIRProgressController.h"
#include "ui/window/WindowViews.h"

#include <memory>
#include <string>

namespace orvo::ui {

class MetadataViewController : public ViewController, public ProgressDisplay {
public:
    static constexpr const char* kTempoKeyStringValueKey = "tempoKeyStringValue";

    MetadataViewController();
    ~MetadataViewController() override;

    reactive::MutableProperty<double> tempo{0.0};
    reactive::MutableProperty<std::string> tonicChord{std::string()};

    void setPlaybackInfoManager(std::weak_ptr<PlaybackInfoManager> manager);
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const { return playbackInfoManager_.lock(); }
    void setKeyInfo(std::weak_ptr<OrvoKeyInfo> keyInfo);
    std::shared_ptr<OrvoKeyInfo> keyInfo() const { return keyInfo_.lock(); }
    // Where the song's standard pitch (its tuning) comes from; the header
    // follows the storage's standard-pitch changes.
    void setNoteEntryStorage(std::weak_ptr<OrvoNoteEntryStorage> storage);
    // How far the song's tuning is from A4 = 440 Hz, in cents (0 without a
    // standard-pitch entry).
    double tuningCents() const { return tuningCents_; }
    // The tuning's part of the header: ", Tuning: +12 cents" when the song is
    // off A440 by more than 3 cents, else empty.
    static std::string tuningText(double cents);
    // An entry's frequency in cents from its note in equal temperament at
    // A4 = 440 Hz; 0 for a frequency that is not positive.
    static double centsFromA440(const OrvoStandardPitchEntry& entry);

    // "Tempo: " + the tempo + ", Key: " + the tonic chord, localized, then
    // the tuning when it is off (tuningText).
    std::string tempoKeyStringValue() const;
    static std::string formatTempo(double tempo);
    AnyValue valueForKey(const std::string& key) const override;

    // ProgressDisplay (kept in the views).
    double progress() const override;
    void setProgress(double progress) override;
    std::string message() const override;
    void setMessage(const std::string& message) override;
    bool complete() const override;
    void setComplete(bool complete) override;

    // Outlets (valid once the view is loaded).
    View* tempoKeyTextField = nullptr;
    View* mirStatusTextField = nullptr;
    MIRProgressBarView* progressBarView = nullptr;

    // The length of the fade to the tempo line (seconds; tests use 0).
    static void setFadeDuration(double seconds);

protected:
    void loadView() override;

private:
    class HeaderView;
    void transitionToTempoKeyDisplay();

    std::weak_ptr<PlaybackInfoManager> playbackInfoManager_;
    std::weak_ptr<OrvoKeyInfo> keyInfo_;
    void readTuning();
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    double tuningCents_ = 0;
    NotificationToken tuningObservation_;
    reactive::DisposablePtr tempoBinding_, chordBinding_, watch_;
    ObservationToken tempoObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo::ui
