// "What the window shows is the song", step by step: `orvo tone.wav` runs
// in-process on a 1920 x 1200 X server with the null audio device; the song
// holds a steady 440 Hz tone from 6 s on, its bars start 0.2 s in, and it
// carries markers, marker flags, sections, chords and notes. After each step
// of the table (zooming with the keys, scrolling, resizing the window and
// the settings pane, Home, End, the go-to sheets, the two layouts, the
// analysis finishing while zoomed and scrolled, the package reopened at its
// start, middle and end) the song view checker compares the window with the
// song. Leaves view-check-<step>.png in this build folder.
#include "tests/app/Application/SongViewChecker.h"

#include "analysis/AnalysisController.h"
#include "platform/dispatch/Operation.h"
#include "tests/app/Application/DocumentWindowHarness.h"
#include "tests/support/Patience.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavWriter.h"

#include "platform/ui/controllers/SplitView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace orvo {
namespace {

using songview::LaneKind;
using ui::OrvoDocumentWindowController;

constexpr int kRate = 44100;
constexpr double kSeconds = 24, kToneFrom = 6, kFirstBar = 0.2;

// Silence, then a steady A4 (440 Hz) to the end.
std::filesystem::path writeToneSong(const std::filesystem::path& home) {
    std::vector<float> samples(size_t(kSeconds * kRate), 0.0f);
    for (size_t n = size_t(kToneFrom * kRate); n < samples.size(); ++n)
        samples[n] = float(0.4 * std::sin(2 * M_PI * 440.0 * double(n) / kRate));
    const auto song = home / "tone.wav";
    if (!test::WriteWav(song.string(), {samples, samples}, kRate)) return {};
    return song;
}

int64_t at(double seconds) { return int64_t(std::llround(seconds * kRate)); }

// The song's annotations: in 4/4, a beat every half second and a bar every
// two seconds from 0.2 s, so that the song starts before bar 1; and
// something in every lane. In x/4 the grid counts every other beat entry
// (the entries are eighths), so the entries come every quarter second.
void annotate(OrvoDocument& document) {
    auto storage = document.noteEntryStorage();
    storage->removeBeatEntriesInArray(storage->beatEntries());
    std::vector<OrvoBeatEntryPtr> beats;
    int i = 0;
    for (double t = kFirstBar; t < kSeconds; t += 0.25, ++i) {
        auto beat = storage->newBeatEntry();
        beat->setLocation(at(t));
        beat->setDownbeat(i % 8 == 0);
        beats.push_back(beat);
    }
    storage->addBeatEntriesFromArray(beats);
    storage->removeTimeSignatureEntriesInArray(storage->timeSignatureEntries());
    auto signature = storage->newTimeSignatureEntry();
    signature->setNumerator(4);
    signature->setDenominator(4);
    storage->addTimeSignatureEntry(signature);
    for (auto [second, name] : std::vector<std::pair<double, const char*>>{{3, "in"}, {11, "turn"}, {19, "out"}}) {
        auto marker = storage->newMarkerEntry();
        marker->setLocation(at(second));
        marker->setName(name);
        storage->addMarkerEntry(marker);
    }
    document.setGenericMarkers({at(5), at(15)});
    document.setChorusMarkers({at(9)});
    auto verse = storage->newVerseRegionEntry();
    verse->setRange({uint64_t(at(2)), uint64_t(at(4))});
    verse->setName("Verse");
    storage->addRegionEntry(verse);
    auto chorus = storage->newChorusRegionEntry();
    chorus->setRange({uint64_t(at(10)), uint64_t(at(4))});
    chorus->setName("Chorus");
    storage->addRegionEntry(chorus);
    std::vector<OrvoChordEntryPtr> chords;
    for (auto [second, name] : std::vector<std::pair<double, const char*>>{{1, "C"}, {8, "Am"}, {16, "F"}, {21, "G"}}) {
        auto chord = storage->newChordEntry();
        chord->setLocation(at(second));
        chord->setChord(VChord::chordWithString(name));
        chords.push_back(chord);
    }
    storage->removeChordEntriesInArray(storage->chordEntries());
    storage->addChordEntriesFromArray(chords);
    std::vector<OrvoNoteEntryPtr> notes;
    for (auto [second, midi] : std::vector<std::pair<double, int>>{{7, 69}, {12, 64}, {17.5, 55}, {22, 60}}) {
        auto note = storage->newNoteEntry();
        note->setLocation(at(second));
        note->setLength(uint64_t(at(0.75)));
        note->setPitch(VPitch::pitchWithMIDINote(uint8_t(midi)));
        notes.push_back(note);
    }
    storage->addNoteEntriesFromArray(notes);
}

// The window, with what the steps need of it.
struct Walk {
    OrvoApplication& application;
    OrvoDocumentWindowController* c = nullptr;
    std::shared_ptr<OrvoDocument> document;

