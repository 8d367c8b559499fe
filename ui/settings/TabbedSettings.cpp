/*
 * A click on the header strip and a value set on the pane controller meet in one index, which
 * decides the tab view placed in the content area. A left release is turned into view coordinates
 * and hit-tested; the header stores the new index, and the pane, observing that key, swaps the
 * views. An index set on the pane is pushed back to the header, and the equality test at the top
 * of the pane's setter ends the round trip. The views must be loaded before an index other than 0
 * can hold. The section header and the background only draw.
 */
#include "ui/settings/TabbedSettings.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/responder/Window.h"
#include "ui/settings/BeatSettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/SettingsAnimation.h"
#include "ui/toolkit/Colors.h"

#include <QMouseEvent>
#include <QPalette>

#include <cmath>

namespace orvo::ui {

namespace {

// Built on first use, so another library may register its factory during static initialisation,
// whatever the order.
IsolationTabFactory& isolationTabFactory() {
    static IsolationTabFactory factory;
    return factory;
}

QFont titleFont() { return systemFontOfSize(13); }

} // namespace

// Reaches only panes made later: the pane's constructor calls the factory once and keeps the tab
// it returns.
void setIsolationTabFactory(IsolationTabFactory factory) { isolationTabFactory() = std::move(factory); }

// ---- Tab header ---------------------------------------------------------------

OrvoTabbedSettingsHeaderView::OrvoTabbedSettingsHeaderView(Rect frame, View* superview)
    : View(frame, superview),
      titles_{localizedString("Isolation"), localizedString("Beats"), localizedString("Notes")} {
    setCursor(Qt::PointingHandCursor); // every title is a tab to click
}

OrvoTabbedSettingsHeaderView::~OrvoTabbedSettingsHeaderView() = default;

// The repaint depends on setValueForKey's result, and the pane's observer hangs on this key, so
// tabIndex_ must not be written directly.
void OrvoTabbedSettingsHeaderView::setTabIndex(int64_t index) {
    if (setValueForKey(kTabIndexKey, tabIndex_, index)) setNeedsDisplay();
}

AnyValue OrvoTabbedSettingsHeaderView::valueForKey(const std::string& key) const {
    if (key == kTabIndexKey) return AnyValue(tabIndex_);
    return Observable::valueForKey(key);
}

// Fixed widths that do not stretch with the bounds: the tabs span 0 to 74, 73 to 146 and 145 to
// 219, the last edge being the intrinsic width. The shared point lets the selected fill cover the
// separator on either side.
Rect OrvoTabbedSettingsHeaderView::rectForTabIndex(int64_t index) const {
    const Rect b = bounds();
    switch (index) {
    case 0: return makeRect(b.minX(), b.minY(), 74, b.height());
    case 1: return makeRect(b.minX() + 73, b.minY(), 73, b.height());
    case 2: return makeRect(b.minX() + 145, b.minY(), 74, b.height());
    default: return {};
    }
}

// Searches from the left, so a point in the overlap goes to the lower tab: x = 73.5 lies in tabs 0
// and 1 and gives 0. With the bounds at origin 0, x = 219 lies outside all three.
int64_t OrvoTabbedSettingsHeaderView::tabIndexForPoint(Point p) const {
    for (int64_t i = 0; i < 3; ++i) {
        const Rect r = rectForTabIndex(i);
        if (p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY()) return i;
    }
    return kTabIndexNotFound;
}

// A miss must be filtered out here, since setTabIndex does no range check and would store
// kTabIndexNotFound as the selection.
void OrvoTabbedSettingsHeaderView::mouseUp(Point p) {
    const int64_t index = tabIndexForPoint(p);
    if (index != kTabIndexNotFound && index != tabIndex_) setTabIndex(index);
}

void OrvoTabbedSettingsHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return View::mouseReleaseEvent(event);
    const QPointF q = event->position();
    // Qt measures y down from the top, while this view measures it up from the bottom. In a strip
    // 31 points high a release at Qt y = 5 becomes 26, and the bounds origin is then added.
    mouseUp(Point{q.x() + bounds().minX(), height() - q.y() + bounds().minY()});
    event->accept();
}

