/*
 * Turns pointer gestures on a split view's divider into actions, paints a white backdrop that
 * keeps itself at the bottom of its parent's stacking order, and draws an on/off toggle from
 * pictures. The divider widget only measures the gesture; the split view applies the threshold and
 * sends the action. The backdrop relies on Qt event filters on its parent and siblings, and starts
 * watching again when it is reparented.
 */
#include "ui/lanes/notation/OrvoNotationViews.h"

#include "platform/ui/drawing/Images.h"
#include "platform/ui/responder/Window.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orvo::lanes {

namespace {

// The divider: paints the grip and turns drags into the split view's
// actions; QSplitter's own dragging is not used.
class NotationHandle final : public QSplitterHandle {
public:
    NotationHandle(Qt::Orientation o, OrvoNotationSplitView* parent) : QSplitterHandle(o, parent), owner_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const ui::ImageCatalog::NamedImage grip = ui::ImageCatalog::named("TABHandle");
        if (grip.isNull()) return;
        const ui::Size s = grip.size();
        // Centred across, its bottom 6 points above the divider's bottom.
        const QRectF at((width() - s.width) / 2, height() - OrvoNotationSplitView::kHandleInset - s.height, s.width,
                        s.height);
        QPainter p(this);
        p.drawImage(at, grip.bitmap);
    }
    void mousePressEvent(QMouseEvent* e) override {
        pressY_ = e->scenePosition().y();
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Scene y grows downward, so press minus current is positive for a rise: pressed at 300
        // and now at 285 gives 15, which passes the threshold of 10 and sends the open action.
        if (e->buttons() & Qt::LeftButton) owner_->dividerDragged(pressY_ - e->scenePosition().y());
        e->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The action waits for the release that ends the double click; this flag tells that
        // release from an ordinary one.
        doubleClick_ = true;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (doubleClick_) owner_->dividerDoubleClicked();
        doubleClick_ = false;
        e->accept();
    }

private:
    OrvoNotationSplitView* owner_;
    double pressY_ = 0;
    bool doubleClick_ = false;
};

} // namespace

// ---------------------------------------------------------------- split view

OrvoNotationSplitView::OrvoNotationSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    setHandleWidth(kDividerThickness);
    setChildrenCollapsible(true);
}

QSplitterHandle* OrvoNotationSplitView::createHandle() { return new NotationHandle(orientation(), this); }

void OrvoNotationSplitView::dividerDragged(double dy) {
    if (dy < -kActionThreshold) send(closeAction_);
    else if (dy > kActionThreshold) send(openAction_);
}

void OrvoNotationSplitView::dividerDoubleClicked() { send(invokeAction_); }

void OrvoNotationSplitView::send(const ui::Action& action) {
    ui::Responder* target = target_.get();
    // A null target has two meanings, told apart by hasTarget_: either none is set and the action
    // goes along the responder chain, or the one set has been destroyed and the action is dropped
    // instead of reaching some other responder.
    if (action.empty() || (hasTarget_ && !target)) return;
    ui::Application::sendAction(action, target, this);
}

// ---------------------------------------------------------------- background

OrvoNotationBackgroundView::OrvoNotationBackgroundView(ui::View* superview) : SongViewLane(ui::Rect{}, superview) {
    setOpaqueView(true);
    // Qt then skips erasing before a paint, so drawRect must cover the whole dirty rectangle with
    // an opaque colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A parent passed to the constructor is set while the base class is being built, when this
    // class's event() cannot be reached yet, so the first watch is started by hand.
    watchParent();
}

void OrvoNotationBackgroundView::drawRect(ui::Rect dirtyRect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) {
        ctx->setFillColor(ui::Color::white(1.0));
        ctx->fillRect(dirtyRect);
    }
}

bool OrvoNotationBackgroundView::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) watchParent();
    return SongViewLane::event(e);
}

