// The Beats tab of the song settings pane: the playback tempo, a paged row of
// time-signature buttons (the chosen one pinned at the left), and the
// metronome and count-in controls.
//
// A choice goes to the playback controller in its OrvoBeatsSettingsManager
// role; the tab then follows the controller's "timeSignature" back. The two
// managers are held weakly (the document owns the controller).
//
// Main thread only.
#pragma once

#include "model/OrvoTimeSignature.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/views/View.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {
class OrvoBeatsSettingsManager;
class PlaybackInfoManager;
} // namespace orvo

namespace orvo::ui {

class MutedIndicator;
class OrvoSettingsHeaderView;
class SettingsAnimation;
class SettingsLabel;

inline constexpr const char* kOrvoBeatSettingsTimeSignatureSelectionViewDidSelectTimeSignatureNotification =
    "OrvoBeatSettingsTimeSignatureSelectionViewDidSelectTimeSignatureNotification";

// The music-font digits of a time signature: U+E090 + digit per decimal
// digit, most significant first; 0 gives "". n outside 0 ... 12 is a
// programming error. UTF-8.
std::string digitStringForNumber(int64_t fullNumber);
// The tempo as shown: one decimal ("%.1f", C locale).
std::string tempoDisplayString(double tempo);
// The offered signatures in display order (17, no 11/8).
const std::vector<OrvoTimeSignature>& offeredTimeSignatures();

// Which buttons a page shows, and the arrows. Pure.
struct TimeSignaturePage {
    std::optional<size_t> selected;  // index into the offered list, pinned at the left
    std::vector<size_t> others;      // every other offered index, in list order
    size_t first = 0;                // position among `others` of the page's first button
    size_t length = 0;               // buttons on the page
    uint64_t pageIndex = 0;          // the page index, within 0 ..< pageCount
    uint64_t pageCount = 0;
    bool showLeft = false, showRight = false;
    // Offered indexes shown on the page, in order.
    std::vector<size_t> pageIndexes() const;
};
inline constexpr uint64_t kSignaturesPerPage = 4;
// With a selection among the offered, the others fill whole pages of four;
// without one (0/0, or a signature not offered) every offered signature is in
// the strip and a last, shorter page holds the rest, so each can be chosen.
TimeSignaturePage timeSignaturePage(const std::vector<OrvoTimeSignature>& offered,
                                    const OrvoTimeSignature& selected, uint64_t pageIndex);

// ---- A time-signature button --------------------------------------------------

class OrvoBeatSettingsTimeSignatureView : public View {
public:
    static constexpr double kMusicFontSize = 32;
    // Digits wider than this are drawn narrowed (buttons stand 30 apart).
    static constexpr double kMaxDigitsWidth = 24;
    explicit OrvoBeatSettingsTimeSignatureView(Rect frame = {}, View* superview = nullptr);

    const OrvoTimeSignature& timeSignature() const { return timeSignature_; }
    void setTimeSignature(OrvoTimeSignature timeSignature);
    bool isActive() const { return active_; }
    // Active shows the digits at alpha 0.85 (else 0.5); a hidden button that
    // becomes active is shown.
    void setActive(bool active);

    // The code points drawn (music-font digits).
    const std::string& numeratorString() const { return numerator_; }
    const std::string& denominatorString() const { return denominator_; }
    Color digitColor() const;
    Size intrinsicContentSize() const;

    void drawRect(Rect dirty) override;

private:
    OrvoTimeSignature timeSignature_;
    std::string numerator_, denominator_;
    bool active_ = false;
};

// ---- The paged selector ----------------------------------------------------------

class OrvoBeatSettingsTimeSignatureSelectionView : public View {
public:
    static constexpr double kPageLeading = 56, kPageTrailing = 36, kButtonSpacing = 30, kSelectedCentreX = 20;
    explicit OrvoBeatSettingsTimeSignatureSelectionView(Rect frame = {}, View* superview = nullptr);

    const std::vector<OrvoTimeSignature>& timeSignatures() const { return timeSignatures_; }
    void setTimeSignatures(std::vector<OrvoTimeSignature> signatures);
    const OrvoTimeSignature& selectedTimeSignature() const { return selected_; }
    // Null stands for "none": 0/0.
    void setSelectedTimeSignature(const OrvoTimeSignature* signature);
    uint64_t pageIndex() const { return page_.pageIndex; }
    void setPageIndex(uint64_t index);
    const TimeSignaturePage& page() const { return page_; }
    bool showLeftDisclosure() const { return page_.showLeft; }
    bool showRightDisclosure() const { return page_.showRight; }

