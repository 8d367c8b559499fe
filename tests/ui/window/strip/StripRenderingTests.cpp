// The strip as the window shows it, with a four-minute song: its sections
// coloured by kind, the playhead at 40 %, playing, with the metronome on.
// ORVO_STRIP_PNG=<path> saves the picture.
#include "ui/window/strip/WindowTouchBar.h"

#include "tests/ui/window/strip/StripFakes.h"
#include "tests/ui/window/strip/TouchBarFakes.h"

#include "platform/ui/responder/Window.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace orvo;
using namespace orvo::window;
using namespace orvo::window::test;

namespace {

// About 86.13 peaks a second. It has to agree with the 512 frames per sample the waveform uses, or
// the peaks would drift away from the sections.
constexpr double kPeaksPerSecond = 44100.0 / 512;

// Peaks of a song: intro, verse, chorus, verse, chorus, bridge, chorus,
// outro, with a beat at 120 BPM and some noise.
std::vector<float> songPeaks(double seconds) {
    struct Part { double until, level; };
    // Ordered by end time, since the loop below takes the first part that ends after t: at 60 s
    // that is the one ending at 80, level 0.8.
    const Part parts[] = {{12, 0.25}, {52, 0.45}, {80, 0.8}, {120, 0.5}, {148, 0.82}, {176, 0.35}, {220, 0.85}, {240, 0.2}};
    // A fixed seed gives the same peaks on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.06f, 0.06f);
    std::vector<float> peaks(static_cast<std::size_t>(seconds * kPeaksPerSecond));
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const double t = i / kPeaksPerSecond;
        double level = 0.2;
        for (const Part& p : parts)
            if (t < p.until) {
                level = p.level;
                break;
            }
        // The last twelve seconds fall linearly, for example to half the level at 234 s.
        if (t > 228) level *= (240 - t) / 12; // fade out
        // The pulse restarts every 0.5 s. On the beat the factor is 0.75 + 0.25 = 1, and it decays
        // to about 0.75 before the next one.
        const double beat = std::exp(-std::fmod(t, 0.5) * 9) * 0.25;
        peaks[i] = std::clamp(static_cast<float>(level * (0.75 + beat)) + noise(random), 0.0f, 1.0f);
    }
    return peaks;
}

template <class E> OrvoRegionEntryPtr section(double from, double to, uint64_t id) {
    auto entry = std::make_shared<E>(id);
    // A range is a start and a length, not two ends: 12 to 52 s becomes frame 529200 with 1764000
    // frames.
    entry->setRange({static_cast<uint64_t>(from * 44100), static_cast<uint64_t>((to - from) * 44100)});
    return entry;
}

class ControllerWithBar final : public ui::Responder, public ui::TouchBarProvider {
public:
    explicit ControllerWithBar(FakeWindowController& fake) : maker_(fake) {}

protected:
    std::shared_ptr<ui::TouchBar> makeTouchBar() override {
        auto bar = maker_.makeTouchBar();
        // Puts in every allowed item, so the picture covers the whole strip and does not depend on
        // a default selection.
        bar->setItemIdentifiers(windowTouchBarAllowedItemIdentifiers());
        return bar;
    }

private:
    WindowTouchBar maker_;
};

} // namespace

TEST(WindowStripRendering, ASongWithItsSectionsUnderThePlayhead) {
    QTemporaryDir dir;
    FakeWindowController fake;
    auto& doc = *fake.document;
    doc.wave = waveformWithValues(dir, songPeaks(240));
    doc.storage->addRegionEntriesFromArray(std::vector<OrvoRegionEntryPtr>{
        section<OrvoMarkerRegionEntry>(0, 12, 1), section<OrvoVerseRegionEntry>(12, 52, 2),
        section<OrvoChorusRegionEntry>(52, 80, 3), section<OrvoVerseRegionEntry>(80, 120, 4),
        section<OrvoChorusRegionEntry>(120, 148, 5), section<OrvoBridgeRegionEntry>(148, 176, 6),
        section<OrvoChorusRegionEntry>(176, 220, 7)});
    doc.info->setPlaying(true);
    doc.info->setMetronome(true);
    doc.info->setTimes(96'400, 240'000);
    // The fake derives nothing, so the position has to be given separately and must match the
    // times set above.
    doc.info->setPositionValue(96.4 / 240);

    ControllerWithBar controller(fake);
    // Declared after the controller it points to, so the window is destroyed first.
    ui::Window window(ui::Size{1000, 60});
    window.setWindowController(&controller);
    auto* strip = new ui::TouchBarStrip(&window);
    window.resize(1000, 90);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    strip->rebuild();
    QCoreApplication::processEvents();
    ASSERT_EQ(strip->shownIdentifiers(), windowTouchBarAllowedItemIdentifiers());

    auto* scrubber = dynamic_cast<WaveformScrubberViewController*>(strip->widgetForIdentifier(kTouchBarItemWaveformIdentifier));
    ASSERT_TRUE(scrubber);
    EXPECT_EQ(scrubber->elapsedTimeLabel()->text(), "1:36");
    // 143.6 s remain, shown as 2:24; with the elapsed 1:36 the two labels add up to the full 4:00.
    EXPECT_EQ(scrubber->remainingTimeLabel()->text(), "-2:24");
    const QImage image = strip->grab().toImage();
    if (const QByteArray path = qgetenv("ORVO_STRIP_PNG"); !path.isEmpty()) image.save(QString::fromUtf8(path));

    // The middle of the first chorus is drawn in the chorus colour, the
    // thumb sits at 40 % of the overview.
    QWidget* overview = scrubber->waveformView();
    const QPoint chorus = overview->mapTo(strip, QPoint(0, overview->height() / 2));
    // The grabbed image is in device pixels while widget coordinates are logical, so both
    // coordinates are scaled before the pixel is read.
    const double ratio = image.devicePixelRatio();
    // 66 s is the middle of the chorus from 52 to 80 s. The column is rounded to an even number: a
    // width of 500 gives 137.5, which becomes 138.
    const int chorusColumn = static_cast<int>(std::round(overview->width() * 66.0 / 240 / 2)) * 2;
    EXPECT_EQ(image.pixelColor(static_cast<int>((chorus.x() + chorusColumn) * ratio), static_cast<int>(chorus.y() * ratio)),
              QColor(0x7b, 0x5c, 0xbf));
    EXPECT_NEAR(scrubber->thumbCenterOffset(), overview->width() * 96.4 / 240, 0.01);
}
