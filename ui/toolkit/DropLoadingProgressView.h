// The drop window's loading view: a grey gradient, an embossed line of text
// (its own progressText) and a small spinner 6 points below the centre; and
// GlyphGrabber, the outline of a line of text.
//
// Main thread only. The view owns its spinner.
#pragma once

#include "platform/ui/drawing/Text.h"
#include "platform/ui/views/View.h"

#include <QTimer>

#include <string>

namespace orvo::toolkit {

struct GlyphGrabber {
    // The glyphs' outlines laid one after another from (0, 0) on the
    // baseline, y up; empty for an empty string.
    static ui::Path glyphForCharacter(const std::string& text, const ui::TextAttributes& attributes);
};

// Twelve spokes turning while animated.
class ProgressSpinner : public ui::View {
public:
    explicit ProgressSpinner(ui::View* superview = nullptr);
    bool isAnimating() const { return timer_.isActive(); }
    void setAnimating(bool on);
    int phase() const { return phase_; }
    void drawRect(ui::Rect dirty) override;

private:
    QTimer timer_;
    int phase_ = 0;
};

class OrvoDropLoadingProgressView : public ui::View {
public:
    explicit OrvoDropLoadingProgressView(ui::Rect frame = {}, ui::View* superview = nullptr);

    const std::string& progressText() const { return progressText_; }
    void setProgressText(std::string text);
    ProgressSpinner* progressIndicator() const { return progressIndicator_; }
    void setAnimated(bool animated) { progressIndicator_->setAnimating(animated); }

    // Helvetica-Bold at 20 points.
    static const ui::TextAttributes& dropTextAttributes();
    void drawRect(ui::Rect dirty) override;
    // The text's origin for the current bounds: centred, 40 points above
    // the middle (y up).
    ui::Point embossedTextOrigin() const;

private:
    void drawEmbossedString(ui::GraphicsContext& ctx);
    std::string progressText_;
    ProgressSpinner* progressIndicator_;
};

} // namespace orvo::toolkit