// Both roles are read from the Active group; the window's key state picks the role instead,
// Highlight when key and Midlight otherwise.
Color OrvoTabbedSettingsHeaderView::selectedBackgroundColor() const {
    const QPalette pal = palette();
    const QColor c = windowIsKey() ? pal.color(QPalette::Active, QPalette::Highlight)
                                   : pal.color(QPalette::Active, QPalette::Midlight);
    return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

Color OrvoTabbedSettingsHeaderView::titleColorForIndex(int64_t index) const {
    // A tab not shown reads as one to click, not as a disabled one (the
    // disabled grey made "Beats" and "Notes" look unavailable).
    if (index != tabIndex_ || index < 0) return Color::black(0.62);
    const QPalette pal = palette();
    const QColor c = windowIsKey() ? pal.color(QPalette::Active, QPalette::HighlightedText)
                                   : pal.color(QPalette::Active, QPalette::ButtonText);
    return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

void OrvoTabbedSettingsHeaderView::showEvent(QShowEvent* event) {
    // The view may have been placed in another window since it was last shown, so the observation
    // is checked at each show.
    View::showEvent(event);
    observeWindowKeyState();
}

void OrvoTabbedSettingsHeaderView::observeWindowKeyState() {
    // Repeated shows in the same window keep the existing observers instead of registering again.
    if (observedWindow_ == window() && becameKey_.isActive()) return;
    observedWindow_ = window();
    // Any window's change of key state may be ours (the key window moved):
    // repaint; the colours are read from the window's state when drawn.
    auto repaint = [this](const Notification&) { setNeedsDisplay(); };
    auto& centre = NotificationCenter::defaultCenter();
    becameKey_ = centre.addObserver(kWindowDidBecomeKeyNotification, nullptr, repaint);
    resignedKey_ = centre.addObserver(kWindowDidResignKeyNotification, nullptr, repaint);
}

void OrvoTabbedSettingsHeaderView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    // Separators between the titles and the bottom line.
    Path separators;
    for (int64_t i : {1, 2}) {
        // The half point centres the one-point line on a whole column: the lines stand at 73.5 and
        // 145.5 and cover 73 to 74 and 145 to 146.
        const double x = rectForTabIndex(i).minX() + 0.5;
        separators.moveTo({x, b.minY() + 4});
        separators.lineTo({x, b.maxY() - 4});
    }
    separators.moveTo({b.minX(), b.minY() + 0.5});
    separators.lineTo({b.maxX(), b.minY() + 0.5});
    ctx->setLineWidth(1);
    ctx->setStrokeColor(Color::black(0.1));
    ctx->strokePath(separators);

    // An index outside 0 to 2 gives the zero rectangle, so the strip is drawn with no tab
    // selected.
    const Rect r = rectForTabIndex(tabIndex_);
    if (!isEmptyRect(r)) {
        ctx->setFillColor(selectedBackgroundColor());
        // Filled after the separators, so that the selected tab paints over those at its own
        // edges. Tab 1 spans 73 to 146 and covers both.
        ctx->fillRect(r);
        Path outline;
        // The first tab gets no left edge and the last no right edge, because those sides are the
        // ends of the strip.
        if (tabIndex_ != 0) {
            outline.moveTo({r.minX() + 0.5, b.maxY()});
            outline.lineTo({r.minX() + 0.5, b.minY()});
        }
        outline.moveTo({r.minX(), b.minY() + 0.5});
        outline.lineTo({r.maxX(), b.minY() + 0.5});
        if (tabIndex_ != 2) {
            outline.moveTo({r.maxX() - 0.5, b.maxY()});
            outline.lineTo({r.maxX() - 0.5, b.minY()});
        }
        ctx->setStrokeColor(Color::black(0.2));
        ctx->strokePath(outline);
    }

    // Titles share the width equally, centred 2 points above the middle.
    const double w = b.width() / 3;
    for (int64_t i = 0; i < 3; ++i) {
        TextAttributes attributes;
        attributes.font = titleFont();
        attributes.color = titleColorForIndex(i);
        Size s = sizeOfText(titles_[size_t(i)], attributes);
        // A title wider than its third (a wide face, a long translation)
        // is set smaller, down to 10 points, rather than cut.
        if (s.width > w - 6 && s.width > 0) {
            // With a third of 73 points the limit is 67: a title 80 points wide at size 13 is set
            // at 13 * 67 / 80, about 10.9. One 100 points wide would need 8.7 and stops at 10, so
            // it may still run past its third. The size is measured again because the centring
            // below uses it.
            setFontSize(attributes.font, std::max(10.0, fontSize(attributes.font) * (w - 6) / s.width));
            s = sizeOfText(titles_[size_t(i)], attributes);
        }
        const double x = b.minX() + w * double(i) + (w - s.width) / 2;
        const double y = b.minY() + (b.height() - s.height) / 2 + 2;
        drawTextAtPoint(*ctx, titles_[size_t(i)], {std::round(x), std::round(y)}, attributes);
    }
}

// ---- Section header -------------------------------------------------------------

OrvoSettingsHeaderView::OrvoSettingsHeaderView(Rect frame, View* superview) : View(frame, superview) {}

namespace {
// Measuring and drawing both take their attributes from here; if they differed, the title would no
// longer fit its frame or the gap in the rules. The system font stands in when the named face is
// not found.
TextAttributes sectionTitleAttributes() {
    TextAttributes a;
    if (auto font = fontWithName("HelveticaNeue-Medium", 11)) a.font = *font;
    else a.font = systemFontOfSize(11);
    a.color = Color::black(0.85);
    return a;
}
} // namespace

void OrvoSettingsHeaderView::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    setNeedsDisplay();
}

