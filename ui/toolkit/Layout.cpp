/*
 * Lays out subviews from linear constraints between their edges, sizes and centres. Activating a
 * constraint stores it in the LayoutEngine of the view that contains both items; the engine solves
 * the horizontal and the vertical axis separately with a LinearSystem and then sets the frames. A
 * fixed size is stored in the engine of the sized view itself and read by its superview's engine.
 * Resizes, changed constants or priorities and new natural sizes start another solve at once;
 * there is no dirty flag. The visual format parser only builds constraints, which its caller then
 * activates.
 */
#include "ui/toolkit/Layout.h"

#include "platform/foundation/Log.h"

#include <QEvent>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace orvo::toolkit {

using ui::View;

// ---- The resolver of one superview ------------------------------------------
namespace {

// Linear equations Σ aᵢ vᵢ + k = 0 kept solved for one variable each (its
// pivot) in terms of the variables no equation has decided yet. Rows are
// dense: coefficients of every variable, then k.
class LinearSystem {
public:
    // Variables are numbered 0 to n_ − 1, and index n_ of each row is the constant k. A pivotRow_
    // entry of −1 marks a variable that is still undecided.
    explicit LinearSystem(int variables) : n_(variables), pivotRow_(std::size_t(variables), -1) {}

    // Replaces decided variables in `a` by their expressions.
    void reduce(std::vector<double>& a) const {
        // One pass is enough: no stored row mentions a decided variable, so a substitution cannot
        // bring back one that was replaced earlier.
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const double c = a[std::size_t(pivots_[r])];
            if (c == 0) continue;
            a[std::size_t(pivots_[r])] = 0;
            for (int j = 0; j <= n_; ++j) a[std::size_t(j)] += c * rows_[r][std::size_t(j)];
        }
    }
    static int unknownCount(const std::vector<double>& a) {
        int count = 0;
        // The last element is k, not a coefficient, so it stays out of the count.
        for (std::size_t j = 0; j + 1 < a.size(); ++j)
            if (std::abs(a[j]) > kEpsilon) ++count;
        return count;
    }
    // Adds an equation; false (and nothing added) when it contradicts the
    // ones before or says nothing new.
    bool add(std::vector<double> a) {
        reduce(a);
        int q = -1;
        // The largest remaining coefficient becomes the pivot, which keeps the division below from
        // magnifying rounding errors. For 2x − 6 = 0 the stored row says x = 3.
        for (int j = 0; j < n_; ++j)
            if (std::abs(a[std::size_t(j)]) > kEpsilon &&
                (q < 0 || std::abs(a[std::size_t(j)]) > std::abs(a[std::size_t(q)])))
                q = j;
        // No variable is left after the substitution, so the row is redundant or in conflict; k is
        // not consulted to tell the two apart.
        if (q < 0) return false;
        // v_q = −(Σ_{j≠q} a_j v_j + k) / a_q
        std::vector<double> row(std::size_t(n_ + 1));
        for (int j = 0; j <= n_; ++j) row[std::size_t(j)] = j == q ? 0 : -a[std::size_t(j)] / a[std::size_t(q)];
        // Substitutes the new variable in the older rows, which keeps the invariant that reduce
        // and value depend on. If x = y + 3 is stored and y = 4 arrives, the older row becomes x =
        // 7.
        for (auto& other : rows_) {
            const double c = other[std::size_t(q)];
            if (c == 0) continue;
            other[std::size_t(q)] = 0;
            for (int j = 0; j <= n_; ++j) other[std::size_t(j)] += c * row[std::size_t(j)];
        }
        pivotRow_[std::size_t(q)] = int(rows_.size());
        rows_.push_back(std::move(row));
        pivots_.push_back(q);
        return true;
    }
    // Each row decides exactly one variable, so as many rows as variables means that nothing is
    // open.
    bool hasFreeVariables() const { return int(rows_.size()) < n_; }
    // The first undecided variable, counting from `start` round.
    int firstFreeVariable(int start) const {
        for (int k = 0; k < n_; ++k)
            if (pivotRow_[std::size_t((start + k) % n_)] < 0) return (start + k) % n_;
        return -1;
    }
    // A decided variable's value (when nothing is left undecided).
    double value(int variable) const {
        // Once all variables are decided, a row has only its constant left, and that is the value.
        // An undecided variable reads as 0.
        const int r = pivotRow_[std::size_t(variable)];
        return r < 0 ? 0 : rows_[std::size_t(r)][std::size_t(n_)];
    }

private:
    // Coefficients up to this size count as rounding residue of an elimination, not as unknowns.
    static constexpr double kEpsilon = 1e-9;
    int n_;
    std::vector<std::vector<double>> rows_;
    // Row r decides variable pivots_[r], and pivotRow_ is the reverse lookup; add must extend all
    // three together.
    std::vector<int> pivots_;
    std::vector<int> pivotRow_;
};

} // namespace


