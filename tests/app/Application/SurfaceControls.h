// What a musician can click in a song window, found in the window's widget
// tree rather than listed by hand, and a musician's use of each: a click, a
// drag for sliders, knobs and lanes, a few keys typed into text fields. After
// a use, whatever it opened (a menu, a sheet, a dialog, the chord picker) is
// dismissed as a user would, and the window is checked to still be the
// song's: the menus validate, Space reaches the song, the strip and the lanes
// show. A control added later is found without editing the tests.
// Main thread only.
#pragma once

#include "app/Application/OrvoApplication.h"
#include "app/Document/OrvoDocument.h"
#include "commands/CommandTable.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "tests/support/Patience.h"
#include "tests/support/QtTestLoop.h"
#include "ui/songview/SongViewLanes.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace orvo::test {

// The class of a widget as written in the code ("orvo::ui::Button").
inline std::string widgetClassName(const QWidget& widget) {
    int status = 0;
    const char* mangled = typeid(widget).name();
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

struct SurfaceControl {
    enum class Use { click, drag, type };
    QPointer<QWidget> widget;
    std::string name; // class, object name and place, for messages
    Use use = Use::click;
    // Where a click lands, in the widget's coordinates (its middle, or a
    // third of a bar of drawn tabs or segments).
    QPoint at;

    bool sameUse(const SurfaceControl& other) const { return widget == other.widget && at == other.at && use == other.use; }
};

inline const char* useName(SurfaceControl::Use use) {
    switch (use) {
    case SurfaceControl::Use::click: return "click";
    case SurfaceControl::Use::drag: return "drag";
    case SurfaceControl::Use::type: return "type";
    }
    return "?";
}

// The window's point at the middle of `widget`.
inline QPoint middleInWindow(const QWidget& widget) { return widget.mapTo(widget.window(), widget.rect().center()); }

namespace detail {

inline bool isQtControl(const QWidget& w) {
    return qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QAbstractSlider*>(&w) ||
           qobject_cast<const QComboBox*>(&w) || qobject_cast<const QTabBar*>(&w) || qobject_cast<const QLineEdit*>(&w);
}

inline bool isSlider(const QWidget& w) {
    return dynamic_cast<const ui::Slider*>(&w) || qobject_cast<const QAbstractSlider*>(&w);
}

// Whether a click at the middle of `w` reaches `w` (or a widget inside it):
// it is not covered by another widget.
inline bool reachableAtItsMiddle(QWidget& window, QWidget& w) {
    QWidget* hit = window.childAt(middleInWindow(w));
    for (QWidget* h = hit; h; h = h->parentWidget())
        if (h == &w) return true;
    return false;
}

inline std::string describe(QWidget& window, QWidget& w) {
    std::string name = widgetClassName(w);
    if (!w.objectName().isEmpty()) name += " '" + w.objectName().toStdString() + "'";
    if (auto* button = qobject_cast<QAbstractButton*>(&w); button && !button->text().isEmpty())
        name += " \"" + button->text().toStdString() + "\"";
    if (!w.toolTip().isEmpty()) name += " (" + w.toolTip().toStdString() + ")";
    const QPoint at = middleInWindow(w);
    (void)window;
    return name + " at " + std::to_string(at.x()) + "," + std::to_string(at.y());
}

} // namespace detail

// Every visible, enabled control of the window (of our toolkit and of Qt),
// every lane, and every other widget that the pointer meets at its middle
// (the ruler, the heads-up display, the strip's scrubber), found from the
// widget tree. A widget inside a control counts with that control; a widget
// covered by another at its middle is left out (the user cannot click it).
inline std::vector<SurfaceControl> surfaceControls(ui::Window& window) {
    std::vector<SurfaceControl> found;
    std::set<QWidget*> controls; // a widget inside one of these is part of it
    const auto insideAControl = [&](QWidget* w) {
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            if (controls.count(p)) return true;
        return false;
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || !w->isVisible() || !w->isEnabled() || w->width() < 3 || w->height() < 3) continue;
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        if (qobject_cast<QMenu*>(w) || w == static_cast<QWidget*>(window.menuBar())) continue; // the menus are walked by their own tests
        const bool control = dynamic_cast<ui::Control*>(w) || detail::isQtControl(*w);
        const bool lane = dynamic_cast<songview::SongViewLane*>(w) != nullptr;
        // A view that is what the pointer meets at its own middle (the ruler,
        // the waveform, the heads-up display, the playheads' handles).
        const bool topmostView = !control && window.childAt(middleInWindow(*w)) == w;
        if (!control && !lane && !topmostView) continue;
        if (!detail::reachableAtItsMiddle(window, *w)) {
                continue;
        }
        if (insideAControl(w)) continue;
        if (control) controls.insert(w);
        SurfaceControl c;
        c.widget = w;
        c.name = detail::describe(window, *w);
        c.at = w->rect().center();
        if (dynamic_cast<ui::TextField*>(w) || (qobject_cast<QLineEdit*>(w) && !dynamic_cast<ui::Control*>(w->parentWidget())))
            c.use = SurfaceControl::Use::type;
        else if (detail::isSlider(*w) || lane || (!control && w->width() > 40 && w->width() < 3 * w->height()))
            c.use = SurfaceControl::Use::drag; // a slider, a lane, a knob, a scrubber
        if (!control && !lane && w->width() >= 3 * w->height()) {
            // A bar of drawn tabs or segments: its left, middle and right.
            for (int sixth : {1, 3, 5}) {
                SurfaceControl third = c;
                third.at = QPoint(w->width() * sixth / 6, w->height() / 2);
                third.name += sixth == 1 ? " (left)" : sixth == 3 ? " (middle)" : " (right)";
                found.push_back(third);
            }
            continue;
        }
        found.push_back(c);
    }
    return found;
}