// The width is capped so that the inset is kept on both sides: in a view 219 points wide the title
// gets at most 177. An empty title has width 0 but keeps its x, which ruleRects relies on.
Rect OrvoSettingsHeaderView::titleFrame() const {
    const Size s = sizeOfText(title_, sectionTitleAttributes());
    const double width = std::min(s.width, std::max(0.0, bounds().width() - 2 * kTitleInset));
    const double y = bounds().height() / 2 - s.height / 2 + 2;
    return makeRect(kTitleInset, y, title_.empty() ? 0 : width, s.height);
}

// A title 60 points wide ends at 81, so in a view 219 points wide the second rule starts at 86 and
// is 133 long. A title capped at 177 leaves 16, the length of the first rule; an empty one starts
// the rule at 26. The floor keeps the rules on whole points.
std::pair<Rect, Rect> OrvoSettingsHeaderView::ruleRects() const {
    const double y = std::floor(bounds().height() * 0.5);
    const double x2 = titleFrame().maxX() + 5;
    return {makeRect(0, y, 16, 1), makeRect(x2, y, bounds().maxX() - x2, 1)};
}

void OrvoSettingsHeaderView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const auto [rule1, rule2] = ruleRects();
    ctx->setFillColor(Color::black(0.1));
    ctx->fillRect(rule1);
    ctx->fillRect(rule2);
    if (!title_.empty()) {
        const Rect t = titleFrame();
        // Cut to the width of titleFrame, the same width ruleRects leaves free, so the text does
        // not run into the second rule.
        drawTextAtPoint(*ctx, truncatedText(title_, sectionTitleAttributes(), t.width()), t.origin,
                        sectionTitleAttributes());
    }
}

OrvoTabbedSettingsBackgroundView::OrvoTabbedSettingsBackgroundView(Rect frame, View* superview)
    : View(frame, superview) {
    // Holds because drawRect fills the whole bounds with a colour of alpha 1; a translucent
    // background would need this turned off.
    setOpaqueView(true);
}

Color OrvoTabbedSettingsBackgroundView::backgroundColor() {
    return toolkit::colorWithSRGBHexString("F7F7F7", 1.0).value_or(Color::white(0.97));
}

void OrvoTabbedSettingsBackgroundView::drawRect(Rect) {
    if (GraphicsContext* ctx = GraphicsContext::current()) {
        ctx->setFillColor(backgroundColor());
        ctx->fillRect(bounds());
    }
}

// ---- The pane ---------------------------------------------------------------------

namespace {

// The pane's root: the background, the header along the top (its intrinsic
// height, full width) and the content area below; the shown tab fills the
// content area.
class TabbedSettingsRootView : public OrvoTabbedSettingsBackgroundView {
public:
    using OrvoTabbedSettingsBackgroundView::OrvoTabbedSettingsBackgroundView;
    OrvoTabbedSettingsHeaderView* header = nullptr;
    View* content = nullptr;

    // With y pointing up, the header takes the top: a pane 480 high puts it at 449 and gives the
    // content 0 to 449. In a pane lower than the header the content height stops at 0. Both
    // pointers are null until loadView sets them, hence the checks.
    void layoutChildren() {
        const Rect b = bounds();
        const double h = OrvoTabbedSettingsHeaderView::kIntrinsicSize.height;
        if (header) header->setFrame(makeRect(0, std::max(0.0, b.height() - h), b.width(), h));
        if (content) {
            content->setFrame(makeRect(0, 0, b.width(), std::max(0.0, b.height() - h)));
            // Reaches only the tab now in the content area; a removed tab gets its frame when
            // transitionToViewWithIndex puts it back.
            for (View* v : content->subviews()) v->setFrame(content->bounds());
        }
    }

protected:
    void frameDidChange() override { layoutChildren(); }
};

} // namespace

std::shared_ptr<OrvoTabbedSettingsViewController> OrvoTabbedSettingsViewController::create() {
    // The constructor is protected, so std::make_shared could not call it.
    return std::shared_ptr<OrvoTabbedSettingsViewController>(new OrvoTabbedSettingsViewController());
}

OrvoTabbedSettingsViewController::OrvoTabbedSettingsViewController() {
    notes_ = OrvoNoteSettingsViewController::create();
    beats_ = OrvoBeatSettingsViewController::create();
    if (const auto& factory = isolationTabFactory()) effects_ = factory();
    // Covers both an unset factory and one that returns null, so effects_ is not null from here on
    // and later calls need no test.
    if (!effects_) effects_ = std::make_shared<EmptyIsolationTabViewController>();
    // The two subjects are members and already exist in the constructor body, so the tab may ask
    // for their signals at once.
    effects_->setKeldraPlaybackController(this);
}