// Keeps the active constraints of one view and sets the frames of its subviews. As a QObject child
// of the container it is deleted with it, and the static lookup finds it again among the children,
// so a view has at most one engine made this way.
class LayoutEngine : public QObject {
public:
    explicit LayoutEngine(View& container) : QObject(&container), container_(container) {
        container.installEventFilter(this);
    }

    static LayoutEngine* of(View& container, bool create) {
        for (QObject* child : container.children())
            if (auto* engine = dynamic_cast<LayoutEngine*>(child)) return engine;
        return create ? new LayoutEngine(container) : nullptr;
    }

    void add(const LayoutConstraintPtr& c) {
        if (std::find(constraints_.begin(), constraints_.end(), c) == constraints_.end()) constraints_.push_back(c);
        c->engine_ = this;
    }
    void remove(const LayoutConstraintPtr& c) {
        constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), c), constraints_.end());
        c->engine_ = nullptr;
    }
    // The pointer handed on is a copy: the erase shifts the elements, so a reference to p would no
    // longer name this constraint when engine_ is cleared. The return also leaves the loop before
    // its iterators are used again.
    void remove(const LayoutConstraint* c) {
        for (auto& p : constraints_)
            if (p.get() == c) return remove(LayoutConstraintPtr(p));
    }

    void resolve();
    // Resolves this view's superview too (where its fixed sizes count).
    void resolveAround() {
        // The superview goes first because it may change this view's size, which is the extent
        // that the constraints in here are solved against.
        if (View* superview = container_.superview()) layoutSubtreeIfNeeded(*superview);
        resolve();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the size matters: subview frames are relative to the container, so a move leaves
        // them valid. Returning false lets the event go on to the view.
        if (watched == &container_ && event->type() == QEvent::Resize) resolve();
        return false;
    }

private:
    // A linear row: Σ coefficient × variable + k (relation) 0.
    struct Row {
        std::vector<std::pair<int, double>> terms;
        double k = 0;
        LayoutRelation relation = LayoutRelation::equal;
        LayoutPriority priority = kLayoutPriorityRequired;
    };
    void solveAxis(LayoutOrientation axis, const std::vector<View*>& items, std::vector<double>& mins,
                   std::vector<double>& sizes);

    View& container_;
    // Constraints between subviews (or with this view), and fixed sizes of
    // this view itself (honoured by its superview).
    LayoutConstraints constraints_;
    LayoutConstraints active_; // during resolve
    bool resolving_ = false;
};

namespace {

bool isHorizontal(LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::left:
    case LayoutAttribute::right:
    case LayoutAttribute::leading:
    case LayoutAttribute::trailing:
    case LayoutAttribute::width:
    case LayoutAttribute::centerX:
        return true;
    default:
        return false;
    }
}

// The attribute as (coefficient of min, coefficient of size).
std::pair<double, double> attributeForm(LayoutAttribute a) {
    // An attribute is a × min + b × size. A view with min 10 and size 40 has its far edge at 50
    // and its centre at 30. Vertical positions count down from the top, hence top is the min.
    switch (a) {
    case LayoutAttribute::left:
    case LayoutAttribute::leading:
    case LayoutAttribute::top:
        return {1, 0};
    case LayoutAttribute::right:
    case LayoutAttribute::trailing:
    case LayoutAttribute::bottom:
        return {1, 1};
    case LayoutAttribute::width:
    case LayoutAttribute::height:
        return {0, 1};
    case LayoutAttribute::centerX:
    case LayoutAttribute::centerY:
        return {1, 0.5};
    case LayoutAttribute::notAnAttribute:
        break;
    }
    return {0, 0};
}

} // namespace

