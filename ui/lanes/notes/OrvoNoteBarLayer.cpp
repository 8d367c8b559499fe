/*
 * Paints note bars from three pictures and labels the keyboard column with octave names and the
 * hovered pitch. The keyboard draws its labels in a sublayer whose draw handler calls back into
 * the keyboard, which works the labels out anew at every draw from the viewport, the displayed
 * pitch and the current key. A keyboard must come from make(), since the handler and the sublayer
 * are attached there.
 */
#include "ui/lanes/notes/OrvoNoteBarLayer.h"

#include "platform/ui/drawing/Images.h"

#include <QString>

#include <cmath>

namespace orvo::lanes {

namespace {
struct BarImages {
    ui::ImageCatalog::NamedImage left, fill, right;
};
BarImages barImages(bool selected) {
    const std::string prefix = selected ? "NoteSelected" : "Note";
    return {ui::ImageCatalog::named(prefix + "LeftN"), ui::ImageCatalog::named(prefix + "FillN"),
            ui::ImageCatalog::named(prefix + "RightN")};
}
} // namespace

// ---- Note bar ----

OrvoNoteBarLayer::OrvoNoteBarLayer() {
    // With the anchor in the corner, the layer's position places its bounds' origin and not its
    // centre.
    setAnchorPoint({0, 0});
    setZPosition(10);
}

bool OrvoNoteBarLayer::setSelected(bool selected) {
    if (selected == selected_) return false;
    selected_ = selected;
    setNeedsDisplay();
    return true;
}

void OrvoNoteBarLayer::drawInContext(ui::GraphicsContext& context) {
    // The image catalog keeps every image for the life of the process.
    const BarImages images = barImages(selected_);
    // One missing picture leaves the whole bar undrawn, not a bar with a gap in it.
    if (images.left.isNull() || images.fill.isNull() || images.right.isNull()) return;
    context.saveGState();
    ui::drawThreePartImage(context, bounds(), images.left.bitmap, images.fill.bitmap, images.right.bitmap, false, 1.0,
                           images.fill.scale);
    context.restoreGState();
}

// ---- Keyboard ----

ui::Color OrvoKeyboardLayer::octaveMarkerForegroundColor() {
    return ui::Color::rgb(23 / 255.0, 25 / 255.0, 29 / 255.0, 0.48);
}

ui::Color OrvoKeyboardLayer::displayPitchForegroundColor() { return ui::Color::black(0.7); }

const ui::TextAttributes& OrvoKeyboardLayer::attributesForOctaveMarkers() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::boldSystemFontOfSize(9);
        a.color = octaveMarkerForegroundColor();
        return a;
    }();
    return attributes;
}

const ui::TextAttributes& OrvoKeyboardLayer::attributesForDisplayMarkers() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::boldSystemFontOfSize(9);
        a.color = displayPitchForegroundColor();
        return a;
    }();
    return attributes;
}

const ui::TextAttributes& OrvoKeyboardLayer::modAttributes() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        // The system font stands in when the named font is not found.
        a.font = ui::fontWithName("Apple Symbols", 11).value_or(ui::systemFontOfSize(11));
        a.font.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
        a.color = displayPitchForegroundColor();
        a.kerning = -1.0;
        a.baselineOffset = 2.0;
        return a;
    }();
    return attributes;
}

OrvoKeyboardLayer::OrvoKeyboardLayer() {
    setMasksToBounds(true);
    drawingLayer_ = ui::Layer::layer();
    drawingLayer_->setAnchorPoint({0, 0});
    drawingLayer_->setPosition({0, 0});
}

std::shared_ptr<OrvoKeyboardLayer> OrvoKeyboardLayer::make() {
    auto layer = std::make_shared<OrvoKeyboardLayer>();
    // The keyboard owns the drawing layer, which holds this handler, so a strong capture would
    // form a cycle that keeps both alive. The constructor cannot do this step, as no shared
    // pointer to the keyboard exists yet.
    std::weak_ptr<OrvoKeyboardLayer> weak = layer;
    layer->drawingLayer_->setDrawHandler([weak](ui::Layer&, ui::GraphicsContext& context) {
        if (auto keyboard = weak.lock()) keyboard->drawLabels(context);
    });
    layer->addSublayer(layer->drawingLayer_);
    return layer;
}

void OrvoKeyboardLayer::redisplay() {
    setNeedsDisplay();
    // The labels live in the sublayer, which has its own display state; marking only the keyboard
    // would leave old labels on screen.
    drawingLayer_->setNeedsDisplay();
}

void OrvoKeyboardLayer::layoutSublayers() {
    // This is the same width that labels() aligns against, so both must keep using
    // preferredSize().
    drawingLayer_->setBounds(ui::makeRect(0, 0, preferredSize().width, bounds().height()));
}

ui::AttributedText OrvoKeyboardLayer::displayTextForPitch(const VPitch& pitch, const VKey* key) {
    VPitchPtr shown;
    // The key may respell the note while the octave is kept. Without a key or a note, the pitch's
    // own name is shown.
    if (key && pitch.note()) shown = VPitch::pitchWithNote(key->scaleNormalizedNote(pitch.note()), pitch.octave());
    const std::string name = shown ? shown->description() : pitch.description();
    // QString counts UTF-16 units, not UTF-8 bytes, so a symbol such as ♯ is one character: "C♯4"
    // splits into "C", a raised "♯" and "4", while "C4" stays whole.
    const QString text = QString::fromStdString(name);
    if (text.size() <= 2) return ui::AttributedText(name, attributesForDisplayMarkers());
    ui::AttributedText out(text.left(1).toStdString(), attributesForDisplayMarkers());
    out.append(ui::AttributedText(text.mid(1, 1).toStdString(), modAttributes()));
    out.append(ui::AttributedText(text.mid(2).toStdString(), attributesForDisplayMarkers()));
    return out;
}

std::vector<OrvoKeyboardLayer::Label> OrvoKeyboardLayer::labels() const {
    std::vector<Label> out;
    auto viewport = viewport_.lock();
    if (!viewport) return out;
    const double right = preferredSize().width;
    auto place = [&](ui::AttributedText text, int midi) {
        // Right-aligned; a name wider than the column starts at its left edge.
        const double width = text.size().width;
        out.push_back({std::move(text), {std::max(0.0, right - width), viewport->pointFromNote(midi, false) - 1}});
    };
    // The hovered pitch replaces the label it covers (rows are closer
    // together than a line of text is high).
    std::optional<double> hoveredY;
    double lineHeight = 0;
    if (displayedPitch_) {
        hoveredY = viewport->pointFromNote(displayedPitch_->midiNote(), false);
        lineHeight = ui::AttributedText("C", attributesForOctaveMarkers()).size().height;
    }
    for (int m = 12; m <= 96; m += 12) {
        if (hoveredY && std::abs(viewport->pointFromNote(m, false) - *hoveredY) < lineHeight) continue;
        place(ui::AttributedText(VPitch::pitchWithMIDINote(uint8_t(m))->description(), attributesForOctaveMarkers()),
              m);
    }
    // Added last, so it is drawn after the octave names, and it is placed even when the pitch lies
    // outside 12 to 96.
    if (displayedPitch_) place(displayTextForPitch(*displayedPitch_, currentKey_.get()), displayedPitch_->midiNote());
    return out;
}

void OrvoKeyboardLayer::drawLabels(ui::GraphicsContext& context) {
    context.saveGState();
    for (const Label& label : labels()) label.text.drawAtPoint(context, label.at);
    context.restoreGState();
}

} // namespace orvo::lanes
