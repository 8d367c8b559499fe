/*
 * Draws regions as stretched images with a title chip and grip, or as a pin, and maps region kinds
 * to their images, colours and classes. For a region view, control runs from setState through
 * setRegionFrame, which settles the state and keeps the full frame, to placeWithin, which sizes
 * the widget and lays out its children. Geometry is computed in region coordinates and shifted by
 * regionOffset() when it is drawn or laid out. Selection follows first responder status, and the
 * inactive look comes from a separate overlay layer or, for pins, from the view's alpha.
 */
#include "ui/lanes/regions/OrvoRegionViews.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/responder/Window.h"

#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvo::lanes {

namespace {

// Indexed by the numeric value of RegionKind, so the rows must stay in the enum's order: plain,
// marker, verse, chorus, bridge. A new kind needs a row at the matching place.
const std::array<RegionKindStyle, 5> kStyles{{
    {"", "", "", "", "", "", nullptr, "marker"},
    {"MarkerRegion", "MarkerRegionPressed", "MarkerRegionMini", "MarkerRegionMiniPressed", "MarkerRegionTitle",
     "569DED", "Region", "marker"},
    {"VerseRegion", "VerseRegionPressed", "VerseRegionMini", "VerseRegionMiniPressed", "VerseRegionTitle",
     "FAA43E", "Verse", "verse"},
    {"ChorusRegion", "ChorusRegionPressed", "ChorusRegionMini", "ChorusRegionMiniPressed", "ChorusRegionTitle",
     "8C68D9", "Chorus", "chorus"},
    {"BridgeRegion", "BridgeRegionPressed", "BridgeRegionMini", "BridgeRegionMiniPressed", "BridgeRegionTitle",
     "51CFCC", "Bridge", "bridge"},
}};

ui::ImageCatalog::NamedImage imageNamed(const char* name) {
    // The plain kind has empty image names; they end here as a null image, which the callers treat
    // as nothing to draw.
    if (!name || !*name) return {};
    return ui::ImageCatalog::named(name);
}

void drawStretched(ui::GraphicsContext& ctx, const char* name, ui::Rect rect, double fraction = 1.0) {
    const auto image = imageNamed(name);
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    ui::drawImageStretchedAroundCenter(ctx, rect, image.bitmap, image.scale, fraction);
}

QFont chipFont() {
    if (auto font = ui::fontWithName("HelveticaNeue", 11)) return *font;
    return ui::systemFontOfSize(11);
}

} // namespace

const RegionKindStyle& regionKindStyle(RegionKind kind) { return kStyles[static_cast<std::size_t>(kind)]; }

// The first matching class wins, and an entry of none of the four classes counts as plain.
RegionKind regionKindOf(const OrvoRegionEntry& entry) {
    if (dynamic_cast<const OrvoMarkerRegionEntry*>(&entry)) return RegionKind::marker;
    if (dynamic_cast<const OrvoVerseRegionEntry*>(&entry)) return RegionKind::verse;
    if (dynamic_cast<const OrvoChorusRegionEntry*>(&entry)) return RegionKind::chorus;
    if (dynamic_cast<const OrvoBridgeRegionEntry*>(&entry)) return RegionKind::bridge;
    return RegionKind::plain;
}

// ------------------------------------------------------------ title chip

OrvoRegionTitleView::OrvoRegionTitleView(RegionKind kind, ui::View* superview)
    : ui::View({}, superview), kind_(kind) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The plain kind has no default title, so its text stays unset rather than empty.
    if (const char* title = regionKindStyle(kind).defaultTitle) text_ = localized(title);
}

void OrvoRegionTitleView::setText(std::optional<std::string> text) {
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

void OrvoRegionTitleView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setNeedsDisplay();
}

ui::TextAttributes OrvoRegionTitleView::textAttributes() const {
    ui::TextAttributes a;
    a.font = chipFont();
    a.color = ui::Color::white(1.0);
    return a;
}

ui::TextAttributes OrvoRegionTitleView::selectedTextAttributes() const {
    ui::TextAttributes a;
    a.font = chipFont();
    const char* hex = regionKindStyle(kind_).selectedTitleTextColor;
    a.color = ui::colorWithSRGBHexString(hex, 1.0).value_or(ui::Color::black());
    return a;
}