void LayoutEngine::resolve() {
    // Setting frames below can lead back here, for example when a resized subview invalidates its
    // natural size. The nested call must return, since it would clear active_ and start a second
    // solve in the middle of this one.
    if (resolving_) return;
    resolving_ = true;
    // Live constraints: this view's, and the fixed sizes its subviews hold.
    std::vector<View*> items;
    active_.clear();
    // Drops constraints with a dead item and copies those of the wanted kind to active_. With
    // ownSizes it takes fixed sizes, which come from the subviews' engines; without it only
    // constraints between two views, because this view's own fixed size is for its superview to
    // apply.
    auto consider = [&](LayoutConstraints& list, bool ownSizes) {
        for (auto it = list.begin(); it != list.end();) {
            LayoutConstraint& c = **it;
            View* first = c.firstItem();
            View* second = c.secondItem();
            if (!first || (c.secondAttribute_ != LayoutAttribute::notAnAttribute && !second)) {
                // Cleared before the erase, which may release the last reference to c.
                c.engine_ = nullptr;
                it = list.erase(it); // an item was destroyed
                continue;
            }
            const bool fixedSize = !second;
            if (fixedSize == ownSizes && (!fixedSize || first->superview() == &container_)) {
                active_.push_back(*it);
                // Only subviews named by an active constraint become items; the frames of the
                // others are left alone here.
                for (View* v : {first, second})
                    if (v && v != &container_ && v->superview() == &container_ &&
                        std::find(items.begin(), items.end(), v) == items.end())
                        items.push_back(v);
            }
            ++it;
        }
    };
    consider(constraints_, false);
    for (View* v : container_.subviews())
        if (LayoutEngine* own = of(*v, false)) consider(own->constraints_, true);
    std::vector<double> xs(items.size()), ws(items.size()), ys(items.size()), hs(items.size());
    solveAxis(LayoutOrientation::horizontal, items, xs, ws);
    solveAxis(LayoutOrientation::vertical, items, ys, hs);

    const ui::Rect bounds = container_.bounds();
    const double height = container_.height();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The equations know no lower limit for a size, so a solution can come out negative when
        // space is short; it is cut to 0.
        const double w = std::max(0.0, ws[i]), h = std::max(0.0, hs[i]);
        // The solver counts down from the top, an unflipped container up from the bottom. In a
        // height of 100, a view with ys 10 and h 30 gets y 60.
        const double y = container_.isFlipped() ? ys[i] : height - ys[i] - h;
        const ui::Rect frame = ui::makeRect(bounds.minX() + xs[i], bounds.minY() + y, w, h);
        // An unchanged frame is not set again, which spares the view needless geometry work.
        if (!(items[i]->frame() == frame)) items[i]->setFrame(frame);
    }
    resolving_ = false;
    // Hidden views hear of their new size late: lay out below now.
    for (View* v : items)
        if (LayoutEngine* below = of(*v, false)) below->resolve();
}

