/*
 * Tests window and view controllers, sheets, replaceable presenters and popovers on real Qt
 * widgets, with an eye on who creates, shows and deletes what. Controllers build their window or
 * view on first request and report it through hooks that the subclasses here count. Sheets return
 * at once and answer later through a callback, so a test finds the dialog among the window's
 * children, operates it, lets events run and then looks at the answer. Popovers place their
 * content inside the window, which makes both the window and the popover responsible for deleting
 * it.
 */
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controllers/Popover.h"
#include "platform/ui/controllers/Sheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// Counts both loading hooks, so that a test can tell a single load from a repeated one.
class SongWindowController : public WindowController {
public:
    int loads = 0, didLoads = 0;
    std::string windowTitleForDocumentDisplayName(const std::string& name) const override { return name + " — Song"; }

protected:
    void loadWindow() override {
        ++loads;
        // The window is made on the first call of window() and not in the constructor, which is
        // why isWindowLoaded is still false before that.
        setWindow(new Window({320, 240}));
    }
    void windowDidLoad() override {
        ++didLoads;
        window()->setTitle("loaded"); // re-entrant window() is fine here
    }
};

// Being a Responder as well as a view, it can form the first link of the responder chain, ahead of
// its controller.
class PanelView : public View, public Responder {
public:
    PanelView() : View(makeRect(0, 0, 200, 100)) {}
    bool acceptsFirstResponder() const override { return true; }
};

// Counts how often the view is made and how often it is announced as appearing or disappearing,
// which here follows from showWindow and close on the window controller.
class PanelController : public ViewController {
public:
    int loads = 0, didLoads = 0, appear = 0, disappear = 0;

protected:
    void loadView() override {
        ++loads;
        setView(new PanelView());
    }
    void viewDidLoad() override { ++didLoads; }
    void viewWillAppear() override { ++appear; }
    void viewWillDisappear() override { ++disappear; }
};

// Looks for a visible child of type T and runs pending events between looks, since a sheet may
// show up only after beginSheet has returned. After 50 rounds it gives up with null instead of
// hanging, so callers must check the result before using it.
template <class T>
T* waitForChild(QWidget* parent) {
    for (int i = 0; i < 50; ++i) {
        // findChildren searches all levels and also returns hidden widgets, such as a dialog that
        // is closed but not yet deleted; the visibility check passes over those.
        for (T* c : parent->findChildren<T*>())
            if (c->isVisible()) return c;
        QApplication::processEvents();
    }
    return nullptr;
}

} // namespace

TEST(Controllers, WindowsAndViewsLoadOnceAndJoinTheResponderChain) {
    // document and panel are declared outside the inner block so that both outlive the window
    // controller that refers to them.
    Responder document;
    auto panel = std::make_shared<PanelController>();
    {
        SongWindowController wc;
        EXPECT_FALSE(wc.isWindowLoaded());
        Window* w = wc.window();
        // A second request must return the same window and leave both counters at 1. windowDidLoad
        // calls window() too, so the load has to count as done before that hook runs, or it would
        // start over.
        EXPECT_EQ(wc.window(), w);
        EXPECT_EQ(wc.loads, 1);
        EXPECT_EQ(wc.didLoads, 1);
        EXPECT_EQ(w->title(), "loaded");
        wc.synchronizeWindowTitleWithDocumentName("Blues");
        // The text comes from the overridden windowTitleForDocumentDisplayName and replaces the
        // "loaded" that windowDidLoad had set.
        EXPECT_EQ(w->title(), "Blues — Song");
        wc.setDocument(&document);

        wc.setContentViewController(panel);
        // Nobody has asked the panel for its view so far; making it the content controller is
        // enough to load the view and put it into the window.
        EXPECT_EQ(panel->loads, 1);
        EXPECT_EQ(panel->didLoads, 1);
        auto* view = dynamic_cast<PanelView*>(panel->view());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(w->contentView(), view);
        // The chain runs from the inside out: view, its controller, window, window controller,
        // document. The last link is there because of setDocument above.
        EXPECT_EQ(view->responderChain(), (std::vector<Responder*>{view, panel.get(), w, &wc, &document}));

        wc.showWindow();
        EXPECT_EQ(panel->appear, 1);
        int closes = 0;
        wc.onWindowWillClose([&] { ++closes; });
        wc.close();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(panel->disappear, 1);
    }
    // The view went with the window; the controller survives without it.
    EXPECT_TRUE(panel->isViewLoaded());
}

