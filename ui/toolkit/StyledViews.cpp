/*
 * Draws the small controls of an image-styled interface and filters presses on a few of them.
 * Drawing starts in a draw hook, which picks an image or shared gradient from the current state
 * (value, press, main window, table or not) and hands the pixels to the ui helpers or to the base
 * cell. Shared images, gradients and colours sit in function-local statics, built at first use and
 * then only read. Mouse handling either passes an event on to the base class or Qt, or ends it
 * here. The reflection and the effect check box split their work into steps whose order matters.
 */
#include "ui/toolkit/StyledViews.h"

#include "platform/foundation/Log.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/toolkit/Colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>
#include <typeinfo>

namespace orvo::toolkit {

namespace {
// An empty rectangle is left out instead of pulling the union towards its origin; if both are
// empty, b comes back. Example: 10 × 10 at (0, 0) and 10 × 10 at (20, 5) give 30 × 15 at (0, 0).
ui::Rect unionRect(ui::Rect a, ui::Rect b) {
    if (a.width() <= 0 || a.height() <= 0) return b;
    if (b.width() <= 0 || b.height() <= 0) return a;
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return ui::makeRect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

// The point-in-rectangle test of views: the min edges are inside, the max
// edges outside.
bool mouseInRect(ui::Point p, ui::Rect r) {
    // The half-open test gives a point on a shared edge to just one of two adjoining rectangles:
    // with x from 0 to 100, 0 is inside and 100 is not.
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

} // namespace

// ------------------------------------------------------------ segment button

void OrvoSegmentedButton::mousePressEvent(QMouseEvent* e) {
    // Last among the superview's subviews: drawn over its overlapping siblings.
    if (superview()) raise();
    ui::Button::mousePressEvent(e);
}

// ------------------------------------------------------------ pattern view

void VPatternView::setPatternImage(QImage image) {
    mPatternColor = std::move(image);
    setNeedsDisplay();
}

// The dirty rectangle is ignored and the whole bounds are filled. The image's own pixel ratio goes
// along as the scale, so a double-density pattern keeps its size in points.
void VPatternView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx || mPatternColor.isNull()) return;
    ui::fillRectWithPattern(*ctx, bounds(), mPatternColor, mPatternColor.devicePixelRatio());
}

// ---------------------------------------------------------- effects button

namespace {
// The member initialisers load all six images together when the static below is first built, so
// the first draw of any state pays for them all.
struct EffectsButtonImages {
    QImage onP = namedImage("SegmentedControlEffectsOnP");
    QImage offP = namedImage("SegmentedControlEffectsOffP");
    QImage onN = namedImage("SegmentedControlEffectsOnN");
    QImage offN = namedImage("SegmentedControlEffectsOffN");
    QImage onInactive = namedImage("SegmentedControlEffectsOnInactive");
    QImage offInactive = namedImage("SegmentedControlEffectsOffInactive");
};
const EffectsButtonImages& effectsButtonImages() {
    static const EffectsButtonImages kImages;
    return kImages;
}
} // namespace

// The press is tested before the window, so a pressed button looks the same in every window.
// Without a view the cell counts as outside the main window and gets an inactive image.
QImage OrvoEffectsButtonCell::bezelImage(const ui::View* view) const {
    const EffectsButtonImages& images = effectsButtonImages();
    const bool on = intValue() != 0;
    if (isHighlighted()) return on ? images.onP : images.offP;
    if (view && view->windowIsMain()) return on ? images.onN : images.offN;
    return on ? images.onInactive : images.offInactive;
}

void OrvoEffectsButtonCell::drawBezelWithFrame(ui::GraphicsContext& ctx, ui::Rect, ui::View* view) {
    drawImageAt(ctx, bezelImage(view), {0, 0});
}

// ---------------------------------------------------------- shadowed label

const ui::TextShadow& VShadowedTextField::shadow() {
    static const ui::TextShadow kShadow{{0, 1}, 0, ui::Color::black(0.5)};
    return kShadow;
}

void VShadowedTextField::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current())
        cell().drawWithTextShadow(*ctx, bounds(), this, shadow());
}

// -------------------------------------------------------------- bezel view