// Variables 0 to n − 1 are the near edges of the items and n to 2n − 1 their sizes, so item i owns
// variables i and n + i. The results are written to mins and sizes in the order of items.
void LayoutEngine::solveAxis(LayoutOrientation axis, const std::vector<View*>& items, std::vector<double>& mins,
                             std::vector<double>& sizes) {
    const bool horizontal = axis == LayoutOrientation::horizontal;
    const double extent = horizontal ? container_.width() : container_.height();
    const int n = int(items.size());
    auto indexOf = [&](View* v) { return int(std::find(items.begin(), items.end(), v) - items.begin()); };

    // Adds coefficient × attribute of `item` to `row`.
    auto addAttribute = [&](Row& row, View* item, LayoutAttribute attribute, double coefficient) {
        if (!item || attribute == LayoutAttribute::notAnAttribute) return true;
        const auto [onMin, onSize] = attributeForm(attribute);
        // The container is not an unknown, so its edges go into k. With an extent of 200, a right
        // edge 20 inside the container's gives x + w − 180 = 0.
        if (item == &container_) {
            // Its own attributes in its own terms: min 0, size = extent.
            row.k += coefficient * onSize * extent;
            return true;
        }
        const int i = indexOf(item);
        if (i == n) return false; // not a subview of this container
        if (onMin != 0) row.terms.push_back({i, coefficient * onMin});
        if (onSize != 0) row.terms.push_back({n + i, coefficient * onSize});
        return true;
    };

    std::vector<Row> rows;
    for (const auto& c : active_) {
        if (isHorizontal(c->firstAttribute_) != horizontal) continue;
        const bool secondOnAxis = c->secondAttribute_ == LayoutAttribute::notAnAttribute ||
                                  isHorizontal(c->secondAttribute_) == horizontal;
        if (!secondOnAxis) {
            ORVO_LOG_ERROR("layout: a constraint between a horizontal and a vertical attribute is not supported");
            continue;
        }
        Row row;
        row.relation = c->relation_;
        row.priority = c->priority_;
        // The form first = multiplier × second + constant is moved to one side: a left edge 8
        // after another view's right edge becomes x1 − x0 − w0 − 8 = 0.
        row.k = -c->constant_;
        // Fails when a view has moved to another superview since activation. The row is left out
        // of this solve, but the constraint stays listed.
        if (!addAttribute(row, c->firstItem(), c->firstAttribute_, 1) ||
            !addAttribute(row, c->secondItem(), c->secondAttribute_, -c->multiplier_))
            continue;
        rows.push_back(std::move(row));
    }
    // Natural sizes: size ≤ intrinsic at the hugging priority, ≥ at the
    // compression resistance.
    for (int i = 0; i < n; ++i) {
        auto* intrinsic = dynamic_cast<IntrinsicContentView*>(items[std::size_t(i)]);
        if (!intrinsic) continue;
        const ui::Size natural = intrinsic->intrinsicContentSize();
        const double metric = horizontal ? natural.width : natural.height;
        // A negative measure means no natural size on this axis, so no rows are added for it.
        if (metric < 0) continue;
        rows.push_back(Row{{{n + i, 1}}, -metric, LayoutRelation::lessThanOrEqual,
                           intrinsic->contentHuggingPriority(axis)});
        rows.push_back(Row{{{n + i, 1}}, -metric, LayoutRelation::greaterThanOrEqual,
                           intrinsic->contentCompressionResistancePriority(axis)});
    }
    // From here on the order of the rows is their order of strength. The sort is stable, so at
    // equal priority constraints between views come before fixed sizes, and those before natural
    // sizes.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.priority > b.priority; });

    const int vars = 2 * n;
    auto dense = [&](const Row& row) {
        std::vector<double> a(std::size_t(vars + 1), 0.0);
        // Adds up instead of assigning, since both attributes may belong to one view: right = left
        // + 50 gives x + w − x − 50, which leaves w = 50.
        for (auto [var, coefficient] : row.terms) a[std::size_t(var)] += coefficient;
        a[std::size_t(vars)] = row.k;
        return a;
    };
    // What nothing decides keeps the view's current frame (y-down here).
    auto current = [&](int var) {
        const ui::Rect f = items[std::size_t(var % n)]->frame();
        const ui::Rect b = container_.bounds();
        if (var >= n) return horizontal ? f.width() : f.height();
        if (horizontal) return f.minX() - b.minX();
        // The reverse of the conversion in resolve: an extent of 100 and an unflipped frame at y
        // 60, 30 high, give 10 from the top.
        return container_.isFlipped() ? f.minY() - b.minY() : extent - (f.minY() - b.minY()) - f.height();
    };
    // Solves with the equalities and the `settled` inequalities (held at
    // their bounds), strongest first, dropping what contradicts a stronger
    // row. Unknowns left over take the bound of the strongest inequality on
    // them alone, else their current value.
    auto solve = [&](const std::vector<bool>& settled) {
        LinearSystem system(vars);
        // A false result from add needs no handling: the row repeats or contradicts stronger ones
        // and simply drops out.
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].relation == LayoutRelation::equal || settled[r]) system.add(dense(rows[r]));
        // Each round decides one more variable, so there are at most vars rounds.
        while (system.hasFreeVariables()) {
            bool bounded = false;
            for (std::size_t r = 0; r < rows.size() && !bounded; ++r) {
                if (rows[r].relation == LayoutRelation::equal || settled[r]) continue;
                std::vector<double> a = dense(rows[r]);
                system.reduce(a);
                // With a single unknown left, the inequality can be met exactly at its bound. A
                // view with a natural width of 60 and only its left edge pinned gets w = 60 here.
                if (LinearSystem::unknownCount(a) == 1) bounded = system.add(std::move(a));
            }
            // Starts again from the strongest row, because the variable just decided may leave a
            // stronger inequality with one unknown.
            if (bounded) continue;
            // Fixing the size before the position lets a view move rather than stretch: with the
            // right edge held at 180 and a current width of 50, x becomes 130.
            const int var = system.firstFreeVariable(n); // sizes first
            std::vector<double> a(std::size_t(vars + 1), 0.0);
            a[std::size_t(var)] = 1;
            a[std::size_t(vars)] = -current(var);
            system.add(std::move(a));
        }
        std::vector<double> values(static_cast<std::size_t>(vars));
        for (int v = 0; v < vars; ++v) values[std::size_t(v)] = system.value(v);
        return values;
    };
    auto holds = [&](const Row& row, const std::vector<double>& values) {
        double sum = row.k;
        for (auto [var, coefficient] : row.terms) sum += coefficient * values[std::size_t(var)];
        switch (row.relation) {
        // The tolerance is wider than the 1e-9 of the elimination, so a row held at its bound does
        // not look broken through rounding.
        case LayoutRelation::equal: return std::abs(sum) < 1e-6;
        case LayoutRelation::greaterThanOrEqual: return sum > -1e-6;
        case LayoutRelation::lessThanOrEqual: return sum < 1e-6;
        }
        return true;
    };

    // An inequality the solution breaks is held at its bound from then on,
    // strongest first; each is settled at most once.
    std::vector<bool> settled(rows.size(), false);
    std::vector<double> values = solve(settled);
    // Take a required w ≥ 80 against w = 50 at priority 250. The first solve gives 50 and breaks
    // the inequality; once settled it is read before the equality, so the second solve gives 80
    // and the equality drops out. With the strengths swapped, w stays 50, and the settled row is
    // not tried again.
    for (;;) {
        std::size_t broken = rows.size();
        for (std::size_t r = 0; r < rows.size() && broken == rows.size(); ++r)
            if (rows[r].relation != LayoutRelation::equal && !settled[r] && !holds(rows[r], values)) broken = r;
        if (broken == rows.size()) break;
        settled[broken] = true;
        values = solve(settled);
    }
    // Weaker rows may stay broken without a message. After logging, the frames are still taken
    // from this solution.
    for (const Row& row : rows)
        if (row.priority >= kLayoutPriorityRequired && !holds(row, values)) {
            ORVO_LOG_ERROR("layout: the required constraints of a view contradict each other; one is broken");
            break;
        }
    for (int i = 0; i < n; ++i) {
        mins[std::size_t(i)] = values[std::size_t(i)];
        sizes[std::size_t(i)] = values[std::size_t(n + i)];
    }
}

