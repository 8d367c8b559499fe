// The marker lane in a window, as the song view stacks it: a widget that
// records presses (the ruler and waveform underneath), and over it the
// lane's scroll view with the container as its document view. A storage
// whose marker writes become undo steps (the inverse write, as the
// document registers them), a recording playback control and the song
// geometry of the lane tests. Mouse events go to whatever widget the window
// finds under the point, as Qt delivers them.
#pragma once

#include "../entries/TestViewport.h"
#include "PlaybackRoleStubs.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"

#include <QApplication>
#include <QMouseEvent>

#include <vector>

namespace orvo::test {

class SeekRecorder final : public QuietPlaybackControl {
public:
    std::vector<int64_t> seeks;
    void seekToFrame(int64_t frame) override { seeks.push_back(frame); }
};

class PressRecorder final : public ui::View {
public:
    using ui::View::View;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        e->accept();
    }
};

struct MarkerLaneRig {
    std::shared_ptr<TestViewport> viewport = std::make_shared<TestViewport>();
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<SeekRecorder> control = std::make_shared<SeekRecorder>();
    UndoManager undo;
    NotificationToken undoToken;
    ui::Window window{{600, 120}};
    ui::View* content = new ui::View(ui::makeRect(0, 0, 600, 120));
    PressRecorder* underneath = nullptr;
    ui::ScrollView* scroll = nullptr;
    lanes::OrvoMarkerContainerView* lane = nullptr;
    ui::View* initial = nullptr;

    MarkerLaneRig() {
        window.setContentView(content);
        underneath = new PressRecorder(ui::makeRect(0, 0, 600, 120), content);
        scroll = new ui::ScrollView(ui::makeRect(0, 0, 600, 100), content);
        scroll->setHasHorizontalScroller(false);
        scroll->setHasVerticalScroller(false);
        scroll->setAttribute(Qt::WA_TransparentForMouseEvents); // as the song view makes it
        lane = new lanes::OrvoMarkerContainerView();
        scroll->setDocumentView(lane);
        scroll->setDocumentSize({viewport->pointFromSample(viewport->total), 100});
        undoToken = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeMarkerEntriesNotification, storage,
            [this](const Notification& n) { registerInverse(n); });
        lane->controller()->setMusicViewportManager(viewport);
        lane->controller()->setPlaybackControl(control);
        lane->controller()->setNoteEntryStorage(storage);
        window.show();
        ui::Application::setKeyWindowOverride(&window);
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    ~MarkerLaneRig() { ui::Application::setKeyWindowOverride(nullptr); }

    void registerInverse(const Notification& n) {
        using Array = OrvoEntryArray<OrvoMarkerEntry>;
        const Array* added = userInfoValue<Array>(n.userInfo, OrvoNoteEntryStorageAddedEntriesKey);
        const Array* removed = userInfoValue<Array>(n.userInfo, OrvoNoteEntryStorageRemovedEntriesKey);
        Array a = added ? *added : nullptr, r = removed ? *removed : nullptr;
        undo.registerUndo(storage, [a, r](OrvoNoteEntryStorage& s) {
            if (a && r) s.replaceMarkerEntriesInArray(a, r);
            else if (a) s.removeMarkerEntriesInArray(a);
            else if (r) s.addMarkerEntriesFromArray(r);
        });
        undo.endGroupingForEvent();
    }

    OrvoMarkerEntryPtr addMarker(int64_t frame) {
        auto m = storage->newMarkerEntry();
        m->setLocation(frame);
        storage->addMarkerEntry(m);
        return m;
    }
    lanes::OrvoMarkerViewController& controller() const { return *lane->controller(); }
    lanes::OrvoMarkerView* viewOf(const OrvoMarkerEntryPtr& m) const { return controller().markerViewForEntry(*m); }
    std::vector<int64_t> locations() const {
        std::vector<int64_t> out;
        for (const auto& m : storage->markerEntries()) out.push_back(m->location());
        return out;
    }

    // Window points (Qt, y down) of a document x at `y` below the lane's top.
    QPoint at(double documentX, int y = 40) const {
        const QPoint inScroll(int(std::lround(documentX - scroll->scrollPosition().x)), y);
        return scroll->mapTo(&window, inScroll);
    }
    QWidget* widgetAt(QPoint p) const { return window.childAt(p); }
    // Sends a mouse event of `type` at window point `p` to `target` (the
    // widget under the press, as Qt keeps it for the whole gesture).
    void mouse(QWidget* target, QEvent::Type type, QPoint p) const {
        const QPointF local = target->mapFrom(&window, p);
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    QWidget* click(double documentX) const {
        QWidget* target = widgetAt(at(documentX));
        if (!target) return nullptr;
        mouse(target, QEvent::MouseButtonPress, at(documentX));
        mouse(target, QEvent::MouseButtonRelease, at(documentX));
        return target;
    }
    // Press at one document x, drag through the others, release at the last.
    void drag(double fromX, std::vector<double> throughX) const {
        QWidget* target = widgetAt(at(fromX));
        ASSERT_NE(target, nullptr);
        mouse(target, QEvent::MouseButtonPress, at(fromX));
        for (double x : throughX) mouse(target, QEvent::MouseMove, at(x));
        mouse(target, QEvent::MouseButtonRelease, at(throughX.empty() ? fromX : throughX.back()));
        QApplication::processEvents();
    }
    void key(int qtKey) {
        auto* focus = dynamic_cast<QWidget*>(window.firstResponder());
        QKeyEvent e(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QApplication::sendEvent(focus ? focus : static_cast<QWidget*>(&window), &e);
        QApplication::processEvents();
    }
};

} // namespace orvo::test
