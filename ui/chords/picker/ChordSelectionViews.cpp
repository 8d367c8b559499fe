/*
 * Draws the picker's shape collection, result list, search field and buttons, and handles their
 * input. Clicks and keys in the collection and the list change only a ChordSelectionListModel; its
 * observers then update the item views or repaint the rows. New content is stored first and the
 * model's count set afterwards, because setting the count can run those observers at once.
 * Keyboard focus is a second input to the drawing: gaining or losing it changes opacities and
 * images, so each focus event triggers a redraw.
 */
#include "ui/chords/picker/ChordSelectionViews.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/chords/ChordName.h"
#include "ui/chords/picker/PickerGeometry.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace orvo::ui {
namespace {

// The parsed colour is dereferenced without a check, so the literal must stay a valid hex string.
Color accent(double alpha) { return *colorWithSRGBHexString("007AFF", alpha); }
Color darkTone(double alpha) { return *colorWithSRGBHexString("303841", alpha); }

QImage namedImageOrEmpty(const std::string& name) {
    const auto named = ImageCatalog::named(name);
    if (named.isNull()) return QImage();
    QImage image = named.bitmap;
    // Carries the catalog's scale into the image, so that pointSize can turn its pixels into
    // points.
    image.setDevicePixelRatio(named.scale);
    return image;
}

// Pixels divided by the device pixel ratio: 40 pixels at ratio 2 measure 20 points. A ratio of
// zero or less counts as 1, which avoids a division by zero.
Size pointSize(const QImage& image) {
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    return {image.width() / ratio, image.height() / ratio};
}

} // namespace

// ------------------------------------------------------------ selection

void ChordSelectionListModel::setAllowsEmptySelection(bool allow) {
    // Forbidding an empty selection takes effect at once: a non-empty list with nothing selected
    // gets index 0, and observers hear of it. Allowing it leaves the current selection alone.
    allowsEmpty_ = allow;
    if (!allow && !selected_ && count_ > 0) setSelected(0);
}

void ChordSelectionListModel::clearSelection() {
    if (allowsEmpty_) setSelected(std::nullopt);
}

// An index still in range is kept and observers are not told. With index 5 selected, a new count
// of 3 first drops the selection and notifies; if an empty selection is forbidden, index 0 follows
// with a second notification. An empty list ends with no selection in either mode.
void ChordSelectionListModel::setCount(std::size_t count) {
    count_ = count;
    if (selected_ && *selected_ >= count_) setSelected(std::nullopt);
    if (!allowsEmpty_ && !selected_ && count_ > 0) setSelected(0);
}

// Selecting the index that is already selected still notifies the observers; callers that care
// must compare first, as itemPressed does.
bool ChordSelectionListModel::selectIndex(std::size_t index) {
    if (index >= count_) return false;
    setSelected(index);
    return true;
}

void ChordSelectionListModel::moveSelection(long delta) {
    if (count_ == 0) return;
    // The first move only lands on index 0, whatever the sign or size of delta.
    if (!selected_) {
        setSelected(0);
        return;
    }
    // Computed in signed long so that a step below 0 can be clamped instead of wrapping. With 10
    // items, index 8 plus 4 gives 12 and stops at 9; a move that ends where it began notifies
    // nobody.
    const long target = std::clamp(long(*selected_) + delta, 0L, long(count_) - 1);
    if (std::size_t(target) != *selected_) setSelected(std::size_t(target));
}

// Ids start at 1 and rise, and the map is ordered by id, so observers run in the order they were
// added. Keep the id to remove the observer later.
int ChordSelectionListModel::onSelectionChanged(std::function<void()> observer) {
    const int id = nextId_++;
    observers_[id] = std::move(observer);
    return id;
}

void ChordSelectionListModel::setSelected(std::optional<std::size_t> index) {
    selected_ = index;
    // Iterates over a copy, because an observer may add or remove observers while it runs. One
    // removed during the round is still called from the copy. The index is stored before the loop,
    // so observers read the new selection.
    auto copy = observers_;
    for (auto& [id, observer] : copy) observer();
}

// ------------------------------------------------------------ diagrams

VELKChordDrawingSchemePtr OrvoChordSelectionCollectionViewChordView::sharedScheme() const {
    // Built on the first call and then shared by all diagrams of this class.
    static const VELKChordDrawingSchemePtr scheme = std::make_shared<const OrvoChordSelectionCollectionViewChordScheme>();
    return scheme;
}

