// A minimal stack view: its arranged views one after another, top to bottom
// (vertical) or left to right (horizontal), every one in the top gravity
// and at the leading edge, with a spacing between them (a custom spacing
// after a given view overrides it) and edge insets inside the stack.
//
// An arranged view takes its natural size: a fixed width given with
// setFixedWidth, else its intrinsic width (a label's text), else its
// current width, never wider than the stack's room; then the height it
// needs at that width (wrapped lines, a nested stack's fitting height). The
// stack lays its views out whenever they or its size change, and
// fittingSize() is what it needs itself. Flipped (y down).
//
// Main thread only. Arranged views are subviews: the stack owns them.
#pragma once

#include "platform/ui/views/View.h"
#include "ui/toolkit/Layout.h"

#include <map>
#include <vector>

namespace orvo::toolkit {

class StackView : public ui::View, public IntrinsicContentView {
public:
    enum class Gravity { top = 1 };
    explicit StackView(ui::Rect frame = {}, ui::View* superview = nullptr);

    LayoutOrientation orientation() const { return orientation_; }
    void setOrientation(LayoutOrientation orientation);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    EdgeInsets edgeInsets() const { return insets_; }
    void setEdgeInsets(EdgeInsets insets);

    // Adds `view` after the views already in the gravity area.
    void addView(ui::View* view, Gravity gravity = Gravity::top);
    const std::vector<ui::View*>& arrangedSubviews() const { return arranged_; }
    void setCustomSpacing(double spacing, ui::View* afterView);
    double customSpacingAfterView(ui::View* view) const;
    // Fixes the width of an arranged view (along both orientations).
    void setFixedWidth(ui::View* view, double width);

    // The size the stack needs, its arranged views at their natural sizes
    // (at most `width` wide when given).
    ui::Size fittingSize(double width = 0) const;
    ui::Size intrinsicContentSize() const override { return fittingSize(); }
    void layoutArrangedSubviews();

    bool isFlipped() const override { return true; }

protected:
    void frameDidChange() override;

private:
    ui::Size naturalSize(ui::View* view, double roomWidth) const;
    double spacingAfter(std::size_t index) const;
    LayoutOrientation orientation_ = LayoutOrientation::horizontal;
    double spacing_ = 8;
    EdgeInsets insets_;
    std::vector<ui::View*> arranged_;
    std::map<const ui::View*, double> customSpacing_;
    std::map<const ui::View*, double> fixedWidth_;
    bool laying_ = false;
};

} // namespace orvo::toolkit
