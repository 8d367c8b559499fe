/*
 * Measures arranged views and places them one after another along one axis. naturalSize measures a
 * single view, fittingSize adds those sizes up with spacings and insets, and
 * layoutArrangedSubviews uses the same measurements to set frames. Nested stacks are measured and
 * laid out recursively. Custom spacings and fixed widths are looked up by view pointer, so they
 * may be set before the view is added.
 */
#include "ui/toolkit/StackView.h"

#include "ui/toolkit/Cells.h"

#include <algorithm>
#include <cmath>

namespace orvo::toolkit {

StackView::StackView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {}

void StackView::setOrientation(LayoutOrientation orientation) {
    orientation_ = orientation;
    layoutArrangedSubviews();
}

void StackView::setSpacing(double spacing) {
    spacing_ = spacing;
    layoutArrangedSubviews();
}

void StackView::setEdgeInsets(EdgeInsets insets) {
    insets_ = insets;
    layoutArrangedSubviews();
}

// Null is ignored, and the gravity has no effect on the order. The superview is told of the new
// natural size before the stack places its views.
void StackView::addView(ui::View* view, Gravity) {
    if (!view) return;
    addSubview(view);
    arranged_.push_back(view);
    invalidateIntrinsicContentSize();
    layoutArrangedSubviews();
}

void StackView::setCustomSpacing(double spacing, ui::View* afterView) {
    customSpacing_[afterView] = spacing;
    invalidateIntrinsicContentSize();
    layoutArrangedSubviews();
}

double StackView::customSpacingAfterView(ui::View* view) const {
    auto it = customSpacing_.find(view);
    return it == customSpacing_.end() ? spacing_ : it->second;
}

void StackView::setFixedWidth(ui::View* view, double width) {
    fixedWidth_[view] = width;
    invalidateIntrinsicContentSize();
    layoutArrangedSubviews();
}

double StackView::spacingAfter(std::size_t index) const { return customSpacingAfterView(arranged_[index]); }

// A room of 0 or less means no limit. Stacks and labels are tested before the general intrinsic
// case, because their size depends on the room and that case would ignore it.
ui::Size StackView::naturalSize(ui::View* view, double roomWidth) const {
    double width = view->frame().width();
    if (auto it = fixedWidth_.find(view); it != fixedWidth_.end()) {
        width = it->second;
    } else if (auto* stack = dynamic_cast<const StackView*>(view)) {
        width = stack->fittingSize(roomWidth).width;
    } else if (auto* label = dynamic_cast<const TextLabel*>(view)) {
        width = label->intrinsicContentSize().width;
        // A wrapping label takes the room it is given, else its preferred width.
        if (width < 0) width = roomWidth > 0 ? roomWidth : label->preferredMaxLayoutWidth();
    } else if (auto* intrinsic = dynamic_cast<const IntrinsicContentView*>(view)) {
        const double w = intrinsic->intrinsicContentSize().width;
        if (w >= 0) width = w;
    }
    // With a room of 200, a single-line label 260 wide is cut to 200, while a view fixed at 260
    // keeps its 260. The height below is measured only after this, at the final width.
    if (roomWidth > 0 && !fixedWidth_.count(view)) width = std::min(width, roomWidth);
    double height = view->frame().height();
    if (auto* stack = dynamic_cast<const StackView*>(view)) {
        height = stack->fittingSize(width).height;
    } else if (auto* label = dynamic_cast<const TextLabel*>(view)) {
        // Wrapped at the width it gets, which may be less than its preferred one.
        height = std::ceil(label->cell().cellSizeForWidth(label->cell().wraps() ? width : 0).height);
    } else if (auto* intrinsic = dynamic_cast<const IntrinsicContentView*>(view)) {
        const double h = intrinsic->intrinsicContentSize().height;
        if (h >= 0) height = h;
    }
    return {width, height};
}

// Two views 20 and 30 high in a vertical stack with spacing 8 and insets of 10 need 20 + 8 + 30 +
// 20 = 78 points of height. No spacing follows the last view. Horizontally no room is passed on,
// so `width` limits only vertical stacks.
ui::Size StackView::fittingSize(double width) const {
    const double room = width > 0 ? width - insets_.left - insets_.right : 0;
    double along = 0, across = 0;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        const ui::Size s = naturalSize(arranged_[i], orientation_ == LayoutOrientation::vertical ? room : 0);
        const double a = orientation_ == LayoutOrientation::vertical ? s.height : s.width;
        const double c = orientation_ == LayoutOrientation::vertical ? s.width : s.height;
        along += a + (i + 1 < arranged_.size() ? spacingAfter(i) : 0);
        across = std::max(across, c);
    }
    if (orientation_ == LayoutOrientation::vertical)
        return {across + insets_.left + insets_.right, along + insets_.top + insets_.bottom};
    return {along + insets_.left + insets_.right, across + insets_.top + insets_.bottom};
}

// Setting a child's frame can lead back here, so a call that arrives during a pass returns at
// once.
void StackView::layoutArrangedSubviews() {
    if (laying_) return;
    laying_ = true;
    const bool vertical = orientation_ == LayoutOrientation::vertical;
    const double room = frame().width() - insets_.left - insets_.right;
    double x = insets_.left, y = insets_.top;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        ui::View* view = arranged_[i];
        const ui::Size s = naturalSize(view, vertical ? room : 0);
        view->setFrame(ui::makeRect(x, y, s.width, s.height));
        // Laid out explicitly, so that its contents are placed even when its own frame stays the
        // same.
        if (auto* stack = dynamic_cast<StackView*>(view)) stack->layoutArrangedSubviews();
        if (vertical) y += s.height + spacingAfter(i);
        else x += s.width + spacingAfter(i);
    }
    laying_ = false;
}

// A new width changes the room, so views are measured and labels wrapped again.
void StackView::frameDidChange() { layoutArrangedSubviews(); }

} // namespace orvo::toolkit
