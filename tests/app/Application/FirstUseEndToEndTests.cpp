// A first use, end to end: `orvo` started in-process with no file on a
// 1920 × 1200 X server, a fresh configuration and the null audio device.
// The welcome window offers Open… and the menu bar; the dialog opens a song
// and, later, a saved package as a document; closing the last window ends
// the program by itself; a refused file at launch is shown above the welcome
// window. Leaves pictures in this build folder for a person to look at:
// welcome-window.png, first-use-practice.png, first-use-tabbing.png,
// settings-tab-{isolation,beats,notes}.png, hud-three-quarters-minus-two.png
// and first-use-reopened.png.
#include "tests/support/Patience.h"
#include "app/Application/OrvoApplication.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/responder/Window.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/RenderedSong.h"
#include "ui/settings/SettingsAnimation.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/SpectrogramGeometry.h"
#include "ui/songview/SpectrogramView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/HUDPitchControlView.h"
#include "ui/window/MetadataViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>

namespace orvo {
namespace {

using ui::OrvoDocumentWindowController;

const QString kOutput = QStringLiteral(ORVO_TEST_OUTPUT_DIR);

void freshHome(const test::TempDir& home) {
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("ORVO_AUDIO_BACKEND", "null", 1);
    UserDefaults::setStandardUserDefaults(nullptr);
}

// Runs `orvo ARGUMENTS…`; the program must end by itself once `hook` has
// closed its windows (a program still running 30 s later is stopped and the
// test fails).
int runUntilItEnds(std::vector<std::string> arguments, const std::function<void(OrvoApplication&)>& hook,
                   bool* endedByItself) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    *endedByItself = true;
    return runOrvo(int(arguments.size()), argv.data(), [&](OrvoApplication& application) {
        hook(application);
        QTimer::singleShot(30000, QApplication::instance(), [endedByItself] {
            *endedByItself = false;
            QCoreApplication::exit(3);
        });
    });
}

ui::Window* welcomeWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<ui::Window*>(widget); window && window->isVisible() &&
                                                            window->title() == "Welcome to Orvo")
            return window;
    return nullptr;
}

OrvoDocumentWindowController* shownDocumentWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<ui::Window*>(widget); window && window->isVisible())
            if (auto* c = dynamic_cast<OrvoDocumentWindowController*>(window->windowController())) return c;
    return nullptr;
}

QFileDialog* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Puts `path` in the dialog's name field and presses its Open button.
void choose(QFileDialog* dialog, const std::filesystem::path& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QString::fromStdString(path.string()));
    QPushButton* open = nullptr;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text().remove('&') == "Open") open = button;
    ASSERT_TRUE(open && open->isEnabled());
    open->click();
}

void save(QWidget* widget, const QString& name) {
    ASSERT_TRUE(test::runPostedEvents()); // the layout and repaints asked for so far
    widget->grab().save(kOutput + "/" + name);
}

// The spectrogram's first view, the document having stored none: at least
// four octaves, centred on where the song's energy lies (unless the lane
// ends first), at an intensity levelled to the song.
void expectTheFirstViewOnTheSongsEnergy(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    const ui::Rect visible = song->noteEntryContainerScrollView()->documentVisibleRect();
    const int32_t a = song->noteFromPoint(visible.minY()), b = song->noteFromPoint(visible.maxY());
    const int32_t low = std::min(a, b), high = std::max(a, b);
    EXPECT_GE(high - low, 48) << "four octaves at least in the default window";
    ASSERT_TRUE(document.spectrogram());
    const auto energy = songview::songEnergy(*document.spectrogram());
    ASSERT_TRUE(energy.found);
    const double top = song->contentSize().height - visible.height();
    if (visible.minY() > 0 && visible.minY() < top)
        EXPECT_NEAR(energy.centreNote, (low + high) / 2.0, 3) << "the view is centred on the song's energy";
    else
        EXPECT_TRUE(energy.centreNote >= low && energy.centreNote <= high);
    EXPECT_DOUBLE_EQ(document.intensity(), energy.intensity) << "levelled to the song";
}

