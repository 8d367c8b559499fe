/*
 * Exercises constraint layout from the records up to the solved frames: constraints are built by
 * helpers or from visual format strings, activated, and the resulting view frames compared with
 * hand-computed numbers. Activation is what places views; later size changes of the superview
 * place them again. Frames are y-up unless the superview is flipped, whereas the constraints count
 * y downwards, so many expected values are converted as superview height less bottom edge.
 */
#include "ui/toolkit/Layout.h"
#include "ui/toolkit/TitleLabel.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::toolkit;
using ui::makeRect;
using ui::View;

namespace {

// Serves as a superview whose children's frames count y from the top.
class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// 300 × 200 of content in a shown window, so size changes arrive as Qt's
// resize events do.
struct Window {
    // Runs after both members are initialised, so content already hangs under root when it is
    // shown. Root must stay declared before content, whose initialiser uses it as parent.
    Window() { root.show(); }
    View root{makeRect(0, 0, 800, 600)};
    View& content = *new View(makeRect(0, 0, 300, 200), &root);
};

// When firstIsSubview is false the two items swap places: the superview comes first and the
// subview second.
struct Expected {
    LayoutAttribute firstAttribute;
    bool firstIsSubview;
    LayoutAttribute secondAttribute;
    double constant;
};

void expectRecords(const LayoutConstraints& constraints, View& subview, View& superview,
                   const std::vector<Expected>& expected) {
    // A wrong count leaves this helper at once, before constraints[i] could run past the end; the
    // calling test still goes on.
    ASSERT_EQ(constraints.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const LayoutConstraint& c = *constraints[i];
        EXPECT_EQ(c.firstItem(), expected[i].firstIsSubview ? &subview : &superview);
        EXPECT_EQ(c.secondItem(), expected[i].firstIsSubview ? &superview : &subview);
        EXPECT_EQ(c.firstAttribute(), expected[i].firstAttribute);
        EXPECT_EQ(c.secondAttribute(), expected[i].secondAttribute);
        EXPECT_EQ(c.relation(), LayoutRelation::equal);
        EXPECT_EQ(c.multiplier(), 1);
        EXPECT_EQ(c.constant(), expected[i].constant);
        EXPECT_EQ(c.priority(), kLayoutPriorityRequired);
        EXPECT_FALSE(c.isActive());
    }
}

} // namespace

TEST(Layout, EmbeddingConstraintsAreRecordedHorizontalPairFirstAndInactive) {
    View parent(makeRect(0, 0, 300, 200));
    auto* child = new View({}, &parent);
    using A = LayoutAttribute;
    expectRecords(embeddingConstraintsWithInsets(*child, kZeroInsets), *child, parent,
                  {{A::leading, true, A::leading, 0}, {A::trailing, false, A::trailing, 0},
                   {A::top, true, A::top, 0}, {A::bottom, false, A::bottom, 0}});
    // The insets are ordered top, left, bottom, right. For trailing and bottom the superview is
    // the first item, which keeps the constant positive: superview trailing = child trailing + 6.
    expectRecords(embeddingConstraintsWithInsets(*child, EdgeInsets{8, 12, 4, 6}), *child, parent,
                  {{A::leading, true, A::leading, 12}, {A::trailing, false, A::trailing, 6},
                   {A::top, true, A::top, 8}, {A::bottom, false, A::bottom, 4}});
    EXPECT_EQ(child->frame(), ui::Rect{}); // nothing placed before activation
}

TEST(Layout, EmbeddedViewFollowsItsSuperviewWithTheInsets) {
    Window window;
    auto* child = new View();
    // The child arrives without a parent, and embedView both adds it and activates the pins. The
    // size is 300 − 12 − 6 = 282 by 200 − 8 − 4 = 188.
    embedView(window.content, child, EdgeInsets{8, 12, 4, 6});
    // y-up frames: the bottom inset is the distance from the bottom.
    EXPECT_EQ(child->frame(), makeRect(12, 4, 282, 188));
    // The geometry counts from the top, so it shows the top inset 8 where the frame shows the
    // bottom inset 4.
    EXPECT_EQ(child->geometry(), QRect(12, 8, 282, 188));

    window.content.setFrame(makeRect(0, 0, 400, 260));
    EXPECT_EQ(child->frame(), makeRect(12, 4, 382, 248));

    // A view destroyed while constrained: its constraints end at the next layout.
    auto* doomed = new View();
    window.content.addSubview(doomed);
    // Holding the constraints here lets their state be queried after the view is gone.
    LayoutConstraints pins = embeddingConstraintsWithInsets(*doomed, kZeroInsets);
    LayoutConstraint::activateConstraints(pins);
    EXPECT_TRUE(pins[0]->isActive());
    delete doomed;
    // The resize triggers the layout that retires the dead view's pins. The other child must still
    // be placed correctly in the same superview.
    window.content.setFrame(makeRect(0, 0, 300, 200));
    for (auto& pin : pins) EXPECT_FALSE(pin->isActive());
    EXPECT_EQ(child->frame(), makeRect(12, 4, 282, 188));

    // In a flipped superview the frame is y-down.
    FlippedView flipped(makeRect(0, 0, 300, 200));
    auto* inner = new View();
    embedView(flipped, inner, EdgeInsets{8, 12, 4, 6});
    EXPECT_EQ(inner->frame(), makeRect(12, 8, 282, 188));
    // Hidden, it hears of a new size when shown; layoutSubtreeIfNeeded does not wait.
    flipped.setFrame(makeRect(0, 0, 100, 50));
    layoutSubtreeIfNeeded(flipped);
    // The insets still apply in full: 100 − 18 = 82 and 50 − 12 = 38.
    EXPECT_EQ(inner->frame(), makeRect(12, 8, 82, 38));
}