// ------------------------------------------------------- change-all button

OrvoChangeAllButton::OrvoChangeAllButton(View* superview) : Button({}, superview) {
    setBordered(false);
    // Clicking the switch leaves keyboard focus where it is, so a focused collection does not dim
    // its diagrams.
    setFocusPolicy(Qt::NoFocus);
    setTitle(localizedString("CHANGE ALL"));
}

// Changes the look only and does not run onClick, so an item can push its state here without
// causing another toggle.
void OrvoChangeAllButton::setOn(bool on) {
    on_ = on;
    setNeedsDisplay();
}

Size OrvoChangeAllButton::fittedSize() const {
    const QFont font = systemFontOfSize(9);
    const double width = std::ceil(sizeOfText(title(), TextAttributes{font}).width);
    return {width + 17, 17};
}

// Replaces the base class's action entirely; the return value tells whether a handler was set.
bool OrvoChangeAllButton::sendAction() {
    if (onClick) onClick();
    return bool(onClick);
}

void OrvoChangeAllButton::drawRect(Rect) {
    GraphicsContext& ctx = *GraphicsContext::current();
    const Rect b = bounds();
    Path pill;
    // Inset by half the line width, so the 1-point stroke stays inside the bounds.
    pill.addRoundedRect(picker::insetRect(b, 0.5, 0.5), 8.5, 8.5);
    if (on_) {
        ctx.setFillColor(accent(1.0));
        ctx.fillPath(pill);
    }
    ctx.setStrokeColor(on_ ? accent(1.0) : accent(0.25));
    ctx.setLineWidth(1);
    ctx.strokePath(pill);
    TextAttributes attributes;
    attributes.font = systemFontOfSize(9);
    attributes.color = on_ ? Color::white(1.0) : accent(0.7);
    const Size text = sizeOfText(title(), attributes);
    drawTextAtPoint(ctx, title(),
                    {std::floor(picker::midX(b) - text.width / 2), picker::midY(b) - text.height / 2 + 0.5}, attributes);
}

// ------------------------------------------------------------ shape items

VELKChordShapeItemView::VELKChordShapeItemView(OrvoChordSelectionCollectionView* collection, std::size_t index)
    : View(makeRect(0, 0, kSize.width, kSize.height), collection), collection_(collection), index_(index),
      chordView_(new OrvoChordSelectionCollectionViewChordView({}, this)) {
    // The diagram at the top, its grid centred; wide enough for the widest
    // base-fret marker (71 + 15), which exists only after the first layout.
    chordView_->setFrame(makeRect(std::floor((kSize.width - 71) / 2), kSize.height - 79 - 6, 86, 79));
    // Presses on the diagram fall through to the item, whose mousePressEvent does the selecting.
    chordView_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A selected diagram without focus and an unselected one with focus both get 0.6; the frame and
// the switch still tell them apart.
double VELKChordShapeItemView::diagramOpacity(bool collectionFocused, bool selected) {
    if (collectionFocused) return selected ? 1.0 : 0.6;
    return selected ? 0.6 : 0.3;
}

void VELKChordShapeItemView::setupButton() {
    button_ = new OrvoChangeAllButton(this);
    // Capturing this is sound because the button is a child of the item and does not outlive it.
    button_->onClick = [this] { changeAllClicked(); };
    const Size size = button_->fittedSize();
    // Centred, its bottom 6 above the item's bottom (the item is y-up).
    button_->setFrame(makeRect(std::floor((kSize.width - size.width) / 2), 6, size.width, size.height));
}

void VELKChordShapeItemView::setSelected(bool selected) {
    selected_ = selected;
    if (selected) {
        // The button must exist before the state is set, or its first display would miss that
        // state. The delegate is asked at each selection because the switch may have been flipped
        // on another item meanwhile.
        if (!button_) setupButton();
        if (delegate_) setChangeAllChords(delegate_->changeAllChordsStateOn());
    }
    if (button_) button_->setHiddenView(!selected);
    updateAppearance();
}

void VELKChordShapeItemView::updateAppearance() {
    // The opacity depends on the collection's focus as well as on this item, so this must run
    // again whenever either changes.
    chordView_->setAlphaValue(diagramOpacity(collection_->isFocused(), selected_));
    setNeedsDisplay();
}

// Does not inform the delegate; only changeAllClicked does, so copying the delegate's state in
// setSelected cannot echo back to it.
void VELKChordShapeItemView::setChangeAllChords(bool on) {
    changeAllChords_ = on;
    if (button_) button_->setOn(on);
    setNeedsDisplay();
}

void VELKChordShapeItemView::changeAllClicked() {
    setChangeAllChords(!changeAllChords_);
    if (delegate_) delegate_->changeAllSelectionChanged(changeAllChords_);
}

void VELKChordShapeItemView::drawRect(Rect) {
    if (!selected_) return;
    GraphicsContext& ctx = *GraphicsContext::current();
    Path frame;
    // Inset by 1, half of the 2-point stroke, to keep the frame within the item.
    frame.addRoundedRect(picker::insetRect(bounds(), 1, 1), 9, 9);
    ctx.setFillColor(accent(0.04));
    ctx.fillPath(frame);
    ctx.setStrokeColor(accent(0.25));
    ctx.setLineWidth(2);
    ctx.strokePath(frame);
}

void VELKChordShapeItemView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return View::mousePressEvent(event);
    event->accept();
    collection_->itemPressed(index_);
}