VELKBezelView::VELKBezelView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    // The layer must be set first: updateLayer returns without doing anything while there is none.
    setLayer(ui::Layer::layer());
    updateLayer();
}

void VELKBezelView::updateLayer() {
    const ui::LayerPtr& l = layer();
    if (!l) return;
    l->setBorderColor(ui::SystemColors::gridColor());
    l->setBorderWidth(1);
    l->setCornerRadius(3);
    l->setBackgroundColor(ui::Color::white(1));
}

// -------------------------------------------------------------- reflection

const ui::Gradient& VFlippedImageCell::maskGradient() {
    // These are hiding strengths: white 0.6 is about 153 of 255, which the later inversion turns
    // into 102, or 40 % shown. White 1.0 becomes 0, so nothing shows from 0.8 on.
    static const ui::Gradient kGradient{{ui::Color::white(0.6), ui::Color::white(1.0)}, {0.0, 0.8}};
    return kGradient;
}

namespace {
// Returns a null image on failure and, if `failure` is given, puts the reason there. An empty size
// takes the same path as a failed allocation.
QImage makeReflectionMask(QSize pixelSize, std::string* failure) {
    QImage grey = pixelSize.isEmpty() ? QImage() : QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (grey.isNull()) {
        if (failure) *failure = "Could not create mask image data provider";
        return {};
    }
    // A new QImage has undefined pixels, so it needs an opaque ground before the gradient is drawn
    // over it.
    grey.fill(Qt::black);
    {
        // The inner block ends the context's life before the pixels are read for the conversion.
        ui::GraphicsContext g(grey, false);
        ui::drawGradientInRect(g, VFlippedImageCell::maskGradient(),
                               ui::makeRect(0, 0, pixelSize.width(), pixelSize.height()), 90);
    }
    QImage mask = grey.convertToFormat(QImage::Format_Grayscale8);
    if (mask.isNull()) {
        if (failure) *failure = "Could not create image mask";
        return {};
    }
    // The gradient is an image mask (0 paints, 255 hides); the platform's
    // grey masks show where white: invert once. The reflection is drawn
    // mirrored in the view rather than under a mirroring transform, so the
    // mask is mirrored with it: its 0.6 end lies at the view's top.
    mask.invertPixels();
    return mask.mirrored(false, true);
}
} // namespace

QImage VFlippedImageCell::reflectionMask(QSize pixelSize) {
    return makeReflectionMask(pixelSize, nullptr);
}

// The mirrored image is placed first and the fade laid over the whole view after, so how much
// shows at a point depends on its height in the view, not in the image.
void VFlippedImageCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* view) {
    const QImage& original = image();
    if (original.isNull()) return;
    const ui::Rect area = view ? view->bounds() : frame;
    const ui::Rect r = imageRectForFrame(frame);
    // Upside down about the view's middle.
    const ui::Rect reflected =
        ui::makeRect(r.minX(), area.minY() + area.maxY() - r.maxY(), r.width(), r.height());
    // The copy is given the source's pixel ratio so that both have the same size in points.
    QImage mirrored = original.mirrored(false, true);
    mirrored.setDevicePixelRatio(original.devicePixelRatio());
    std::string failure;
    const QImage mask = makeReflectionMask(original.size(), &failure);
    // Without a mask the reflection is still drawn, only at full strength, and the reason is
    // logged.
    if (mask.isNull()) {
        logError("VFlippedImageCell", failure);
        ctx.drawImage(mirrored, reflected);
        return;
    }
    ui::drawThroughMask(ctx, area, mask, [&](ui::GraphicsContext& g) { g.drawImage(mirrored, reflected); });
}

// ------------------------------------------------------- effects pop-up

QImage OrvoEffectsPopUpButtonCell::popUpFillN() const {
    // The macro supplies the whole body, return included. Each getter expands it separately, so
    // every image is kept on its own.
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonFillN");
}
QImage OrvoEffectsPopUpButtonCell::popUpFillP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonFillP");
}
QImage OrvoEffectsPopUpButtonCell::popUpRightN() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonRightN");
}
QImage OrvoEffectsPopUpButtonCell::popUpRightP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonRightP");
}
QImage OrvoEffectsPopUpButtonCell::popUpLeftN() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonLeftN");
}
QImage OrvoEffectsPopUpButtonCell::popUpLeftP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonLeftP");
}
QImage OrvoEffectsPopUpButtonCell::pullDownRightN() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonPullDownRightN");
}
QImage OrvoEffectsPopUpButtonCell::pullDownRightP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("EffectsPopUpButtonPullDownRightP");
}