double OrvoRegionTitleView::fittingWidth() const {
    // Measured with the unselected attributes, which holds for both looks because they share
    // chipFont(); selecting a chip does not change its width. A text 30.2 points wide gives 31 +
    // 12 = 43, and a chip without text gives 12.
    const double textWidth = text_ ? std::ceil(ui::sizeOfText(*text_, textAttributes()).width) : 0;
    return textWidth + 2 * kTextInset;
}

void OrvoRegionTitleView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const ui::Rect b = bounds();
    // The background goes first so the text lands on top of it, and a chip without text still
    // shows its image.
    drawStretched(*ctx, selected_ ? kRegionTitleSelectedImage : regionKindStyle(kind_).titleBackgroundImage, b);
    if (!text_ || text_->empty()) return;
    const ui::TextAttributes attributes = selected_ ? selectedTextAttributes() : textAttributes();
    // Room left between the insets: a chip 60 points wide has 48 for its text. At 12 or less, no
    // text is drawn.
    const double width = b.width() - 2 * kTextInset;
    if (width <= 0) return;
    const std::string shown = ui::truncatedText(*text_, attributes, width);
    const ui::Size size = ui::sizeOfText(shown, attributes);
    // Centred vertically on the chip (its line box, one point high of centre
    // as the text field sits).
    const double y = b.minY() + std::floor((b.height() - size.height) / 2) + 1;
    ui::drawTextAtPoint(*ctx, shown, {b.minX() + kTextInset, y}, attributes);
}

OrvoMarkerRegionTitleView::OrvoMarkerRegionTitleView(ui::View* s) : OrvoRegionTitleView(RegionKind::marker, s) {}
OrvoVerseRegionTitleView::OrvoVerseRegionTitleView(ui::View* s) : OrvoRegionTitleView(RegionKind::verse, s) {}
OrvoChorusRegionTitleView::OrvoChorusRegionTitleView(ui::View* s) : OrvoRegionTitleView(RegionKind::chorus, s) {}
OrvoBridgeRegionTitleView::OrvoBridgeRegionTitleView(ui::View* s) : OrvoRegionTitleView(RegionKind::bridge, s) {}

OrvoRegionTitleView* makeRegionTitleView(RegionKind kind, ui::View* superview) {
    switch (kind) {
    case RegionKind::marker: return new OrvoMarkerRegionTitleView(superview);
    case RegionKind::verse: return new OrvoVerseRegionTitleView(superview);
    case RegionKind::chorus: return new OrvoChorusRegionTitleView(superview);
    case RegionKind::bridge: return new OrvoBridgeRegionTitleView(superview);
    case RegionKind::plain: break;
    }
    return new OrvoRegionTitleView(RegionKind::plain, superview);
}

