#include "Patience.h"
#include "ui/settings/IsolationTab.h"

#include "ui/toolkit/ControlValues.h"

#include "IsolationRig.h"

#include <QImage>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::IsolationRig;
using test::seconds;

// The pane's side: two subjects that keep no value.
struct FakePane : KeldraPlaybackController {
    SettingsSubject<std::shared_ptr<KeldraSettingsController>> controllers;
    SettingsSubject<bool> active;
    reactive::Signal<std::shared_ptr<KeldraSettingsController>> keldraControllerSubject() const override { return controllers.signal; }
    reactive::Signal<bool> playbackActiveSubject() const override { return active.signal; }
    void send(std::shared_ptr<KeldraSettingsController> c) { controllers.input.sendValue(std::move(c)); }
    void sendActive(bool on) { active.input.sendValue(on); }
};

// Counts images and remembers what it was given.
struct FakeRenderer : PanEnvelopeRendering {
    std::atomic<int> images{0};
    std::atomic<int> rendering{0}; // jobs inside panEnvelopeImage now
    std::shared_ptr<KeldraPannedPowerSpread> lastSpread;
    std::atomic<bool> on{false};
    Size lastSize;
    std::function<void()> whileRendering;
    void setPannedPowerSpread(std::shared_ptr<KeldraPannedPowerSpread> spread) override { lastSpread = std::move(spread); }
    void setEnabled(bool enabled) override { on = enabled; }
    bool enabled() const override { return on; }
    DrawnImage panEnvelopeImage(Size size) const override {
        auto* self = const_cast<FakeRenderer*>(this);
        ++self->rendering;
        self->lastSize = size;
        if (whileRendering) whileRendering();
        ++self->images;
        --self->rendering;
        return DrawnImage(size, false, [](Rect) { return true; });
    }
};

struct Tab {
    IsolationRig rig;
    FakePane pane;
    std::shared_ptr<reactive::TestScheduler> main = std::make_shared<reactive::TestScheduler>();
    std::shared_ptr<FakeRenderer> renderer = std::make_shared<FakeRenderer>();
    std::shared_ptr<KeldraViewController> tab;

    explicit Tab(reactive::SchedulerPtr images = reactive::ImmediateScheduler::shared())
        : tab(std::make_shared<KeldraViewController>(KeldraViewController::Schedulers{main, std::move(images)}, renderer)) {
        tab->setKeldraPlaybackController(&pane);
        tab->view();
    }
    ~Tab() { tab.reset(); }
    void run(double s = 0) { main->advance(seconds(s)); }
    int images() const { return renderer->images; }
    void show() {
        tab->view()->show();
        run();
    }
};

TEST(IsolationTab, BeforeAnyControllerOneImageOfAnEmptySpread) {
    Tab t;
    t.show();
    EXPECT_EQ(t.images(), 1);
    ASSERT_TRUE(t.renderer->lastSpread);
    EXPECT_EQ(t.renderer->lastSpread->powers(), nullptr);
    EXPECT_EQ(t.renderer->lastSize, t.tab->panEnvelopeView()->frame().size);
    EXPECT_TRUE(t.tab->panEnvelopeView()->image().has_value());
    t.run(1);
    EXPECT_EQ(t.images(), 1);
    EXPECT_EQ(t.tab->keldraViewData()->value(), nullptr);
}

TEST(IsolationTab, SamplesFifteenTimesASecondOnlyWhilePlaying) {
    Tab t;
    t.show();
    t.pane.send(t.rig.controller);
    t.pane.sendActive(true);
    t.run(0.5);
    int before = t.images();
    t.run(1);
    EXPECT_GE(t.images() - before, 14);
    EXPECT_LE(t.images() - before, 15);
    ASSERT_TRUE(t.renderer->lastSpread);
    EXPECT_EQ(t.renderer->lastSpread->powers()->length(), KeldraSettingsController::kPannedPowerSpreadLength);

    // Stopped: one pan change, one image.
    t.pane.sendActive(false);
    t.run(1);
    before = t.images();
    t.tab->keldraViewData()->value()->pan()->set(0.5f);
    t.run(1);
    EXPECT_EQ(t.images() - before, 1);

    // Twenty changes within 1/15 s: at most two images.
    before = t.images();
    for (int i = 0; i < 20; ++i) {
        t.tab->keldraViewData()->value()->pan()->set(-0.5f + 0.05f * float(i));
        t.run(KeldraViewController::kFrameInterval / 21);
    }
    t.run(1);
    EXPECT_GE(t.images() - before, 1);
    EXPECT_LE(t.images() - before, 2);

    // Off screen: nothing; back on screen: one pipeline, not two.
    t.pane.sendActive(true);
    t.tab->view()->hide();
    before = t.images();
    t.run(1);
    EXPECT_EQ(t.images(), before);
    t.show();
    t.tab->view()->hide();
    t.show();
    t.run(0.5);
    before = t.images();
    t.run(1);
    EXPECT_GE(t.images() - before, 14);
    EXPECT_LE(t.images() - before, 15);
    // And one spectrum feed.
    EXPECT_EQ(t.rig.spectrumScheduler->pendingCount(), 1u);
    t.tab->view()->hide();
}