// -------------------------------------------------------- clickable label

void VClickableLabel::mousePressEvent(QMouseEvent* e) {
    // Accepting the press makes Qt send the matching release to this label; an ignored press would
    // go on to the parent.
    e->accept();
}

void VClickableLabel::mouseReleaseEvent(QMouseEvent* e) {
    // Only the release point counts, so dragging out of the label before letting go cancels the
    // action.
    if (mouseInRect(pointFromEvent(*e), bounds())) sendAction();
}

// ------------------------------------------------------------- scroller

VELKScroller::VELKScroller(QScrollBar* bar) : QObject(bar), bar_(bar) {
    // The bar is also the QObject parent, so it deletes the filter along with itself.
    bar->installEventFilter(this);
    // A bar marked opaque gets no background painted beneath it, and the slot, which paint()
    // leaves untouched, would show stale pixels.
    bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    bar->update();
}

VELKScroller* VELKScroller::installOnHorizontalBar(ui::ScrollView& scrollView) {
    return new VELKScroller(scrollView.horizontalScrollBar());
}

// The style option is filled by hand because QScrollBar's own initStyleOption is protected. The
// style derives the knob from it: in Qt's common style, a page step of 100 over a range of 0 to
// 300 gives a knob a quarter of the groove long, as 100 / (300 + 100). Hit testing and painting
// both use this rectangle, so they agree.
QRect VELKScroller::knobRect() const {
    if (!bar_) return {};
    QStyleOptionSlider opt;
    opt.initFrom(bar_);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar_->orientation();
    if (opt.orientation == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    opt.minimum = bar_->minimum();
    opt.maximum = bar_->maximum();
    opt.sliderPosition = bar_->sliderPosition();
    opt.sliderValue = bar_->value();
    opt.singleStep = bar_->singleStep();
    opt.pageStep = bar_->pageStep();
    opt.upsideDown = bar_->invertedAppearance();
    return bar_->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar_);
}