QImage regionKindChipImage(RegionKind kind, double width, double height) {
    const double imageHeight = height + 2;
    const auto chip = imageNamed(regionKindStyle(kind).titleBackgroundImage);
    QImage out(int(std::ceil(width)), int(std::ceil(imageHeight)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // A kind without a chip image still gives a transparent image of the full requested size, so
    // the caller's layout is the same for each kind.
    if (chip.isNull()) return out;
    // The chip image at its own height, three parts: 3-point ends, the
    // 1-point slice at x = 3 copied across the middle.
    const QImage& src = chip.bitmap;
    // Source rectangles are in bitmap pixels and target ones in points, so the 3-point cap is
    // scaled: at scale 2 it covers 6 pixels.
    const double s = chip.scale;
    const int cap = int(std::lround(3 * s));
    const int h = out.height();
    QPainter p(&out);
    // Source mode replaces pixels instead of blending them, so where parts overlap the later one
    // wins and translucent edges do not add up.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    auto part = [&](int srcX, int srcW, double x, double w) {
        p.drawImage(QRectF(x, 0, w, h), src, QRectF(srcX, 0, srcW, src.height()));
    };
    part(0, cap, 0, 3);
    // For a width of 20, x runs from 3 to 16, which is 14 slices between two 3-point ends. Below 6
    // no slice is drawn and the ends overlap.
    for (double x = 3; x < width - 3; x += 1) part(cap, std::max(1, int(std::lround(s))), x, 1);
    // Drawn last, so that the right end covers a middle slice that runs past width - 3 when the
    // width is fractional.
    part(src.width() - cap, cap, width - 3, 3);
    return out;
}

// ------------------------------------------------------------ region view

OrvoRegionView::OrvoRegionView(RegionKind kind, ui::View* superview)
    : songview::OrvoRegionView({}, superview), kind_(kind) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    title_ = makeRegionTitleView(kind, this);
    // Created after the title, so it stacks above it and the inactive image covers the chip as
    // well.
    overlayView_ = new ui::View({}, this);
    overlayView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inactiveLayer_ = ui::Layer::layer();
    // Matches the initial inactive_ = false; updateOverlay changes the opacity from here on.
    inactiveLayer_->setOpacity(0);
    // The handler holds a bare pointer to this view, and the layer is shared through a LayerPtr
    // and may outlive it. That is why the destructor replaces the handler with an empty one.
    inactiveLayer_->setDrawHandler([this](ui::Layer& layer, ui::GraphicsContext& ctx) {
        (void)layer;
        drawStretched(ctx, kInactiveRegionImage, ui::makeRect(regionOffset(), 0, regionFrame_.width(),
                                                              regionFrame_.height()));
    });
    overlayView_->setLayer(inactiveLayer_);
    const auto pin = imageNamed(style().pinImage);
    // Without a pin image the width is 0 and pinFrame() is empty. With a pin 9 points wide,
    // pinOffset() is 0.5 - 4.5 = -4.
    minimumWidth_ = pin.isNull() ? 0 : pin.size().width;
    // Escape on a selected region lets go of it.
    addActionHandler("cancelOperation:", [this](ui::ActionSender*) {
        if (ui::Window* w = ui::windowOf(this)) w->makeFirstResponder(nullptr);
    });
}

OrvoRegionView::~OrvoRegionView() {
    // The overlay's drawing reads this view.
    inactiveLayer_->setDrawHandler({});
}

OrvoRegionView* makeRegionView(RegionKind kind, ui::View* superview) {
    switch (kind) {
    case RegionKind::marker: return new OrvoMarkerRegionView(superview);
    case RegionKind::verse: return new OrvoVerseRegionView(superview);
    case RegionKind::chorus: return new OrvoChorusRegionView(superview);
    case RegionKind::bridge: return new OrvoBridgeRegionView(superview);
    case RegionKind::plain: break;
    }
    return new OrvoRegionView(RegionKind::plain, superview);
}

// Entries are compared by pointer, so passing the same entry again changes nothing. The chip's
// text changes at once, but its frame follows at the next placeWithin.
void OrvoRegionView::setRegionEntry(OrvoRegionEntryPtr entry) {
    if (entry == entry_) return;
    entry_ = std::move(entry);
    // A null entry or one without a name clears the chip, which also replaces the kind's default
    // text.
    title_->setText(entry_ ? entry_->name().value_or("") : std::string());
    // The tooltip stands in for the title while the chip is hidden; setRegionFrame clears it when
    // the view becomes full.
    if (state_ != full) setToolTip(QString::fromStdString(title_->text().value_or("")));
}

// Changes the look only. The delegate is told by becomeFirstResponder and resignFirstResponder, so
// a direct call here does not notify it.
void OrvoRegionView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    title_->setSelected(selected);
    setNeedsDisplay();
}

void OrvoRegionView::setInactive(bool inactive) {
    if (inactive == inactive_) return;
    inactive_ = inactive;
    updateOverlay();
    setNeedsDisplay();
}

uint64_t OrvoRegionView::settledState(uint64_t requested, double width) {
    // Exactly 36 points is still narrow: 36 gives narrow or pinned, 36.5 gives full whatever was
    // requested.
    if (width > kNarrowRegionWidth) return full;
    return requested == pinned ? pinned : narrow;
}

void OrvoRegionView::setRegionFrame(ui::Rect frame) {
    // state_ is both the request and the result, so setState(pinned) has to come before this call.
    // A pinned view that grows to 50 points becomes full and forgets the request; shrunk to 20
    // later, it settles as narrow unless pinned is set again.
    const uint64_t state = settledState(state_, frame.width());
    const bool resized = frame.size != regionFrame_.size || state != state_;
    regionFrame_ = frame;
    if (!resized && state == state_) return;
    state_ = state;
    const QString tip = state_ == full ? QString() : QString::fromStdString(title_->text().value_or(""));
    if (tip != toolTip()) setToolTip(tip);
    updateOverlay();
    setNeedsDisplay();
}