TEST(Layout, CenteringWithAnOffsetMovesTheViewUpInConstraintTerms) {
    Window window;
    auto* child = new View(makeRect(0, 0, 100, 40));
    // No size is given to centerView, so the child keeps its own 100 × 40.
    centerView(window.content, child, ui::Point{0, -20});
    // Centre y-down at 100 − 20 = 80: 20 points above the middle.
    EXPECT_EQ(child->frame(), makeRect(100, 100, 100, 40));
    EXPECT_EQ(child->geometry(), QRect(100, 60, 100, 40));

    // The centring constraints are still active, so the wider view grows on both sides of x = 150:
    // 150 − 60 = 90.
    LayoutConstraintPtr width = constrainWidthTo(*child, 120);
    EXPECT_TRUE(width->isActive());
    EXPECT_EQ(child->frame(), makeRect(90, 100, 120, 40));
    width->setActive(false);
    EXPECT_FALSE(width->isActive());
}

TEST(Layout, VisualFormatsWithMetricsAndStandardSpacing) {
    Window window;
    auto* a = new View({}, &window.content);
    auto* b = new View({}, &window.content);
    const std::map<std::string, View*> views{{"_a", a}, {"_b", b}};
    LayoutConstraints all;
    for (const char* format : {"V:|-6-[_a(==height)]-2-[_b]-8-|", "H:|-[_a(==100)]-[_b]-|"})
        for (auto& c : constraintsWithVisualFormat(format, {{"height", 20}}, views)) all.push_back(c);
    // Four constraints come from each format: three gaps and one size. A bare "-" stands for 8
    // points, both at the edges and between views.
    ASSERT_EQ(all.size(), 8u);
    LayoutConstraint::activateConstraints(all);
    // y-down: a at 6…26, b at 28…192 of 200; x: a at 8…108, b at 116…292.
    EXPECT_EQ(a->frame(), makeRect(8, 200 - 26, 100, 20));
    // The width is what remains, 292 − 116 = 176, and the height is 192 − 28 = 164.
    EXPECT_EQ(b->frame(), makeRect(116, 8, 176, 164));
}

TEST(Layout, EqualSizesAndChainsAreSolvedTogether) {
    Window window;
    auto* a = new View({}, &window.content);
    auto* b = new View({}, &window.content);
    auto* c = new View({}, &window.content);
    const std::map<std::string, View*> views{{"a", a}, {"b", b}, {"c", c}};
    LayoutConstraints all;
    for (const char* format :
         {"H:|-[a]-[b(==a)]-[c(==a)]-|", "V:|-10-[a(==b)]-10-|", "V:|-(>=0)-[b]", "V:[c(==40)]-10-|"})
        for (auto& k : constraintsWithVisualFormat(format, {}, views)) all.push_back(k);
    // b's height is not given: c's (40) is a quarter of it less 5.
    all.push_back(LayoutConstraint::make(c, LayoutAttribute::height, LayoutRelation::equal, b,
                                         LayoutAttribute::height, 0.25, -5));
    // These go in with one call because no view's width can be found alone: each depends on the
    // whole chain.
    LayoutConstraint::activateConstraints(all);
    // Three equal widths share 300 − 4 × 8 = 268 points.
    const double w = 268.0 / 3;
    EXPECT_NEAR(a->frame().minX(), 8, 1e-9);
    EXPECT_NEAR(b->frame().minX(), 16 + w, 1e-9);
    EXPECT_NEAR(c->frame().maxX(), 292, 1e-9);
    EXPECT_NEAR(b->frame().width(), w, 1e-9);
    // The two 10 point margins leave 200 − 20 = 180. The ratio to c agrees, as 0.25 × 180 − 5 =
    // 40.
    EXPECT_EQ(a->frame().height(), 180);
    // b's top is only bounded (≥ 0): it sits at the bound, the top edge.
    EXPECT_EQ(b->frame(), makeRect(b->frame().minX(), 20, b->frame().width(), 180));
    EXPECT_EQ(c->frame().height(), 40);

    // The capture has to exist before the activation that logs.
    LogCapture log;
    // A required size that contradicts the chain is dropped, with a log line.
    LayoutConstraint::activateConstraints({LayoutConstraint::make(
        a, LayoutAttribute::width, LayoutRelation::equal, nullptr, LayoutAttribute::notAnAttribute, 1, 10)});
    EXPECT_TRUE(log.contains("contradict"));
    // The refused width of 10 must leave the solved chain as it was.
    EXPECT_NEAR(b->frame().width(), w, 1e-9);
}