// A musician's use of the control through the window's own event delivery
// (the window finds the widget under the pointer): a click at its point; a
// drag across its middle third; a click and "12" typed, then Tab.
inline void useControl(ui::Window& window, const SurfaceControl& control) {
    QWidget* w = control.widget.data();
    if (!w) return;
    QWindow* handle = window.windowHandle();
    const QPoint middle = w->mapTo(&window, control.at);
    switch (control.use) {
    case SurfaceControl::Use::click:
        QTest::mouseClick(handle, Qt::LeftButton, {}, middle);
        break;
    case SurfaceControl::Use::drag: {
        const int third = std::max(1, w->width() / 3);
        const QPoint from = w->mapTo(&window, QPoint(third, w->height() / 2));
        const QPoint to = w->mapTo(&window, QPoint(2 * third, w->height() / 2));
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(handle, from + (to - from) * step / 4);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
        break;
    }
    case SurfaceControl::Use::type:
        QTest::mouseClick(handle, Qt::LeftButton, {}, middle);
        QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : w, QStringLiteral("12"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
        break;
    }
}

// While it lives, a question that runs its own event loop (an alert, a
// modal session) is answered with Escape as soon as it shows, so that a use
// which opens one returns. A timer of the event loop looks for one; it reads
// no clock of its own.
class EscapeWhatBlocks {
public:
    EscapeWhatBlocks() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !nested()) return;
            escaped_.push_back(widgetClassName(*modal));
            QTest::keyClick(modal, Qt::Key_Escape);
            if (modal->isVisible())
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        timer_.start(50);
        depth_ = loopDepth();
    }
    const std::vector<std::string>& escaped() const { return escaped_; }

private:
    // Only inside a loop the use started: a sheet left open after the use
    // returned is dismissed by dismissWhatOpened.
    bool nested() const { return loopDepth() > depth_; }
    static int loopDepth() { return QThread::currentThread()->loopLevel(); }
    QTimer timer_;
    int depth_ = 0;
    std::vector<std::string> escaped_;
};

// The top-level widgets shown now.
inline std::set<QWidget*> shownTopLevels() {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown.insert(w);
    return shown;
}

// Dismisses what a use opened, as a user would: Escape closes a menu, a
// sheet, a dialog or the chord picker; what stays is closed. Then `window`
// is brought back to the front. Returns what was dismissed (for messages).
inline std::vector<std::string> dismissWhatOpened(ui::Window& window, const std::set<QWidget*>& before) {
    std::vector<std::string> dismissed;
    for (int round = 0; round < 8; ++round) {
        if (auto* popup = QApplication::activePopupWidget()) {
            dismissed.push_back(widgetClassName(*popup));
            QTest::keyClick(popup, Qt::Key_Escape);
            runPostedEvents();
            if (QApplication::activePopupWidget() == popup) popup->close();
            continue;
        }
        QWidget* opened = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !before.count(w) && w != &window) opened = w;
        for (QDialog* sheet : window.findChildren<QDialog*>()) // sheets and palettes on the window
            if (sheet->isVisible()) opened = sheet;
        if (auto* modal = QApplication::activeModalWidget(); modal && modal != &window) opened = modal;
        if (!opened) break;
        dismissed.push_back(widgetClassName(*opened));
        QPointer<QWidget> gone = opened;
        QTest::keyClick(opened, Qt::Key_Escape);
        runPostedEvents();
        if (gone && gone->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(gone.data())) dialog->reject();
            else gone->close();
            runPostedEvents();
        }
    }
    window.raise();
    window.activateWindow();
    QTest::qWaitForWindowActive(&window, kHangGuardMs);
    runPostedEvents();
    return dismissed;
}

// The main menu's item for `command`.
inline ui::MenuItem* mainMenuItem(OrvoApplication& application, Command command) {
    std::vector<ui::MenuItem*> stack;
    std::vector<const ui::Menu*> menus{application.appController().menu().mainMenu.get()};
    while (!menus.empty()) {
        const ui::Menu* menu = menus.back();
        menus.pop_back();
        if (!menu) continue;
        for (const auto& item : menu->items()) {
            if (item->action() == actionOf(command)) return item.get();
            if (item->submenu()) menus.push_back(item->submenu().get());
        }
    }
    return nullptr;
}