void OrvoNotationBackgroundView::watchParent() {
    QWidget* parent = parentWidget();
    if (parent == watchedParent_) return;
    if (watchedParent_) watchedParent_->removeEventFilter(this);
    watchedParent_ = parent;
    if (!parent) return;
    parent->installEventFilter(this);
    // Siblings already present will not be announced by ChildAdded, so they get their filter here.
    // The view leaves itself out, so its own lower() does not come back through the filter.
    for (QObject* child : parent->children())
        if (child != this && child->isWidgetType()) child->installEventFilter(this);
    stayBehind();
}

bool OrvoNotationBackgroundView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watchedParent_ && e->type() == QEvent::ChildAdded) {
        // A child may be announced while only its QObject or QWidget part is built, so nothing
        // specific to its final type may be used here.
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child != this && child->isWidgetType()) child->installEventFilter(this);
        stayBehind();
    } else if (watched != watchedParent_ && e->type() == QEvent::ZOrderChange) {
        stayBehind(); // a sibling moved in the stacking order
    }
    return false;
}

void OrvoNotationBackgroundView::stayBehind() {
    if (!watchedParent_) return;
    for (QObject* child : watchedParent_->children()) {
        // Children without a place in the stacking order are skipped. The loop ends at the first
        // widget, also because lower() reorders the very list being walked.
        if (!child->isWidgetType()) continue;
        if (child != this) lower(); // the bottom-most widget comes first
        return;
    }
}

// ------------------------------------------------------------------- toggle

std::string OrvoNotationButtonCell::pictureName(bool on, bool highlighted, bool windowIsMain) {
    // A press wins over the window's state: on and pressed gives SegmentedControlNotationOnP even
    // in an inactive window, while off and unpressed there gives
    // SegmentedControlNotationOffInactive.
    const char* state = highlighted ? "P" : windowIsMain ? "N" : "Inactive";
    return std::string("SegmentedControlNotation") + (on ? "On" : "Off") + state;
}

void OrvoNotationButtonCell::drawBezel(ui::GraphicsContext& ctx, const ui::View& controlView, bool on,
                                        bool highlighted) {
    const ui::ImageCatalog::NamedImage picture =
        ui::ImageCatalog::named(pictureName(on, highlighted, controlView.windowIsMain()));
    if (picture.isNull()) return;
    const ui::Size s = picture.size();
    // The view's origin is its top-left in the drawing the cell was made for.
    const double y = ctx.isFlipped() ? 0 : controlView.bounds().height() - s.height;
    ctx.drawImage(picture.bitmap, ui::makeRect(0, y, s.width, s.height));
}

OrvoNotationToggle::OrvoNotationToggle(ui::Rect frame, ui::View* superview) : ui::Control(frame, superview) {
    setIntValue(0);
}

void OrvoNotationToggle::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current())
        OrvoNotationButtonCell::drawBezel(*ctx, *this, isOn(), highlighted_);
}

void OrvoNotationToggle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled()) return ui::Control::mousePressEvent(e);
    highlighted_ = true;
    setNeedsDisplay();
    e->accept();
}

void OrvoNotationToggle::mouseReleaseEvent(QMouseEvent* e) {
    // The highlight doubles as the record that a left press on the enabled control began this
    // gesture.
    if (!highlighted_) return ui::Control::mouseReleaseEvent(e);
    highlighted_ = false;
    setNeedsDisplay();
    // Releasing outside cancels the change. The position is rounded to whole pixels: at a width of
    // 32, x = 31.4 still counts as inside and 31.6 does not.
    if (rect().contains(e->position().toPoint())) userDidChangeValue(AnyValue(isOn() ? 0 : 1));
    e->accept();
}

// ------------------------------------------------------------- registration

void registerNotationBackground(songview::SongViewLaneFactory& factory) {
    factory.registerLane(songview::LaneKind::notationBackground, [](ui::View* superview) -> songview::SongViewLane* {
        return new OrvoNotationBackgroundView(superview);
    });
}

} // namespace orvo::lanes
