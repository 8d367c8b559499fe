#include "platform/ui/touchbar/Scrubber.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/views/View.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvo::ui;

namespace {

// Makes a push button per identifier and counts what it made.
class ButtonDelegate : public TouchBarDelegate {
public:
    std::shared_ptr<TouchBarItem> makeItemForIdentifier(TouchBar&, const std::string& id) override {
        made.push_back(id);
        if (id == "unknown") return nullptr;
        auto* button = new QPushButton(QString::fromStdString("Button " + id));
        return std::make_shared<CustomTouchBarItem>(id, button, "Label " + id);
    }
    std::vector<std::string> made;
};

class LaneView : public View, public Responder, public TouchBarProvider {
public:
    LaneView(View* superview, ButtonDelegate* delegate, std::vector<std::string> ids)
        : View(makeRect(0, 0, 50, 50), superview), delegate_(delegate), ids_(std::move(ids)) {}
    bool acceptsFirstResponder() const override { return true; }
    int made = 0;

protected:
    std::shared_ptr<TouchBar> makeTouchBar() override {
        ++made;
        if (ids_.empty()) return nullptr;
        auto bar = std::make_shared<TouchBar>();
        bar->setCustomizationIdentifier("lane");
        bar->setDefaultItemIdentifiers(ids_);
        bar->setCustomizationAllowedItemIdentifiers(ids_);
        bar->setDelegate(delegate_);
        return bar;
    }

private:
    ButtonDelegate* delegate_;
    std::vector<std::string> ids_;
};

class DocumentController : public Responder, public TouchBarProvider {
public:
    explicit DocumentController(ButtonDelegate* d) : delegate_(d) {}

protected:
    std::shared_ptr<TouchBar> makeTouchBar() override {
        auto bar = std::make_shared<TouchBar>();
        bar->setDefaultItemIdentifiers({"play", kTouchBarOtherItemsProxyIdentifier, "zoom"});
        bar->setDelegate(delegate_);
        return bar;
    }

private:
    ButtonDelegate* delegate_;
};

// Makes items whose widget takes the first responder when clicked, as a
// control that takes keys would.
class FocusableItemDelegate : public TouchBarDelegate {
public:
    class Item : public View, public Responder {
    public:
        Item() : View(makeRect(0, 0, 40, 20)) { setFocusPolicy(Qt::ClickFocus); }
        bool acceptsFirstResponder() const override { return true; }
    };
    std::shared_ptr<TouchBarItem> makeItemForIdentifier(TouchBar&, const std::string& id) override {
        return std::make_shared<CustomTouchBarItem>(id, new Item);
    }
};

} // namespace

// A strip item that became first responder is put away by the rebuild that
// change asks for: it no longer leads anywhere, so the strip (and every
// command) follows the window's chain instead of hiding. When the provider
// goes, its items' widgets go with its bar, and the rebuild that the lost
// first responder asks for finds no bar of a provider being destroyed.
TEST(TouchBarStrip, AnItemThatTookTheFocusNeitherHidesTheStripNorOutlivesItsBar) {
    FocusableItemDelegate delegate;
    Window window({400, 300});
    window.setContentView(new View(makeRect(0, 0, 400, 270)));
    class Controller : public Responder, public TouchBarProvider {
    public:
        explicit Controller(TouchBarDelegate* d) : delegate_(d) {}

    protected:
        std::shared_ptr<TouchBar> makeTouchBar() override {
            auto bar = std::make_shared<TouchBar>();
            bar->setDefaultItemIdentifiers({"play", "metronome"});
            bar->setDelegate(delegate_);
            return bar;
        }

    private:
        TouchBarDelegate* delegate_;
    };
    auto controller = std::make_unique<Controller>(&delegate);
    window.setWindowController(controller.get());
    auto* strip = new TouchBarStrip(&window);
    window.show();
    ASSERT_EQ(strip->shownIdentifiers(), (std::vector<std::string>{"play", "metronome"}));

    auto* play = dynamic_cast<Responder*>(strip->widgetForIdentifier("play"));
    ASSERT_NE(play, nullptr);
    window.makeFirstResponder(play);
    EXPECT_TRUE(strip->isVisibleTo(&window)) << "the strip stays";
    EXPECT_EQ(strip->shownIdentifiers(), (std::vector<std::string>{"play", "metronome"}));
    Responder* first = window.firstResponder();
    EXPECT_TRUE(first == nullptr || windowOf(dynamic_cast<QWidget*>(first)) == &window)
        << "the first responder lies in the window";
    const auto chain = (first ? first : &window)->responderChain();
    EXPECT_NE(std::find(chain.begin(), chain.end(), controller.get()), chain.end()) << "the chain reaches the controller";

    // The item's widget as first responder again, then the provider goes
    // (under AddressSanitizer a read of the bar being freed stops the test).
    ASSERT_EQ(window.firstResponder(), play);
    controller.reset();
    window.setWindowController(nullptr);
    strip->rebuild();
    EXPECT_FALSE(strip->isVisibleTo(&window)) << "no provider, no bar";
}