void OrvoRegionView::placeWithin(double minX, double maxX) {
    // std::clamp requires minX <= maxX. A region from 100 to 1100 within 400 to 900 gets a widget
    // from 400 to 900 and an offset of 100 - 400 = -300. A region from 1000 to 1200 has both edges
    // clamped to 900, hence zero width.
    const double left = std::clamp(regionFrame_.minX(), minX, maxX);
    const double right = std::clamp(regionFrame_.maxX(), minX, maxX);
    const double oldOffset = regionOffset();
    setFrame(ui::makeRect(left, regionFrame_.minY(), right - left, regionFrame_.height()));
    // What is drawn is placed by the offset: a widget that kept its size but
    // shows another part of the region draws again.
    if (regionOffset() != oldOffset) {
        setNeedsDisplay();
        if (inactive_) inactiveLayer_->setNeedsDisplay();
    }
    // Runs after setFrame because the children are laid out from the new offset and the widget's
    // new size.
    updateSubviews();
}

ui::Rect OrvoRegionView::titleFrame() const {
    if (state_ != full) return {};
    const double h = regionFrame_.height();
    // At most 17 points high, and lower in a bar too low to leave a point above and below. In a
    // 24-point region the chip takes y from 6 to 23.
    const double chipHeight = std::min(OrvoRegionTitleView::kIntrinsicHeight, std::max(h - 2, 0.0));
    const ui::Rect handle = resizeHandleFrame();
    // Subtracts the left margin, the gap before the grip, the grip itself and its right margin. A
    // 120-point region with a 6-point grip leaves 120 - 2 - 2 - 6 - 4 = 106, so a chip that fills
    // it ends at 108 and the grip starts at 110.
    const double room = regionFrame_.width() - 2 - 2 - handle.width() - 4;
    const double width = std::max(0.0, std::min(title_->fittingWidth(), room));
    return ui::makeRect(2, h - 1 - chipHeight, width, chipHeight);
}

ui::Rect OrvoRegionView::resizeHandleFrame() const {
    if (state_ != full) return {};
    const auto image = imageNamed(kRegionResizeHandleImage);
    // A missing grip image counts as zero size, which hands its width to the title.
    const ui::Size size = image.isNull() ? ui::Size{0, 0} : image.size();
    return ui::makeRect(regionFrame_.width() - 4 - size.width, std::floor((regionFrame_.height() - size.height) / 2),
                        size.width, size.height);
}

ui::Rect OrvoRegionView::pinFrame() const {
    if (state_ != pinned) return {};
    // The pin keeps its image's width however narrow the region frame is; only its height follows
    // the frame.
    return ui::makeRect(0, 0, minimumWidth_, regionFrame_.height());
}

const char* OrvoRegionView::backgroundImageName() const {
    return selected_ ? style().selectedBackgroundImage : style().backgroundImage;
}

const char* OrvoRegionView::currentPinImageName() const {
    return selected_ ? style().selectedPinImage : style().pinImage;
}

void OrvoRegionView::updateSubviews() {
    const double offset = regionOffset();
    const ui::Rect t = titleFrame();
    title_->setHiddenView(state_ != full);
    // Adds the offset to get from region to widget coordinates. With an offset of -300 the chip at
    // x = 2 lands at -298, so it scrolls away with the region's start instead of sticking to the
    // widget's edge.
    if (state_ == full) title_->setFrame(ui::makeRect(t.minX() + offset, t.minY(), t.width(), t.height()));
    overlayView_->setFrame(ui::makeRect(0, 0, frame().width(), frame().height()));
}