TEST(Layout, PrioritiesDecideBetweenInequalitiesAndEqualities) {
    Window window;
    auto* v = new View({}, &window.content);
    auto* w = new View(makeRect(0, 0, 10, 10), &window.content);
    const std::map<std::string, View*> views{{"v", v}, {"w", w}};
    LayoutConstraints all;
    for (const char* format : {
             "H:|-8-[v(<=100)]-(8@490)-|",        // the required maximum wins over the weak trailing pin
             "V:|-(>=20)-[v(==30)]",              // a bare minimum sits at its bound
             "H:|-(10@490)-[w(>=50,==40@250)]",   // required ≥ beats a weaker equality
             "V:[w(==10)]-(>=4,==0@490)-|",       // required ≥ beats the 490 pin to the bottom
         })
        for (auto& c : constraintsWithVisualFormat(format, {}, views)) all.push_back(c);
    LayoutConstraint::activateConstraints(all);
    // Filling up to the trailing pin would take 300 − 8 − 8 = 284 points, so the limit of 100
    // holds. The top gap is 20 and the height 30, hence 200 − 50 in y-up terms.
    EXPECT_EQ(v->frame(), makeRect(8, 200 - 50, 100, 30));
    // The width is 50, not the weaker 40, and the bottom gap is 4, not the weaker 0.
    EXPECT_EQ(w->frame(), makeRect(10, 4, 50, 10));
}

TEST(Layout, MalformedFormatsAndUnrelatedViewsAreRefusedWithALogLine) {
    LogCapture log;
    View parent(makeRect(0, 0, 100, 100));
    auto* child = new View({}, &parent);
    View loose;
    const std::map<std::string, View*> views{{"child", child}, {"loose", &loose}};
    // In turn: an unknown view name, an unclosed bracket, an unknown metric, a view with no
    // superview for "|" to mean, and a connection leading nowhere. Each yields no constraints at
    // all, not a partial list.
    for (const char* format : {"H:|-[missing]-|", "H:|-[child", "H:|-(wide)-[child]", "H:|-[loose]", "H:[child]-"}) {
        Error error;
        EXPECT_TRUE(constraintsWithVisualFormat(format, {}, views, &error).empty()) << format;
        EXPECT_EQ(error.domain, "OrvoLayout") << format;
    }
    EXPECT_EQ(log.lines().size(), 5u);

    // Making a constraint between unrelated views succeeds; it is the activation that refuses,
    // leaving it inactive.
    auto c = LayoutConstraint::make(child, LayoutAttribute::leading, LayoutRelation::equal, &loose,
                                    LayoutAttribute::leading, 1, 0);
    c->setActive(true);
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(log.contains("share no superview"));
}

TEST(TitleLabel, ATitleLabelIsReadOnlyAndKeepsTheSizeOfItsText) {
    // Registered before the label exists, so that its text is measured with the test font.
    ui::registerTestFont();
    Window window;
    auto* label = new TitleLabel("Welcome to Orvo");
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->isBordered());
    EXPECT_FALSE(label->drawsBackground());
    EXPECT_DOUBLE_EQ(ui::fontSize(label->textAttributes().font), 17);
    EXPECT_EQ(label->textAttributes().color, ui::Color::black(0.85));
    const ui::Size natural = label->intrinsicContentSize();
    EXPECT_GT(natural.width, 50);
    EXPECT_GT(natural.height, 10);

    window.content.addSubview(label);
    // Weak pins to both sides would stretch it; its required hugging does not let them.
    const std::map<std::string, View*> views{{"title", label}};
    // Both side pins have priority 490 and cannot both hold at the natural width. The frame
    // checked below starts at x = 10, so the leading pin holds and the trailing one gives way.
    LayoutConstraints all = constraintsWithVisualFormat("H:|-(10@490)-[title]-(10@490)-|", {}, views);
    for (auto& c : constraintsWithVisualFormat("V:|-(12)-[title]-(>=0@490)-|", {}, views)) all.push_back(c);
    LayoutConstraint::activateConstraints(all);
    EXPECT_EQ(label->frame(), makeRect(10, 200 - 12 - natural.height, natural.width, natural.height));

    // At 60 points wide only 50 remain after the leading gap, less than the text needs, and the
    // label still does not shrink.
    for (ui::Rect size : {makeRect(0, 0, 600, 400), makeRect(0, 0, 60, 20)}) {
        window.content.setFrame(size);
        EXPECT_EQ(label->frame().size, natural);
    }

    // A new text: the superview lays it out again at the new size.
    label->setStringValue("Hi");
    // No layout call is made here: setting the text alone must bring the frame up to date.
    EXPECT_LT(label->frame().width(), natural.width);
    EXPECT_EQ(label->frame().size, label->intrinsicContentSize());

    TitleLabel empty("");
    EXPECT_EQ(empty.intrinsicContentSize().width, 0);
    EXPECT_FALSE(empty.isEditable());
}