void VELKScroller::paint() {
    // The slot stays transparent; the knob is a rounded bar inset by 2.
    if (bar_->maximum() <= bar_->minimum()) return;
    // A 60 × 14 knob becomes 56 × 10 with radius 5, half the shorter side, which makes its ends
    // full half circles. A knob of 4 or less either way leaves nothing to draw.
    const QRectF knob = QRectF(knobRect()).adjusted(2, 2, -2, -2);
    if (knob.width() <= 0 || knob.height() <= 0) return;
    // Painting on the bar is allowed here because paint() runs only while the bar's own paint
    // event is being delivered.
    QPainter p(bar_);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(knob.width(), knob.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(knob, radius, radius);
    p.fillPath(path, ui::Color::black(0.45).toQColor());
}

// Returning true ends an event here, returning false lets the bar handle it. Paint is always
// ended, so the bar's standard look is never drawn over the knob.
bool VELKScroller::eventFilter(QObject* watched, QEvent* event) {
    if (watched != bar_) return false;
    switch (event->type()) {
    case QEvent::Paint:
        paint();
        return true;
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click; without this case it would reach
    // the bar and start a drag.
    case QEvent::MouseButtonDblClick:
        // Presses beside the knob still reach the bar, even while interaction is ignored.
        if (ignoresInteraction_ &&
            knobRect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            swallowing_ = true;
            return true;
        }
        return false;
    case QEvent::MouseMove:
        // This depends on the swallowed press, not on ignoresInteraction_: clearing the flag in
        // mid-drag does not let the rest of that drag through.
        return swallowing_;
    case QEvent::MouseButtonRelease:
        // The bar never saw the press, so its release is withheld too; a release after an ordinary
        // press passes.
        if (!swallowing_) return false;
        swallowing_ = false;
        return true;
    default:
        return false;
    }
}

// ------------------------------------------------ bottom-right segmented

void OrvoBottomRightSegmentedControlCell::drawSegment(ui::GraphicsContext& ctx, int segment, ui::Rect frame,
                                                      ui::SegmentedControl& control) {
    if (segment == 2) {
        SegmentedCell::drawSegment(ctx, segment, frame, control);
        return;
    }
    // The base reads the selection from the cell, so it is cleared just for this draw and put back
    // afterwards. The real state must be read before it is cleared.
    const bool selected = isSelectedForSegment(segment);
    setSelected(false, segment);
    SegmentedCell::drawSegment(ctx, segment, frame, control);
    setSelected(selected, segment);
}

// ---------------------------------------------------------- bottom bar

void OrvoWindowBottomGradientView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    static const ui::Gradient kMain =
        ui::gradientWithStartColor(colorWith8BitRed(150, 150, 150, 1), colorWith8BitRed(196, 196, 196, 1));
    static const ui::Gradient kOther =
        ui::gradientWithStartColor(colorWith8BitRed(207, 207, 207, 1), colorWith8BitRed(239, 239, 239, 1));
    static const ui::Color kTopLine = colorWith8BitRed(224, 224, 224, 1);
    const ui::Rect b = bounds();
    ctx->saveGState();
    ui::Path clip;
    // The clip reaches 16 above the view, which puts its upper rounded corners out of sight and
    // leaves only the bottom ones rounded. With a height of 22 the path ends at 38 and its upper
    // curves begin at 34.
    clip.addRoundedRect(ui::makeRect(b.minX(), b.minY(), b.width(), b.height() + 16), 4, 4);
    ctx->clipToPath(clip);
    // The gradient ends one point below the top edge, and the flags extend its end colours past
    // both ends. The top line is filled afterwards, or the gradient would cover it.
    ctx->drawLinearGradient(windowIsMain() ? kMain : kOther, {b.minX(), b.minY()}, {b.minX(), b.maxY() - 1},
                            ui::kGradientDrawsBeforeStartLocation | ui::kGradientDrawsAfterEndLocation);
    ctx->setFillColor(kTopLine);
    ctx->fillRect(ui::makeRect(b.minX(), b.maxY() - 1, b.width(), 1));
    ctx->restoreGState();
}

// ------------------------------------------------------ effect check box

namespace {
struct CheckboxImages {
    QImage offN = namedImage("EffectsCheckboxOffN");
    QImage offP = namedImage("EffectsCheckboxOffP");
    QImage onN = namedImage("EffectsCheckboxOnN");
    QImage onP = namedImage("EffectsCheckboxOnP");
};
const CheckboxImages& checkboxImages() {
    static const CheckboxImages kImages;
    return kImages;
}
} // namespace

OrvoEffectCheckboxCell::OrvoEffectCheckboxCell() {
    setSwitch(true);
    checkboxImages(); // loaded with the class
}

bool OrvoEffectCheckboxCell::isInTable(const ui::View* view) {
    // typeid matches the exact class, so a subclass of the table view gives false where a
    // dynamic_cast would succeed.
    return view && typeid(*view) == typeid(TransparentTableView);
}

QImage OrvoEffectCheckboxCell::checkboxImage() const {
    const CheckboxImages& images = checkboxImages();
    if (intValue() != 0) return isHighlighted() ? images.onP : images.onN;
    return isHighlighted() ? images.offP : images.offN;
}

// The image passed in is ignored in favour of the cell's own. The height is taken from the off
// image for every state, so a change of value or press cannot shift the box.
void OrvoEffectCheckboxCell::drawImage(ui::GraphicsContext& ctx, const QImage&, ui::Rect f, ui::View* view) {
    const double h = imageSize(checkboxImages().offN).height;
    const double x = f.minX() + 1 + (isInTable(view) ? 4 : 0);
    // With a frame 20 high at y 0 and an image 16 high this gives 20 - 2 - 16 = 2, which is
    // centred. Rounding keeps the image on whole points: a frame 21 high gives 2.5, hence 3.
    const double y = std::round(float(f.minY() + f.height() - (f.height() - h) / 2 - 16));
    drawImageAt(ctx, checkboxImage(), {x, y}, isEnabled() ? 1.0 : 0.6);
    restyleTitle(view);
}