TEST(IsolationTab, AJobInFlightDropsNewValuesAndACutOffJobClearsTheFlag) {
    auto images = std::make_shared<reactive::TestScheduler>();
    Tab t(images);
    t.pane.send(t.rig.controller);
    t.show();
    images->advance();
    t.run();
    ASSERT_EQ(t.images(), 1);

    // While the next job renders, the main thread passes more values: dropped.
    t.renderer->whileRendering = [&] {
        EXPECT_TRUE(t.tab->renderInFlight());
        for (int i = 0; i < 5; ++i) {
            t.tab->keldraViewData()->value()->pan()->set(-0.1f * float(i));
            t.run(0.1);
        }
    };
    t.run(0.2);
    t.tab->keldraViewData()->value()->pan()->set(0.9f);
    t.run(0.2);
    images->advance();
    t.renderer->whileRendering = nullptr;
    EXPECT_EQ(t.images(), 2);
    EXPECT_EQ(images->pendingCount(), 0u); // nothing was queued meanwhile
    t.run();
    EXPECT_FALSE(t.tab->renderInFlight());
    t.run(1);
    images->advance();
    EXPECT_EQ(t.images(), 2);

    // A job that started but whose image the disappearance cut off.
    t.tab->keldraViewData()->value()->pan()->set(0.1f);
    t.run(0.2);
    images->advance(); // rendered; the delivery waits on the main queue
    EXPECT_TRUE(t.tab->renderInFlight());
    t.tab->view()->hide();
    EXPECT_FALSE(t.tab->renderInFlight());
    t.run();
    t.show();
    images->advance();
    t.run();
    EXPECT_EQ(t.images(), 4);
    EXPECT_FALSE(t.tab->renderInFlight());
    t.tab->view()->hide();
}

TEST(IsolationTab, EverySendMakesANewViewDataAndTheEffectDrivesTheRenderer) {
    Tab t;
    t.pane.send(t.rig.controller);
    auto first = t.tab->keldraViewData()->value();
    ASSERT_TRUE(first);
    EXPECT_EQ(t.tab->settingsViewController()->viewData()->value(), first);
    OrvoPanSlider* pan = t.tab->settingsViewController()->panSlider();
    pan->setFloatValue(0.8f); // shown, not sent
    t.pane.send(t.rig.controller);
    auto second = t.tab->keldraViewData()->value();
    EXPECT_NE(second, first);
    EXPECT_EQ(t.tab->settingsViewController()->viewData()->value(), second);
    EXPECT_EQ(pan->floatValue(), t.rig.controller->pan()->value()); // reloaded

    // Off screen too.
    struct Row {
        int segment;
        bool enabled;
    } rows[] = {{0, false}, {1, true}, {0, false}, {2, true}};
    for (const Row& r : rows) {
        t.tab->settingsViewController()->effectSegmentedControl()->clickSegment(r.segment);
        t.run();
        EXPECT_EQ(t.renderer->enabled(), r.enabled) << r.segment;
    }
    // Playback state and the window closing.
    t.pane.sendActive(true);
    EXPECT_TRUE(t.tab->playbackActive()->value());
    t.tab->setKeldraPlaybackController(nullptr);
    EXPECT_FALSE(t.tab->playbackActive()->value());
    EXPECT_EQ(t.tab->settingsController()->value(), nullptr);
    EXPECT_EQ(t.tab->settingsViewController()->viewData()->value(), nullptr);
    t.run();
    EXPECT_FALSE(t.renderer->enabled());
}