TEST(TouchBarStrip, ShowsTheDelegatesItemsAndRebuildsWhenFocusMoves) {
    ButtonDelegate laneDelegate, windowDelegate;
    Window window({400, 300});
    auto* content = new View(makeRect(0, 0, 400, 270));
    window.setContentView(content);
    auto* notes = new LaneView(content, &laneDelegate,
                               {"transpose", kTouchBarFlexibleSpaceIdentifier, "unknown", "fret"});
    auto* plain = new LaneView(content, &laneDelegate, {});
    DocumentController controller(&windowDelegate);
    window.setWindowController(&controller);
    auto* strip = new TouchBarStrip(&window);
    window.show();

    // Nothing focused: the window controller's bar (the proxy stands for nothing).
    EXPECT_EQ(strip->shownIdentifiers(), (std::vector<std::string>{"play", "zoom"}));

    ASSERT_TRUE(window.makeFirstResponder(notes));
    EXPECT_EQ(strip->shownIdentifiers(),
              (std::vector<std::string>{"play", "transpose", kTouchBarFlexibleSpaceIdentifier, "fret", "zoom"}));
    auto* transpose = qobject_cast<QPushButton*>(strip->widgetForIdentifier("transpose"));
    ASSERT_NE(transpose, nullptr);
    EXPECT_EQ(transpose->text(), "Button transpose");
    EXPECT_TRUE(transpose->isVisible());
    EXPECT_EQ(transpose->parentWidget(), strip);
    EXPECT_EQ(laneDelegate.made, (std::vector<std::string>{"transpose", "unknown", "fret"}));

    // The strip runs along the bottom of the window, under the content.
    QApplication::processEvents();
    EXPECT_EQ(strip->geometry().bottom(), window.height() - 1);
    EXPECT_EQ(strip->height(), TouchBarStrip::kStripHeight);
    EXPECT_LE(content->geometry().bottom(), strip->geometry().top());
    EXPECT_LT(strip->widgetForIdentifier("play")->geometry().left(), transpose->geometry().left());

    // Focus moves to a responder without a bar: its items go away.
    ASSERT_TRUE(window.makeFirstResponder(plain));
    EXPECT_EQ(strip->shownIdentifiers(), (std::vector<std::string>{"play", "zoom"}));
    EXPECT_EQ(strip->widgetForIdentifier("transpose"), nullptr);
    EXPECT_FALSE(transpose->isVisible());

    // Back again: the bar and its items were made once and are reused.
    ASSERT_TRUE(window.makeFirstResponder(notes));
    EXPECT_EQ(strip->widgetForIdentifier("transpose"), transpose);
    EXPECT_EQ(notes->made, 1);
    // Only an identifier nobody makes is asked for again.
    EXPECT_EQ(laneDelegate.made, (std::vector<std::string>{"transpose", "unknown", "fret", "unknown"}));
    EXPECT_EQ(windowDelegate.made, (std::vector<std::string>{"play", "zoom"}));
}

