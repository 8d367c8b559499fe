/*
 * Turns a choice of chord and shape into an edit of one chord entry. A strip click, a pick in the
 * search results or a typed name sets chord_, and updateShapeContent then refills the shapes for
 * it; entry_ stays as it was until apply compares the two and hands the difference to the chord
 * manager. Candidates may arrive before the view loads or later, from the detector, so the methods
 * test the view pointers and loadView fills the new views from the stored state. Selecting a shape
 * plays it, except while a SilentScope holds the shared counter above zero.
 */
#include "ui/chords/picker/OrvoChordSelectionController.h"
#include "commands/CommandTable.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/responder/Menu.h"
#include "ui/chords/picker/ChordSearch.h"
#include "ui/chords/picker/PickerGeometry.h"

#include <QLineEdit>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

namespace orvo::ui {
namespace {

using analysis::VELKChordDetectionResult;
using analysis::VELKChordDetectionResultPtr;

// Layout of the picker's view (flipped: y runs down from the top).
constexpr double kMargin = 10;
constexpr double kStripTop = 10;
constexpr double kTopLineY = 52;
constexpr double kSearchTop = 60, kSearchHeight = 26;
// The list area runs from here to kBottomLineY, 320 - 94 = 226 points, and starts 8 points below
// the search field, which ends at 60 + 26 = 86.
constexpr double kListTop = 94;
constexpr double kBottomLineY = 320;
constexpr double kButtonTop = 326, kButtonHeight = 40;

// Chords are compared by this name in most of the picker, so two separate chord objects with the
// same name count as one chord. A null chord gives an empty name.
std::string nameOf(const VChordPtr& chord) { return chord ? chord->stringValue() : std::string(); }

} // namespace

// ---------------------------------------------------------------- root view

const std::vector<Action>& OrvoChordSelectionView::heldBackActions() {
    // The command table's rows marked as held back by the picker.
    static const std::vector<Action> actions = [] {
        std::vector<Action> held;
        for (const CommandRow& row : commandTable())
            if (row.heldBackByChordPicker) held.emplace_back(row.action);
        return held;
    }();
    return actions;
}

OrvoChordSelectionView::OrvoChordSelectionView(Rect frame, View* superview) : View(frame, superview) {
    // The empty handler claims the action so that it goes no further, and the second function,
    // which validates the menu item, answers false to disable it.
    for (const Action& action : heldBackActions())
        addActionHandler(action, [](ActionSender*) {}, [](MenuItem&) { return false; });
}

void OrvoChordSelectionView::drawRect(Rect) {
    // The popover's face: light, with a faint edge.
    GraphicsContext& ctx = *GraphicsContext::current();
    Path face;
    // The half point inset keeps the whole of the 1 point stroke inside the bounds, since a stroke
    // lies half on each side of its path.
    face.addRoundedRect(picker::insetRect(bounds(), 0.5, 0.5), 6, 6);
    ctx.setFillColor(Color::white(0.985));
    ctx.fillPath(face);
    ctx.setStrokeColor(Color::black(0.15));
    ctx.setLineWidth(1);
    ctx.strokePath(face);
}

// ---------------------------------------------------------------- count box

void OrvoChangeAllCountBox::setText(std::string text) {
    // The text is painted by drawRect, so a new value shows only after a redraw is asked for.
    text_ = std::move(text);
    setNeedsDisplay();
}

void OrvoChangeAllCountBox::drawRect(Rect) {
    GraphicsContext& ctx = *GraphicsContext::current();
    const Rect b = bounds();
    Path pill;
    // loadView makes this box 35 points high; 5 off the top and bottom leaves 25, and a radius of
    // 12.5 is half of that, which makes the ends full half circles.
    pill.addRoundedRect(picker::insetRect(b, 0, 5), 12.5, 12.5);
    ctx.setFillColor(*colorWithSRGBHexString("007AFF", 1.0));
    ctx.fillPath(pill);
    TextAttributes attributes;
    attributes.font = systemFontOfSize(13);
    attributes.color = Color::white(1.0);
    const Size size = sizeOfText(text_, attributes);
    drawTextAtPoint(ctx, text_, {std::floor(picker::midX(b) - size.width / 2), picker::midY(b) - size.height / 2},
                    attributes);
}

// ---------------------------------------------------------------- controller

// Raises the playback counter for its scope: shape selections made inside
// stay silent.
class OrvoChordSelectionController::SilentScope {
public:
    // A count instead of a flag lets scopes nest: an inner one that ends does not turn playback on
    // again while an outer one is still open. The controller must outlive the scope.
    explicit SilentScope(OrvoChordSelectionController& c) : c_(c) { ++c_.disableSelectionPlaybackCounter_; }
    ~SilentScope() { --c_.disableSelectionPlaybackCounter_; }
    // A copy would lower the counter a second time when destroyed, so copying is ruled out.
    SilentScope(const SilentScope&) = delete;
    SilentScope& operator=(const SilentScope&) = delete;

private:
    OrvoChordSelectionController& c_;
};

OrvoChordSelectionController::OrvoChordSelectionController(OrvoChordEntryPtr entry) : entry_(std::move(entry)) {
    ORVO_PRECONDITION(entry_ && entry_->chord()); // the picker edits an entry that has a chord
    // Starting from the entry's own chord means that Done without a pick finds equal names and
    // leaves the chord alone.
    chord_ = entry_->chord();
    // The strings here must match those given to setAction in loadView, since that text is the
    // only link between a control and its handler.
    addActionHandler("cancelButtonClicked:", [this](ActionSender*) { cancelButtonClicked(); });
    addActionHandler("doneButtonClicked:", [this](ActionSender*) { doneButtonClicked(); });
    addActionHandler("cancelOperation:", [this](ActionSender*) { cancelButtonClicked(); });
    // Return reaches this only from outside the search field: the field's command handler takes
    // the same action for itself and reports it as handled.
    addActionHandler("insertNewline:", [this](ActionSender*) { doneButtonClicked(); });
    addActionHandler("chordRadioControlSelectionChanged:",
                     [this](ActionSender*) { chordRadioControlSelectionChanged(); });
}

OrvoChordSelectionController::~OrvoChordSelectionController() {
    // The notification callback captures this controller, so it has to go before the members it
    // uses do.
    detectorReadyToken_.remove();
    chordManager_.reset();
    if (shapeCollection_) {
        shapeCollection_->setItemDelegate(nullptr);
        shapeCollection_->setChordManager(nullptr);
    }
    // The views may outlive the controller inside their popover: nothing
    // there may call back into it.
    if (chordRadioControl_) chordRadioControl_->setTarget(nullptr);
    if (cancelButton_) cancelButton_->setTarget(nullptr);
    if (doneButton_) doneButton_->setTarget(nullptr);
    if (searchField_) {
        searchField_->setCommandHandler({});
        // The connection's context object is the root view, so Qt would end it with the view but
        // not with this controller, whose pointer the lambda holds.
        QObject::disconnect(textEditedConnection_);
    }
    // Both selection observers capture this controller too. The view pointers are QPointers and
    // read as null if the views were destroyed first, in which case there is nothing to remove.
    if (shapeCollection_) shapeCollection_->selection().removeObserver(shapeSelectionObserver_);
    if (chordTable_) chordTable_->selection().removeObserver(tableSelectionObserver_);
}

// May be called before or after the view loads: the views that exist get the manager now, and
// loadView passes it to those made later. It calls neither buildRadioControl nor
// updateShapeContent.
void OrvoChordSelectionController::setChordManager(const std::shared_ptr<OrvoChordManager>& manager) {
    chordManager_ = manager;
    if (shapeCollection_) shapeCollection_->setChordManager(manager);
    if (chordTable_) chordTable_->setChordManager(manager);
    if (chordRadioControl_) chordRadioControl_->setChordManager(manager);
}

void OrvoChordSelectionController::setChordResultsLocation(uint64_t sample) {
    // Kept because detectorReady asks again for the same location.
    sample_ = sample;
    auto mgr = manager();
    if (!mgr) return;
    auto candidates = mgr->candidateChordResultsAtSample(sample);
    // No value means that there is no detector to ask yet, while an empty list is a real answer
    // and starts no wait. The observer listens to this one manager only.
    if (!candidates) {
        detectorReadyToken_ = NotificationCenter::defaultCenter().addObserver(
            OrvoChordManager::kDetectorReadyNotification, identityOf(mgr.get()),
            [this](const Notification&) { detectorReady(); });
    }
    // Also called without a value: the strip then shows the entry's own chord until the detector
    // is ready.
    setCandidates(std::move(candidates));
}

void OrvoChordSelectionController::detectorReady() {
    // One notification is enough, so the observer is removed before the candidates are asked for
    // again.
    detectorReadyToken_.remove();
    auto mgr = manager();
    if (!mgr) return;
    setCandidates(mgr->candidateChordResultsAtSample(sample_));
}

// Replaces the candidates and refreshes the strip and the shapes. chord_ is not touched, so a
// chord the user picked while the detector was still getting ready survives its late answer.
void OrvoChordSelectionController::setCandidates(std::optional<std::vector<VELKChordDetectionResultPtr>> candidates) {
    // updateShapeContent selects a shape, and that must not be heard when it comes from new
    // candidates and not from the user.
    SilentScope silent(*this);
    std::vector<VELKChordDetectionResultPtr> list;
    if (candidates)
        for (auto& candidate : *candidates)
            if (candidate && candidate->chord()) list.push_back(std::move(candidate));
    const std::string entryName = nameOf(entry_->chord());
    // The list must hold the entry's chord, so it goes in first with score -1 if detection did not
    // find it. For an entry Am and candidates C and G the list becomes Am, C, G; with Am among the
    // candidates their order stays. The list is therefore never empty from here on.
    if (std::none_of(list.begin(), list.end(), [&](const auto& r) { return nameOf(r->chord()) == entryName; }))
        list.insert(list.begin(), VELKChordDetectionResult::resultForChord(entry_->chord(), -1));
    detectedCandidates_ = std::move(list);
    buildRadioControl();
    updateShapeContent();
}

void OrvoChordSelectionController::buildRadioControl() {
    // The candidates are empty until setCandidates has run, so the call from loadView does nothing
    // if no location was set before.
    if (!chordRadioControl_ || detectedCandidates_.empty()) return;
    OrvoChordSelectionRadioControl& strip = *chordRadioControl_;
    // The count must be known before the chords are added, because the strip lays itself out once
    // it holds that many.
    strip.setChoiceCount(detectedCandidates_.size());
    strip.clearChords();
    VELKChordDetectionResultPtr selected;
    const std::string chordName = nameOf(chord_);
    for (const auto& candidate : detectedCandidates_) {
        strip.addChord(candidate);
        if (nameOf(candidate->chord()) == chordName) selected = candidate;
    }
    // Needed even though the strip can lay itself out: it drops repeated names, so it may never
    // reach the count. Four candidates with two of the same name give three cells.
    strip.layoutChords();
    // A chord the user picked that the candidates do not hold stays shown,
    // as the strip's extra first chord, and selected.
    strip.setSelectedChord(selected ? selected : VELKChordDetectionResult::resultForChord(chord_, -1));
    // Comes after the selection, which can add or drop a cell and so change the strip's width.
    centreStrip();
}

void OrvoChordSelectionController::centreStrip() {
    if (!chordRadioControl_ || !root_) return;
    const Size size = chordRadioControl_->intrinsicContentSize();
    // Rounded down to a whole point: a strip 185 wide in the 344 point view would start at 79.5
    // and is put at 79.
    chordRadioControl_->setFrame(
        makeRect(std::floor((root_->frame().width() - size.width) / 2), kStripTop, size.width, size.height));
}

// Refills the collection with the shapes of chord_ and selects one. It reads chord_, so callers
// set that first, and it makes no sound only if the caller holds a SilentScope.
void OrvoChordSelectionController::updateShapeContent() {
    if (!shapeCollection_) return;
    auto mgr = manager();
    std::vector<VELKChordShapePtr> shapes;
    if (mgr) {
        std::unordered_set<uint64_t> seen;
        for (const auto& shape : mgr->shapesForChord(chord_)) {
            // Shapes with equal hashes count as the same shape, and the first one is kept.
            if (!shape || !seen.insert(shape->hash()).second) continue;
            shapes.push_back(shape);
            // The limit applies before sorting, so these are the first 24 distinct shapes in the
            // manager's order, not the 24 that would sort lowest.
            if (shapes.size() == kMaxShapes) break;
        }
    }
    std::stable_sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a->compare(*b) < 0; });

    std::size_t index = 0;
    // The entry's present shape belongs to the entry's chord, so it is looked up only while the
    // picker still shows that chord. For another chord the first shape is selected.
    if (mgr && chord_->isEqualToChord(entry_->chord())) {
        if (VELKChordShapePtr current = mgr->shapeForChordEntry(entry_)) {
            auto it = std::find_if(shapes.begin(), shapes.end(),
                                   [&](const auto& s) { return s->isEqualToShape(*current); });
            if (it != shapes.end()) {
                index = std::size_t(it - shapes.begin());
            } else {
                // The present shape may be missing from the list, for instance because of the
                // limit. It goes in front after the sort, where index 0 already points, and can
                // bring the list to 25.
                shapes.insert(shapes.begin(), current);
            }
        }
    }

    ChordSelectionListModel& selection = shapeCollection_->selection();
    // The selection may be empty only while the shapes are exchanged, since the old index belongs
    // to the old list. The rule is restored after the new selection is made.
    selection.setAllowsEmptySelection(true);
    selection.clearSelection();
    shapeCollection_->setShapes(std::move(shapes));
    if (padding_ && shapeCollectionScroller_) { // sized before selecting, which scrolls to the item
        const double width = shapeCollectionScroller_->frame().width();
        const double height = shapeCollection_->contentHeight();
        // Leaves 10 points free above and below the shapes: content 300 high sits at y 10 in a
        // padding view 320 high.
        shapeCollection_->setFrame(makeRect(0, 10, width, height));
        padding_->setFrameSize({width, height + 20});
        shapeCollectionScroller_->setDocumentSize({width, height + 20});
    }
    // This change is what reaches handleShapeSelectionChange, so a chord picked by the user is
    // heard at once through its selected shape.
    selection.selectIndex(index);
    selection.setAllowsEmptySelection(false);
}