TEST(Controllers, RepresentedObjectIsObservable) {
    auto vc = std::make_shared<ViewController>();
    std::vector<std::string> seen;
    // Both routes have to notify, the setter and setValue by key. A value that holds no string
    // would be logged as "?", so a wrong type shows up in the comparison.
    auto token = vc->observe("representedObject", ObservingOptions::New, [&](const ObservedChange& c) {
        seen.push_back(c.newValue.string() ? *c.newValue.string() : "?");
    });
    vc->setRepresentedObject(std::string("song A"));
    EXPECT_TRUE(vc->setValue(std::string("song B"), "representedObject"));
    // A refused key must not notify either, so seen stays at two entries.
    EXPECT_FALSE(vc->setValue(3, "noSuchKey"));
    EXPECT_EQ(seen, (std::vector<std::string>{"song A", "song B"}));
}

TEST(Sheets, AlertSheetIsWindowModalAndReportsButtonAndSuppression) {
    Window window({400, 300});
    window.show();
    Alert alert;
    alert.messageText = "The chords will be detected again.";
    alert.informativeText = "Your edits stay.";
    alert.buttons = {"Detect", "Cancel"};
    alert.showsSuppressionButton = true;
    std::vector<std::pair<long, bool>> answers;
    // The presenter is a temporary that is gone at the end of this statement, so the sheet has to
    // carry on without it. The callback refers to answers by reference, so the sheet must be
    // answered while that vector still exists.
    QtAlertPresenter().beginSheet(&window, alert, [&](long r, bool s) { answers.emplace_back(r, s); });
    EXPECT_TRUE(answers.empty()); // returns at once

    auto* box = waitForChild<QMessageBox>(&window);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "The chords will be detected again.");
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), "Do not show this message again");
    // Ticked before the click, because the callback gets the state of the box together with the
    // button.
    box->checkBox()->setChecked(true);
    QAbstractButton* cancel = nullptr;
    // Found by its text, since Qt may arrange dialog buttons by the platform's own order. The
    // reported code follows the order of alert.buttons instead, where "Cancel" is second.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Cancel") cancel = b;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // Lets an answer that comes through the event loop arrive before the answers are counted.
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<long, bool>{kAlertSecondButtonReturn, true}));

    // Default: one OK button, no check box; Escape-less dialogs still answer once.
    answers.clear();
    Alert plain;
    plain.messageText = "Done";
    QtAlertPresenter().beginSheet(&window, plain, [&](long r, bool s) { answers.emplace_back(r, s); });
    box = nullptr;
    // The first message box may still be among the children, so this loop also checks the text to
    // be sure of getting the new one; waitForChild looks at type and visibility alone.
    for (int i = 0; i < 50 && !box; ++i) {
        for (auto* b : window.findChildren<QMessageBox*>())
            if (b->isVisible() && b->text() == "Done") box = b;
        QApplication::processEvents();
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->checkBox(), nullptr);
    // No buttons were set on this alert, so the presenter supplies one, which is reported as the
    // first. Without a check box the suppression flag is false.
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<std::pair<long, bool>>{{kAlertFirstButtonReturn, false}}));
}