TEST(TouchBar, CustomisationKeepsOnlyAllowedItems) {
    TouchBar bar;
    bar.setDefaultItemIdentifiers({"a", "b"});
    bar.setCustomizationAllowedItemIdentifiers({"a", "b", "c"});
    EXPECT_EQ(bar.itemIdentifiers(), (std::vector<std::string>{"a", "b"}));
    bar.setItemIdentifiers({"c", "x", kTouchBarFixedSpaceSmallIdentifier, "a"});
    EXPECT_EQ(bar.itemIdentifiers(), (std::vector<std::string>{"c", kTouchBarFixedSpaceSmallIdentifier, "a"}));
    bar.setItemIdentifiers({});
    EXPECT_EQ(bar.itemIdentifiers(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bar.itemForIdentifier("a"), nullptr); // no delegate
}

namespace {
class Regions : public ScrubberDataSource, public ScrubberDelegate {
public:
    std::vector<std::string> titles{"Intro", "Verse", "Chorus", "Bridge", "Outro", "Coda"};
    std::vector<int> selected;
    int numberOfItemsForScrubber(Scrubber&) override { return int(titles.size()); }
    QWidget* viewForItemAtIndex(Scrubber& s, int i) override {
        auto* label = qobject_cast<QPushButton*>(s.makeItemWithIdentifier(i % 2 ? "verse" : "marker"));
        label->setText(QString::fromStdString(titles[std::size_t(i)]));
        return label;
    }
    Size sizeForItemAtIndex(Scrubber&, int i) override { return {60.0 + 10 * i, 17}; }
    void didSelectItemAtIndex(Scrubber&, int i) override { selected.push_back(i); }
};
} // namespace

TEST(Scrubber, ListsSizesReusesAndReportsItems) {
    Regions regions;
    Scrubber scrubber;
    scrubber.resize(200, 30);
    int made = 0;
    for (const char* id : {"marker", "verse"})
        scrubber.registerItemClass([&made] { ++made; return new QPushButton(); }, id);
    EXPECT_EQ(scrubber.makeItemWithIdentifier("chorus"), nullptr);
    scrubber.setDataSource(&regions);
    scrubber.setDelegate(&regions);
    scrubber.reloadData();
    scrubber.show();
    ASSERT_EQ(scrubber.numberOfItems(), 6);
    EXPECT_EQ(qobject_cast<QPushButton*>(scrubber.itemViewAtIndex(2))->text(), "Chorus");
    EXPECT_EQ(scrubber.itemViewAtIndex(3)->size(), QSize(90, 17));
    EXPECT_EQ(made, 6);

    QWidget* bridge = scrubber.itemViewAtIndex(3);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(bridge, &press);
    QApplication::sendEvent(bridge, &release);
    EXPECT_EQ(regions.selected, (std::vector<int>{3}));
    EXPECT_EQ(scrubber.selectedIndex(), 3);
    EXPECT_TRUE(bridge->property("selected").toBool());

    // Regions removed: the reload reuses views, and the stale selection goes.
    regions.titles = {"Intro", "Verse"};
    scrubber.reloadData();
    EXPECT_EQ(scrubber.numberOfItems(), 2);
    EXPECT_EQ(made, 6);
    EXPECT_EQ(scrubber.selectedIndex(), -1);
    // A click reaching a view that is no longer listed is ignored.
    QApplication::sendEvent(bridge, &release);
    EXPECT_EQ(regions.selected.size(), 1u);

    // Arrow buttons scroll through a long list.
    regions.titles.assign(30, "Verse");
    scrubber.reloadData();
    QApplication::processEvents();
    EXPECT_EQ(scrubber.scrollOffset(), 0);
    scrubber.scrollByPage(+1);
    EXPECT_GT(scrubber.scrollOffset(), 0);
    scrubber.scrollByPage(-1);
    EXPECT_EQ(scrubber.scrollOffset(), 0);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
