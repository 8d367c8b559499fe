// The chord lane's content layers: one VELKChordEntryLayer per chord entry
// (its mark on the lane's midline, its name in a VELKChordEntryLabelLayer
// and, with diagrams shown, its chord-box diagram), laid out by the lane.
//
// Coordinates are y-up; y 0 is the lane's bottom edge. A layer never
// animates a property by itself (implicit animations stay off); the only
// animation is the diagram's bounce when the lane switches to diagrams.
//
// The entry a layer shows is the storage's own object and is never written:
// while a drag moves the chord, the layer carries the dragged location as a
// display override, and only the final copy reaches the storage.
//
// Main thread only. An entry layer holds its entry, scheme, label and
// diagram strongly and the chord manager weakly.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/AttributedText.h"
#include "platform/ui/layers/Layer.h"
#include "ui/chords/ChordDrawingScheme.h"
#include "ui/chords/ChordShapeLayer.h"
#include "ui/roles/OrvoChordManager.h"

#include <memory>
#include <optional>

namespace orvo::ui {

// The chord name: drawn from its attributed string in the label colour,
// optionally followed by a small "…".
class VELKChordEntryLabelLayer : public Layer {
public:
    VELKChordEntryLabelLayer();

    const AttributedText& attributedChordString() const { return chordString_; }
    // Nothing when equal to the current string. `knownSize`, when given, is
    // the string's measured size (the lane caches it per name and size).
    void setAttributedChordString(const AttributedText& text, std::optional<Size> knownSize = std::nullopt);
    Color foregroundColor() const { return foreground_; }
    void setForegroundColor(Color color);
    bool ellipsized() const { return ellipsized_; }
    void setEllipsized(bool ellipsized);

    // The name with the foreground colour over its whole length.
    const AttributedText& tintedString() const { return tinted_; }
    // The tinted name and "…" (10 points, the first run's face); only while
    // ellipsized.
    const std::optional<AttributedText>& ellipsizedString() const { return ellipsizedString_; }
    const AttributedText& currentDisplayString() const { return ellipsized_ ? *ellipsizedString_ : tinted_; }

    void updateBounds();
    void drawInContext(GraphicsContext& context) override;

private:
    void updateColorAttributes();
    void setupEllipsizedString();

    AttributedText chordString_;
    Size chordStringSize_;
    AttributedText tinted_;
    std::optional<AttributedText> ellipsizedString_;
    Color foreground_ = Color::black();
    bool ellipsized_ = false;
};

class VELKChordEntryLayer;
using VELKChordEntryLayerPtr = std::shared_ptr<VELKChordEntryLayer>;

class VELKChordEntryLayer : public Layer {
    struct Token {};

public:
    VELKChordEntryLayer(Token, OrvoChordEntryPtr entry, VELKChordDrawingSchemePtr scheme);
    static VELKChordEntryLayerPtr layerWithChordEntry(OrvoChordEntryPtr entry, VELKChordDrawingSchemePtr scheme);

    const OrvoChordEntryPtr& chordEntry() const { return entry_; }
    // Where the chord shows: the dragged location while a drag moves it,
    // else the entry's.
    int64_t displayLocation() const { return dragLocation_.value_or(entry_->location()); }
    void setDragLocation(std::optional<int64_t> location) { dragLocation_ = location; }
    bool isDragged() const { return dragLocation_.has_value(); }

    std::shared_ptr<OrvoChordManager> chordManager() const { return chordManager_.lock(); }
    // Held weakly; a manager makes the diagram (setupShapeLayer, updateBounds).
    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager);
    const VELKChordDrawingSchemePtr& scheme() const { return scheme_; }

    const std::shared_ptr<VELKChordEntryLabelLayer>& labelLayer() const { return label_; }
    // Null until a chord manager is set; kept while the diagram is hidden.
    const VELKChordShapeLayerPtr& shapeLayer() const { return shapeLayer_; }
    bool shapeLayerAttached() const { return shapeLayer_ && shapeLayer_->superlayer() == this; }
    VELKChordShapePtr shape() const { return shapeLayer_ ? shapeLayer_->shape() : nullptr; }

    const AttributedText& chordDescription() const { return label_->attributedChordString(); }
    void setChordDescription(const AttributedText& text, std::optional<Size> knownSize = std::nullopt);
    bool ellipsized() const { return label_->ellipsized(); }
    void setEllipsized(bool on) { label_->setEllipsized(on); }

    bool chordShapeVisible() const { return chordShapeVisible_; }
    void setChordShapeVisible(bool visible);
    bool showChordBoxes() const { return showChordBoxes_; }
    void setShowChordBoxes(bool show);
    // The hand of the diagrams made from now on (reloadShape redraws the
    // current one).
    bool drawsLeftHanded() const { return drawsLeftHanded_; }
    void setDrawsLeftHanded(bool leftHanded) { drawsLeftHanded_ = leftHanded; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // This layer, its label and its diagram (attached or not) at `scale`,
    // redrawn; nothing when the scale is the current one.
    void applyContentsScale(double scale);

    // The diagram again from the chord manager's current shape.
    void reloadShape();
    // The bounce of a diagram coming into view (none without a diagram).
    void animateChordShapeVisibility();
    Size chordShapeVisibleSize() const;
    void updateBounds();
    void layoutSublayers() override;
    void drawInContext(GraphicsContext& context) override;
    // The mark's grey: 0.35 selected, 0.6 otherwise.
    Color markColor() const;

private:
    void setupShapeLayer();
    void updateShapeLayerVisibility();

    OrvoChordEntryPtr entry_;
    std::weak_ptr<OrvoChordManager> chordManager_;
    VELKChordDrawingSchemePtr scheme_;
    std::shared_ptr<VELKChordEntryLabelLayer> label_;
    VELKChordShapeLayerPtr shapeLayer_;
    std::optional<int64_t> dragLocation_;
    bool chordShapeVisible_ = false;
    bool drawsLeftHanded_ = false;
    bool showChordBoxes_ = false;
    bool selected_ = false;
};

} // namespace orvo::ui
