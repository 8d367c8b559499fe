// The chord picker's views below the candidate strip: the selection model
// the shape collection and the result list share, the collection of chord
// shape diagrams with its "CHANGE ALL" switch, the result list with its
// score images, the search field, and the small pieces of the picker's
// layout (divider, flat button, flipped padding view).
//
// Main thread only. Views belong to their superviews; the delegate and the
// chord manager are not owned (the manager is held weakly).
#pragma once

#include "analysis/ChordModel.h"
#include "model/VELKChordShape.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/views/View.h"
#include "ui/chords/ChordDrawingScheme.h"
#include "ui/chords/ChordViews.h"
#include "ui/roles/OrvoChordManager.h"

#include <QImage>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::ui {

// The selection of a list of `count` items: none or one index. While an
// empty selection is forbidden, a non-empty list always has one. Observers
// hear every change of the selected index.
class ChordSelectionListModel {
public:
    std::size_t count() const { return count_; }
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    bool allowsEmptySelection() const { return allowsEmpty_; }
    void setAllowsEmptySelection(bool allow);
    // Only while an empty selection is allowed.
    void clearSelection();
    // New content: a selection past the end is dropped (index 0 taken
    // instead while an empty selection is forbidden).
    void setCount(std::size_t count);
    // Returns false (nothing changes) for an index outside the list.
    bool selectIndex(std::size_t index);
    // Moves the selection by `delta`, stopping at the ends; selects the
    // first item when none is selected.
    void moveSelection(long delta);

    int onSelectionChanged(std::function<void()> observer);
    void removeObserver(int id) { observers_.erase(id); }

private:
    void setSelected(std::optional<std::size_t> index);
    std::size_t count_ = 0;
    std::optional<std::size_t> selected_;
    bool allowsEmpty_ = true;
    std::map<int, std::function<void()>> observers_;
    int nextId_ = 1;
};

// Told by the shape items when their "CHANGE ALL" switch flips; holds the
// switch's state for all items.
class VELKChordShapeItemsViewDelegate {
public:
    virtual ~VELKChordShapeItemsViewDelegate() = default;
    virtual void changeAllSelectionChanged(bool on) = 0;
    virtual bool changeAllChordsStateOn() const = 0;
};

// The picker's diagrams: the standard geometry without the fretboard fill.
class OrvoChordSelectionCollectionViewChordScheme : public VELKChordDrawingScheme {
public:
    bool drawBackground() const override { return false; }
};

class OrvoChordSelectionCollectionViewChordView : public VChordView {
public:
    using VChordView::VChordView;
    VELKChordDrawingSchemePtr sharedScheme() const override;
};

class OrvoChordSelectionCollectionView;

// The "CHANGE ALL" switch of the selected shape.
class OrvoChangeAllButton : public Button {
public:
    explicit OrvoChangeAllButton(View* superview);
    bool isOn() const { return on_; }
    void setOn(bool on);
    // The fitted width + 17 by 17.
    Size fittedSize() const;
    void drawRect(Rect dirty) override;
    // A click runs this in place of a target/action.
    std::function<void()> onClick;
    bool sendAction() override;

private:
    bool on_ = false;
};

// One shape of the collection: its diagram, dimmed unless selected in a
// focused collection, a rounded accent frame when selected, and the
// "CHANGE ALL" switch, made on first selection and shown only while
// selected.
class VELKChordShapeItemView : public View {
public:
    static constexpr Size kSize{100, 112};

    VELKChordShapeItemView(OrvoChordSelectionCollectionView* collection, std::size_t index);

    OrvoChordSelectionCollectionViewChordView* chordView() const { return chordView_; }
    std::size_t index() const { return index_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool changeAllChords() const { return changeAllChords_; }
    void setChangeAllChords(bool on);
    OrvoChangeAllButton* button() const { return button_; }
    void setDelegate(VELKChordShapeItemsViewDelegate* delegate) { delegate_ = delegate; }
    // The button's action.
    void changeAllClicked();
    // Dims the diagram for the collection's focus and the selection, and
    // redraws the frame.
    void updateAppearance();
    // The diagram's opacity for the collection's focus and the selection.
    static double diagramOpacity(bool collectionFocused, bool selected);

    void drawRect(Rect dirty) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupButton();
    OrvoChordSelectionCollectionView* collection_;
    std::size_t index_;
    OrvoChordSelectionCollectionViewChordView* chordView_;
    OrvoChangeAllButton* button_ = nullptr;
    VELKChordShapeItemsViewDelegate* delegate_ = nullptr;
    bool selected_ = false;
    bool changeAllChords_ = false;
};

// The shapes of the chord being picked, in rows of items. The selection
// lives in `selection()`; arrow keys move it, a press selects, and a press
// on the selected diagram plays it once. Flipped.
class OrvoChordSelectionCollectionView : public View, public Responder {
public:
    explicit OrvoChordSelectionCollectionView(Rect frame = {}, View* superview = nullptr);