void OrvoRegionView::updateOverlay() {
    // Pinned: the whole view dims; otherwise the overlay fades in over it.
    const bool dimView = inactive_ && state_ == pinned;
    // An inactive pin gets alpha 0.6 and a clear overlay; an inactive full or narrow view keeps
    // alpha 1 and gets an opaque overlay. The two are exclusive, so a view is not dimmed twice,
    // and an active view resets both.
    setAlphaValue(dimView ? kPinnedInactiveOpacity : 1.0);
    const double target = inactive_ && !dimView ? 1.0 : 0.0;
    const double old = inactiveLayer_->opacity();
    // Only a changed target starts a fade, so calls caused by resizing do not restart it. The
    // layer's own opacity is set to the target as well, and the next call compares against that.
    if (old != target) {
        inactiveLayer_->addAnimation(ui::Animation::basic("opacity", old, target, kInactiveFadeDuration), "opacity");
        inactiveLayer_->setOpacity(target);
    }
    // The overlay image is stretched to the region frame, so it has to be redrawn after a resize
    // even when the opacity stays the same.
    if (inactive_) inactiveLayer_->setNeedsDisplay();
}

void OrvoRegionView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const double offset = regionOffset();
    const double h = regionFrame_.height();
    // A pin replaces the bar entirely, so the background and grip below are skipped.
    if (state_ == pinned) {
        const ui::Rect pin = pinFrame();
        drawStretched(*ctx, currentPinImageName(), ui::makeRect(pin.minX() + offset, pin.minY(), pin.width(), h));
        return;
    }
    drawStretched(*ctx, backgroundImageName(), ui::makeRect(offset, 0, regionFrame_.width(), h));
    // Plain regions show no grip, although resizeHandleFrame() still returns a frame for them and
    // titleFrame() keeps that room free.
    if (state_ == full && kind_ != RegionKind::plain) {
        const ui::Rect grip = resizeHandleFrame();
        const auto image = imageNamed(kRegionResizeHandleImage);
        if (!image.isNull())
            ctx->drawImage(image.bitmap, ui::makeRect(grip.minX() + offset, grip.minY(), grip.width(), grip.height()));
    }
}

bool OrvoRegionView::becomeFirstResponder() {
    // Selected before the delegate is called, so the delegate already sees isSelected() as true;
    // resigning clears it first in the same way.
    setSelected(true);
    if (delegate_) delegate_->regionViewDidSelect(*this);
    return true;
}

bool OrvoRegionView::resignFirstResponder() {
    setSelected(false);
    if (delegate_) delegate_->regionViewDidDeselect(*this);
    return true;
}

std::shared_ptr<ui::TouchBar> OrvoRegionView::makeTouchBar() {
    auto bar = std::make_shared<ui::TouchBar>();
    // Makes this view the one asked for the bar's items, through makeItemForIdentifier; the
    // default identifier below must be one that method recognises.
    bar->setDelegate(this);
    bar->setCustomizationIdentifier(kRegionTouchBarIdentifier);
    bar->setDefaultItemIdentifiers({kRemoveRegionTouchBarItemIdentifier});
    bar->setCustomizationAllowedItemIdentifiers({});
    return bar;
}

std::shared_ptr<ui::TouchBarItem> OrvoRegionView::makeItemForIdentifier(ui::TouchBar&, const std::string& identifier) {
    if (identifier != kRemoveRegionTouchBarItemIdentifier) return nullptr;
    auto* button = new QToolButton();
    const std::string label = localized("Remove Region");
    // The desktop theme's icon is preferred and the app's own image is the fallback. With neither,
    // the button still has its tooltip and accessible name.
    QIcon icon = QIcon::fromTheme("edit-delete");
    if (icon.isNull()) {
        const auto own = imageNamed(kRemoveRegionImage);
        if (!own.isNull()) icon = QIcon(QPixmap::fromImage(own.bitmap));
    }
    button->setIcon(icon);
    button->setToolTip(QString::fromStdString(label));
    button->setAccessibleName(QString::fromStdString(label));
    // The connection belongs to the button, which may outlive this view, so the handler checks a
    // guarded pointer and a click after the view is gone does nothing.
    QPointer<OrvoRegionView> self = this;
    QObject::connect(button, &QToolButton::clicked, button, [self] {
        // No target: up the chain from the first responder (this view).
        if (self) ui::Application::sendAction("removeRegion:", nullptr, nullptr, self.data());
    });
    return std::make_shared<ui::CustomTouchBarItem>(kRemoveRegionTouchBarItemIdentifier, button, label);
}

} // namespace orvo::lanes
