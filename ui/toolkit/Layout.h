// Layout constraints for views built in code, and the small resolver that
// places them.
//
// A LayoutConstraint says firstItem.attribute (relation) multiplier ×
// secondItem.attribute + constant, with a priority (1000 = required). Items
// are views; the second may be none (a fixed size). Attributes are measured
// y-down from the superview's top-left, as constraints are written; the
// resolver sets the views' frames in the platform's terms (y-up unless the
// superview is flipped).
//
// The resolver covers the forms the windows are written with: edges pinned
// to the superview or to a sibling, centring with an offset, fixed and equal
// widths and heights, ≥ and ≤ at any priority, and the intrinsic size of
// views that have one (IntrinsicContentView) with its hugging and
// compression-resistance priorities. Per axis it solves the equalities
// exactly, strongest first, dropping one that contradicts stronger ones;
// an inequality the solution breaks is then held at its bound in its place
// among them, strongest first, and the system solved again. A position or
// size still undecided takes the bound of the strongest inequality on it
// alone, else keeps the view's current one. A superview resolves its
// constraints when they are activated and whenever its size changes (a
// hidden view hears of its new size when shown; layoutSubtreeIfNeeded lays
// out at once).
// Constraints between views that share no superview are refused with a log
// line.
//
// The visual format subset: "H:" or "V:" (default H), "|" edges, views
// "[name]" with optional size predicates "[name(==100)]", "[name(>=w@490)]",
// "[a(==b)]", and connections "" (flush), "-" (standard spacing, 8 points,
// also at the superview's edges), "-8-", "-metric-", "-(left)-",
// "-(>=8@490,<=20)-". Numbers and metric names are allowed wherever a
// constant or priority is.
//
// Main thread only. Active constraints are kept by their superview.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/views/View.h"

#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::toolkit {

enum class LayoutAttribute {
    notAnAttribute, left, right, top, bottom, leading, trailing, width, height, centerX, centerY
};
enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };
enum class LayoutOrientation { horizontal, vertical };

using LayoutPriority = float;
inline constexpr LayoutPriority kLayoutPriorityRequired = 1000;
inline constexpr LayoutPriority kLayoutPriorityDefaultHigh = 750;
inline constexpr LayoutPriority kLayoutPriorityDefaultLow = 250;

class LayoutConstraint;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;
using LayoutConstraints = std::vector<LayoutConstraintPtr>;

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    static LayoutConstraintPtr make(ui::View* firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                                    ui::View* secondItem, LayoutAttribute secondAttribute, double multiplier,
                                    double constant, LayoutPriority priority = kLayoutPriorityRequired);

    ui::View* firstItem() const { return firstItem_.data(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutRelation relation() const { return relation_; }
    ui::View* secondItem() const { return secondItem_.data(); }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double constant);
    LayoutPriority priority() const { return priority_; }
    void setPriority(LayoutPriority priority);

    // Active: kept and honoured by the superview that holds both items.
    bool isActive() const;
    void setActive(bool active);
    static void activateConstraints(const LayoutConstraints& constraints);
    static void deactivateConstraints(const LayoutConstraints& constraints);

    // The view whose subviews the constraint places (null when none).
    ui::View* container() const;

private:
    friend class LayoutEngine;
    LayoutConstraint() = default;
    QPointer<ui::View> firstItem_, secondItem_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::notAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::notAnAttribute;
    LayoutRelation relation_ = LayoutRelation::equal;
    double multiplier_ = 1, constant_ = 0;
    LayoutPriority priority_ = kLayoutPriorityRequired;
    QPointer<QObject> engine_; // set while active
};

// A view with a natural size (a label's text). A metric below 0 means none
// on that axis.
class IntrinsicContentView {
public:
    static constexpr double kNoIntrinsicMetric = -1;
    virtual ~IntrinsicContentView() = default;
    virtual ui::Size intrinsicContentSize() const = 0;

    LayoutPriority contentHuggingPriority(LayoutOrientation o) const { return hugging_[int(o)]; }
    void setContentHuggingPriority(LayoutPriority p, LayoutOrientation o) { hugging_[int(o)] = p; }
    LayoutPriority contentCompressionResistancePriority(LayoutOrientation o) const { return compression_[int(o)]; }
    void setContentCompressionResistancePriority(LayoutPriority p, LayoutOrientation o) { compression_[int(o)] = p; }

protected:
    // Call when the natural size changed: the superview lays out again.
    void invalidateIntrinsicContentSize();

private:
    LayoutPriority hugging_[2] = {kLayoutPriorityDefaultLow, kLayoutPriorityDefaultLow};
    LayoutPriority compression_[2] = {kLayoutPriorityDefaultHigh, kLayoutPriorityDefaultHigh};
};

// Visual format → constraints (not active). Views are named in `views`; all
// share the superview used for "|". A malformed format, an unknown name or
// "|" for a view without a superview gives no constraints, an error and a
// log line.
LayoutConstraints constraintsWithVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                              const std::map<std::string, ui::View*>& views, Error* error = nullptr);

// Lays out `view`'s subviews from their active constraints now (and theirs
// below), as a size change of `view` does.
void layoutSubtreeIfNeeded(ui::View& view);

// ---- Conveniences for views built in code.

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};
inline constexpr EdgeInsets kZeroInsets{0, 0, 0, 0};

// "H:|-(left)-[view]-(right)-|" then "V:|-(top)-[view]-(bottom)-|": four
// constraints, horizontal pair first, not active. `view` must have a
// superview.
LayoutConstraints embeddingConstraintsWithInsets(ui::View& view, EdgeInsets insets);
// view.centerX == superview.centerX + offset.x, view.centerY ==
// superview.centerY + offset.y (y-down), not active.
LayoutConstraints centeringConstraintsWithOffset(ui::View& view, ui::Point offset);
// Adds `subview` to `container` and activates its embedding constraints.
void embedView(ui::View& container, ui::View* subview, EdgeInsets insets);
// Adds `subview` to `container` and activates its centring constraints.
void centerView(ui::View& container, ui::View* subview, ui::Point offset);
// view.width == width, activated.
LayoutConstraintPtr constrainWidthTo(ui::View& view, double width);

} // namespace orvo::toolkit