    QWindow* handle() const { return c->window()->windowHandle(); }
    std::shared_ptr<songview::VELKSpectrogramViewController> song() const { return c->spectrogramViewController(); }
    int64_t frame() const { return document->playbackInfoManager()->currentFrame(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(handle(), key, modifiers);
    }
    void activate() const {
        c->window()->raise();
        c->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    }
};

// The layout, the lanes' deferred placing and the repaints asked for so far.
void settle() {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(test::runPostedEvents());
}

void check(Walk& w, const std::string& step) {
    std::fprintf(stderr, "checking after %s\n", step.c_str());
    settle();
    std::string file = step;
    for (char& ch : file)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    const auto found = test::songViewMismatches(*w.c, *w.document, std::string(ORVO_TEST_OUTPUT_DIR "/view-check-") + file + ".png");
    for (const auto& line : found) ADD_FAILURE() << "after " << step << ": " << line;
}

// A wheel turn over the waveform as the window delivers it.
void shiftWheelOverWaveform(Walk& w, int delta) {
    QWidget* waveform = w.song()->waveformView();
    const QPoint local(waveform->width() / 2, waveform->height() / 2);
    const QPointF global = waveform->mapToGlobal(QPointF(local));
    for (QWidget* target = waveform->window()->childAt(waveform->mapTo(waveform->window(), local)); target;
         target = target->parentWidget()) {
        QWheelEvent wheel(target->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        if (wheel.isAccepted() || target->isWindow()) break;
    }
}

void zoomWithKey(Walk& w, Qt::Key key) {
    const double before = w.document->zoomLevel();
    w.key(key, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.document->zoomLevel() != before; }, test::kHangGuardMs))
        << "the zoom key changes the zoom";
}

// Opens a go-to sheet with its key, types `text` and confirms.
void goTo(Walk& w, Qt::KeyboardModifiers modifiers, const QString& text) {
    w.key(Qt::Key_G, modifiers);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* d : w.c->window()->findChildren<QDialog*>())
            if (d->isVisible()) sheet = d;
        return sheet != nullptr;
    }, test::kHangGuardMs)) << "the go-to sheet shows";
    auto* field = sheet->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, test::kHangGuardMs));
    // Without a window manager nothing hands the focus back to the song
    // window when the sheet closes; the musician's next key goes to it.
    w.activate();
}

void resizeWindow(Walk& w, int width, int height) {
    w.c->window()->resize(width, height);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.c->window()->size() == QSize(width, height); }, test::kHangGuardMs));
}

// Drags the divider between the song view and the settings by `dx`.
void dragSettingsDivider(Walk& w, int dx) {
    auto* split = w.c->effectsSplitView();
    ASSERT_TRUE(split && split->count() > 1);
    QWidget* handle = split->handle(1);
    ASSERT_TRUE(handle && handle->isVisible());
    const int before = w.c->effectsParentView()->width();
    const QPoint from(handle->width() / 2, handle->height() / 2);
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), handle->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + QPoint(dx * i / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.c->effectsParentView()->width() != before; }, test::kHangGuardMs))
        << "the settings pane took the drag";
}

