// What the document window shows, checked against the song: every lane item
// stands where the song geometry puts its frame, the spectrogram is painted
// where it is analysed and lines up with the pitch labels, and every
// position readout says what the current position says. One grab of the
// window per call; positions are compared in window pixels, so a lane that
// scrolled apart from the others, or items left on an old scale, show up
// as well as items placed wrongly in their lane. Main thread only.
#pragma once

#include "app/Document/OrvoDocument.h"
#include "model/OrvoBeatLocator.h"
#include "tests/support/QtTestLoop.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/lanes/markers/OrvoMarkerFlagsLane.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/lanes/notes/OrvoNoteEntryLayerController.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/lanes/regions/OrvoRegionViews.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// A song known to hold one steady tone (a MIDI note) from `fromFrame` on,
// and nothing tonal before it: the checker then finds the tone's row in the
// spectrogram and compares it with the pitch labels. Keyed by the song's
// UUID, which a saved package keeps.
struct SteadyTone {
    // Together with fromFrame this drives toneRow: the note picks the row to expect, and the frame
    // splits the picture into a part without the tone and a part with it. Both parts must be in
    // view for the comparison to run.
    int midiNote = 69;
    int64_t fromFrame = 0;
};
// The static local in an inline function gives one map to the whole program, so a tone remembered
// in one source file is found by a checker built in another.
inline std::map<std::string, SteadyTone>& steadyTones() {
    static std::map<std::string, SteadyTone> tones;
    return tones;
}
// A second call with the same UUID replaces the earlier tone.
inline void rememberSteadyTone(const std::string& songUUID, SteadyTone tone) { steadyTones()[songUUID] = tone; }