// Tabbing, the first fourteen seconds from the start, as the document is
// then saved.
void keepTheFirstSecondsInTabbing(OrvoDocumentWindowController& c, OrvoDocument& document) {
    document.setSongViewMode(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.songViewLayoutMode() == 1; }, orvo::test::kHangGuardMs));
    auto song = c.spectrogramViewController();
    const auto rate = uint64_t(document.playbackInfoManager()->sampleRate());
    song->setZoomLevel(song->zoomLevelToFitRange({0, 14 * rate}));
    song->setVisibleStartFrame(0);
    ASSERT_TRUE(test::runPostedEvents()); // what the moves posted, before the document is saved
}

// What the screen shows of the reopened window: the spectrogram across the
// note lane's whole width, in every eighth of it (not a strip until the view
// scrolls). The screen is read, not the widget: grabbing the widget would
// draw it anew. It is read again until the view's frames show every eighth,
// as long as the analysis could take.
void expectTheWholeSpectrogramOnScreen(OrvoDocumentWindowController& c, const QString& picture) {
    auto song = c.spectrogramViewController();
    ASSERT_EQ(c.songViewLayoutMode(), 1);
    auto* lane = song->noteEntryContainerScrollView();
    ASSERT_TRUE(lane && lane->isVisible());
    QImage screen;
    QRect area;
    std::array<int, 8> dark{};
    const auto everyEighthShown = [&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(c.window()->winId()).toImage();
        const qreal ratio = screen.devicePixelRatio();
        area = QRect(lane->mapTo(c.window(), QPoint(0, 0)) * ratio, lane->size() * ratio);
        if (!screen.rect().contains(area)) return false;
        for (int part = 0; part < 8; ++part) {
            dark[part] = 0;
            for (int x = area.left() + part * area.width() / 8; x < area.left() + (part + 1) * area.width() / 8; ++x)
                for (int y = area.top(); y <= area.bottom(); ++y) dark[part] += qGray(screen.pixel(x, y)) < 200;
        }
        return std::all_of(dark.begin(), dark.end(), [&](int d) { return d > area.height(); });
    };
    QTest::qWaitFor(everyEighthShown, orvo::test::kHangGuardMs);
    screen.save(kOutput + "/" + picture);
    ASSERT_TRUE(screen.rect().contains(area));
    for (int part = 0; part < 8; ++part)
        EXPECT_GT(dark[part], area.height()) << "the spectrogram in eighth " << part << " of the lane";
}

void pictureTheWindow(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto* window = c.window();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_GE(window->width(), int(screen.width() * 0.8) - 1) << "the window takes most of the screen";
    EXPECT_GE(window->height(), int(screen.height() * 0.8) - 1);
    // The chords and the tempo come with the analysis.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.metadataViewController()->tempoKeyTextField->isVisible(); }, orvo::test::kHangGuardMs));
    save(window, "first-use-practice.png");
    document.setSongViewMode(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.songViewLayoutMode() == 1; }, orvo::test::kHangGuardMs));
    save(window, "first-use-tabbing.png");
    expectTheFirstViewOnTheSongsEnergy(c, document);
    document.setSongViewMode(0);

    document.setEffectsVisible(true);
    auto settings = c.tabbedSettingsViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->view()->isVisible(); }, orvo::test::kHangGuardMs));
    const char* names[] = {"isolation", "beats", "notes"};
    for (int i = 0; i < 3; ++i) {
        settings->setTabIndex(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->animation()->isRunning(); }, orvo::test::kHangGuardMs)) << "the tab fades in";
        save(settings->view(), QStringLiteral("settings-tab-%1.png").arg(names[i]));
    }

    auto control = document.playbackControl();
    control->setPlaybackSpeed(0.75);
    control->setPitchAdjustment(-2);
    auto* hud = c.hudViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hud->pitchControlView()->pitchAdjustment() == -2; }, orvo::test::kHangGuardMs));
    EXPECT_EQ(hud->pitchControlView()->valueText(), "\u22122 semitones");
    control->startFilePlaying();
    EXPECT_TRUE(QTest::qWaitFor([&] { return hud->timeDisplayViewController().location() > 1500; }, orvo::test::kHangGuardMs))
        << "the readout follows the playback";
    control->stopFilePlaying();
    hud->switchControlView()->setSwitchState(1); // the pitch control, with its value
    hud->controlSwitchChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hud->controlFadeRunning(); }, orvo::test::kHangGuardMs)) << "the pitch control fades in";
    save(c.HUDContainerView(), "hud-three-quarters-minus-two.png");
}