void layout(Walk& w, Qt::Key key, int64_t mode) {
    w.key(key, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.c->songViewLayoutMode() == mode; }, test::kHangGuardMs));
}

using AnalysisController = analysis::OrvoMusicInformationRetrievalController;

// Holds the analysis of every song opened while it is set, until released.
class HeldAnalysis {
public:
    HeldAnalysis() { AnalysisController::holdAnalysesUntilForTesting(gate_); }
    ~HeldAnalysis() {
        stopHoldingNewSongs();
        release();
    }
    void stopHoldingNewSongs() { AnalysisController::holdAnalysesUntilForTesting(nullptr); }
    void release() {
        if (!gate_->isFinished()) gate_->start();
    }

private:
    std::shared_ptr<Operation> gate_ = std::make_shared<Operation>();
};

bool analysed(const OrvoDocument& document) {
    auto spectrogram = document.spectrogram();
    return spectrogram && spectrogram->isComplete();
}

// Saved at `frame`, closed with Ctrl+W and opened again from the package.
void reopenAt(Walk& w, int64_t frame, const std::filesystem::path& package) {
    w.document->playbackControl()->seekToFrame(frame);
    Error error;
    ASSERT_TRUE(w.document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    w.activate();
    w.key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.application.documentController().documents().empty(); }, test::kHangGuardMs));
    w.document.reset();
    w.c = nullptr;
    ASSERT_TRUE(w.application.openFile(package));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (w.c = test::shownDocumentWindow()) != nullptr; }, test::kHangGuardMs));
    w.document = test::onlyDocument(w.application);
    ASSERT_TRUE(w.document);
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysed(*w.document); }, test::kHangGuardMs));
    EXPECT_EQ(w.frame(), frame) << "the package keeps the position";
    w.activate();
}

