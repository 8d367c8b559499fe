// OrvoChordEntryBackgroundView: the view behind the chord lane that carries
// the lane's horizontal midline (sRGB "e5e5e5", the scheme's thickness),
// centred 28 points above its bottom edge while the lane shows diagrams and
// 6 points without, level with the entry layers' dots. The song view
// controller switches it with setChordBoxesVisible.
//
// Main thread only. The widget tree owns it.
#pragma once

#include "ui/chords/ChordDrawingScheme.h"
#include "ui/songview/SongViewLanes.h"

namespace orvo::ui {

class OrvoChordEntryBackgroundView : public songview::SongViewLane {
public:
    explicit OrvoChordEntryBackgroundView(Rect frame = {}, View* superview = nullptr);

    static Color midlineColor();
    bool chordBoxesVisible() const { return chordBoxesVisible_; }
    void setChordBoxesVisible(bool visible) override;
    const VELKChordDrawingSchemePtr& chordDrawingScheme() const { return scheme_; }
    void setChordDrawingScheme(VELKChordDrawingSchemePtr scheme);
    // The midline's height of its centre above the bottom edge.
    double midlineYValue() const;
    // The midline in this view's (y-up) coordinates.
    Rect midlineRect() const;

    std::set<std::string> exposedBindings() const override { return {}; }
    void drawRect(Rect dirtyRect) override;

private:
    void refreshMidline();
    VELKChordDrawingSchemePtr scheme_;
    bool chordBoxesVisible_ = false;
};

} // namespace orvo::ui