// ------------------------------------------------------------ collection

OrvoChordSelectionCollectionView::OrvoChordSelectionCollectionView(Rect frame, View* superview)
    : View(frame, superview) {
    setFocusPolicy(Qt::StrongFocus);
    // The model is a member of this view, so the observer ends with it and its id need not be
    // kept.
    selection_.onSelectionChanged([this] { selectionChanged(); });
}

void OrvoChordSelectionCollectionView::setItemDelegate(VELKChordShapeItemsViewDelegate* delegate) {
    // Kept for the items that a later setShapes creates, and handed to the existing ones now.
    delegate_ = delegate;
    for (auto* item : items_) item->setDelegate(delegate);
}

double OrvoChordSelectionCollectionView::usableWidth() const {
    // Held at zero or above, since columns() converts the quotient to an unsigned type.
    return std::max(0.0, frame().width() - kScrollerAllowance);
}

std::size_t OrvoChordSelectionCollectionView::columns() const {
    // A frame 330 wide leaves 314, which holds 3 items of 100. The minimum of 1 also protects the
    // divisions and remainders by this value in contentHeight and layoutItems.
    return std::max<std::size_t>(1, std::size_t(usableWidth() / VELKChordShapeItemView::kSize.width));
}

double OrvoChordSelectionCollectionView::contentHeight() const {
    // Integer division rounded up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, 336 points
    // high.
    const std::size_t rows = (items_.size() + columns() - 1) / columns();
    return double(rows) * VELKChordShapeItemView::kSize.height;
}

void OrvoChordSelectionCollectionView::setShapes(std::vector<VELKChordShapePtr> shapes) {
    for (auto* item : items_) delete item;
    items_.clear();
    shapes_ = std::move(shapes);
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        auto* item = new VELKChordShapeItemView(this, i);
        item->setDelegate(delegate_);
        item->chordView()->setShape(shapes_[i]);
        // Sets the opacity for the current focus; otherwise a new item would wait for the next
        // focus or selection change to be dimmed.
        item->updateAppearance();
        // Qt leaves a child hidden when it is added to a parent that is already visible, until it
        // is shown.
        item->show();
        items_.push_back(item);
    }
    layoutItems();
    // Comes last because it can run selectionChanged at once, which looks up the item by index and
    // scrolls to its frame; the items must be built and placed by then.
    selection_.setCount(shapes_.size());
}

VELKChordShapePtr OrvoChordSelectionCollectionView::selectedShape() const {
    const auto index = selection_.selectedIndex();
    // The range check covers calls made while the shapes are already replaced but the model still
    // holds an old index.
    return index && *index < shapes_.size() ? shapes_[*index] : nullptr;
}

void OrvoChordSelectionCollectionView::layoutItems() {
    // Items fill row by row, and half of the leftover width, rounded down, goes to the left. At
    // 330 wide with 3 columns the leftover is 14 and the gap 7, so item 4 sits at column 1, row 1:
    // x 107, y 112.
    const std::size_t cols = columns();
    const double gap =
        std::max(0.0, std::floor((usableWidth() - double(cols) * VELKChordShapeItemView::kSize.width) / 2));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const double x = gap + double(i % cols) * VELKChordShapeItemView::kSize.width;
        const double y = double(i / cols) * VELKChordShapeItemView::kSize.height;
        items_[i]->setFrameOrigin({x, y});
    }
}