TEST(ViewChecker, TheWindowShowsTheSongAfterEveryStep) {
    test::TempDir home{"orvo-view-checker"};
    test::prepareHomeWithSong(home.path); // the fresh configuration (its band song stays unused)
    const auto wav = writeToneSong(home.path);
    ASSERT_FALSE(wav.empty());
    const auto package = home.path / "tone.orvo";
    test::ProgramArguments arguments({wav.string()});
    HeldAnalysis held;
    const int status = runOrvo(arguments.argc(), arguments.argv(), [&](OrvoApplication& application) {
        // A step that failed leaves the song edited and unsaved: quitting
        // would ask about it and wait for an answer, so the loop just ends
        // (the documents are saved as they close).
        struct Quit {
            ~Quit() {
                if (::testing::Test::HasFailure()) QCoreApplication::exit(0);
                else QCoreApplication::quit();
            }
        } quit;
        Walk w{application};
        ASSERT_TRUE(QTest::qWaitFor([&] { return (w.c = test::shownDocumentWindow()) != nullptr; }, test::kHangGuardMs));
        w.document = test::onlyDocument(application);
        ASSERT_TRUE(w.document);
        held.stopHoldingNewSongs(); // the song's analysis began when it opened
        test::rememberSteadyTone(w.document->songUUID(), {69, at(kToneFrom)});
        w.activate();
        resizeWindow(w, 1400, 900);
        layout(w, Qt::Key_2, 1); // Tabbing: the note lane with the spectrogram, the tablature

        // The analysis, held since the song opened, finishing while zoomed in and scrolled.
        ASSERT_FALSE(analysed(*w.document)) << "the analysis waits for the gate";
        zoomWithKey(w, Qt::Key_Equal);
        zoomWithKey(w, Qt::Key_Equal);
        const double scrolled = w.song()->timelineScrollView()->scrollPosition().x;
        shiftWheelOverWaveform(w, -240);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.song()->timelineScrollView()->scrollPosition().x != scrolled; }, test::kHangGuardMs))
            << "the wheel scrolls the zoomed song";
        settle();
        held.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return analysed(*w.document) && AnalysisController::runningAnalysisCount() == 0; },
                                    test::kHangGuardMs));
        check(w, "the analysis finishing while zoomed and scrolled");

        annotate(*w.document);
        check(w, "annotating");

        using Step = std::pair<std::string, std::function<void()>>;
        const std::vector<Step> steps{
            {"zoom out 1", [&] { zoomWithKey(w, Qt::Key_Minus); }},
            {"zoom out 2", [&] { zoomWithKey(w, Qt::Key_Minus); }},
            {"zoom out 3", [&] { zoomWithKey(w, Qt::Key_Minus); }},
            {"zoom in 1", [&] { zoomWithKey(w, Qt::Key_Equal); }},
            {"zoom in 2", [&] { zoomWithKey(w, Qt::Key_Equal); }},
            {"zoom in 3", [&] { zoomWithKey(w, Qt::Key_Equal); }},
            {"scroll", [&] {
                 const double x = w.song()->timelineScrollView()->scrollPosition().x;
                 shiftWheelOverWaveform(w, -480);
                 ASSERT_TRUE(QTest::qWaitFor([&] { return w.song()->timelineScrollView()->scrollPosition().x != x; }, test::kHangGuardMs));
             }},
            {"window 1024x700", [&] { resizeWindow(w, 1024, 700); }},
            {"window 1920x1200", [&] { resizeWindow(w, 1920, 1200); }},
            {"settings pane shown", [&] {
                 w.document->setEffectsVisible(true);
                 ASSERT_TRUE(QTest::qWaitFor([&] { return w.c->effectsParentView()->width() > 100 && !w.c->effectsSplitView()->isAnimating(); }, test::kHangGuardMs));
             }},
            {"settings pane resized", [&] { dragSettingsDivider(w, -120); }},
            {"Home", [&] {
                 w.key(Qt::Key_Home);
                 ASSERT_TRUE(QTest::qWaitFor([&] { return w.frame() == 0; }, test::kHangGuardMs));
             }},
            {"End", [&] {
                 w.key(Qt::Key_End);
                 ASSERT_TRUE(QTest::qWaitFor([&] { return w.frame() > at(kSeconds - 1); }, test::kHangGuardMs));
             }},
            {"Go to Time 0:13.5", [&] {
                 goTo(w, Qt::ControlModifier | Qt::ShiftModifier, "0:13.5");
                 EXPECT_NEAR(double(w.frame()), double(at(13.5)), 50);
             }},
            {"Go to Bar 3.2", [&] {
                 goTo(w, Qt::ControlModifier, "3.2");
                 EXPECT_EQ(w.frame(), at(kFirstBar + 8 * 0.5 + 0.5)) << "bar 3 beat 2";
             }},
            {"Home again, zoomed in", [&] {
                 zoomWithKey(w, Qt::Key_Equal);
                 w.key(Qt::Key_Home);
                 ASSERT_TRUE(QTest::qWaitFor([&] { return w.frame() == 0; }, test::kHangGuardMs));
             }},
            {"Practice", [&] { layout(w, Qt::Key_1, 0); }},
            {"Tabbing", [&] { layout(w, Qt::Key_2, 1); }},
            {"reopened at the start", [&] { reopenAt(w, 0, package); }},
            {"reopened in the middle", [&] { reopenAt(w, at(kSeconds / 2), package); }},
            {"reopened at the end", [&] { reopenAt(w, w.document->playbackInfoManager()->totalFrames() - 1, package); }},
            {"zoom in after reopening", [&] { zoomWithKey(w, Qt::Key_Equal); }},
        };
        for (const auto& [name, action] : steps) {
            SCOPED_TRACE(name);
            action();
            if (::testing::Test::HasFatalFailure()) return;
            check(w, name);
        }
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