// ---- LayoutConstraint ---------------------------------------------------------

LayoutConstraintPtr LayoutConstraint::make(View* firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                                           View* secondItem, LayoutAttribute secondAttribute, double multiplier,
                                           double constant, LayoutPriority priority) {
    LayoutConstraintPtr c(new LayoutConstraint);
    c->firstItem_ = firstItem;
    c->firstAttribute_ = firstAttribute;
    c->relation_ = relation;
    c->secondItem_ = secondItem;
    // resolve relies on this to tell a fixed size from a constraint whose second view was
    // destroyed.
    c->secondAttribute_ = secondItem ? secondAttribute : LayoutAttribute::notAnAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    // A priority of 0 becomes 1, and nothing can outrank a required row in the sort.
    c->priority_ = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    return c;
}

// Picks the view whose engine keeps the constraint: the superview if one item lies directly in the
// other, or the common superview of two siblings. More distant relatives give null, and so does a
// first view that has gone.
View* LayoutConstraint::container() const {
    View* first = firstItem();
    View* second = secondItem();
    if (!first) return nullptr;
    if (!second) return first; // a fixed size: kept by the view, honoured by its superview
    if (second == first->superview()) return second;
    if (first == second->superview()) return first;
    if (first->superview() && first->superview() == second->superview()) return first->superview();
    return nullptr;
}

// engine_ is set by LayoutEngine::add and cleared by remove, or by resolve when an item has gone.
bool LayoutConstraint::isActive() const { return !engine_.isNull(); }

void LayoutConstraint::setActive(bool active) {
    if (!active) {
        if (auto* engine = dynamic_cast<LayoutEngine*>(engine_.data())) {
            // remove clears engine_, so the resolve that follows must go through the local
            // pointer.
            engine->remove(this);
            engine->resolveAround();
        }
        return;
    }
    if (!isActive()) activateConstraints({shared_from_this()});
}

// Adds all constraints before the first solve, so no layout is computed from half a set. Each
// engine is started once: four insets of one view cause one resolveAround, not four. Null and
// already active entries are skipped.
void LayoutConstraint::activateConstraints(const LayoutConstraints& constraints) {
    std::vector<LayoutEngine*> touched;
    for (const auto& c : constraints) {
        if (!c || c->isActive()) continue;
        View* container = c->container();
        if (!container) {
            ORVO_LOG_ERROR("layout: a constraint's views share no superview; it stays inactive");
            continue;
        }
        LayoutEngine* engine = LayoutEngine::of(*container, true);
        engine->add(c);
        if (std::find(touched.begin(), touched.end(), engine) == touched.end()) touched.push_back(engine);
    }
    for (LayoutEngine* engine : touched) engine->resolveAround();
}

