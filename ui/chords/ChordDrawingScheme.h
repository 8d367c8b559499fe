// The chord-diagram look: a drawing scheme answers every length, font and
// switch of a chord-box diagram and of the chord lane's timeline marks, and
// hands out drawing styles, the colours of one visual state (inactive,
// normal, selected). Every value is a virtual member so that a subclass
// changes one value for one context (the picker's scheme draws no
// fretboard fill).
//
// Schemes and styles hold no state: immutable, shareable by any number of
// layers and views, readable from any thread. Lengths are points in y-up
// layer coordinates.
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <memory>
#include <string>

namespace orvo::ui {

class VELKChordDrawingStyle;
using VELKChordDrawingStylePtr = std::shared_ptr<const VELKChordDrawingStyle>;

class VELKChordDrawingStyle {
public:
    virtual ~VELKChordDrawingStyle() = default;
    // A new style of the class named (the base style when none is).
    template <class S = VELKChordDrawingStyle>
    static VELKChordDrawingStylePtr style() {
        return std::make_shared<const S>();
    }

    virtual Color innerLineColor() const { return Color::black(); }
    virtual Color outerLineColor() const { return Color::black(); }
    virtual Color markerBackgroundColor() const { return Color::black(); }
    virtual Color nutIndicatorColor() const { return Color::black(); }
    virtual Color fretboardColor() const { return Color::white(1); }
    virtual Color indicatorColor() const { return Color::black(); }
    virtual Color chordLabelColor() const { return Color::black(); }
};

// The variants differ in the alpha of four colours (single-precision
// constants, widened).
class VELKChordDrawingStyleInactive : public VELKChordDrawingStyle {
public:
    Color innerLineColor() const override { return Color::black(double(0.1f)); }
    Color outerLineColor() const override { return Color::black(double(0.3f)); }
    Color markerBackgroundColor() const override { return Color::black(double(0.4f)); }
    Color nutIndicatorColor() const override { return Color::black(double(0.4f)); }
};

class VELKChordDrawingStyleNormal : public VELKChordDrawingStyle {
public:
    Color innerLineColor() const override { return Color::black(double(0.15f)); }
    Color outerLineColor() const override { return Color::black(double(0.35f)); }
    Color markerBackgroundColor() const override { return Color::black(double(0.4f)); }
    Color nutIndicatorColor() const override { return Color::black(double(0.4f)); }
};

class VELKChordDrawingStyleSelected : public VELKChordDrawingStyle {
public:
    Color innerLineColor() const override { return Color::black(double(0.35f)); }
    Color outerLineColor() const override { return Color::black(double(0.6f)); }
    Color markerBackgroundColor() const override { return Color::black(double(0.6f)); }
    Color nutIndicatorColor() const override { return Color::black(double(0.4f)); }
};

class VELKChordDrawingScheme;
using VELKChordDrawingSchemePtr = std::shared_ptr<const VELKChordDrawingScheme>;

class VELKChordDrawingScheme {
public:
    virtual ~VELKChordDrawingScheme() = default;

    // The grid inside a chord-shape layer, and its size.
    virtual double fretBoxLeftMargin() const { return 10; }
    virtual double fretBoxBottomMargin() const { return 0; }
    virtual double fretBoxTopMargin() const { return 1; } // above the open/muted row
    virtual double fretBoxWidth() const { return 56; }
    virtual double fretBoxHeight() const { return 57; }
    // Marks: a fretted dot and an open ring; a barre's thickness (also
    // added to its length).
    virtual double fretIndicatorDiameter() const { return 8; }
    virtual double barreIndicatorDiameter() const { return 6; }
    // The base-fret marker: 11 high, 11 wide for base frets 2–9, 15 from 10.
    virtual double fretMarkerDiameter() const { return 11; }
    virtual double fretMarkerStretchedDiameter() const { return 15; }
    virtual double fretMarkerFontSize() const { return 10.5; }
    virtual std::string fretMarkerFontFace() const { return "HelveticaNeue-CondensedBold"; }
    virtual Color fretMarkerFontColor() const { return Color::white(1); }
    virtual double fretMarkerSpacing() const { return 5; } // grid's right edge to the marker
    virtual Point fretMarkerTextAlignmentOffset() const { return {0, 1}; } // number centre from marker centre
    virtual double mutedStringIndicatorWidth() const { return 7; }
    virtual double mutedStringIndicatorHeight() const { return 7; }
    virtual double mutedStringIndicatorLineThickness() const { return 2; }
    virtual double openStringIndicatorLineThickness() const { return 2; }
    virtual double openStringIndicatorOffset() const { return 7; } // open/muted row centre above the grid
    // Grid lines.
    virtual double horizontalEdgeInset() const { return 2; }
    virtual double edgeLineThickness() const { return 2; }
    virtual double nutLineThickness() const { return 2; }
    virtual double fretLineThickness() const { return 1; }
    virtual double stringLineThickness() const { return 2; }
    // The chord lane's timeline marks.
    virtual double midlineY() const { return 28; }
    virtual double midlineYCollapsed() const { return 6; }
    virtual double midlineThickness() const { return 2; }
    virtual double chordTimelineCircleRadius() const { return 3; }
    virtual double chordHorizontalLineMarginSpacing() const { return 2; }
    virtual double chordVerticalLineLabelMargin() const { return 4; }
    virtual double chordVerticalLineThickness() const { return 2; }
    // Reserved: nothing reads them.
    virtual double chordLayerBottomMargin() const { return 0; }
    virtual double smallChordFontSize() const { return 13; }
    virtual double largeChordFontSize() const { return 16; }
    virtual double menuButtonFontSize() const { return 14; }
    // Switches.
    virtual bool labelGeometryFlipped() const { return false; }
    virtual bool drawBackground() const { return true; }
    // A new style on every call.
    virtual VELKChordDrawingStylePtr normalStyle() const {
        return VELKChordDrawingStyle::style<VELKChordDrawingStyleNormal>();
    }
    virtual VELKChordDrawingStylePtr selectedStyle() const {
        return VELKChordDrawingStyle::style<VELKChordDrawingStyleSelected>();
    }
};

} // namespace orvo::ui