void OrvoChordSelectionController::handleShapeSelectionChange() {
    if (disableSelectionPlaybackCounter_ != 0 || !shapeCollection_) return;
    // With nothing selected there is no shape, and nothing plays.
    if (VELKChordShapePtr shape = shapeCollection_->selectedShape())
        if (auto mgr = manager()) mgr->playShape(shape);
}

void OrvoChordSelectionController::chordRadioControlSelectionChanged() {
    if (!chordRadioControl_) return;
    VELKChordDetectionResultPtr selected = chordRadioControl_->selectedChord();
    if (!selected || !selected->chord()) return;
    // Set before the refill, which reads it. changeAllChords_ is left alone here, unlike when a
    // chord is taken from the search.
    chord_ = selected->chord();
    updateShapeContent();
    if (shapeCollection_) shapeCollection_->setFocus(Qt::OtherFocusReason);
}

VChordPtr OrvoChordSelectionController::untransposedChordFromText(const std::string& text) const {
    std::string upper = text;
    // The cast is needed because toupper is undefined for negative values, which the bytes of a
    // sign such as ♯ have where char is signed.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    VChordPtr parsed = VChord::chordWithString(upper);
    // Null tells enterPressedInSearchField that the text names no chord and that the present one
    // stays.
    if (!parsed) return nullptr;
    auto mgr = manager();
    return mgr ? mgr->untransposedChord(parsed) : parsed;
}