void LayoutConstraint::deactivateConstraints(const LayoutConstraints& constraints) {
    // Unlike activation, each removal resolves on its own, so the views are laid out with the
    // remaining part of the set in between.
    for (const auto& c : constraints)
        if (c) c->setActive(false);
}

void LayoutConstraint::setConstant(double constant) {
    // On an inactive constraint the value is only stored and counts from the next activation.
    constant_ = constant;
    if (auto* engine = dynamic_cast<LayoutEngine*>(engine_.data())) engine->resolveAround();
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
    priority_ = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    if (auto* engine = dynamic_cast<LayoutEngine*>(engine_.data())) engine->resolveAround();
}

void IntrinsicContentView::invalidateIntrinsicContentSize() {
    // The natural size is a row in the superview's system, so that engine has to run, not the
    // view's own. If the superview has no engine, the call does nothing.
    if (auto* view = dynamic_cast<View*>(this))
        if (View* superview = view->superview())
            if (LayoutEngine* engine = LayoutEngine::of(*superview, false)) engine->resolve();
}

void layoutSubtreeIfNeeded(View& view) {
    // Superviews come first: a resolve sets the subviews' frames, and their engines then solve
    // against the new sizes. Each engine in the subtree runs, whether or not something changed.
    if (LayoutEngine* engine = LayoutEngine::of(view, false)) engine->resolve();
    for (View* v : view.subviews()) layoutSubtreeIfNeeded(*v);
}

// ---- Visual format ---------------------------------------------------------------

namespace {

constexpr double kStandardSpacing = 8;

struct Predicate {
    LayoutRelation relation = LayoutRelation::equal;
    double constant = 0;
    View* view = nullptr; // [a(==b)]
    LayoutPriority priority = kLayoutPriorityRequired;
};

// Reads a format from left to right with the cursor i_. The small readers leave i_ in place when
// they find no match, so the caller can try another reading. The format text and both maps are
// only referenced and must outlive the parser.
class FormatParser {
public:
    FormatParser(std::string_view format, const std::map<std::string, double>& metrics,
                 const std::map<std::string, View*>& views)
        : s_(format), metrics_(metrics), views_(views) {}

    bool parse(LayoutConstraints& out);
    const std::string& error() const { return error_; }

private:
    // An edge of the superview or a view, as the items of a format line up.
    struct Item {
        View* view = nullptr; // null: the superview's edge
    };