// A closing song lets its audio (the isolator) go before its window takes
// the pane away: nothing may read the controller of that pane any more (the
// address checker sees such a read), and the empty spread is drawn.
TEST(IsolationTab, APaneTakenAwayAfterItsAudioWentIsNotReadAgain) {
    Tab t;
    KeldraRef keldra = KeldraCreate(IsolationRig::kRate, 2, IsolationRig::kFFT);
    t.show();
    t.pane.send(KeldraSettingsController::initWithKeldra(keldra, t.rig.spectrumScheduler));
    t.run(1);
    KeldraDestroy(keldra);
    t.tab->setKeldraPlaybackController(nullptr);
    t.run(1);
    ASSERT_TRUE(t.renderer->lastSpread);
    EXPECT_EQ(t.renderer->lastSpread->powers(), nullptr);
    t.tab->view()->hide();
}

// A settings controller the pane replaced, or took away as its song closed,
// is let go at once and never sampled again, though playback still runs:
// its isolator goes with its song (the address checker sees a read).
TEST(IsolationTab, ASettingsControllerThePaneReplacedOrTookAwayIsLetGo) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "taken away");
        Tab t;
        t.show();
        KeldraRef keldra = KeldraCreate(IsolationRig::kRate, 2, IsolationRig::kFFT);
        auto closing = KeldraSettingsController::initWithKeldra(keldra, t.rig.spectrumScheduler);
        std::weak_ptr<KeldraSettingsController> weak = closing;
        t.pane.send(std::move(closing));
        t.pane.sendActive(true);
        t.run(0.5);
        t.pane.send(replaced ? t.rig.controller : nullptr);
        EXPECT_TRUE(weak.expired());
        KeldraDestroy(keldra);
        const int before = t.images();
        t.run(1);
        if (replaced) {
            EXPECT_GE(t.images() - before, 14) << "the new controller is sampled";
            ASSERT_TRUE(t.renderer->lastSpread);
            EXPECT_NE(t.renderer->lastSpread->powers(), nullptr);
        } else {
            EXPECT_LE(t.images() - before, 1) << "nothing left to sample";
        }
        t.tab->view()->hide();
    }
}

TEST(IsolationTab, ThePanelLeavesExactlyItsChoicesInTheController) {
    Tab t;
    t.rig.controller->startFrequency()->set(200);
    t.rig.controller->endFrequency()->set(8000);
    t.pane.send(t.rig.controller);
    KeldraSettingsViewController& panel = *t.tab->settingsViewController();
    panel.effectSegmentedControl()->clickSegment(2);
    panel.panSlider()->leftButton()->performClick();
    OrvoVocalRemovalSettingsView& band = *panel.frequencyRangeSlider();
    DragSession* session = band.mouseDown({band.xForFrequency(8000) - 3, 20});
    ASSERT_NE(session, nullptr);
    session->handle({TrackingEvent::Type::MouseDragged, {band.xForFrequency(5000), 20}, 0, kKeyCodeUnknown, 1, 0.1});
    session->handle({TrackingEvent::Type::MouseUp, {band.xForFrequency(5000), 20}, 0, kKeyCodeUnknown, 1, 0.2});

    EXPECT_FALSE(t.rig.controller->bypass()->value());
    EXPECT_TRUE(t.rig.controller->mute()->value());
    EXPECT_EQ(t.rig.controller->pan()->value(), -1.0f);
    EXPECT_EQ(t.rig.controller->startFrequency()->value(), 200.0f);
    EXPECT_EQ(t.rig.controller->endFrequency()->value(), float(band.highFrequency()));
    EXPECT_NEAR(band.highFrequency(), 5000, 50);
    const KeldraSettings settings = t.rig.controller->settings();
    EXPECT_TRUE(settings.mute);
    EXPECT_EQ(KeldraGetMute(t.rig.keldra), 1);
    EXPECT_FLOAT_EQ(KeldraPan(t.rig.keldra), -1.0f);
    EXPECT_FLOAT_EQ(KeldraGetEndFrequencyHz(t.rig.keldra), float(band.highFrequency()));
}

} // namespace
} // namespace orvo::ui

