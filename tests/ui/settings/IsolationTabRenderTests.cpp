// The isolation tab as the user sees it: a generated stereo song through the
// isolation engine, the live spectrum and the pan envelope drawn by KeldraUI,
// a band selected. Set ORVO_ISOLATION_PNG to a path to keep the picture.
#include "ui/settings/IsolationTab.h"

#include "platform/dispatch/DispatchQueue.h"

#include "IsolationRig.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::IsolationRig;
using test::seconds;

struct Pane : KeldraPlaybackController {
    SettingsSubject<std::shared_ptr<KeldraSettingsController>> controllers;
    SettingsSubject<bool> active;
    reactive::Signal<std::shared_ptr<KeldraSettingsController>> keldraControllerSubject() const override { return controllers.signal; }
    reactive::Signal<bool> playbackActiveSubject() const override { return active.signal; }
};

int countPixels(const QImage& image, QRect area, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixelColor(x, y));
    return n;
}

TEST(IsolationTabPicture, ASongThroughTheIsolatorWithABandSelected) {
    IsolationRig rig;
    Pane pane;
    auto main = std::make_shared<reactive::TestScheduler>();
    auto tab = std::make_shared<KeldraViewController>(KeldraViewController::Schedulers{main, reactive::ImmediateScheduler::shared()});
    tab->setKeldraPlaybackController(&pane);
    View* view = tab->view();
    rig.controller->startFrequency()->set(100);
    rig.controller->endFrequency()->set(300);
    pane.controllers.input.sendValue(rig.controller);
    pane.active.input.sendValue(true);

    // Solo the right-hand guitar: pan 0.6, a band around it.
    KeldraSettingsViewController& panel = *tab->settingsViewController();
    panel.effectSegmentedControl()->clickSegment(1);
    auto& pan = *panel.panSlider();
    pan.setFloatValue(0.6f);
    pan.sendAction();
    auto& width = *panel.widthSlider();
    width.setFloatValue(0.6f);
    width.sendAction();
    OrvoVocalRemovalSettingsView& band = *panel.frequencyRangeSlider();
    DragSession* session = band.mouseDown({band.xForFrequency(4000), 30});
    ASSERT_EQ(band.gesture(), OrvoVocalRemovalSettingsView::Gesture::Create);
    session->handle({TrackingEvent::Type::MouseDragged, {band.xForFrequency(700), 30}, 0, kKeyCodeUnknown, 1, 0.1});
    session->handle({TrackingEvent::Type::MouseUp, {band.xForFrequency(700), 30}, 0, kKeyCodeUnknown, 1, 0.2});

    rig.playSong(2.0);
    view->show();
    rig.spectrumScheduler->advance(seconds(KeldraSettingsController::kSpectrumInterval));
    main->advance(seconds(0.2));
    ASSERT_TRUE(tab->panEnvelopeView()->image().has_value());
    ASSERT_TRUE(panel.frequencyBackground()->spectrumData());

    const QImage image = view->renderToImage(2.0).convertToFormat(QImage::Format_ARGB32);
    if (const QByteArray path = qgetenv("ORVO_ISOLATION_PNG"); !path.isEmpty()) image.save(QString::fromUtf8(path));

    // The envelope: a coloured picture in its place.
    const Rect envelope = tab->panEnvelopeView()->convertRectToView(tab->panEnvelopeView()->bounds(), view);
    const double h = view->frame().height();
    const QRect envelopePixels(int(envelope.minX() * 2), int((h - envelope.maxY()) * 2), int(envelope.width() * 2),
                               int(envelope.height() * 2));
    EXPECT_GT(countPixels(image, envelopePixels, [](QColor c) { return c.saturation() > 60; }), 500);
    // The spectrum: dark curve pixels inside the band editor.
    OrvoVocalRemovalSettingsView* background = panel.frequencyBackground();
    const Rect spectrum = background->convertRectToView(background->bounds(), view);
    const QRect spectrumPixels(int(spectrum.minX() * 2) + 4, int((h - spectrum.maxY()) * 2) + 4, int(spectrum.width() * 2) - 8,
                               int(spectrum.height() * 2) - 8);
    // (Grey and darker than the tint: the curve, not the band's blue.)
    EXPECT_GT(countPixels(image, spectrumPixels, [](QColor c) { return c.lightness() < 220 && c.saturation() < 25; }), 40);
    EXPECT_EQ(panel.frequencyRangeLabel()->text(), frequencyRangeString(rig.controller->startFrequency()->value(), rig.controller->endFrequency()->value()));

    // Off: no spectrum curve, and the envelope in grey (at 1x this time).
    panel.effectSegmentedControl()->clickSegment(0);
    main->advance(seconds(0.2));
    const QImage off = view->renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
    if (const QByteArray path = qgetenv("ORVO_ISOLATION_PNG"); !path.isEmpty()) off.save(QString::fromUtf8(path + ".off.png"));
    const QRect half(envelopePixels.x() / 2, envelopePixels.y() / 2, envelopePixels.width() / 2, envelopePixels.height() / 2);
    EXPECT_EQ(countPixels(off, half, [](QColor c) { return c.saturation() > 60; }), 0);
    const QRect spectrumHalf(spectrumPixels.x() / 2, spectrumPixels.y() / 2, spectrumPixels.width() / 2, spectrumPixels.height() / 2);
    EXPECT_EQ(countPixels(off, spectrumHalf, [](QColor c) { return c.lightness() < 220 && c.saturation() < 25; }), 0);
    view->hide();
}

} // namespace
} // namespace orvo::ui
