// The chord picker: the popover in which the user replaces the chord of one
// chord entry. Top to bottom: the candidate strip (or, while "CHANGE ALL"
// is on, the count of entries it will change), the search field, the shape
// collection (the search results take its place while searching), and
// Cancel and Done. Nothing in the document changes until Done (or Return
// outside the search field) applies; Cancel and Escape only close.
//
// The picker's state (`chord`, the candidates, the search results) is in
// stored terms; every name shown passes through the chord manager's
// transposedChordForDisplay, every typed chord through untransposedChord.
// The search runs on the main thread, so its results always belong to the
// text in the field and it reads the document where the document lives.
//
// Main thread only. The controller owns no document state: the chord
// manager is held weakly, the delegate (the chord lane, which owns the
// controller and closes the popover) is not owned. The view belongs to
// whoever shows it (the popover).
#pragma once

#include "analysis/ChordModel.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/views/View.h"
#include "ui/roles/OrvoChordManager.h"
#include "ui/chords/picker/ChordSelectionViews.h"
#include "ui/chords/picker/OrvoChordSelectionRadioControl.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

// Implemented by the chord lane: closes the picker's popover.
class OrvoChordSelectionDelegate {
public:
    virtual ~OrvoChordSelectionDelegate() = default;
    virtual void dismissChordSelector() = 0;
};

// The picker's root view. While it is on the responder chain, the playback
// commands (the learnable rows of the command table: transport, navigation,
// loops, speed, pitch, markers, beat grid) and the zoom commands stop here:
// they do nothing and their menu items (and so their shortcuts) are
// disabled. Flipped.
class OrvoChordSelectionView : public View, public Responder {
public:
    explicit OrvoChordSelectionView(Rect frame = {}, View* superview = nullptr);
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    void drawRect(Rect dirty) override;
    // The commands it holds back, read from the command table once.
    static const std::vector<Action>& heldBackActions();
};

// The change-all count ("3 chords"), in place of the strip.
class OrvoChangeAllCountBox : public View {
public:
    using View::View;
    const std::string& text() const { return text_; }
    void setText(std::string text);
    void drawRect(Rect dirty) override;

private:
    std::string text_;
};

class OrvoChordSelectionController : public ViewController, public VELKChordShapeItemsViewDelegate {
public:
    static constexpr Size kViewSize{344, 372};
    // At most this many distinct shapes are offered.
    static constexpr std::size_t kMaxShapes = 24;
    // Which status element shows.
    enum StatusVisibility : int64_t { kStatusNone = 0, kStatusStrip = 1, kStatusCount = 2 };

    explicit OrvoChordSelectionController(OrvoChordEntryPtr entry);
    ~OrvoChordSelectionController() override;

    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager);
    void setDelegate(OrvoChordSelectionDelegate* delegate) { delegate_ = delegate; }
    // The entry's location: asks for the candidates there, or waits for the
    // detector when there is none yet.
    void setChordResultsLocation(uint64_t sample);

    // State.
    const OrvoChordEntryPtr& entry() const { return entry_; }
    const VChordPtr& chord() const { return chord_; }
    bool changeAllChords() const { return changeAllChords_; }
    uint64_t sample() const { return sample_; }
    const std::vector<analysis::VELKChordDetectionResultPtr>& detectedCandidates() const { return detectedCandidates_; }
    const std::vector<analysis::VELKChordDetectionResultPtr>& currentTableData() const { return currentTableData_; }
    int64_t statusVisibility() const { return statusVisibility_; }
    bool isSearchTableShown() const;

    // Views (null before the view loads).
    OrvoChordSelectionSearchField* searchField() const { return searchField_; }
    OrvoChordSelectionRadioControl* chordRadioControl() const { return chordRadioControl_; }
    OrvoChordSelectionCollectionView* shapeCollection() const { return shapeCollection_; }
    OrvoChordSelectionTableView* chordTable() const { return chordTable_; }
    ScrollView* shapeCollectionScroller() const { return shapeCollectionScroller_; }
    ScrollView* searchResultsTableScroller() const { return searchResultsTableScroller_; }
    OrvoFlatButton* cancelButton() const { return cancelButton_; }
    OrvoFlatButton* doneButton() const { return doneButton_; }
    OrvoChangeAllCountBox* changeAllInformationLabelContainer() const { return countBox_; }

    // What the interface wires: the buttons, Return in the search field, a
    // strip click, each edit of the search text, a pick in the result list.
    void cancelButtonClicked();
    void doneButtonClicked();
    void enterPressedInSearchField();
    void chordRadioControlSelectionChanged();
    void controlTextDidChange(const std::string& text);
    void tableViewSelectionDidChange();
    void detectorReady();

    // VELKChordShapeItemsViewDelegate.
    void changeAllSelectionChanged(bool on) override;
    bool changeAllChordsStateOn() const override { return changeAllChords_; }

    void apply();
    void cancel();

protected:
    void loadView() override;

private:
    class SilentScope;
    std::shared_ptr<OrvoChordManager> manager() const { return chordManager_.lock(); }
    void setCandidates(std::optional<std::vector<analysis::VELKChordDetectionResultPtr>> candidates);
    void buildRadioControl();
    void updateShapeContent();
    void searchOnString(const std::string& text);
    void showSearchTable(bool show, bool countLabelVisible);
    void updateForSelectedSearchTableRow(std::size_t row);
    void handleShapeSelectionChange();
    void setStatusVisibility(int64_t status);
    void centreStrip();
    VChordPtr untransposedChordFromText(const std::string& text) const;

    OrvoChordEntryPtr entry_;
    VChordPtr chord_;
    uint64_t sample_ = 0;
    uint8_t disableSelectionPlaybackCounter_ = 0;
    bool changeAllChords_ = false;
    OrvoChordSelectionDelegate* delegate_ = nullptr;
    std::weak_ptr<OrvoChordManager> chordManager_;
    std::vector<analysis::VELKChordDetectionResultPtr> detectedCandidates_;
    std::vector<analysis::VELKChordDetectionResultPtr> currentTableData_;
    int64_t statusVisibility_ = kStatusNone;
    NotificationToken detectorReadyToken_;
    int shapeSelectionObserver_ = 0, tableSelectionObserver_ = 0;
    QMetaObject::Connection textEditedConnection_;

    QPointer<OrvoChordSelectionView> root_;
    QPointer<OrvoChordSelectionRadioControl> chordRadioControl_;
    QPointer<OrvoChangeAllCountBox> countBox_;
    QPointer<OrvoChordSelectionSearchField> searchField_;
    QPointer<ScrollView> shapeCollectionScroller_;
    QPointer<OrvoCollectionViewPadding> padding_;
    QPointer<OrvoChordSelectionCollectionView> shapeCollection_;
    QPointer<ScrollView> searchResultsTableScroller_;
    QPointer<OrvoChordSelectionTableView> chordTable_;
    QPointer<OrvoDividerLine> topLine_, bottomLine_;
    QPointer<OrvoFlatButton> cancelButton_, doneButton_;
};

} // namespace orvo::ui