namespace orvo::ui {
namespace {

// The pane as the program makes it, with this tab installed.
std::shared_ptr<OrvoTabbedSettingsViewController> paneWithIsolationTab() {
    installIsolationTab();
    auto pane = OrvoTabbedSettingsViewController::create();
    setIsolationTabFactory({});
    return pane;
}

TEST(IsolationTab, FillsThePanesFirstTabAndHearsItsSubjects) {
    IsolationRig rig;
    auto pane = paneWithIsolationTab();
    auto* tab = dynamic_cast<KeldraViewController*>(pane->effectsViewController().get());
    ASSERT_NE(tab, nullptr);
    std::unique_ptr<View> root(pane->view());
    EXPECT_EQ(pane->settingsViews()[0], tab->view());
    pane->sendKeldraSettingsController(rig.controller);
    pane->sendPlaybackActive(true);
    EXPECT_EQ(tab->settingsController()->value(), rig.controller);
    EXPECT_TRUE(tab->playbackActive()->value());
    ASSERT_TRUE(tab->settingsViewController()->viewData()->value());
    EXPECT_EQ(tab->settingsViewController()->viewData()->value()->settingsController(), rig.controller);
    // The tab fits the pane's content area.
    EXPECT_LE(tab->view()->frame().height(), pane->contentView()->frame().height());
    if (const QByteArray path = qgetenv("ORVO_ISOLATION_PANE_PNG"); !path.isEmpty()) {
        root->show();
        root->renderToImage(2.0).save(QString::fromUtf8(path));
    }
    // The window's view tree goes first; a later send touches no dead view.
    root.reset();
    pane->sendKeldraSettingsController(rig.controller);
    pane->sendKeldraSettingsController(nullptr);
}

} // namespace
} // namespace orvo::ui

namespace orvo::ui {
namespace {

// The real queues: jobs on "panEnvelopeImages", delivery through the main
// queue. Bounds are loose; this checks the hand-over, not the rate.
TEST(IsolationTab, RendersOnItsOwnQueueWithRealTime) {
    IsolationRig rig;
    FakePane pane;
    auto renderer = std::make_shared<FakeRenderer>();
    auto tab = std::make_shared<KeldraViewController>(KeldraViewController::defaultSchedulers(), renderer);
    tab->setKeldraPlaybackController(&pane);
    tab->view();
    pane.send(rig.controller);
    pane.sendActive(true);
    tab->view()->show();
    EXPECT_TRUE(mainQueue().runUntil([&] { return renderer->images >= 5; }, orvo::test::kHangGuard));
    EXPECT_TRUE(tab->rendersImages());
    tab->view()->hide();
    // Hidden: no sampling, and a job under way never delivers.
    EXPECT_FALSE(tab->rendersImages());
    EXPECT_FALSE(tab->renderInFlight());
    // A job that had begun finishes (its image is dropped); none begins after.
    ASSERT_TRUE(mainQueue().runUntil([&] { return renderer->rendering == 0; }, orvo::test::kHangGuard));
    const int after = renderer->images;
    mainQueue().runUntilIdle();
    EXPECT_EQ(renderer->images, after);
    EXPECT_TRUE(tab->panEnvelopeView()->image().has_value());
    tab.reset();
    mainQueue().runUntilIdle();
}

} // namespace
} // namespace orvo::ui

namespace orvo::ui {
namespace {

// A tab that is not shown has no superview: the pane's window does not take
// it along when it goes, so the pane must, whichever tab was shown last.
TEST(IsolationTab, ThePaneTakesItsHiddenTabsViewsAlongWhenItGoes) {
    IsolationRig rig;
    for (int64_t shown : {0, 1, 2}) {
        auto pane = paneWithIsolationTab();
        auto* tab = dynamic_cast<KeldraViewController*>(pane->effectsViewController().get());
        ASSERT_NE(tab, nullptr);
        std::unique_ptr<View> root(pane->view());
        pane->sendKeldraSettingsController(rig.controller);
        pane->setTabIndex(1);
        pane->setTabIndex(shown);
        std::vector<QPointer<View>> views = {tab->settingsViewController()->view()};
        for (View* v : pane->settingsViews()) views.emplace_back(v);
        root.reset();
        pane.reset();
        for (size_t i = 0; i < views.size(); ++i) EXPECT_FALSE(views[i]) << "view " << i << " outlives its pane, tab " << shown << " shown";
    }
}

} // namespace
} // namespace orvo::ui
