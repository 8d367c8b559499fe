// VELKChordGridLayer: the fretboard of one chord-box diagram (fill, nut,
// outer strings, fret lines, inner strings) and the one authority on where
// a mark of the shape goes: string column, fret row, left-handed mirroring.
// The diagram that owns a grid sets its frame, then its shape, and places
// its own indicator layers at the points the grid computes.
//
// String 0 is the highest string; right-handed it is the rightmost column.
// Each grid has its own hand (right-handed unless told): the diagram's
// owner sets it from its song's setting before placing the marks, so two
// windows show their own songs' hands.
//
// Main thread only, like all layers. The grid holds its scheme, style and
// shape strongly.
#pragma once

#include "model/VELKChordShape.h"
#include "platform/ui/layers/Layer.h"
#include "ui/chords/ChordDrawingScheme.h"

#include <cstdint>
#include <memory>

namespace orvo::ui {

class VELKChordGridLayer;
using VELKChordGridLayerPtr = std::shared_ptr<VELKChordGridLayer>;

class VELKChordGridLayer : public Layer {
public:
    VELKChordGridLayer() = delete;
    explicit VELKChordGridLayer(VELKChordDrawingSchemePtr scheme);
    static VELKChordGridLayerPtr layerWithScheme(VELKChordDrawingSchemePtr scheme);

    // Mirrored for a left-handed player: string 0 is the leftmost column.
    // Positions read it at every call; the grid's own drawing is symmetric.
    bool drawsLeftHanded() const { return drawsLeftHanded_; }
    void setDrawsLeftHanded(bool leftHanded) { drawsLeftHanded_ = leftHanded; }

    const VELKChordShapePtr& shape() const { return shape_; }
    // Stores the shape and derives the string count and spacings from it and
    // from the current bounds (set the frame first). A shape without
    // indicators beyond string 0, or none at all, is logged as invalid and
    // drawn as an empty six-string grid. Does not ask for display.
    void setShape(VELKChordShapePtr shape);
    const VELKChordDrawingSchemePtr& scheme() const { return scheme_; }
    const VELKChordDrawingStylePtr& drawingStyle() const { return drawingStyle_; }
    void setDrawingStyle(VELKChordDrawingStylePtr style);

    // Plain integers: a shape naming string 255 gives 256 strings, never 0.
    int stringCount() const { return stringCount_; }
    double stringSpacing() const { return stringSpacing_; }
    double fretSpacing() const { return fretSpacing_; }
    static constexpr uint8_t defaultFretCount() { return 5; }

    double horizontalEdgeInset() const { return scheme_->horizontalEdgeInset(); }
    double edgeLineThickness() const { return scheme_->edgeLineThickness(); }
    double nutLineThickness() const { return scheme_->nutLineThickness(); }
    double fretLineThickness() const { return scheme_->fretLineThickness(); }
    double stringLineThickness() const { return scheme_->stringLineThickness(); }
    double openStringIndicatorOffset() const { return scheme_->openStringIndicatorOffset(); }

    // Centre y of fret row r (row 1 is the first space below the nut), in
    // the superlayer's coordinates.
    double yPositionForIndicatorAtFret(uint8_t row) const;
    // Centre of the indicator's mark in the superlayer's coordinates.
    Point positionForIndicator(const VELKFretIndicator& indicator) const;
    // Distance between the centres of the barre's first and last strings.
    double widthForBarre(const VELKBarreIndicator& barre) const;

    void drawInContext(GraphicsContext& context) override;

private:
    uint8_t baseFret() const { return shape_ ? shape_->baseFret() : 0; }
    // Width of the drawn grid: two points narrower below six strings.
    double drawnWidth() const;

    VELKChordDrawingSchemePtr scheme_;
    VELKChordDrawingStylePtr drawingStyle_;
    VELKChordShapePtr shape_;
    int stringCount_ = 6;
    double stringSpacing_ = 0;
    double fretSpacing_ = 0;
    bool drawsLeftHanded_ = false;
};

} // namespace orvo::ui