void OrvoChordSelectionController::controlTextDidChange(const std::string& text) {
    // An emptied field ends the search. The shapes come back, and so does the count if changing
    // all is still on.
    if (text.empty()) {
        showSearchTable(false, true);
        return;
    }
    SilentScope silent(*this);
    if (!isSearchTableShown()) showSearchTable(true, false);
    searchOnString(text);
}

void OrvoChordSelectionController::searchOnString(const std::string& text) {
    // On the main thread: the results belong to this text, and the chord
    // manager is read where the document lives.
    auto mgr = manager();
    // The table's rows are indexes into this list, so both are replaced together. The lambda holds
    // a shared pointer to the manager, which keeps it alive while the search runs.
    currentTableData_ = chordSearchResults(text, [mgr](const VChordPtr& chord) {
        return mgr ? mgr->untransposedChord(chord) : chord;
    });
    if (chordTable_) {
        chordTable_->reloadData(currentTableData_);
        if (searchResultsTableScroller_)
            searchResultsTableScroller_->setDocumentSize(
                {searchResultsTableScroller_->frame().width(), chordTable_->contentHeight()});
    }
}

bool OrvoChordSelectionController::isSearchTableShown() const {
    return searchResultsTableScroller_ && !searchResultsTableScroller_->isHiddenView();
}