    bool isFlipped() const override { return true; }
    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager) { chordManager_ = manager; }
    void setItemDelegate(VELKChordShapeItemsViewDelegate* delegate);

    void setShapes(std::vector<VELKChordShapePtr> shapes);
    const std::vector<VELKChordShapePtr>& shapes() const { return shapes_; }
    VELKChordShapePtr selectedShape() const;
    ChordSelectionListModel& selection() { return selection_; }
    const std::vector<VELKChordShapeItemView*>& items() const { return items_; }
    // Height of the rows of items at the current width.
    double contentHeight() const;
    std::size_t columns() const;
    // Room kept free on the right for the scroller.
    static constexpr double kScrollerAllowance = 16;

    // A left press on item `index`: plays it when it is already selected,
    // else selects it (the picker plays it through the selection change).
    void itemPressed(std::size_t index);
    bool isFocused() const { return hasFocus(); }

    bool acceptsFirstResponder() const override { return true; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void frameDidChange() override;

private:
    double usableWidth() const;
    void layoutItems();
    void selectionChanged();
    void redrawItems();
    std::weak_ptr<OrvoChordManager> chordManager_;
    VELKChordShapeItemsViewDelegate* delegate_ = nullptr;
    std::vector<VELKChordShapePtr> shapes_;
    std::vector<VELKChordShapeItemView*> items_;
    ChordSelectionListModel selection_;
};

// The search results, one row each: the name as shown, and a score image;
// the selected row on its background image with a white name. Rows switch
// images with the list's focus. Flipped.
class OrvoChordSelectionTableView : public View, public Responder {
public:
    static constexpr double kRowHeight = 24;

    explicit OrvoChordSelectionTableView(Rect frame = {}, View* superview = nullptr);

    bool isFlipped() const override { return true; }
    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager) { chordManager_ = manager; }
    // New rows; drops the selection.
    void reloadData(std::vector<analysis::VELKChordDetectionResultPtr> rows);
    const std::vector<analysis::VELKChordDetectionResultPtr>& rows() const { return rows_; }
    ChordSelectionListModel& selection() { return selection_; }
    double contentHeight() const { return kRowHeight * double(rows_.size()); }
    // Name of the score image of a result: k = 4 − round(score × 3) (halves
    // to even), "ChordScore%i" with focus, else "ChordScoreUnfocused%i";
    // a result that was not detected (score −1) gives k = 7.
    static std::string scoreImageName(const analysis::VELKChordDetectionResult& result, bool focused);
    // The named image, or an empty one when no image has that name.
    static QImage scoreImageForChordResult(const analysis::VELKChordDetectionResult& result, bool focused);
    // The row's name as drawn: plain (dark grey, no shadow) or highlighted
    // (white, a shadow one point below).
    AttributedText rowText(std::size_t row, bool highlighted) const;

    bool acceptsFirstResponder() const override { return true; }
    void drawRect(Rect dirty) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::weak_ptr<OrvoChordManager> chordManager_;
    std::vector<analysis::VELKChordDetectionResultPtr> rows_;
    ChordSelectionListModel selection_;
};

// The search field: a rounded white box with a magnifier; the text sits
// 20 points in from the left.
class OrvoChordSelectionSearchField : public TextField {
public:
    explicit OrvoChordSelectionSearchField(Rect frame = {}, View* superview = nullptr);
    void drawRect(Rect dirty) override;

protected:
    void frameDidChange() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A hairline: black at alpha 0.1.
class OrvoDividerLine : public View {
public:
    using View::View;
    void drawRect(Rect dirty) override;
};

// A borderless button on a flat, 21-point rounded band ("303841" at 0.05,
// 0.1 while pressed), its title centred in "303841" at 0.85, 13 points.
// Disabled, the band is at 0.03 and the title at 0.35, and clicks do nothing.
inline constexpr double kFlatButtonTitleAlpha = 0.85, kFlatButtonDisabledTitleAlpha = 0.35,
                        kFlatButtonDisabledBand = 0.03;
class OrvoFlatButton : public Button {
public:
    explicit OrvoFlatButton(Rect frame = {}, View* superview = nullptr);
    // The band the bezel fills, in the button's coordinates.
    Rect bezelRect() const;
    void drawRect(Rect dirty) override;
};

// Hosts the shape collection inside its scroll view, 10 points of room
// above and below. Flipped.
class OrvoCollectionViewPadding : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

} // namespace orvo::ui