OrvoTabbedSettingsViewController::~OrvoTabbedSettingsViewController() {
    // The observer's callback captures this, so it goes before anything else is torn down.
    headerObservation_.remove();
    // Others may hold the isolation tab through its shared pointer and keep it beyond the pane;
    // the plain pointer must not stay behind in it.
    if (effects_) effects_->setKeldraPlaybackController(nullptr);
    // A tab not shown has no superview, so no window deletes its view tree.
    for (ViewController* tab : {static_cast<ViewController*>(effects_.get()), static_cast<ViewController*>(beats_.get()),
                                static_cast<ViewController*>(notes_.get())})
        if (tab && tab->isViewLoaded())
            if (View* v = tab->view(); v && !v->superview()) delete v;
}

void OrvoTabbedSettingsViewController::loadView() {
    auto* root = new TabbedSettingsRootView(makeRect(0, 0, OrvoTabbedSettingsHeaderView::kIntrinsicSize.width, 480));
    root->content = new View({}, root);
    root->header = new OrvoTabbedSettingsHeaderView({}, root);
    // The root received its frame before it had children, so the first layout has to be asked for.
    root->layoutChildren();
    header_ = root->header;
    content_ = root->content;
    animation_ = new SettingsAnimation(content_);
    setView(root);
}

void OrvoTabbedSettingsViewController::viewDidLoad() {
    // The order must match the header's titles, since the tab index addresses both. The list must
    // also be filled before the observation starts: while it is empty, setTabIndex turns every
    // index into 0.
    settingsViews_ = {effects_->view(), beats_->view(), notes_->view()};
    for (View* v : settingsViews_) v->setHiddenView(true);
    headerObservation_ = header_->observe(OrvoTabbedSettingsHeaderView::kTabIndexKey,
                                          ObservingOptions::Initial | ObservingOptions::New,
                                          [this](const ObservedChange& change) {
                                              if (auto v = change.newValue.integer()) setTabIndex(*v);
                                          });
    // The index can only be 0 at this point, and setTabIndex returns early when told 0 again, so
    // the first tab needs this explicit call to appear.
    transitionToViewWithIndex(tabIndex_);
}

// The order of steps matters. The index is stored and corrected before observers hear of the
// change, and before the header is told, so the header's own report comes back equal and returns
// at the first line.
void OrvoTabbedSettingsViewController::setTabIndex(int64_t index) {
    if (index == tabIndex_) return;
    willChangeValueForKey(kTabIndexKey);
    tabIndex_ = index;
    // The unsigned cast catches negative values with the same test: -1 becomes a huge number and,
    // like 7 with three views, ends as 0.
    if (uint64_t(index) >= uint64_t(settingsViews_.size())) tabIndex_ = 0;
    didChangeValueForKey(kTabIndexKey);
    if (header_ && header_->tabIndex() != tabIndex_) header_->setTabIndex(tabIndex_);
    if (!settingsViews_.empty()) transitionToViewWithIndex(tabIndex_);
}

// Keeps one tab view in the content area. The index must be valid and the views loaded, otherwise
// at() throws std::out_of_range. A call for the tab already in place only refreshes its frame and
// visibility.
void OrvoTabbedSettingsViewController::transitionToViewWithIndex(int64_t index) {
    View* shown = settingsViews_.at(size_t(index));
    const auto subviews = content_->subviews();
    if (!subviews.empty() && subviews.back() != shown) {
        View* last = subviews.back();
        // From here the view has no parent, and the pane's destructor deletes it unless it is
        // shown again.
        last->removeFromSuperview();
        last->setHiddenView(true);
    }
    const bool added = shown->superview() != content_;
    if (added) content_->addSubview(shown);
    // The pane may have been resized while this tab was out of the content area.
    shown->setFrame(content_->bounds());
    shown->setHiddenView(false);
    // Only a newly placed tab starts transparent and fades in; one already in place would flicker.
    if (added) {
        shown->setAlphaValue(0);
        animation_->animate(shown, content_->bounds(), 1);
    }
}

AnyValue OrvoTabbedSettingsViewController::valueForKey(const std::string& key) const {
    if (key == kTabIndexKey) return AnyValue(tabIndex_);
    return ViewController::valueForKey(key);
}

// Goes through setTabIndex, so a value set by key gets the same range correction and
// notifications. A value that is not an integer selects tab 0.
bool OrvoTabbedSettingsViewController::setValue(const AnyValue& value, const std::string& key) {
    if (key == kTabIndexKey) {
        if (auto v = value.integer()) setTabIndex(*v);
        else setTabIndex(0);
        return true;
    }
    return ViewController::setValue(value, key);
}

} // namespace orvo::ui