// In a table the colour follows the row's background style and ignores the enabled state;
// elsewhere it is the reverse. Text and other attributes are kept, as the title is a changed copy.
void OrvoEffectCheckboxCell::restyleTitle(const ui::View* view) {
    AttributedTitle title = attributedTitle();
    if (title.string.empty()) return;
    ui::Color color;
    QFont font;
    if (isInTable(view)) {
        color = backgroundStyle() == BackgroundStyle::emphasized ? ui::Color::white(1.0, 0.9)
                                                                 : ui::Color::white(0.7764706, 1.0);
        font = ui::boldSystemFontOfSize(11);
    } else {
        color = ui::Color::black(isEnabled() ? 0.85 : 0.5);
        font = ui::fontWithName("HelveticaNeue-Medium", 11).value_or(ui::systemFontOfSize(11));
    }
    // Drawing calls this each time, so a title that already matches is not set again.
    if (title.attributes.color == color && title.attributes.font == font) return;
    title.attributes.color = color;
    title.attributes.font = font;
    setAttributedTitle(std::move(title));
}

ui::Rect OrvoEffectCheckboxCell::drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect f,
                                           ui::View* view) {
    // The 4 points match the extra shift of the image in a table, keeping the gap between box and
    // title.
    if (isInTable(view))
        f.origin.x += 4;
    else
        f.origin.y -= 1;
    ctx.saveGState();
    const ui::Rect drawn = ButtonCell::drawTitle(ctx, title, f, view);
    ctx.restoreGState();
    return drawn;
}

// -------------------------------------------------------- effect header

ui::Rect OrvoEffectHeaderCheckboxCell::imageRectForBounds(ui::Rect bounds) const {
    ui::Rect r = OrvoEffectCheckboxCell::imageRectForBounds(bounds);
    r.origin.x += 21;
    return r;
}

ui::Rect OrvoEffectHeaderCheckboxCell::titleRectForBounds(ui::Rect bounds) const {
    ui::Rect r = OrvoEffectCheckboxCell::titleRectForBounds(bounds);
    // The width is that of the text itself, so the long rule starts right after it and presses
    // beyond it miss the title.
    r.size.width = ui::sizeOfText(attributedTitle().string, attributedTitle().attributes).width;
    r.origin.x += 21;
    return r;
}

void OrvoEffectHeaderCheckboxCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect f, ui::View* view) {
    // A frame 17 high gives 8 - 1 = 7, so both rules fill the row from 7 to 8.
    const double m = std::floor(f.height() / 2) - 1;
    const ui::Rect title = titleRectForBounds(f);
    ctx.saveGState();
    ctx.setBlendMode(ui::BlendMode::normal);
    ctx.setFillColor(ui::Color::black(0.1));
    ctx.fillRect(ui::makeRect(0, m, 16, 1));
    drawTitle(ctx, attributedTitle(), title, view);
    ctx.setFillColor(ui::Color::black(0.1));
    const double start = title.maxX() + 5;
    // A title ending at 81 in a frame ending at 200 starts the rule at 86 and makes it 114 long. A
    // title reaching the frame's end gives length 0 instead of a negative one.
    ctx.fillRect(ui::makeRect(start, m, std::max(0.0, f.maxX() - start), 1));
    ctx.restoreGState();
}

OrvoEffectHeaderCheckbox::OrvoEffectHeaderCheckbox(ui::Rect frame, ui::View* superview)
    : CellButton(frame, superview, std::make_unique<OrvoEffectHeaderCheckboxCell>()) {
    setButtonType(ui::Button::Type::Switch);
    // The header shows no check box: its title starts 21 points in, 5 after
    // the short rule.
    cell().setHidesImage(true);
}

void OrvoEffectHeaderCheckbox::mousePressEvent(QMouseEvent* e) {
    const ButtonCell& c = syncedCell();
    const ui::Rect b = bounds();
    // The union also takes in any gap between title and image. A press elsewhere, as on the long
    // rule, is accepted without calling the base, so it neither toggles the box nor reaches the
    // parent.
    if (!mouseInRect(pointFromEvent(*e),
                     unionRect(c.titleRectForBounds(b), c.imageRectForBounds(b)))) {
        e->accept();
        return;
    }
    CellButton::mousePressEvent(e);
}

} // namespace orvo::toolkit