// The column count follows the width, so a resize can move items to other rows.
void OrvoChordSelectionCollectionView::frameDidChange() { layoutItems(); }

void OrvoChordSelectionCollectionView::itemPressed(std::size_t index) {
    setFocus(Qt::MouseFocusReason);
    // A repeated press returns here without touching the model, since selectIndex would notify the
    // observers again. If the manager no longer exists, it does nothing more than take focus.
    if (selection_.selectedIndex() == index) {
        if (auto manager = chordManager_.lock(); manager && index < shapes_.size()) manager->playShape(shapes_[index]);
        return;
    }
    selection_.selectIndex(index);
}

void OrvoChordSelectionCollectionView::selectionChanged() {
    const auto selected = selection_.selectedIndex();
    // Goes through all items so that the previously selected one loses its frame and switch too.
    for (auto* item : items_) item->setSelected(selected && item->index() == *selected);
    if (!selected || *selected >= items_.size()) return;
    // Keep the selected item in view.
    View* item = items_[*selected];
    for (View* v = superview(); v; v = v->superview()) {
        // Only the nearest enclosing scroll view is moved. The item's rectangle is converted to
        // the document view's coordinates, because the document may be an ancestor of this view.
        if (auto* scroll = dynamic_cast<ScrollView*>(v)) {
            if (View* document = scroll->documentView())
                scroll->scrollRectToVisible(item->convertRectToView(item->bounds(), document));
            break;
        }
    }
}

void OrvoChordSelectionCollectionView::redrawItems() {
    for (auto* item : items_) item->updateAppearance();
}

void OrvoChordSelectionCollectionView::keyPressEvent(QKeyEvent* event) {
    // Up and Down move a whole row by index. With 7 items in 3 columns, Down from index 5 aims at
    // 8 and stops at 6; Up from index 1 aims at -2 and stops at 0.
    const long cols = long(columns());
    switch (event->key()) {
    case Qt::Key_Left: selection_.moveSelection(-1); break;
    case Qt::Key_Right: selection_.moveSelection(1); break;
    case Qt::Key_Up: selection_.moveSelection(-cols); break;
    case Qt::Key_Down: selection_.moveSelection(cols); break;
    default: return View::keyPressEvent(event); // Return and Escape travel on to the window
    }
    // Arrow keys count as handled even when the selection is already at an end, so they do not
    // travel on to a parent.
    event->accept();
}

void OrvoChordSelectionCollectionView::focusInEvent(QFocusEvent* event) {
    View::focusInEvent(event);
    // Qt has already updated hasFocus() when this event arrives, so the items pick up the new
    // opacity.
    redrawItems();
}

void OrvoChordSelectionCollectionView::focusOutEvent(QFocusEvent* event) {
    View::focusOutEvent(event);
    redrawItems();
}

// ------------------------------------------------------------ result list

OrvoChordSelectionTableView::OrvoChordSelectionTableView(Rect frame, View* superview) : View(frame, superview) {
    setFocusPolicy(Qt::StrongFocus);
    // Rows are painted by this view rather than being child views, so a repaint is all a selection
    // change needs.
    selection_.onSelectionChanged([this] { setNeedsDisplay(); });
}

void OrvoChordSelectionTableView::reloadData(std::vector<analysis::VELKChordDetectionResultPtr> rows) {
    rows_ = std::move(rows);
    // Cleared before the count is set, as setCount would keep an old index that is still in range
    // and so select an unrelated new row. While an empty selection is forbidden the clear does
    // nothing.
    selection_.clearSelection();
    selection_.setCount(rows_.size());
    setNeedsDisplay();
}

std::string OrvoChordSelectionTableView::scoreImageName(const analysis::VELKChordDetectionResult& result,
                                                        bool focused) {
    // A higher score gives a lower number: score 1 gives 1, score 0 gives 4. Score 0.5 gives 1.5,
    // which rounds to 2 and so to image 2.
    const int k = 4 - int(std::nearbyint(double(result.score()) * 3));
    return (focused ? "ChordScore" : "ChordScoreUnfocused") + std::to_string(k);
}

QImage OrvoChordSelectionTableView::scoreImageForChordResult(const analysis::VELKChordDetectionResult& result,
                                                              bool focused) {
    return namedImageOrEmpty(scoreImageName(result, focused));
}

