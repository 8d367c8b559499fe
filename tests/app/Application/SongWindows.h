// Songs opened by the running program in windows of their own, as the
// end-to-end tests that use several of them hold them: each window found by
// its song's name, the wait for every song's analysis, bringing a window to
// the front, and leaving without saving. Main thread only.
#pragma once

#include "app/Application/OrvoApplication.h"
#include "app/Document/OrvoDocument.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "platform/ui/controllers/Popover.h"
#include "tests/support/Patience.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/MIRProgressController.h"
#include "ui/window/OrvoDocumentWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// One song's window. The document is held weakly, so that closing the
// window may let go of it.
struct SongWindow {
    std::string name; // the song file's stem
    QPointer<ui::Window> window;
    ui::OrvoDocumentWindowController* c = nullptr; // valid while `window` is
    std::weak_ptr<OrvoDocument> document;

    std::shared_ptr<OrvoDocument> doc() const { return document.lock(); }
};

// Waits until a window shows each of `songs` (SongWindows matched by name)
// and fills them in.
template <class Songs> bool findSongWindows(Songs& songs) {
    return QTest::qWaitFor([&] {
        std::size_t found = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<ui::Window*>(widget);
            auto* controller = window ? dynamic_cast<ui::OrvoDocumentWindowController*>(window->windowController()) : nullptr;
            if (!controller || !window->isVisible()) continue;
            auto document = std::dynamic_pointer_cast<OrvoDocument>(controller->windowDocument());
            for (auto& song : songs)
                if (document && document->audioFileURL() && document->audioFileURL()->stem() == song.name) {
                    song.window = window;
                    song.c = controller;
                    song.document = document;
                    ++found;
                }
        }
        return found == songs.size();
    }, kHangGuardMs);
}

// Whether every product of the song's analysis is in and shown as complete.
inline bool isAnalysed(const SongWindow& song) {
    auto d = song.doc();
    if (!d || !d->hasChords() || !d->isChordDetectorInitialized() || d->noteEntryStorage()->beatEntries().empty())
        return false;
    if (!d->waveform() || !d->spectrogram() || !d->spectrogram()->isComplete()) return false;
    auto* progress = song.c->mirProgressController();
    auto display = progress ? progress->progressDisplay().lock() : nullptr;
    return display && display->complete();
}

template <class Songs> bool waitUntilAnalysed(const Songs& songs) {
    return QTest::qWaitFor([&] {
        for (const auto& song : songs)
            if (song.window && !isAnalysed(song)) return false;
        return true;
    }, kHangGuardMs);
}

// The song's window in front and active.
inline bool bringToFront(const SongWindow& song) {
    if (!song.window) return false;
    song.window->raise();
    song.window->activateWindow();
    return QTest::qWaitForWindowActive(song.window, kHangGuardMs);
}

// Opens the chord picker as a musician does: a double click on a chord in
// view in the chord lane. Returns whether the picker shows.
inline bool openTheChordPicker(const SongWindow& song) {
    auto* lane = dynamic_cast<ui::OrvoChordEntryContainerView*>(
        song.c->spectrogramViewController()->lane(songview::LaneKind::chordLane));
    if (!lane) return false;
    if (!QTest::qWaitFor([&] { return !lane->chordEntryLayers().empty() && !lane->isReloadingShapes(); }, kHangGuardMs))
        return false;
    std::optional<QPoint> on;
    const ui::Rect b = lane->bounds();
    for (const auto& layer : lane->chordEntryLayers()) {
        const ui::Rect f = layer->frame(); // y-up, in the lane's bounds
        const QPoint p(int((f.minX() + f.maxX()) / 2 - b.minX()), int(lane->height() - ((f.minY() + f.maxY()) / 2 - b.minY())));
        if (p.x() > 20 && p.x() < lane->width() - 20) on = p;
    }
    if (!on) return false;
    QTest::mouseDClick(song.window->windowHandle(), Qt::LeftButton, {}, lane->mapTo(song.window, *on));
    return QTest::qWaitFor([&] { return lane->chordSelectionPopover() && lane->chordSelectionPopover()->isShown(); },
                           kHangGuardMs);
}

// Answers "Don't Save" to every question about an edited song until `open`
// songs are left.
inline bool dontSaveUntilOpen(OrvoApplication& application, std::size_t open) {
    return QTest::qWaitFor([&] {
        if (application.documentController().documents().size() == open) return true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                for (QAbstractButton* b : box->buttons())
                    if (b->text().remove('&') == QStringLiteral("Don't Save")) b->click();
        return false;
    }, kHangGuardMs);
}

// On leaving a test's scope, whatever failed: the program quits without
// saving any song.
struct QuitWithoutSaving {
    QuitWithoutSaving() = default;
    QuitWithoutSaving(const QuitWithoutSaving&) = delete;
    QuitWithoutSaving& operator=(const QuitWithoutSaving&) = delete;
    ~QuitWithoutSaving() {
        auto* answer = new QTimer(QCoreApplication::instance());
        QObject::connect(answer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    for (QAbstractButton* b : box->buttons())
                        if (b->text().remove('&') == QStringLiteral("Don't Save")) b->click();
        });
        answer->start(100);
        QCoreApplication::quit();
    }
};

} // namespace orvo::test