    bool fail(std::string message) {
        // Keeps the first message, with the cursor position counted from 0. The false result lets
        // callers report and leave in one return statement.
        if (error_.empty()) error_ = std::move(message) + " at position " + std::to_string(i_);
        return false;
    }
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i_;
        return true;
    }
    bool eat(std::string_view text) {
        if (s_.substr(i_, text.size()) != text) return false;
        i_ += text.size();
        return true;
    }
    std::string identifier() {
        const std::size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        // A name cannot start with a digit; the cursor goes back as if nothing had been read.
        if (start < s_.size() && std::isdigit(static_cast<unsigned char>(s_[start]))) {
            i_ = start;
            return {};
        }
        return std::string(s_.substr(start, i_ - start));
    }
    std::optional<double> number() {
        std::size_t j = i_;
        if (j < s_.size() && s_[j] == '-') ++j;
        const std::size_t digits = j;
        while (j < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[j])) || s_[j] == '.')) ++j;
        if (j == digits) return std::nullopt;
        const double value = std::stod(std::string(s_.substr(i_, j - i_)));
        i_ = j;
        return value;
    }
    // A number or a metric.
    std::optional<double> constant() {
        if (auto n = number()) return n;
        const std::size_t start = i_;
        const std::string name = identifier();
        if (auto it = metrics_.find(name); !name.empty() && it != metrics_.end()) return it->second;
        // An unknown name is given back, so that predicate can look it up among the views.
        i_ = start;
        return std::nullopt;
    }
    bool predicate(Predicate& p, bool allowView) {
        if (eat("==")) p.relation = LayoutRelation::equal;
        else if (eat("<=")) p.relation = LayoutRelation::lessThanOrEqual;
        else if (eat(">=")) p.relation = LayoutRelation::greaterThanOrEqual;
        // Metrics are tried before views, so in a size such as [a(b)] a metric named b hides a
        // view of that name.
        if (auto c = constant()) {
            p.constant = *c;
        } else {
            const std::string name = identifier();
            auto it = views_.find(name);
            if (!allowView || name.empty() || it == views_.end())
                return fail(name.empty() ? "a number or metric expected" : "unknown metric \"" + name + "\"");
            p.view = it->second;
        }
        if (eat('@')) {
            auto priority = constant();
            if (!priority) return fail("a priority expected");
            p.priority = LayoutPriority(*priority);
        }
        return true;
    }
    bool predicateList(std::vector<Predicate>& out, bool allowView) {
        // Without parentheses only one plain number or metric is accepted; relations, priorities
        // and lists such as (>=20,<=100@500) need them.
        if (!eat('(')) {
            Predicate p;
            auto c = constant();
            if (!c) return fail("a spacing expected");
            p.constant = *c;
            out.push_back(p);
            return true;
        }
        do {
            Predicate p;
            if (!predicate(p, allowView)) return false;
            out.push_back(p);
        } while (eat(','));
        return eat(')') || fail("\")\" expected");
    }
    // The spacing between two items; empty when none follows.
    bool connection(std::vector<Predicate>& out, bool& present) {
        // "[a][b]" gives a spacing of 0, "[a]-[b]" the standard 8 and "[a]-12-[b]" 12. Anything
        // else after an item, including the end of the text, only sets present to false; parse
        // decides whether that is an error.
        out.clear();
        present = true;
        if (peek('[') || peek('|')) {
            out.push_back(Predicate{}); // flush
            return true;
        }
        if (!eat('-')) {
            present = false;
            return true;
        }
        if (peek('[') || peek('|')) {
            out.push_back(Predicate{LayoutRelation::equal, kStandardSpacing});
            return true;
        }
        if (!predicateList(out, false)) return false;
        return eat('-') || fail("\"-\" expected");
    }
    void space(const Item& before, const Item& after, const std::vector<Predicate>& spacing, LayoutConstraints& out) {
        // The item further along comes first in all three forms, so a positive spacing points
        // inwards at both ends and ≥ keeps its sense. "[a]-20-|" becomes superview trailing = a
        // trailing + 20: in a width of 200, a ends at 180.
        for (const Predicate& p : spacing) {
            if (!before.view) // |-p-[after]
                out.push_back(LayoutConstraint::make(after.view, leading_, p.relation, superview_, leading_, 1,
                                                     p.constant, p.priority));
            else if (!after.view) // [before]-p-|
                out.push_back(LayoutConstraint::make(superview_, trailing_, p.relation, before.view, trailing_, 1,
                                                     p.constant, p.priority));
            else
                out.push_back(LayoutConstraint::make(after.view, leading_, p.relation, before.view, trailing_, 1,
                                                     p.constant, p.priority));
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    const std::map<std::string, double>& metrics_;
    const std::map<std::string, View*>& views_;
    std::string error_;
    View* superview_ = nullptr;
    LayoutAttribute leading_ = LayoutAttribute::leading, trailing_ = LayoutAttribute::trailing,
                    size_ = LayoutAttribute::width;
};

bool FormatParser::parse(LayoutConstraints& out) {
    if (eat("V:")) {
        leading_ = LayoutAttribute::top;
        trailing_ = LayoutAttribute::bottom;
        size_ = LayoutAttribute::height;
    } else {
        eat("H:");
    }
    std::optional<Item> previous;
    std::vector<Predicate> spacing;
    bool pending = false;
    if (eat('|')) {
        // An Item without a view stands for the superview's edge. Which superview that is becomes
        // known only when the first view has been read.
        previous = Item{};
        if (!connection(spacing, pending)) return false;
    }
    auto needSuperview = [&](View* v) {
        superview_ = v ? v->superview() : nullptr;
        return superview_ != nullptr || fail("\"|\" needs a view with a superview");
    };
    std::vector<std::pair<Item, std::vector<Predicate>>> pendingEdges;
    View* firstView = nullptr;
    while (eat('[')) {
        const std::string name = identifier();
        auto it = views_.find(name);
        if (name.empty() || it == views_.end() || !it->second) return fail("unknown view \"" + name + "\"");
        View* view = it->second;
        std::vector<Predicate> sizes;
        if (peek('(') && !predicateList(sizes, true)) return false;
        if (!eat(']')) return fail("\"]\" expected");
        if (!firstView) {
            firstView = view;
            if (previous && !previous->view && !needSuperview(view)) return false;
        }
        if (previous && pending) space(*previous, Item{view}, spacing, out);
        for (const Predicate& p : sizes) {
            // "[a(==b)]" ties the same dimension of two views; a number has no second view and
            // makes a fixed size.
            const LayoutAttribute other = p.view ? size_ : LayoutAttribute::notAnAttribute;
            out.push_back(LayoutConstraint::make(view, size_, p.relation, p.view, other, 1, p.view ? 0 : p.constant,
                                                 p.priority));
        }
        previous = Item{view};
        if (!connection(spacing, pending)) return false;
        // The closing edge ends the format, so the loop is left even if a bracket follows; such
        // text is rejected below.
        if (pending && eat('|')) {
            if (!superview_ && !needSuperview(firstView)) return false;
            space(*previous, Item{}, spacing, out);
            pending = false;
            break;
        }
        // Catches a spacing that leads nowhere, as in "[a]-12-" at the end of the text.
        if (pending && !peek('[')) return fail("a view or \"|\" expected");
    }
    if (!firstView) return fail("a view expected");
    if (i_ != s_.size()) return fail("unexpected text");
    return true;
}

} // namespace

