// OrvoChordSelectionRadioControl: the candidate strip at the top of the chord
// picker. Up to five chords in 60-point cells, white names on a dark rounded
// bar; the selected chord shows as a dark name in a rounded hole cut out of
// the bar (an even-odd mask). A name is set at 14 points when it fits its
// cell, else at 10, else as large as fits, its capitals centred in the
// cell's height. Under each detected chord four dots compare
// its score with the other candidates. A click on another cell selects it
// and sends the control's action; the strip never changes its chords on a
// click. Everything it shows is layers.
//
// Chords are compared by name (the chord's stringValue, stored terms); the
// first one added keeps its score. At most one chord that was not detected
// (score −1) is held, always first.
//
// Main thread only. The chord manager is held weakly.
#pragma once

#include "analysis/ChordModel.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/layers/Layer.h"
#include "ui/roles/OrvoChordManager.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace orvo::ui {

class OrvoChordSelectionRadioControl : public Control {
public:
    static constexpr double kCellWidth = 60;
    static constexpr double kHeight = 35;
    static constexpr double kBarHeight = 25;
    static constexpr std::size_t kMaxLabels = 5;
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    explicit OrvoChordSelectionRadioControl(Rect frame = {}, View* superview = nullptr);

    // "303841": the bar and the dark names.
    static Color unselectedBackgroundColor();

    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager) { chordManager_ = manager; }
    std::size_t choiceCount() const { return choiceCount_; }
    void setChoiceCount(std::size_t count) { choiceCount_ = count; }

    // Appends a chord unless one of that name is present; only the first
    // five get a cell.
    void addChord(const analysis::VELKChordDetectionResultPtr& result);
    void clearChords();
    // Finishes the layout (width, score dots, bar) for the chords held. The
    // owner calls it after adding: names that dropped out as duplicates
    // leave the count short of choiceCount, which would otherwise never
    // finish it.
    void layoutChords();
    // Selects the chord of that name; a chord not present replaces the
    // first chord when that one was not detected, else goes in front; a
    // chord present behind a not-detected first chord drops that one.
    void setSelectedChord(const analysis::VELKChordDetectionResultPtr& result);
    analysis::VELKChordDetectionResultPtr selectedChord() const;
    std::size_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(std::size_t index);
    std::size_t indexOfChordResult(const analysis::VELKChordDetectionResult& result) const;
    const std::vector<analysis::VELKChordDetectionResultPtr>& chords() const { return chords_; }

    std::size_t labelCount() const { return selectedChordLabels_.size(); }
    // 60 × labels + 4.
    double contentWidth() const;
    Size intrinsicContentSize() const { return {contentWidth(), kHeight}; }
    // The cell whose frame spans x (strip coordinates, edges inclusive).
    std::size_t labelIndexAtXPos(double x) const;
    // A click at x in the strip's own coordinates.
    void handleClickAtX(double x);

    // Layers, for tests and the picture.
    const std::vector<std::shared_ptr<TextLayer>>& selectedChordLabels() const { return selectedChordLabels_; }
    const std::vector<std::shared_ptr<TextLayer>>& unselectedChordLabels() const { return unselectedChordLabels_; }
    const std::vector<LayerPtr>& scoreLayers() const { return scoreLayers_; }
    const std::shared_ptr<ShapeLayer>& selectionMask() const { return selectionMask_; }
    // The score relative to the detected range, or nothing for a chord that
    // was not detected; equal scores count as the best.
    std::optional<float> relativeScoreForChordResult(const analysis::VELKChordDetectionResult& result) const;
    // Lit dots (1…4) of a relative score.
    static int litDotCount(float relativeScore);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupLayers();
    void rebuildControl();
    bool isDuplicateChord(const analysis::VELKChordDetectionResultPtr& result);
    std::shared_ptr<TextLayer> newLabel(std::size_t index, double textSize, const VChord& chord, Color color) const;
    void finishLayout();
    void setupScoreLayers();
    void updateScoreRange();
    LayerPtr scoreLayerForScore(std::optional<float> relativeScore) const;
    void adjustLayersForLabels();
    void updateSelectionMask();

    std::weak_ptr<OrvoChordManager> chordManager_;
    std::vector<analysis::VELKChordDetectionResultPtr> chords_;
    std::vector<std::shared_ptr<TextLayer>> unselectedChordLabels_, selectedChordLabels_;
    std::vector<LayerPtr> scoreLayers_;
    LayerPtr root_, unselectedChordLabelBackground_, selectedChordLabelBackground_;
    std::shared_ptr<ShapeLayer> selectionMask_;
    float minScore_ = 0, maxScore_ = 0;
    std::size_t selectedIndex_ = 0;
    std::size_t choiceCount_ = 0;
    Rect selectionFrame_;
};

} // namespace orvo::ui