AttributedText OrvoChordSelectionTableView::rowText(std::size_t row, bool highlighted) const {
    if (row >= rows_.size() || !rows_[row]->chord()) return {};
    VChordPtr shown = rows_[row]->chord();
    // Rows hold stored chords; the manager turns them into display terms. If it is gone or returns
    // null, the stored chord is shown.
    if (auto manager = chordManager_.lock())
        if (VChordPtr display = manager->transposedChordForDisplay(shown)) shown = display;
    const AttributedText name = chordname::attributedStringDescription(*shown, 14);
    AttributedText out;
    // Each run is copied, so its colour and shadow can be replaced while its other attributes stay
    // as chordname set them.
    for (TextRun run : name.runs()) {
        run.color = highlighted ? Color::white(1.0) : Color::rgb(0.25, 0.25, 0.25, 1.0);
        if (highlighted)
            run.shadow = TextShadow{{0, -1}, 0, Color::black(1.0 / 3.0)};
        else
            run.shadow.reset();
        out.append(run);
    }
    return out;
}

void OrvoChordSelectionTableView::drawRect(Rect dirty) {
    GraphicsContext& ctx = *GraphicsContext::current();
    const bool focused = hasFocus();
    const auto selected = selection_.selectedIndex();
    // Draws only rows that touch the dirty area. For y from 50 to 100, the first row is floor(50 /
    // 24) = 2 and the loop ends after row 4, which starts at 96. The lower bound of 0 keeps the
    // unsigned conversion valid.
    const std::size_t first = std::size_t(std::max(0.0, std::floor(dirty.minY() / kRowHeight)));
    for (std::size_t row = first; row < rows_.size() && double(row) * kRowHeight < dirty.maxY(); ++row) {
        const Rect rowRect = makeRect(0, double(row) * kRowHeight, bounds().width(), kRowHeight);
        const bool isSelected = selected && *selected == row;
        // The selected row gets the background in place of its score image.
        if (isSelected) {
            const QImage background =
                namedImageOrEmpty(focused ? "ChordSelectedBackground" : "ChordUnfocusedBackground");
            if (!background.isNull()) {
                const Size size = pointSize(background);
                // Drawn at its own point size from the row's top left corner, not stretched to the
                // row.
                ctx.drawImage(background, makeRect(rowRect.minX(), rowRect.minY(), size.width, size.height));
            }
        } else {
            const QImage score = scoreImageForChordResult(*rows_[row], focused);
            if (!score.isNull()) {
                const Size size = pointSize(score);
                ctx.drawImage(score, makeRect(rowRect.maxX() - size.width - 10,
                                              picker::midY(rowRect) - size.height / 2, size.width, size.height));
            }
        }
        const AttributedText text = rowText(row, isSelected);
        const Size size = text.size();
        text.drawAtPoint(ctx, {rowRect.minX() + 12, std::floor(picker::midY(rowRect) - size.height / 2)});
    }
}

void OrvoChordSelectionTableView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up: selection_.moveSelection(-1); break;
    case Qt::Key_Down: selection_.moveSelection(1); break;
    default: return View::keyPressEvent(event);
    }
    // Reached only for Up and Down; other keys have already gone to the base class.
    event->accept();
}

void OrvoChordSelectionTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return View::mousePressEvent(event);
    event->accept();
    setFocus(Qt::MouseFocusReason);
    const double y = pointFromEvent(*event).y; // flipped: y runs down from the top
    // A negative value must not reach the unsigned conversion below.
    if (y < 0) return;
    // Truncation finds the row: y 50 gives row 2. A press below the last row gives an index that
    // selectIndex refuses, so the selection stays.
    selection_.selectIndex(std::size_t(y / kRowHeight));
}

void OrvoChordSelectionTableView::focusInEvent(QFocusEvent* event) {
    View::focusInEvent(event);
    // Both the row background and the score images have focused and unfocused versions, so the
    // view is repainted.
    setNeedsDisplay();
}

void OrvoChordSelectionTableView::focusOutEvent(QFocusEvent* event) {
    View::focusOutEvent(event);
    setNeedsDisplay();
}

// ------------------------------------------------------------ search field