// What is wrong with the song's window now (empty when nothing): the menu
// bar validates Play, Loop, Go to Time…, Close and Save; Space starts and
// stops this song and no other; the strip shows its items; the song view's
// lanes are shown. `window` must be the key window.
// `transportTaken`: a view that takes the transport commands while it has the
// keys (the chord picker) is first responder: Play and Space are left out.
inline std::vector<std::string> songWindowFaults(OrvoApplication& application, ui::OrvoDocumentWindowController& c,
                                                 OrvoDocument& document,
                                                 const std::vector<std::shared_ptr<OrvoDocument>>& others,
                                                 bool transportTaken = false) {
    std::vector<std::string> faults;
    ui::Window* window = c.window();
    if (ui::Application::keyWindow() != window) faults.push_back("the song's window is not the key window");
    // The chain from the first responder reaches the window, its controller
    // and the document: the song's commands have their target.
    ui::Responder* first = ui::Application::firstResponderOfKeyWindow();
    const auto chain = first ? first->responderChain() : std::vector<ui::Responder*>{};
    const auto onChain = [&](ui::Responder* r) { return r && std::find(chain.begin(), chain.end(), r) != chain.end(); };
    if (!onChain(window) || !onChain(&c) || !onChain(c.touchBarDocumentResponder()))
        faults.push_back("the responder chain from " + (first ? std::string(typeid(*first).name()) : "nothing") +
                         " does not reach the window, its controller and the song");
    // Loop is enabled when a loop range or a section can be looped: its
    // command must find a target; the others are enabled in every song window.
    if (!ui::Application::targetForAction(actionOf(Command::loop))) faults.push_back("no responder takes Loop");
    for (Command command : {Command::playPause, Command::gotoTime, Command::performClose, Command::saveDocument}) {
        if (transportTaken && command == Command::playPause) continue;
        ui::MenuItem* item = mainMenuItem(application, command);
        if (!item) faults.push_back(std::string("no menu item for ") + actionOf(command));
        else if (!item->menu()->validateItem(*item)) faults.push_back("the menu item \"" + item->title() + "\" is disabled");
    }
    // Space twice: the song starts and stops (or stops and starts), the
    // others don't start. Space may ask a question of this song first (the
    // notes are silent): that too is Space reaching the song; the question
    // is answered with Escape.
    auto info = document.playbackInfoManager();
    std::vector<bool> othersPlaying;
    for (const auto& other : others) othersPlaying.push_back(other->playbackInfoManager()->isPlaying());
    const auto questionInWindow = [window]() -> QMessageBox* {
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    };
    for (int press = 0; press < 2 && !transportTaken; ++press) {
        const bool playing = info->isPlaying();
        // Every change is counted: a song started near its end may stop
        // again before the state is read.
        int changes = 0;
        ObservationToken watching =
            info->observe(PlaybackInfoManager::kPlayingKey, ObservingOptions::None, [&](const ObservedChange&) { ++changes; });
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QMessageBox* question = nullptr;
        const bool answered = pumpUntil(
            [&] { return changes > 0 || info->isPlaying() != playing || (question = questionInWindow()) != nullptr; },
            kHangGuardMs);
        watching.remove();
        if (!answered) {
            ui::Responder* first = ui::Application::firstResponderOfKeyWindow();
            QWidget* focus = QApplication::focusWidget();
            faults.push_back(std::string("Space did not ") + (playing ? "stop" : "start") + " the song (first responder " +
                             (first ? typeid(*first).name() : "none") + ", focus " +
                             (focus ? widgetClassName(*focus) : std::string("none")) + ")");
            break;
        }
        if (question) {
            QPointer<QMessageBox> asked = question;
            QTest::keyClick(question, Qt::Key_Escape);
            if (!pumpUntil([&] { return !asked || !asked->isVisible(); }, kHangGuardMs))
                faults.push_back("the question \"" + question->text().toStdString() + "\" does not go with Escape");
            break;
        }
    }
    for (std::size_t i = 0; i < others.size(); ++i) // one playing may reach its end meanwhile
        if (others[i]->playbackInfoManager()->isPlaying() && !othersPlaying[i])
            faults.push_back("Space in this window started another song");
    auto* strip = c.touchBarStrip();
    if (!strip || !strip->isVisible() || strip->shownIdentifiers().empty()) faults.push_back("the strip is hidden");
    auto song = c.spectrogramViewController();
    if (!song || !song->view() || !song->view()->isVisible()) faults.push_back("the song view is hidden");
    else
        for (songview::LaneKind kind : {songview::LaneKind::chordLane, songview::LaneKind::regionBar,
                                        songview::LaneKind::markerContainer})
            if (QWidget* lane = song->lane(kind); !lane || !lane->isVisible())
                faults.push_back(std::string("the ") + songview::laneKindName(kind) + " is hidden");
    return faults;
}

} // namespace orvo::test