namespace songviewcheck {

using songview::LaneKind;

// The values go through C varargs, so strings must be passed as c_str() and 64-bit numbers cast to
// match their pattern, as the callers do.
inline std::string format(const char* pattern, auto... values) {
    // snprintf cuts longer text at 511 characters and still terminates it, so a very long marker
    // or section name shortens the message instead of overrunning the buffer.
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Where things are, in window pixels.
class Scene {
public:
    // Keeps a reference to the song controller and the bare window pointer, so both must outlive
    // the scene. A rate of 0 is accepted here; seconds() then prints 0.
    Scene(ui::OrvoDocumentWindowController& c, songview::VELKSpectrogramViewController& song, int64_t rate)
        : window_(c.window()), song_(song), rate_(rate) {}

    QWidget* window() const { return window_; }
    // The window x at which the song geometry puts `frame`, measured in the
    // playhead overlay (which lies over every lane).
    double expectedX(int64_t frame) const { return docToWindowX(song_.playheadContainerView(), song_.pointFromSample(frame)); }
    // A document x of a lane (its bounds are the scroll position) in the window.
    static double docToWindowX(ui::View* lane, double x) {
        // The bounds' left edge is the document x at the lane's left side. With a lane at window x
        // 200 scrolled to 1000, document x 1250 lands at 200 + (1250 - 1000) = 450.
        return lane->mapTo(lane->window(), QPoint(0, 0)).x() + (x - lane->bounds().minX());
    }
    // A y-up document y of a lane in the window (pixels down from the top).
    static double docToWindowY(ui::View* lane, double y) {
        // Flips the axis: the height above the lane's lower edge is taken from the lane's height.
        // With the lane's top at 100, height 300 and bounds starting at y 50, document y 70 gives
        // 100 + (300 - 20) = 380.
        return lane->mapTo(lane->window(), QPoint(0, 0)).y() + (lane->height() - (y - lane->bounds().minY()));
    }
    // The lane's visible span in the window, or nothing when it shows nothing.
    static std::optional<std::pair<double, double>> span(QWidget* lane) {
        // A null lane, a hidden one and one without area all give an empty span, which inSpan then
        // treats as containing no position, so callers need no separate test for them.
        if (!lane || !lane->isVisible() || lane->width() <= 0 || lane->height() <= 0) return std::nullopt;
        const int left = lane->mapTo(lane->window(), QPoint(0, 0)).x();
        return std::make_pair(double(left), double(left + lane->width()));
    }
    std::string seconds(int64_t frame) const { return format("%.3f s", rate_ > 0 ? double(frame) / double(rate_) : 0.0); }

private:
    QWidget* window_;
    songview::VELKSpectrogramViewController& song_;
    int64_t rate_;
};

// A layer point in its view's document coordinates (the root layer's).
inline ui::Point layerToDocument(const ui::Layer& layer, ui::Point p) {
    // Climbs one layer at a time, so the point must be given in the coordinates of `layer` itself.
    // Callers that hold a layer's frame start from its superlayer, because a frame is expressed in
    // the parent's coordinates.
    for (const ui::Layer* l = &layer; l; l = l->superlayer()) p = l->convertPointToSuperlayer(p);
    return p;
}
inline bool layerShown(const ui::Layer& layer) {
    // One hidden or fully transparent ancestor hides the layer, so the whole chain is tested and
    // not just the layer's own flags.
    for (const ui::Layer* l = &layer; l; l = l->superlayer())
        if (l->isHidden() || l->opacity() <= 0) return false;
    return true;
}

// Collects the mismatches of one window in out_. Each check reads what its lane really holds,
// turns that into window pixels through Scene and compares it with where the song geometry puts
// the same frame; a check whose lane is absent or shows nothing returns without a word. The last
// ones also read the grabbed picture or the digits of the HUD.
class Checker {
public:
    // The spectrogram view controller is dereferenced here, so it must exist before a Checker is
    // built; songViewMismatches tests that first. Playback information may be missing: the rate is
    // then 0 and run() stops with a single message.
    Checker(ui::OrvoDocumentWindowController& c, OrvoDocument& document)
        : c_(c), document_(document), song_(*c.spectrogramViewController()),
          info_(document.playbackInfoManager()), rate_(info_ ? info_->sampleRate() : 0), scene_(c, song_, rate_) {}

    // An empty path saves no picture. The playback test comes first because the checks below use
    // info_ and divide by the rate without asking again.
    std::vector<std::string> run(const std::string& pngPath) {
        if (!info_ || rate_ <= 0) return {"the document has no playback information"};
        // The picture is taken before any check, since rulerTicks, spectrogram and toneRow look up
        // their pixels in it through pixel().
        image_ = window()->grab().toImage();
        // On a high-density screen the grab has more pixels than the window has points; this ratio
        // lets pixel() convert between them.
        scale_ = image_.devicePixelRatio() > 0 ? image_.devicePixelRatio() : 1.0;
        if (!pngPath.empty()) image_.save(QString::fromStdString(pngPath));
        playheads();
        markerPins();
        markerFlags();
        sections();
        chords();
        notes();
        tablature();
        rulerTicks();
        spectrogram();
        readouts();
        // A member is not moved out implicitly, so the move avoids a copy. It also gives the
        // findings away, which makes a Checker good for one run.
        return std::move(out_);
    }

private:
    QWidget* window() const { return scene_.window(); }

    void mismatch(std::string text) { out_.push_back(std::move(text)); }

    // `what` at window x `shown`; the geometry puts `frame` at expectedX.
    void comparePosition(const std::string& what, double shown, int64_t frame, double offset = 0, double tolerance = 1) {
        // The offset shifts the expectation for items that are deliberately drawn away from their
        // frame, such as pinned sections. A difference equal to the tolerance still passes; the
        // message gives it signed, so shown 203 against expected 200 reads +3.0 px, meaning too
        // far right.
        const double expected = scene_.expectedX(frame) + offset;
        if (std::abs(shown - expected) > tolerance)
            mismatch(format("%s is drawn at window x %.1f but frame %lld (%s) lies at x %.1f (%+.1f px)", what.c_str(), shown,
                            (long long)frame, scene_.seconds(frame).c_str(), expected, shown - expected));
    }
    // The margin narrows the span on both sides: for a span of 100 to 500 and a margin of 2, x
    // must lie within 102 to 498. An empty span gives false.
    bool inSpan(const std::optional<std::pair<double, double>>& s, double x, double margin = 0) const {
        return s && x >= s->first + margin && x <= s->second - margin;
    }

    // ---- Playheads ----
    void playheads() {
        auto* container = song_.playheadContainerView();
        const auto s = Scene::span(song_.playheadContainerScrollView());
        const int64_t frame = info_->currentFrame();
        auto* head = container->playheadView();
        // The line is the middle of the playhead view, rounded down to a whole pixel: a view 11
        // wide starting at 100 has its line at 105.
        const double line = Scene::docToWindowX(container, head->frame().minX() + std::floor(head->frame().width() / 2));
        // Either position in view is enough. A playhead that should be visible but was left off
        // screen is caught this way, and so is one drawn in view that belongs elsewhere; when both
        // are outside there is nothing to compare. The lane checks below use the same rule.
        if (inSpan(s, scene_.expectedX(frame)) || inSpan(s, line)) {
            if (!head->isVisible()) mismatch(format("the playhead is hidden at frame %lld", (long long)frame));
            else comparePosition("the playhead", line, frame);
        }
        auto cursor = document_.transcriptionCursorControl();
        auto* magenta = container->transcriptionPlayheadView();
        // With the cursor switched off its line is not looked at, whether it is visible or not.
        if (cursor && cursor->isTranscriptionCursorEnabled()) {
            const int64_t at = cursor->transcriptionCursorFrame();
            const double x = Scene::docToWindowX(container, magenta->frame().minX() + std::floor(magenta->frame().width() / 2));
            if (inSpan(s, scene_.expectedX(at)) || inSpan(s, x)) {
                if (!magenta->isVisible()) mismatch("the transcription cursor is on but its line is hidden");
                else comparePosition("the transcription cursor", x, at);
            }
        }
    }

    // ---- Markers: pins (marker entries) and flags (the marker lists) ----
    void markerPins() {
        auto* lane = dynamic_cast<lanes::OrvoMarkerContainerView*>(song_.lane(LaneKind::markerView));
        if (!lane || !lane->controller()) return;
        const auto s = Scene::span(lane);
        std::size_t shown = 0;
        for (lanes::OrvoMarkerView* pin : lane->controller()->markerViews()) {
            // Pins without an entry have no frame to compare with and are left out of the count as
            // well.
            if (!pin->markerEntry()) continue;
            const int64_t frame = pin->markerEntry()->location();
            const double x = pin->mapTo(window(), QPoint(0, 0)).x() + std::floor(pin->width() / 2.0);
            // Counted before the visibility test, so that pins scrolled out of view are included
            // and the total can be compared with the number of stored markers.
            ++shown;
            if (!inSpan(s, scene_.expectedX(frame), 2) && !inSpan(s, x, 2)) continue;
            comparePosition(format("the marker pin \"%s\" (head and line)", pin->markerEntry()->name().value_or("").c_str()), x,
                            frame);
        }
        // Compares the counts both ways, so a pin left over from a removed marker is reported as
        // well as a marker without a pin.
        if (auto storage = document_.noteEntryStorage(); storage && shown != storage->markerEntries().size())
            mismatch(format("%zu marker pins shown for %zu markers", shown, storage->markerEntries().size()));
    }

    void markerFlags() {
        auto* lane = dynamic_cast<lanes::OrvoMarkerFlagsLane*>(song_.lane(LaneKind::markerContainer));
        if (!lane) return;
        const auto s = Scene::span(lane);
        static const char* kinds[] = {"generic", "chorus", "verse", "bridge"};
        for (const auto& controller : lane->controllers())
            for (const auto& layer : controller->layers()) {
                auto* flag = dynamic_cast<lanes::MarkerLayer*>(layer.get());
                // A controller's layers may include other kinds of layer; the cast picks out the
                // flags, and hidden ones are passed over.
                if (!flag || !layerShown(*flag)) continue;
                const int64_t frame = flag->markerFrame();
                const ui::Rect f = flag->frame();
                // The flag's frame is in its parent's coordinates, hence the conversion starts at
                // the superlayer. Only the x matters here, so y is given as 0.
                const double doc = layerToDocument(*flag->superlayer(), {f.minX() + std::floor(f.width() / 2), 0}).x;
                const double x = Scene::docToWindowX(lane, doc);
                if (!inSpan(s, scene_.expectedX(frame), 2) && !inSpan(s, x, 2)) continue;
                // The clamp keeps the index inside the four names, so a type of 7 is reported as
                // "bridge" instead of reading past the array.
                comparePosition(format("the %s marker flag", kinds[std::clamp(flag->markerType(), 0, 3)]), x, frame);
            }
    }

    // ---- Sections and the loop ----
    void sections() {
        auto* bar = dynamic_cast<lanes::OrvoRegionContainerView*>(song_.lane(LaneKind::regionBar));
        if (!bar) return;
        const auto s = Scene::span(bar);
        if (!s) return;
        for (lanes::OrvoRegionView* view : bar->regionViews()) {
            const auto& entry = view->regionEntry();
            if (!entry) continue;
            const std::string name = format("the section \"%s\"", entry->name().value_or("").c_str());
            // The end is exclusive: a section at frame 1000 with length 500 ends at 1500, which is
            // the frame its right edge is held against.
            const int64_t start = entry->location(), end = entry->location() + int64_t(entry->length());
            // A pinned view stands away from its start by its pin offset, so the same offset goes
            // into the expected left edge. In the other states the start must match without a
            // shift.
            const double pin = view->state() == lanes::OrvoRegionView::pinned ? view->pinOffset() : 0;
            const double left = view->mapTo(window(), QPoint(0, 0)).x();
            const double right = left + view->width();
            const double expectedLeft = scene_.expectedX(start) + pin;
            // Decided by the expected edge alone, unlike the lanes above, since a section whose
            // start should be in view must also be shown with some width.
            if (expectedLeft > s->first + 1 && expectedLeft < s->second - 1) {
                if (!view->isVisible() || view->width() <= 0) mismatch(name + " is not shown though its start is in view");
                else comparePosition(name + "'s start", left, start, pin);
            }
            const double expectedRight = scene_.expectedX(end);
            // The right edge is compared only in the full state, and only for a visible view whose
            // end should be in sight.
            if (view->state() == lanes::OrvoRegionView::full && expectedRight > s->first + 1 &&
                expectedRight < s->second - 1 && view->isVisible())
                comparePosition(name + "'s end", right, end);
        }
        // The loop: while looping a section, the bar shows that section active.
        if (info_->isLooping() && song_.loopingRegion()) {
            // The steps build on each other: there must be an active region before its range can
            // be compared with the loop, and the ranges must agree before the view for that entry
            // is asked whether it is drawn inactive. At most one of the three is reported.
            const auto loop = info_->loopRange();
            const auto& active = bar->activeRegion();
            if (!active) mismatch("a section loops but the region bar shows none active");
            else if (active->location() != loop.location || active->length() != loop.length)
                mismatch(format("the region bar shows frames %lld+%llu active but the loop is %lld+%llu",
                                (long long)active->location(), (unsigned long long)active->length(),
                                (long long)loop.location, (unsigned long long)loop.length));
            else if (auto* view = bar->regionViewForEntry(*active); view && view->isInactive())
                mismatch("the looping section is drawn inactive");
        }
    }

    // ---- Chords ----
    void chords() {
        auto* lane = dynamic_cast<ui::OrvoChordEntryContainerView*>(song_.lane(LaneKind::chordLane));
        if (!lane) return;
        const auto s = Scene::span(lane);
        if (!s) return;
        for (const auto& layer : lane->chordEntryLayers()) {
            if (!lane->isShownInLane(*layer) || !layerShown(*layer) || !layer->chordEntry()) continue;
            const ui::Rect f = layer->frame();
            // The location the layer is displayed at is used for the comparison, not one read from
            // the chord entry.
            const int64_t frame = layer->displayLocation();
            // The layer's shape can put its visual centre beside the middle of its frame. Taking
            // the adjustment off gives the point that should stand on the frame: a layer at 100,
            // 40 wide, with an adjustment of 5 is compared at 115.
            const double adjust = lane->adjustForChordEntryLayerShape(*layer);
            const double centre = f.minX() + f.width() / 2 - adjust;
            const double doc = layerToDocument(*layer->superlayer(), {centre, 0}).x;
            if (f.minX() - adjust <= 0.5) continue; // pressed against the song's start
            const double x = Scene::docToWindowX(lane, doc);
            // The margin of half a width limits the check to chords that fit wholly between the
            // lane's edges at one of the two positions: a chord 40 wide in a span of 0 to 100
            // needs its centre within 20 to 80.
            if (!inSpan(s, scene_.expectedX(frame), f.width() / 2) && !inSpan(s, x, f.width() / 2)) continue;
            comparePosition(format("the chord %s", layer->chordEntry()->chord() ? layer->chordEntry()->chord()->stringValue().c_str() : "?"),
                            x, frame, 0, 1.5);
        }
    }

    // ---- Notes and tablature ----
    void notes() {
        auto* lane = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(song_.lane(LaneKind::noteLane));
        if (!lane || !lane->noteEntryLayerController()) return;
        const auto s = Scene::span(lane);
        if (!s) return;
        const auto& bars = lane->noteEntryLayerController()->layers();
        for (std::size_t i = 0; i < bars.size(); ++i) {
            auto* bar = dynamic_cast<lanes::OrvoNoteBarLayer*>(bars[i].get());
            if (!bar || !bar->noteEntry() || !layerShown(*bar)) continue;
            const auto note = bar->noteEntry();
            // The frame's origin gives the bar's left edge, which must stand at the note's start,
            // and the y that is compared with the pitch's row below.
            const ui::Point origin = layerToDocument(*bar->superlayer(), bar->frame().origin);
            const double x = Scene::docToWindowX(lane, origin.x);
            if (!inSpan(s, scene_.expectedX(note->location())) && !inSpan(s, x)) continue;
            const std::string what = format("the note bar of MIDI note %d", int(note->pitch() ? note->pitch()->midiNote() : -1));
            comparePosition(what, x, note->location());
            if (note->pitch()) {
                // Both values are lane document coordinates, so no window conversion is needed. A
                // semitone is 8 points high, so a bar standing 16 points off is reported as 2
                // semitones. Notes without a pitch are checked for time only.
                const double y = origin.y, expected = song_.pointFromNote(int32_t(note->pitch()->midiNote()));
                if (std::abs(y - expected) > 1)
                    mismatch(format("%s stands at lane y %.1f but its row is at y %.1f (%+.1f semitones)", what.c_str(), y,
                                    expected, (y - expected) / 8));
            }
        }
    }

    void tablature() {
        auto* tab = dynamic_cast<lanes::OrvoTabNotationView*>(song_.lane(LaneKind::tabLane));
        if (!tab) return;
        const auto s = Scene::span(tab);
        if (!s || !tab->notationEntriesByString()) return;
        // Grouped over the full lane bounds, with the same string index as the shown entries, so
        // the two can be walked together. The index counts from 0 and the messages add 1.
        const auto groups = tab->noteEntriesGroupedByStringInRect(tab->laneBounds());
        const auto& shown = *tab->notationEntriesByString();
        for (std::size_t string = 0; string < shown.size(); ++string)
            for (const auto& entry : shown[string]) {
                const double x = Scene::docToWindowX(tab, entry.point().x);
                // Only the drawn position is tested here, because the frame to expect is not known
                // until the nearest note has been found.
                if (!inSpan(s, x, 2)) continue;
                // The note of this string nearest to where the number stands.
                std::optional<int64_t> nearest;
                // There may be fewer groups than shown strings; a string without a group leaves
                // `nearest` empty and its number is reported below.
                if (string < groups.size())
                    for (const auto& note : groups[string])
                        if (!nearest || std::abs(scene_.expectedX(note->location()) - x) <
                                            std::abs(scene_.expectedX(*nearest) - x))
                            nearest = note->location();
                if (!nearest) {
                    mismatch(format("the tab number %s on string %zu stands at window x %.1f where no note of that string is",
                                    entry.text().c_str(), string + 1, x));
                    continue;
                }
                // Passes when the number stands within 1 pixel of the nearest note on its string.
                comparePosition(format("the tab number %s on string %zu", entry.text().c_str(), string + 1), x, *nearest);
            }
    }

    // ---- Pixels ----
    QColor pixel(double x, double y) const {
        // Rounding down before the range test matters at the edges: -0.5 becomes -1 and is
        // rejected, where a plain cast would give 0. At a scale of 2, x 10.6 reads picture column
        // 21.
        const int px = int(std::floor(x * scale_)), py = int(std::floor(y * scale_));
        // Outside the picture the colour is an invalid QColor, which rulerTicks tests for before
        // it counts a tick as drawn.
        if (px < 0 || py < 0 || px >= image_.width() || py >= image_.height()) return {};
        return image_.pixelColor(px, py);
    }

    // The ruler's ticks: each stands at its frame in the picture (tick grey
    // on the white ruler), skipping what lies under a playhead or marker.
    void rulerTicks() {
        auto* ruler = song_.timelineView();
        const auto s = Scene::span(ruler);
        if (!s) return;
        // Samples one row 3 pixels above the ruler's lower edge, so a tick has to reach down that
        // far to be found.
        const double y = ruler->mapTo(window(), QPoint(0, ruler->height() - 3)).y();
        std::vector<double> covered{scene_.expectedX(info_->currentFrame())};
        if (auto cursor = document_.transcriptionCursorControl(); cursor && cursor->isTranscriptionCursorEnabled())
            covered.push_back(scene_.expectedX(cursor->transcriptionCursorFrame()));
        if (auto storage = document_.noteEntryStorage())
            for (const auto& m : storage->markerEntries()) covered.push_back(scene_.expectedX(m->location()));
        // Ticks closer than 9 pixels to a playhead, cursor or marker are skipped, because what is
        // drawn there can hide the tick's own colour.
        const auto isCovered = [&](double x) {
            return std::any_of(covered.begin(), covered.end(), [&](double c) { return std::abs(c - x) < 9; });
        };
        std::vector<std::pair<int64_t, double>> ticks; // frame, expected window x
        const ui::Rect visible = ruler->bounds();
        if (ruler->displayBeats()) {
            for (const auto& beat : song_.visibleBeatEntriesForPixelRange(
                     {uint64_t(std::max(0.0, std::floor(visible.minX()))), uint64_t(std::floor(visible.width()))}))
                ticks.push_back({beat->location(), scene_.expectedX(beat->location())});
        } else {
            // A step of 0 or less would divide by zero or keep the loop below from ending, so the
            // check stops there.
            const int64_t step = song_.idealSampleStep();
            if (step <= 0) return;
            const int64_t last = song_.sampleFromPoint(visible.maxX());
            // Starts at the multiple of the step at or before the left edge: with a step of 44100
            // and an edge at frame 100000 that is 88200. This first tick can lie outside the view,
            // and the span test below then drops it. The x is rounded down to a whole document
            // point before it is moved into the window.
            for (int64_t f = (song_.sampleFromPoint(visible.minX()) / step) * step; f <= last; f += step)
                ticks.push_back({f, Scene::docToWindowX(song_.playheadContainerView(), std::floor(song_.pointFromSample(f)))});
        }
        int missing = 0;
        std::string first;
        for (const auto& [frame, x] : ticks) {
            if (x < s->first + 2 || x > s->second - 2 || isCovered(x)) continue;
            bool drawn = false;
            // Looks one pixel to either side as well, to allow for rounding. A tick has to be
            // darker than the white ruler (red below 235) and close to grey (red and blue less
            // than 40 apart), so a strongly coloured line does not count as one.
            for (int dx = -1; dx <= 1 && !drawn; ++dx) {
                const QColor c = pixel(x + dx, y);
                drawn = c.isValid() && c.red() < 235 && std::abs(c.red() - c.blue()) < 40;
            }
            // The counter goes up for every missing tick, but the text is taken at the first one,
            // so a wholly misplaced ruler gives one sentence instead of hundreds.
            if (!drawn && missing++ == 0)
                first = format("frame %lld (%s) at window x %.0f", (long long)frame, scene_.seconds(frame).c_str(), x);
        }
        if (missing > 0) mismatch(format("%d ruler ticks are missing from the picture where the geometry puts them, first %s", missing, first.c_str()));
    }

    // ---- Spectrogram ----
    void spectrogram() {
        auto spectrogram = document_.spectrogram();
        auto* view = song_.spectrogramView();
        ui::ScrollView* notes = song_.noteEntryContainerScrollView();
        // A note lane less than 40 high shows too little to judge, so neither the blank strips nor
        // the tone are checked.
        if (!spectrogram || !view || !notes || !notes->isVisible() || notes->height() < 40 || !view->isVisible()) return;
        if (spectrogram->length() == 0) return;
        // The analysed part is the finished share of the rows applied to the song's frames: 300 of
        // 400 rows in a song of 1,000,000 frames gives frame 750,000. The zero length was ruled
        // out above, which keeps this division valid.
        const int64_t total = info_->totalFrames();
        const int64_t analysedEnd =
            int64_t(double(total) * double(spectrogram->finishedRowCount()) / double(spectrogram->length()));
        const QPoint topLeft = notes->mapTo(window(), QPoint(0, 0));
        // The columns of the note lane, clear of the pitch labels at its left.
        const double left = topLeft.x() + lanes::OrvoKeyboardLayer::preferredSize().width + 4;
        // Stops at the lane's right edge or just before the end of the analysis, whichever comes
        // first, so columns still waiting to be analysed are not reported as blank.
        const double right = std::min<double>(topLeft.x() + notes->width() - 4, scene_.expectedX(analysedEnd) - 2);
        const double top = topLeft.y() + 2, bottom = topLeft.y() + notes->height() - 2;
        if (right - left < 40) return;
        // Blank strips: a strip of the analysed, visible part whose pixels are
        // all one colour shows nothing of the song.
        constexpr int kStrips = 8;
        const double width = (right - left) / kStrips;
        std::vector<int> blank;
        for (int i = 0; i < kStrips; ++i) {
            // Counts the colours on a grid of every third pixel, leaving 1 pixel free at each side
            // of the strip.
            std::map<QRgb, int> colours;
            for (double x = left + i * width + 1; x < left + (i + 1) * width - 1; x += 3)
                for (double y = top; y < bottom; y += 3) ++colours[pixel(x, y).rgb()];
            int most = 0, count = 0;
            for (const auto& [rgb, n] : colours) most = std::max(most, n), count += n;
            // Slightly looser than all one colour: with 1000 samples, 995 alike are enough, so a
            // few stray pixels such as a thin line do not make an empty strip look painted.
            if (count > 0 && most >= count * 0.995) blank.push_back(i);
        }
        if (!blank.empty()) {
            std::string where;
            for (int i : blank)
                where += format("%s%.0f–%.0f", where.empty() ? "" : ", ", left + i * width, left + (i + 1) * width);
            mismatch(format("the spectrogram is blank in window x %s (analysed up to frame %lld, %s; %zu of %d strips)",
                            where.c_str(), (long long)analysedEnd, scene_.seconds(analysedEnd).c_str(), blank.size(), kStrips));
        }
        // Runs whether or not strips were blank, on the same rectangle, so the tone is looked for
        // in analysed columns clear of the pitch labels.
        toneRow(left, right, top, bottom);
    }

    // The known tone's row: where the rows of the picture differ most
    // between the part with the tone and the part before it, against the
    // height the pitch labels give its note.
    void toneRow(double left, double right, double top, double bottom) {
        // Songs without a remembered tone end here, as there is no known row to look for.
        const auto it = steadyTones().find(document_.songUUID());
        if (it == steadyTones().end()) return;
        const SteadyTone tone = it->second;
        auto* lane = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(song_.lane(LaneKind::noteLane));
        if (!lane || !lane->keyboardLayer()) return;
        const double toneStart = scene_.expectedX(tone.fromFrame);
        // Both parts need some width in view, away from the change.
        const double silentRight = std::min(right, toneStart - 6), toneLeft = std::max(left, toneStart + 6);
        if (silentRight - left < 30 || right - toneLeft < 30) return;
        // The labels: C notes, each at its row's height in the lane.
        std::map<int, double> labelY; // MIDI note -> window y of the row's bottom
        const auto& keyboard = *lane->keyboardLayer();
        for (const auto& label : keyboard.labels()) {
            const std::string text = label.text.string();
            if (text.size() < 2 || text[0] != 'C' || !std::isdigit(static_cast<unsigned char>(text.back()))) continue;
            // Parsing after the letter also takes a minus sign: "C4" gives octave 4 and MIDI note
            // 60, "C-1" gives note 0.
            const int octave = std::atoi(text.c_str() + 1);
            const ui::Point doc = layerToDocument(keyboard, {0, label.at.y + 1});
            labelY[12 * (octave + 1)] = Scene::docToWindowY(lane, doc.y);
        }
        // The C notes around the tone: for note 69 they are 60 and 72. Both labels must exist,
        // since the row is interpolated between them.
        const int below = (tone.midiNote / 12) * 12, above = below + 12;
        if (!labelY.count(below) || !labelY.count(above)) return;
        // The row of the tone between the two labels (8 points a semitone), its middle.
        const double rowBottom = labelY[below] + (labelY[above] - labelY[below]) * (tone.midiNote - below) / 12.0;
        const double expected = rowBottom - 4;
        if (expected < top || expected > bottom) return;
        // Average of red, green and blue added together, from 0 to 3, over every second pixel of
        // one row; an empty range gives 0.
        const auto rowMean = [&](double from, double to, double y) {
            double sum = 0;
            int n = 0;
            for (double x = from; x < to; x += 2) {
                const QColor c = pixel(x, y);
                sum += c.redF() + c.greenF() + c.blueF();
                ++n;
            }
            return n ? sum / n : 0.0;
        };
        // Starting below zero lets the first row count even when it shows no difference. Between
        // equal rows the upper one is kept.
        double best = -1, bestY = 0;
        for (double y = top; y < bottom; y += 1) {
            // Comparing the two parts of the same row cancels whatever looks alike along its whole
            // width; the absolute value finds the tone whether it is painted brighter or darker
            // than the silence.
            const double d = std::abs(rowMean(toneLeft, right, y) - rowMean(left, silentRight, y));
            if (d > best) best = d, bestY = y;
        }
        // A difference under 0.05 on the scale of 0 to 3 is taken as no tone at all, since the
        // strongest row would then be chance.
        if (best < 0.05) {
            mismatch(format("the steady tone (MIDI note %d) shows no row in the spectrogram", tone.midiNote));
            return;
        }
        // One row, 8 pixels, of error is allowed. In the message a positive number of semitones
        // means the tone is painted higher than its label, as a smaller window y is higher up.
        if (std::abs(bestY - expected) > 8)
            mismatch(format("the spectrogram shows the steady tone (MIDI note %d) at window y %.0f but its pitch label's "
                            "row is at y %.0f (%+.1f semitones)",
                            tone.midiNote, bestY, expected, (expected - bestY) / 8.0));
    }

    // ---- Readouts ----
    static std::string digitsOf(const auto& outlets) {
        // A missing digit outlet becomes '?', which keeps the length and the places of the other
        // digits and shows in the message.
        std::string text;
        for (const auto& d : outlets) text += d ? char('0' + d->digit()) : '?';
        return text;
    }

    void readouts() {
        auto* hud = c_.hudViewController();
        if (!hud) return;
        const int64_t frame = info_->currentFrame();
        const double ms = double(frame) * 1000.0 / double(rate_);
        // Time: minutes, seconds, milliseconds.
        const double s = std::floor(ms / 1000), m = std::floor(s / 60);
        // At 44100 frames a second, frame 3,000,000 is 68027.2 ms, giving 1 minute, 8 seconds and
        // 27 ms: "0108027". The fraction of a millisecond is dropped.
        const std::string time = format("%02d%02d%03d", int(m), int(s - 60 * m), int(std::fmod(ms, 1000)));
        const std::string shownTime = digitsOf(hud->timeDisplayViewController().digit);
        // Turns the seven digits back into milliseconds so the two times can be compared as
        // numbers: "0100000" and "0059999" differ in many digits but by 1 ms, which is allowed.
        // Any other length gives -1.
        const auto asMs = [](const std::string& t) {
            return t.size() == 7 ? std::atoi(t.substr(0, 2).c_str()) * 60000 + std::atoi(t.substr(2, 2).c_str()) * 1000 +
                                       std::atoi(t.substr(4, 3).c_str())
                                 : -1;
        };
        if (std::abs(asMs(shownTime) - asMs(time)) > 1)
            mismatch(format("the TIME readout shows %s:%s.%s but the position (frame %lld) is %s:%s.%s",
                            shownTime.substr(0, 2).c_str(), shownTime.substr(2, 2).c_str(), shownTime.substr(4).c_str(),
                            (long long)frame, time.substr(0, 2).c_str(), time.substr(2, 2).c_str(), time.substr(4).c_str()));
        // Bar and beat: counted from 1; before the first bar the beat is 0.
        if (auto locator = document_.beatLocator(); locator && !locator->barEntries().empty()) {
            // A song without bars has nothing to compare and is skipped. A negative position is
            // raised to 0 first, because the locator takes an unsigned sample.
            const OrvoBarBeatIndex index = locator->barBeatIndexOfSample(uint64_t(std::max<int64_t>(0, frame)));
            const long long bar = (long long)index.bar + 1;
            // The signed cast must come before adding 1, so that the -1 ahead of the first bar
            // becomes 0.
            const long long beat = (long long)(int64_t(index.beat)) + 1; // the beat before bar 1 is -1
            // Bar index 4 and beat index 2 give "00503". The readout must match digit for digit,
            // with no tolerance as for the time.
            const std::string expected = format("%03lld%02lld", bar, beat);
            const std::string shown = digitsOf(hud->barBeatDisplayViewController().digit);
            if (shown != expected)
                mismatch(format("the BAR · BEAT readout shows %s.%s but the position (frame %lld, %s) is bar %lld beat %lld "
                                "(%s.%s)",
                                shown.substr(0, 3).c_str(), shown.substr(3).c_str(), (long long)frame,
                                scene_.seconds(frame).c_str(), bar, beat, expected.substr(0, 3).c_str(),
                                expected.substr(3).c_str()));
        }
    }

    // The order of these members matters: they are initialised as declared, and rate_ reads info_
    // while scene_ takes song_ and rate_. Moving scene_ up would hand it values not yet set.
    ui::OrvoDocumentWindowController& c_;
    OrvoDocument& document_;
    songview::VELKSpectrogramViewController& song_;
    std::shared_ptr<PlaybackInfoManager> info_;
    int64_t rate_;
    Scene scene_;
    QImage image_;
    double scale_ = 1;
    std::vector<std::string> out_;
};

} // namespace songviewcheck

// What the window shows that disagrees with the song: one plain sentence per
// mismatch (empty when the window shows the song). Saves the grab it checked
// to `pngPath` when one is given. Main thread.
inline std::vector<std::string> songViewMismatches(ui::OrvoDocumentWindowController& controller, OrvoDocument& document,
                                                   const std::string& pngPath = {}) {
    // Both are tested before the Checker is built, because its constructor dereferences the view
    // controller and run() grabs the window.
    if (!controller.spectrogramViewController() || !controller.window()) return {"the window has no song view"};
    return songviewcheck::Checker(controller, document).run(pngPath);
}

} // namespace orvo::test