TEST(Sheets, SavePanelShowsTheAccessoryAndAddsTheSuffix) {
    Window window({600, 400});
    window.show();
    SavePanel panel;
    panel.title = "Export Audio";
    panel.nameFieldStringValue = "Blues";
    panel.directory = "/tmp";
    // The order matters: the first type is the one added to a name that has no allowed suffix, the
    // others are merely accepted.
    panel.allowedFileTypes = {"m4a", "aif"};
    // Created without a parent; the dialog takes it in for display, as the isAncestorOf check
    // below shows.
    auto* accessory = new QLabel("Format: AAC");
    panel.accessoryView = accessory;
    std::vector<std::pair<long, std::string>> answers;
    QtSavePanelPresenter().beginSheet(&window, panel, [&](long r, const std::string& p) { answers.emplace_back(r, p); });
    auto* dialog = waitForChild<QFileDialog>(&window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(accessory->isVisible());
    EXPECT_TRUE(dialog->isAncestorOf(accessory));
    // Closing without a choice still has to call back, with the cancel code, so that the caller is
    // not left waiting.
    dialog->reject();
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, kModalResponseCancel);

    struct Case {
        const char* path;
        const char* expected;
    };
    // The cases in turn: a bare name gets the first allowed type; an allowed suffix counts in
    // either case, so .AIF stays; a foreign suffix is kept and the new one follows it; a leading
    // dot starts a file name rather than a suffix, so ".m4a" becomes ".m4a.m4a".
    for (const Case& c : {Case{"/tmp/Blues", "/tmp/Blues.m4a"}, Case{"/tmp/Blues.AIF", "/tmp/Blues.AIF"},
                          Case{"/tmp/Blues.mp3", "/tmp/Blues.mp3.m4a"}, Case{"/tmp/.m4a", "/tmp/.m4a.m4a"}})
        EXPECT_EQ(pathWithAllowedSuffix(c.path, panel.allowedFileTypes), c.expected) << c.path;
    EXPECT_EQ(pathWithAllowedSuffix("/tmp/x", {}), "/tmp/x");
}

TEST(Sheets, TestsReplaceThePresenters) {
    RecordingAlertPresenter alerts;
    RecordingErrorPresenter errors;
    RecordingUrlOpener urls;
    AlertPresenter::setShared(&alerts);
    ErrorPresenter::setShared(&errors);
    UrlOpener::setShared(&urls);

    long response = 0;
    // The recorder shows nothing and keeps the request with its callback until respond is called,
    // so response changes only then.
    AlertPresenter::shared().beginSheet(nullptr, Alert{}, [&](long r, bool) { response = r; });
    ASSERT_EQ(alerts.requests.size(), 1u);
    alerts.respond(kAlertFirstButtonReturn);
    EXPECT_EQ(response, kAlertFirstButtonReturn);
    EXPECT_TRUE(alerts.requests.empty());

    bool dismissed = false;
    // The recorder dismisses an error by itself during presentError, so there is no respond step
    // as with alerts. No window is given, which is recorded as modal to the application.
    ErrorPresenter::shared().presentError(Error("com.velkmoor.orvo", -1, "The file could not be opened."), nullptr,
                                          [&] { dismissed = true; });
    ASSERT_EQ(errors.presented.size(), 1u);
    EXPECT_TRUE(errors.presented[0].modalToApplication);
    EXPECT_TRUE(dismissed);

    EXPECT_TRUE(UrlOpener::shared().openURL("https://example.invalid/help"));
    EXPECT_EQ(urls.opened, (std::vector<std::string>{"https://example.invalid/help"}));

    // The recorders live on this test's stack, so they have to be taken out before it returns, or
    // the shared pointers would dangle. Null brings the default back, which the cast below
    // confirms for alerts.
    AlertPresenter::setShared(nullptr);
    ErrorPresenter::setShared(nullptr);
    UrlOpener::setShared(nullptr);
    EXPECT_NE(dynamic_cast<QtAlertPresenter*>(&AlertPresenter::shared()), nullptr);
}