LayoutConstraints constraintsWithVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                              const std::map<std::string, View*>& views, Error* error) {
    FormatParser parser(format, metrics, views);
    LayoutConstraints out;
    // On failure the constraints built before the error are discarded, so the caller gets the
    // whole set or an empty list.
    if (parser.parse(out)) return out;
    const std::string message = "visual format \"" + std::string(format) + "\": " + parser.error();
    ORVO_LOG_ERROR(message);
    fail(error, Error("OrvoLayout", 1, message));
    return {};
}

// ---- Conveniences --------------------------------------------------------------

LayoutConstraints embeddingConstraintsWithInsets(View& view, EdgeInsets insets) {
    // In a superview of 200 by 100, insets of 10 on all sides give a view of 180 by 80. Without a
    // superview the "|" cannot be resolved, and the result is empty.
    const std::map<std::string, double> metrics{
        {"left", insets.left}, {"right", insets.right}, {"top", insets.top}, {"bottom", insets.bottom}};
    const std::map<std::string, View*> views{{"view", &view}};
    LayoutConstraints out = constraintsWithVisualFormat("H:|-(left)-[view]-(right)-|", metrics, views);
    for (auto& c : constraintsWithVisualFormat("V:|-(top)-[view]-(bottom)-|", metrics, views)) out.push_back(c);
    return out;
}

LayoutConstraints centeringConstraintsWithOffset(View& view, ui::Point offset) {
    View* superview = view.superview();
    if (!superview) {
        ORVO_LOG_ERROR("layout: centring needs a view with a superview");
        return {};
    }
    // Only the centre is fixed; the size comes from other constraints, the natural size or the
    // current frame. A width of 60 in 200 gives x 70. A positive y offset moves the view down, in
    // an unflipped superview too.
    return {LayoutConstraint::make(&view, LayoutAttribute::centerX, LayoutRelation::equal, superview,
                                   LayoutAttribute::centerX, 1, offset.x),
            LayoutConstraint::make(&view, LayoutAttribute::centerY, LayoutRelation::equal, superview,
                                   LayoutAttribute::centerY, 1, offset.y)};
}

void embedView(View& container, View* subview, EdgeInsets insets) {
    if (!subview) return;
    // Must come before the constraints are built, because the "|" in their formats is looked up
    // through the view's superview.
    container.addSubview(subview);
    LayoutConstraint::activateConstraints(embeddingConstraintsWithInsets(*subview, insets));
}

void centerView(View& container, View* subview, ui::Point offset) {
    if (!subview) return;
    // The centring constraints name the superview directly, so the view has to be in place before
    // they are made.
    container.addSubview(subview);
    LayoutConstraint::activateConstraints(centeringConstraintsWithOffset(*subview, offset));
}

LayoutConstraintPtr constrainWidthTo(View& view, double width) {
    auto c = LayoutConstraint::make(&view, LayoutAttribute::width, LayoutRelation::equal, nullptr,
                                    LayoutAttribute::notAnAttribute, 1, width);
    // The view's own engine keeps this constraint, and it counts whenever the superview's engine
    // resolves. With the returned pointer the caller can change the width through setConstant or
    // switch it off.
    c->setActive(true);
    return c;
}

} // namespace orvo::toolkit