    const std::vector<OrvoBeatSettingsTimeSignatureView*>& timeSignatureViews() const { return buttons_; }
    View* disclosureViewLeft() const { return left_; }
    // The buttons' slides (0.25 s, ease-out) while the view is on screen.
    SettingsAnimation* animation() const { return animation_; }
    View* disclosureViewRight() const { return right_; }

    void handleLeftDisclosureClicked();
    void handleRightDisclosureClicked();
    // A release at a point in view coordinates (y-up).
    void mouseUp(Point pointInView);

    void drawRect(Rect dirty) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void frameDidChange() override { refreshTimeSignatureViewConstraints(); }

private:
    void buildTimeSignatureViews();
    void refreshTimeSignatureViewConstraints();
    void reflectTimeSignatureSelection();

    std::vector<OrvoTimeSignature> timeSignatures_;
    OrvoTimeSignature selected_;
    TimeSignaturePage page_;
    std::vector<OrvoBeatSettingsTimeSignatureView*> buttons_;
    View* left_ = nullptr;
    View* right_ = nullptr;
    SettingsAnimation* animation_ = nullptr;
};

// ---- The tab -------------------------------------------------------------------------

class OrvoBeatSettingsViewController : public ViewController {
public:
    static std::shared_ptr<OrvoBeatSettingsViewController> create();
    ~OrvoBeatSettingsViewController() override;

    // Replacing a manager ends the following of the previous one.
    void setBeatsSettingsManager(const std::shared_ptr<OrvoBeatsSettingsManager>& manager);
    std::shared_ptr<OrvoBeatsSettingsManager> beatsSettingsManager() const { return beatsManager_.lock(); }
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& manager);

    double tempo() const { return tempo_; }
    void setTempo(double tempo);
    // The stored object itself is ignored; any other (an equal copy too) is
    // stored and shown.
    const std::shared_ptr<const OrvoTimeSignature>& timeSignature() const { return timeSignature_; }
    void setTimeSignature(const std::shared_ptr<const OrvoTimeSignature>& timeSignature);

    // The views (after the view has loaded).
    OrvoBeatSettingsTimeSignatureSelectionView* timeSignatureSelectionView() const { return selector_; }
    SettingsLabel* noteLabel() const { return tempoLabel_; }
    const std::vector<OrvoSettingsHeaderView*>& headers() const { return headers_; }
    Button* metronomeCheckbox() const { return metronome_; }
    Button* accentCheckbox() const { return accent_; }
    PopUpButton* metronomeInstrumentPopUp() const { return instrument_; }
    PopUpButton* countInModePopUp() const { return countInMode_; }
    PopUpButton* countInDurationPopUp() const { return countInDuration_; }
    // Shown while the note level is 0 (the clicks are not heard).
    MutedIndicator* metronomeMutedIndicator() const { return metronomeMuted_; }
    MutedIndicator* countInMutedIndicator() const { return countInMuted_; }

protected:
    OrvoBeatSettingsViewController() = default;
    void loadView() override;
    void viewDidLoad() override;

private:
    void timeSignatureSelectionDidChange();
    void refreshTempoDisplayString();
    void refreshMetronomeControls();

    std::weak_ptr<OrvoBeatsSettingsManager> beatsManager_;
    std::weak_ptr<PlaybackInfoManager> infoManager_;
    std::vector<ObservationToken> beatsObservations_;
    ObservationToken tempoObservation_;
    ObservationToken noteLevelObservation_;
    double tempo_ = 135.4729;
    std::shared_ptr<const OrvoTimeSignature> timeSignature_;
    OrvoBeatSettingsTimeSignatureSelectionView* selector_ = nullptr;
    SettingsLabel* tempoLabel_ = nullptr;
    std::vector<OrvoSettingsHeaderView*> headers_;
    QPointer<Button> metronome_;
    QPointer<Button> accent_;
    QPointer<PopUpButton> instrument_;
    QPointer<PopUpButton> countInMode_;
    QPointer<PopUpButton> countInDuration_;
    QPointer<MutedIndicator> metronomeMuted_;
    QPointer<MutedIndicator> countInMuted_;
    NotificationToken selectionToken_;
};

} // namespace orvo::ui
