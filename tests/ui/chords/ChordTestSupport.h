// Shapes, a fake chord manager and pixel probes for the chord tests.
#pragma once

#include "model/VELKChordShape.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/layers/Layer.h"
#include "ui/chords/ChordGridLayer.h"
#include "ui/roles/OrvoChordManager.h"

#include <QColor>
#include <QImage>

#include <cmath>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

namespace orvo::ui {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")";
}
} // namespace orvo::ui

namespace orvo::ui::test {

// Indicators as (fret, string): fret < 0 muted, 0 at base fret 0 open.
inline VELKChordShapePtr shapeOf(uint8_t baseFret, std::vector<std::pair<int, int>> frets,
                                 std::vector<std::tuple<int, int, int>> barres = {}) {
    auto shape = std::make_shared<VELKChordShape>();
    shape->setBaseFret(baseFret);
    for (auto [fret, string] : frets) shape->addIndicatorForFret(int8_t(fret), uint8_t(string));
    for (auto [fret, from, to] : barres) shape->addBarreIndicatorForFret(int8_t(fret), uint8_t(from), uint8_t(to));
    return shape;
}
// C major, x32010 (string 0 = high e).
inline VELKChordShapePtr cMajorShape() { return shapeOf(0, {{0, 0}, {1, 1}, {0, 2}, {2, 3}, {3, 4}, {-1, 5}}); }
// F major, the E-form barre at the first fret (frets relative to base fret 1).
inline VELKChordShapePtr fBarreShape() { return shapeOf(1, {{1, 2}, {2, 3}, {2, 4}}, {{0, 0, 5}}); }
// The A-form barre at the fifth fret (D major): x57775.
inline VELKChordShapePtr dAtFifthShape() { return shapeOf(5, {{-1, 5}, {2, 1}, {2, 2}, {2, 3}}, {{0, 0, 4}}); }

// A layer rendered with its bounds' bottom-left at the image's.
inline QImage renderLayer(Layer& layer, double scale = 1.0) {
    const Rect b = layer.bounds();
    layer.setAnchorPoint({0, 0});
    layer.setPosition({0, 0});
    return LayerRenderer::renderToImage(layer, b.size, scale);
}
// The pixel holding the y-up point (x, y) of an image `height` points high.
inline QColor pixelAt(const QImage& image, double x, double y, double scale = 1.0) {
    const double height = image.height() / scale;
    return image.pixelColor(int(x * scale), int((height - y) * scale));
}
// How dark a pixel shows over white (0 white … 255 black), from its alpha
// and grey level.
inline int darkness(const QColor& c) {
    const double over = c.alphaF() * (c.red() / 255.0) + (1 - c.alphaF());
    return int(std::lround(255 * (1 - over)));
}

// The chord manager as the views use it: display chords moved by
// `displayOffset` semitones, shapes by entry from a table.
class FakeChordManager : public OrvoChordManager {
public:
    int displayOffset = 0;
    int displayCalls = 0;
    int shapeCalls = 0;
    std::map<uint64_t, VELKChordShapePtr> shapesByEntry;

    std::optional<std::vector<VELKChordDetectionResultPtr>> candidateChordResultsAtSample(uint64_t) override {
        return std::nullopt;
    }
    VChordPtr transposedChordForDisplay(const VChordPtr& chord) override {
        ++displayCalls;
        return chord ? chord->chordWithOffset(int8_t(displayOffset)) : nullptr;
    }
    VChordPtr transposedChordForPlayback(const VChordPtr& chord) override { return chord; }
    VChordPtr untransposedChord(const VChordPtr& chord) override {
        return chord ? chord->chordWithOffset(int8_t(-displayOffset)) : nullptr;
    }
    VELKChordShapePtr shapeForChordEntry(const OrvoChordEntryPtr& entry) override {
        ++shapeCalls;
        auto it = shapesByEntry.find(entry->eventId());
        return it == shapesByEntry.end() ? nullptr : it->second;
    }
    void setShapeForChordEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) override {
        shapesByEntry[entry->eventId()] = shape;
    }
    VELKChordShapePtr shapeForChord(const VChordPtr&) override { return nullptr; }
    std::vector<VELKChordShapePtr> shapesForChord(const VChordPtr&) override { return {}; }
    std::vector<OrvoChordEntryPtr> replaceOccurencesOfChord(const VChordPtr&, const VChordPtr&,
                                                            const VELKChordShapePtr&) override {
        return {};
    }
    void playShape(const VELKChordShapePtr&) override {}
    double chordPlaybackVolume() const override { return 1; }
    void setChordPlaybackVolume(double) override {}
    OrvoChordEntryPtr changeChordEntryToChord(const OrvoChordEntryPtr& entry, const VChordPtr&) override {
        return entry;
    }
    uint64_t countOccurencesOfChord(const VChordPtr&) override { return 0; }
};

} // namespace orvo::ui::test
