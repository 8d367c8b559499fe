// The tablature lane's header: a light box at the left edge of the lane's
// scroll view, as high as the staff, with "T", "A", "B" from top to bottom
// (OrvoTabHeaderTextView, glyph outlines centred on their points).
// `textSize` 1 (a four-string instrument) sets the letters closer.
//
// Threads: main thread only. Ownership: the scroll view owns the header,
// the header its lettering.
#pragma once

#include "platform/ui/views/View.h"

namespace orvo::lanes {

class OrvoTabHeaderTextView final : public ui::View {
public:
    using ui::View::View;
    int textSize() const { return textSize_; }
    void setTextSize(int size);
    // The letters' distance: (height − (4 when textSize is set, else 16)) / 3.
    double letterSpacing() const;
    void drawRect(ui::Rect dirtyRect) override;
    void drawCharacter(ui::GraphicsContext& ctx, const std::string& character, ui::Point point) const;

private:
    int textSize_ = 0;
};

class OrvoTabHeaderView final : public ui::View {
public:
    explicit OrvoTabHeaderView(ui::Rect frame, ui::View* superview = nullptr);
    static constexpr ui::Size kIntrinsicSize{40, 112};
    int textSize() const { return text_->textSize(); }
    void setTextSize(int size) { text_->setTextSize(size); }
    OrvoTabHeaderTextView* headerTextView() const { return text_; }
    // Gives the lettering the header's bounds.
    void layout();
    void drawRect(ui::Rect dirtyRect) override;

protected:
    void frameDidChange() override;

private:
    OrvoTabHeaderTextView* text_;
};

} // namespace orvo::lanes