// Swaps the shapes and the search results, which share one area. The second argument counts only
// when hiding: the count comes back if it is true and changing all is on, otherwise the strip
// does.
void OrvoChordSelectionController::showSearchTable(bool show, bool countLabelVisible) {
    if (bottomLine_) bottomLine_->setHiddenView(show);
    if (shapeCollectionScroller_) shapeCollectionScroller_->setHiddenView(show);
    if (show) {
        setStatusVisibility(kStatusNone);
        if (searchResultsTableScroller_) {
            searchResultsTableScroller_->setHiddenView(false);
            searchResultsTableScroller_->raise();
        }
    } else {
        setStatusVisibility(countLabelVisible && changeAllChords_ ? kStatusCount : kStatusStrip);
        if (searchResultsTableScroller_) searchResultsTableScroller_->setHiddenView(true);
    }
}

void OrvoChordSelectionController::tableViewSelectionDidChange() {
    if (!chordTable_) return;
    const auto row = chordTable_->selection().selectedIndex();
    // Having no selected row is not a pick, so the search stays open.
    if (!row) return;
    updateForSelectedSearchTableRow(*row);
}

void OrvoChordSelectionController::updateForSelectedSearchTableRow(std::size_t row) {
    bool tookChord = false;
    // A row with the current chord's name is not a new choice: the search closes, but the shapes
    // and the change-all setting stay. A row past the end is treated the same way.
    if (row < currentTableData_.size() && nameOf(currentTableData_[row]->chord()) != nameOf(chord_)) {
        const VELKChordDetectionResultPtr result = currentTableData_[row];
        changeAllChords_ = false;
        chord_ = result->chord();
        updateShapeContent();
        if (chordRadioControl_) {
            // This does not send the strip's action, so chordRadioControlSelectionChanged does not
            // run for a pick already handled here.
            chordRadioControl_->setSelectedChord(result);
            centreStrip();
        }
        tookChord = true;
    }
    // Qt emits textEdited only for the user's edits, not when a program sets the text, so the
    // table has to be hidden explicitly below.
    if (searchField_) searchField_->setStringValue("");
    showSearchTable(false, !tookChord);
    if (shapeCollection_) shapeCollection_->setFocus(Qt::OtherFocusReason);
}