TEST(FirstUse, TheWelcomeWindowOpensASongAndClosingTheLastWindowEndsTheProgram) {
    test::TempDir home{"orvo-first-use"};
    freshHome(home);
    const auto song = home.path / "song.wav";
    std::string why;
    ASSERT_TRUE(test::WritePopSong(song.string(), 24, &why)) << why;
    const auto package = home.path / "song.orvo";

    bool ended = false;
    const int status = runUntilItEnds({"orvo"}, [&](OrvoApplication& application) {
        ui::Window* welcome = welcomeWindow();
        ASSERT_TRUE(welcome) << "the welcome window greets a launch without files";
        ASSERT_TRUE(welcome->menuBar());
        QStringList menus;
        for (QAction* action : welcome->menuBar()->actions()) menus << action->text();
        EXPECT_TRUE(menus.contains("File")) << menus.join(", ").toStdString();
        // The toolkit's views carry no meta-object of their own, so
        // findChildren<ui::Button*> would hand back every widget: cast each.
        ui::Button* open = nullptr;
        for (QWidget* child : welcome->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<ui::Button*>(child); button && button->title() == "Open…") open = button;
        ASSERT_TRUE(open) << "the welcome window offers Open…";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome));
        save(welcome, "welcome-window.png");

        QTest::mouseClick(open, Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr; }, orvo::test::kHangGuardMs)) << "Open… shows the dialog";
        choose(dialog, song);
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs)) << "the song's window";
        EXPECT_FALSE(application.appController().introWindowController()->isWindowVisible());
        ASSERT_EQ(application.documentController().documents().size(), 1u);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application.documentController().documents().front());
        ASSERT_TRUE(document);
        EXPECT_EQ(document->audioFileURL(), song);
        pictureTheWindow(*c, *document);
        keepTheFirstSecondsInTabbing(*c, *document);
        Error error;
        ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
        c->window()->close(); // the last window: the program ends
    }, &ended);
    EXPECT_TRUE(ended) << "closing the last window ends the program";
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(std::filesystem::is_directory(package));

    // Launched again: Ctrl+O on the welcome window, and the saved package
    // chosen in the dialog (a folder on disk) opens as the document.
    const int again = runUntilItEnds({"orvo"}, [&](OrvoApplication& application) {
        ui::Window* welcome = welcomeWindow();
        ASSERT_TRUE(welcome);
        welcome->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(welcome));
        QTest::keyClick(welcome->windowHandle(), Qt::Key_O, Qt::ControlModifier);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr; }, orvo::test::kHangGuardMs)) << "Ctrl+O";
        choose(dialog, package);
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs));
        const auto& documents = application.documentController().documents();
        ASSERT_EQ(documents.size(), 1u);
        EXPECT_EQ(documents.front()->fileURL(), package) << "the package, not a file inside it";
        auto reopened = std::dynamic_pointer_cast<OrvoDocument>(documents.front());
        ASSERT_TRUE(QTest::qWaitFor([&] { return reopened->spectrogram() && reopened->spectrogram()->isComplete(); }, orvo::test::kHangGuardMs));
        expectTheWholeSpectrogramOnScreen(*c, "first-use-reopened.png");
        c->window()->close();
    }, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(again, 0);
}

TEST(FirstUse, AFileRefusedAtLaunchIsShownAboveTheWelcomeWindow) {
    test::TempDir home{"orvo-first-use-alert"};
    freshHome(home);
    const auto text = home.path / "text.mp3";
    std::ofstream(text) << "not a song";
    bool ended = false;
    const int status = runUntilItEnds({"orvo", text.string()}, [&](OrvoApplication&) {
        ui::Window* welcome = welcomeWindow();
        ASSERT_TRUE(welcome);
        QPointer<QMessageBox> alert;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            alert = welcome->findChild<QMessageBox*>();
            return alert && alert->isVisible();
        }, orvo::test::kHangGuardMs)) << "the alert is the welcome window's sheet, so it stays above it";
        EXPECT_FALSE(alert->text().isEmpty());
        alert->buttons().front()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alert || !alert->isVisible(); }, orvo::test::kHangGuardMs));
        welcome->close();
    }, &ended);
    EXPECT_TRUE(ended) << "closing the welcome window, the only one, ends the program";
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