OrvoChordSelectionSearchField::OrvoChordSelectionSearchField(Rect frame, View* superview)
    : TextField(frame, superview) {
    // The inner editor has no frame or background of its own, so the box painted by drawRect shows
    // through.
    lineEdit()->setFrame(false);
    lineEdit()->setStyleSheet("QLineEdit { background: transparent; border: none; color: #303841; }");
    QFont font = systemFontOfSize(13);
    lineEdit()->setFont(font);
    // Places the editor for the initial frame; a virtual call made inside the base constructor
    // could not reach this override.
    frameDidChange();
}

void OrvoChordSelectionSearchField::frameDidChange() {
    const QRect r = rect();
    // In a field 200 by 22 the editor becomes 176 by 18, starting at x 20 to the right of the
    // magnifier.
    lineEdit()->setGeometry(r.adjusted(20, 2, -4, -2));
}

bool OrvoChordSelectionSearchField::eventFilter(QObject* watched, QEvent* event) {
    // The inner editor holds the focus, not this view, so its focus events are watched here to add
    // or remove the ring. They are not consumed and go on to the base class.
    if (watched == lineEdit() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setNeedsDisplay();
    return TextField::eventFilter(watched, event);
}

void OrvoChordSelectionSearchField::drawRect(Rect) {
    GraphicsContext& ctx = *GraphicsContext::current();
    const Rect b = bounds();
    Path box;
    box.addRoundedRect(picker::insetRect(b, 0.5, 0.5), 3, 3);
    ctx.setFillColor(Color::white(1.0));
    ctx.fillPath(box);
    ctx.setStrokeColor(Color::white(0.8, 1.0)); // the grid colour
    ctx.setLineWidth(1);
    ctx.strokePath(box);
    if (lineEdit()->hasFocus()) {
        ctx.setStrokeColor(accent(0.5));
        ctx.setLineWidth(2);
        // Centred 1.5 in with a width of 2, the ring covers 0.5 to 2.5 points from the edge.
        ctx.strokeRect(picker::insetRect(b, 1.5, 1.5));
    }
    const QImage glass = namedImageOrEmpty("SearchMagGlass");
    if (!glass.isNull()) {
        const Size size = pointSize(glass);
        ctx.drawImage(glass, makeRect(5, std::floor((b.height() - size.height) / 2), size.width, size.height));
    }
}

// ------------------------------------------------------------ small pieces

void OrvoDividerLine::drawRect(Rect) {
    GraphicsContext& ctx = *GraphicsContext::current();
    ctx.setFillColor(Color::black(0.1));
    // Fills the whole bounds, so the line's thickness is the height or width of its frame.
    ctx.fillRect(bounds());
}

OrvoFlatButton::OrvoFlatButton(Rect frame, View* superview) : Button(frame, superview) {
    setBordered(false);
    // A click does not take keyboard focus away from the view that has it.
    setFocusPolicy(Qt::NoFocus);
}

Rect OrvoFlatButton::bezelRect() const {
    const Rect b = bounds();
    // Centres the 21-point band vertically. A button 32 high gives an inset of 5.5, and the origin
    // is then rounded down to 5 to start on a whole point.
    const double inset = (b.height() - 21) / 2;
    Rect band = picker::insetRect(b, 0, inset);
    band.origin.y = std::floor(band.origin.y);
    return band;
}

void OrvoFlatButton::drawRect(Rect) {
    GraphicsContext& ctx = *GraphicsContext::current();
    Path band;
    const Rect bezel = bezelRect();
    band.addRoundedRect(bezel, 3, 3);
    const bool enabled = isEnabled();
    // Disabled is tested first, so it wins over the pressed look.
    ctx.setFillColor(darkTone(!enabled ? kFlatButtonDisabledBand : isHighlighted() ? 0.1 : 0.05));
    ctx.fillPath(band);
    TextAttributes attributes;
    attributes.font = systemFontOfSize(13);
    // Dark enough to read as a live button; a disabled one fades.
    attributes.color = darkTone(enabled ? kFlatButtonTitleAlpha : kFlatButtonDisabledTitleAlpha);
    const Size text = sizeOfText(title(), attributes);
    // Centred on the band rather than the bounds, because rounding can shift the band: in a button
    // 32 high its middle is 15.5, not 16.
    drawTextAtPoint(ctx, title(), {std::floor(picker::midX(bezel) - text.width / 2), picker::midY(bezel) - text.height / 2},
                    attributes);
}

} // namespace orvo::ui