void OrvoChordSelectionController::enterPressedInSearchField() {
    const std::string text = searchField_ ? searchField_->lineEdit()->text().toStdString() : std::string();
    const VChordPtr typed = untransposedChordFromText(text);
    // Text that names no chord leaves the chord and the change-all setting alone, though the
    // search still closes and the field is cleared. A name that parses turns changing all off even
    // if it is the current chord, unlike a picked row.
    if (typed) {
        changeAllChords_ = false;
        if (chordRadioControl_) {
            chordRadioControl_->setSelectedChord(VELKChordDetectionResult::resultForChord(typed, -1));
            centreStrip();
        }
        chord_ = typed;
        updateShapeContent();
    }
    showSearchTable(false, !typed);
    if (searchField_) searchField_->setStringValue("");
}

void OrvoChordSelectionController::changeAllSelectionChanged(bool on) {
    changeAllChords_ = on;
    if (on) {
        auto mgr = manager();
        // Counts the entry's chord and not chord_, because the entry's chord is the one that apply
        // replaces throughout. Without a manager the count is 0.
        const uint64_t count = mgr ? mgr->countOccurencesOfChord(entry_->chord()) : 0;
        // 0 and 1 take the singular word, 2 and more the plural.
        const std::string word = localizedString(count < 2 ? "chord" : "chords");
        if (countBox_) countBox_->setText(std::to_string(count) + " " + word);
    }
    setStatusVisibility(on ? kStatusCount : kStatusStrip);
}