TEST(Popover, ShowsAboveTheRectFlipsWhenThereIsNoRoomAndClosesOnce) {
    Window window({400, 300});
    auto* content = new View(makeRect(0, 0, 400, 300));
    window.setContentView(content);
    auto* lane = new View(makeRect(0, 0, 400, 100), content); // the bottom 100 points
    window.show();
    QApplication::processEvents();

    Popover popover;
    auto* picker = new QLabel("chord picker");
    popover.setContentView(picker);
    popover.setContentSize({120, 80});
    std::vector<std::string> log;
    popover.onWillClose([&] { log.push_back("will close"); });
    popover.onDidClose([&] { log.push_back("did close"); });

    // A chord box at x 100…140, y 40…60 (y-up) of the lane.
    popover.showRelativeToRect(makeRect(100, 40, 40, 20), lane, Popover::Edge::Above);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.shownEdge(), Popover::Edge::Above);
    // View rects count y upwards, mapTo counts it downwards from the lane's top. The rect ends at
    // y 60 in a lane 100 high, so its top lies at 100 - 60 = 40; it is the same number as before
    // only because the rect sits in the middle of the lane.
    const QRect box(lane->mapTo(&window, QPoint(100, 40)), QSize(40, 20));
    const QRect g = picker->geometry();
    // The picker becomes a child of the window and not of the lane, so the lane's 100 points do
    // not clip it.
    EXPECT_EQ(picker->parentWidget(), &window);
    EXPECT_EQ(g.size(), QSize(120, 80));
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so 1 is added to get
    // the edge where the gap begins.
    EXPECT_EQ(g.bottom() + 1 + Popover::kGap, box.top());
    EXPECT_EQ(g.center().x(), box.center().x());

    // Application-defined: a click elsewhere leaves it open.
    const QPoint outside = lane->mapToGlobal(QPoint(5, 5));
    // Built once and sent twice: here it must leave the popover open, and after the switch to
    // transient the same press must close it.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(outside), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(lane, &press);
    EXPECT_TRUE(popover.isShown());
    popover.performClose();
    // The second call finds the popover already closed and must not run the callbacks again.
    popover.performClose();
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"will close", "did close"}));

    // No room above a rect at the top of the window: shown below; transient
    // popovers close on a click outside.
    popover.setBehavior(Popover::Behavior::Transient);
    // The rect covers y 280 to 300 of a view 300 high, so it touches the top and the 80 points of
    // content cannot fit above it. Counted downwards it ends at 20, which is where the gap below
    // starts.
    popover.showRelativeToRect(makeRect(0, 280, 40, 20), content, Popover::Edge::Above);
    EXPECT_EQ(popover.shownEdge(), Popover::Edge::Below);
    EXPECT_GE(picker->geometry().top(), 20 + Popover::kGap);
    const QPoint inside = picker->mapToGlobal(QPoint(10, 10));
    QMouseEvent pressInside(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(inside), Qt::LeftButton,
                            Qt::LeftButton, {});
    QApplication::sendEvent(picker, &pressInside); // inside (it travels on to the window): stays
    EXPECT_TRUE(popover.isShown());
    QApplication::sendEvent(lane, &press);
    EXPECT_FALSE(popover.isShown());
    // The callbacks stay in place from one showing to the next: two entries from the first closing
    // and two from this one.
    EXPECT_EQ(log.size(), 4u);
}

namespace {
// A lane that owns a popover, as the chord lane owns its picker's.
class PopoverLane : public View {
public:
    explicit PopoverLane(View* superview) : View(makeRect(0, 0, 400, 100), superview) {}
    // As a member it is destroyed together with the lane, which in one of the two orders below
    // happens while the window is deleting its children.
    std::unique_ptr<Popover> popover = std::make_unique<Popover>();
};
} // namespace

TEST(Popover, ItsContentIsDeletedOnceWhicheverOfWindowAndPopoverGoesFirst) {
    for (bool popoverFirst : {false, true}) {
        SCOPED_TRACE(popoverFirst ? "popover first" : "window first");
        auto* window = new Window({400, 300});
        auto* content = new View(makeRect(0, 0, 400, 300));
        window->setContentView(content);
        auto* lane = new PopoverLane(content);
        window->show();
        // A QPointer turns null once its widget is deleted, so the checks can ask about the picker
        // without touching freed memory.
        QPointer<QWidget> picker = new QLabel("chord picker");
        lane->popover->setContentView(picker);
        lane->popover->setContentSize({120, 80});
        lane->popover->showRelativeToRect(makeRect(100, 40, 40, 20), lane, Popover::Edge::Above);
        ASSERT_TRUE(lane->popover->isShown());
        ASSERT_EQ(picker->parentWidget(), window);
        if (popoverFirst) {
            // Deleting a widget also takes it off its parent's list of children, so the window
            // deleted below does not meet the picker a second time.
            lane->popover.reset();
            EXPECT_TRUE(picker.isNull());
        }
        // The window deletes its content view, and with it the lane and its
        // popover, which deletes the picker, a child of the window.
        delete window;
        EXPECT_TRUE(picker.isNull());
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to exist until RUN_ALL_TESTS returns, because the tests show and delete widgets and call
    // processEvents throughout.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
