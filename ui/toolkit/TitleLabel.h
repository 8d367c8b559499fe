// The read-only title label of the interface: no border or background, the
// system font at 17 points, black at 0.85, always the size of its text
// (hugging and compression resistance required both ways). Laid out by
// constraints; its frame is set by its superview. Main thread only.
#pragma once

#include "platform/ui/controls/Control.h"
#include "platform/ui/drawing/Text.h"
#include "ui/toolkit/Layout.h"

#include <string>

namespace orvo::toolkit {

class TitleLabel : public ui::Control, public IntrinsicContentView {
public:
    // The title view with `title`.
    explicit TitleLabel(const std::string& title, ui::View* superview = nullptr);

    bool isEditable() const { return false; }
    bool isBordered() const { return false; }
    bool drawsBackground() const { return false; }
    const ui::TextAttributes& textAttributes() const { return attributes_; }

    ui::Size intrinsicContentSize() const override;
    void drawRect(ui::Rect dirty) override;

protected:
    void valueDidChange() override;

private:
    ui::TextAttributes attributes_;
};

} // namespace orvo::toolkit