// Shows the strip, the count or neither, and remembers which. The other element is hidden only on
// a direct change between strip and count, since both are already hidden when the previous state
// was kStatusNone.
void OrvoChordSelectionController::setStatusVisibility(int64_t status) {
    if (status == statusVisibility_) return;
    const int64_t previous = statusVisibility_;
    statusVisibility_ = status;
    switch (status) {
    case kStatusCount:
        if (countBox_) countBox_->setHiddenView(false);
        if (previous == kStatusStrip && chordRadioControl_) chordRadioControl_->setHiddenView(true);
        break;
    case kStatusStrip:
        if (chordRadioControl_) chordRadioControl_->setHiddenView(false);
        if (previous == kStatusCount && countBox_) countBox_->setHiddenView(true);
        break;
    case kStatusNone:
        if (countBox_) countBox_->setHiddenView(true);
        if (chordRadioControl_) chordRadioControl_->setHiddenView(true);
        break;
    default: break;
    }
}

void OrvoChordSelectionController::apply() {
    auto mgr = manager();
    if (mgr) {
        // entry_ may be replaced below, and changing all still needs the chord the entry had
        // before.
        const OrvoChordEntryPtr old = entry_;
        if (nameOf(chord_) != nameOf(entry_->chord())) {
            if (OrvoChordEntryPtr replaced = mgr->changeChordEntryToChord(entry_, chord_))
                entry_ = std::move(replaced);
            else
                ORVO_LOG_ERROR("Unexpected: the chord entry could not be changed - " + old->description());
        }
        // Comes after the chord change, so the shape is compared with and stored on the entry that
        // now holds the new chord.
        if (VELKChordShapePtr shape = shapeCollection_ ? shapeCollection_->selectedShape() : nullptr) {
            const VELKChordShapePtr current = mgr->shapeForChordEntry(entry_);
            // An equal shape is not written again, so Done without a change leaves the entry's
            // shape untouched.
            if (!current || !shape->isEqualToShape(*current)) mgr->setShapeForChordEntry(shape, entry_);
            if (changeAllChords_) mgr->replaceOccurencesOfChord(old->chord(), chord_, shape);
        }
    }
    // Has to stay last: the delegate owns this controller and may destroy it while closing the
    // popover, so no member may be used afterwards.
    if (delegate_) delegate_->dismissChordSelector();
}

void OrvoChordSelectionController::cancel() {
    if (delegate_) delegate_->dismissChordSelector();
}

void OrvoChordSelectionController::cancelButtonClicked() { cancel(); }
void OrvoChordSelectionController::doneButtonClicked() { apply(); }

