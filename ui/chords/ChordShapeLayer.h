// VELKChordShapeLayer: a complete chord-box diagram of one shape as a layer
// tree, built once at creation and sized from its scheme: the grid, one
// layer per indicator (fretted dot, barre bar, open ring, muted cross) where
// the grid places it, and for shapes up the neck a base-fret marker with
// its number beside the first fret row. The layer is rasterised, so a lane
// of thousands of diagrams draws each as one bitmap until its style or
// scale changes.
//
// Sublayers in order: grid; indicators in the shape's order; marker; the
// number (a sibling of the marker). A new shape needs a new layer.
//
// Main thread only. The layer holds its scheme, style and shape strongly.
#pragma once

#include "ui/chords/ChordGridLayer.h"

namespace orvo::ui {

// The muted-string cross: two lines corner to corner, stroked in the
// style's nut-indicator colour.
class VELKMutedIndicatorLayer : public Layer {
public:
    VELKMutedIndicatorLayer() = delete;
    explicit VELKMutedIndicatorLayer(VELKChordDrawingSchemePtr scheme);
    static std::shared_ptr<VELKMutedIndicatorLayer> layerWithScheme(VELKChordDrawingSchemePtr scheme);
    const VELKChordDrawingStylePtr& drawingStyle() const { return drawingStyle_; }
    void setDrawingStyle(VELKChordDrawingStylePtr style);
    void drawInContext(GraphicsContext& context) override;

private:
    VELKChordDrawingSchemePtr scheme_;
    VELKChordDrawingStylePtr drawingStyle_;
};

// The open-string ring: a bordered layer its user makes round with a corner
// radius of half its height; it draws nothing itself.
class VELKOpenIndicatorLayer : public Layer {
public:
    VELKOpenIndicatorLayer() = default; // no scheme and no style of its own
    explicit VELKOpenIndicatorLayer(VELKChordDrawingSchemePtr scheme);
    static std::shared_ptr<VELKOpenIndicatorLayer> layerWithScheme(VELKChordDrawingSchemePtr scheme);
    const VELKChordDrawingStylePtr& drawingStyle() const { return drawingStyle_; }

private:
    VELKChordDrawingSchemePtr scheme_;
    VELKChordDrawingStylePtr drawingStyle_;
};

class VELKChordShapeLayer;
using VELKChordShapeLayerPtr = std::shared_ptr<VELKChordShapeLayer>;

class VELKChordShapeLayer : public Layer {
    struct Token {};

public:
    VELKChordShapeLayer(Token, VELKChordDrawingSchemePtr scheme);
    // A finished, sized diagram, mirrored for a left-handed player when
    // `leftHanded`. A null shape draws the logged empty six-string grid.
    static VELKChordShapeLayerPtr layerWithChordShape(VELKChordShapePtr shape, VELKChordDrawingSchemePtr scheme,
                                                      bool leftHanded = false);
    bool drawsLeftHanded() const { return drawsLeftHanded_; }

    const VELKChordShapePtr& shape() const { return shape_; }
    // Stores only; the diagram is not rebuilt.
    void setShape(VELKChordShapePtr shape) { shape_ = std::move(shape); }
    const VELKChordDrawingSchemePtr& scheme() const { return scheme_; }
    const VELKChordDrawingStylePtr& drawingStyle() const { return drawingStyle_; }
    // Re-colours the grid, the marker, the crosses and the rings; the dots
    // and barres keep their colour.
    void setDrawingStyle(VELKChordDrawingStylePtr style);
    VELKChordDrawingStylePtr drawingStyleNormal() const { return scheme_->normalStyle(); }
    VELKChordDrawingStylePtr drawingStyleSelected() const { return scheme_->selectedStyle(); }

    // Builds the tree; does nothing once the grid exists.
    void setupShapeLayers();
    const VELKChordGridLayerPtr& grid() const { return grid_; }
    const LayerPtr& marker() const { return marker_; }
    // The marker's bounds, or the zero rectangle.
    Rect fretMarkerBounds() const;
    double gridHCenter() const;

    // Contents scale for this layer and every sublayer, with the
    // rasterisation scale following it and every sublayer redrawn.
    void setContentsScale(double scale);

    VELKChordGridLayerPtr newGrid() const;
    std::shared_ptr<VELKMutedIndicatorLayer> newMutedIndicatorLayer() const;
    std::shared_ptr<VELKOpenIndicatorLayer> newOpenIndicatorLayer() const;

private:
    VELKChordDrawingSchemePtr scheme_;
    VELKChordDrawingStylePtr drawingStyle_;
    VELKChordShapePtr shape_;
    VELKChordGridLayerPtr grid_;
    LayerPtr marker_;
    bool drawsLeftHanded_ = false;
};

// The base-fret number's font: the scheme's face (the system font when the
// face is unknown) whose em is `size` layer points as drawn.
QFont fretMarkerFont(const std::string& face, double size);

} // namespace orvo::ui