void OrvoChordSelectionController::loadView() {
    const double width = kViewSize.width;
    auto* root = new OrvoChordSelectionView(makeRect(0, 0, width, kViewSize.height));
    root_ = root;
    setView(root);

    // Only a starting frame; centreStrip sets the real one once the strip holds chords.
    chordRadioControl_ = new OrvoChordSelectionRadioControl(makeRect(0, kStripTop, 64, 35), root);
    chordRadioControl_->setTarget(this);
    chordRadioControl_->setAction("chordRadioControlSelectionChanged:");

    countBox_ = new OrvoChangeAllCountBox(makeRect(width / 2 - 60, kStripTop, 120, 35), root);
    countBox_->setHiddenView(true);

    topLine_ = new OrvoDividerLine(makeRect(0, kTopLineY, width, 1), root);

    searchField_ = new OrvoChordSelectionSearchField(makeRect(20, kSearchTop, width - 40, kSearchHeight), root);
    searchField_->setCommandHandler([this](const Action& action) {
        if (action != "insertNewline:") return false; // Escape travels on to cancelOperation:
        enterPressedInSearchField();
        return true;
    });
    // The root view is the context object, so Qt drops the connection when the view is destroyed.
    textEditedConnection_ = QObject::connect(searchField_->lineEdit(), &QLineEdit::textEdited, root,
                     [this](const QString& text) { controlTextDidChange(text.toStdString()); });

    const double listHeight = kBottomLineY - kListTop;
    shapeCollectionScroller_ = new ScrollView(makeRect(kMargin, kListTop, width - 2 * kMargin, listHeight), root);
    shapeCollectionScroller_->setHasHorizontalScroller(false);
    shapeCollectionScroller_->setHasVerticalScroller(true);
    shapeCollectionScroller_->setDocumentFlipped(true);
    padding_ = new OrvoCollectionViewPadding(makeRect(0, 0, width - 2 * kMargin, listHeight));
    shapeCollectionScroller_->setDocumentView(padding_);
    shapeCollection_ = new OrvoChordSelectionCollectionView(makeRect(0, 10, width - 2 * kMargin, listHeight), padding_);
    shapeCollection_->setItemDelegate(this);

    // Takes the same height as the shapes' scroller, as only one of them shows at a time, and the
    // same 20 point inset as the search field.
    searchResultsTableScroller_ = new ScrollView(makeRect(20, kListTop, width - 40, listHeight), root);
    searchResultsTableScroller_->setHasHorizontalScroller(false);
    searchResultsTableScroller_->setHasVerticalScroller(true);
    searchResultsTableScroller_->setDocumentFlipped(true);
    chordTable_ = new OrvoChordSelectionTableView(makeRect(0, 0, width - 40, listHeight));
    searchResultsTableScroller_->setDocumentView(chordTable_);
    searchResultsTableScroller_->setHiddenView(true);

    bottomLine_ = new OrvoDividerLine(makeRect(0, kBottomLineY, width, 1), root);

    // Two buttons and three margins fill the width: (344 - 30) / 2 = 157, so Cancel spans 10 to
    // 167 and Done 177 to 334.
    const double buttonWidth = std::floor((width - 3 * kMargin) / 2);
    cancelButton_ = new OrvoFlatButton(makeRect(kMargin, kButtonTop, buttonWidth, kButtonHeight), root);
    cancelButton_->setTitle(localizedString("Cancel"));
    cancelButton_->setTarget(this);
    cancelButton_->setAction("cancelButtonClicked:");
    doneButton_ = new OrvoFlatButton(makeRect(2 * kMargin + buttonWidth, kButtonTop, buttonWidth, kButtonHeight), root);
    doneButton_->setTitle(localizedString("Done"));
    doneButton_->setTarget(this);
    doneButton_->setAction("doneButtonClicked:");

    setStatusVisibility(kStatusStrip);
    // The observer is attached before the first shape is selected, so without this the picker
    // would play a shape as it opens.
    SilentScope silent(*this);
    shapeCollection_->setChordManager(manager());
    shapeSelectionObserver_ = shapeCollection_->selection().onSelectionChanged([this] { handleShapeSelectionChange(); });
    chordTable_->setChordManager(manager());
    tableSelectionObserver_ = chordTable_->selection().onSelectionChanged([this] { tableViewSelectionDidChange(); });
    updateShapeContent();
    // The strip makes its display names as chords are added, so it needs the manager before it is
    // filled.
    chordRadioControl_->setChordManager(manager());
    buildRadioControl();
}

} // namespace orvo::ui
