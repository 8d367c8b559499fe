// The rich items of the song view's mode pop-up: a title, a two-line
// subtitle under it and the shortcut at the right, highlighted while the
// mouse is over the item.
//
// OrvoModeMenuItemViewController builds the item view (view() loads it) and
// fills its labels; OrvoModeMenuTrackingView is the item's background, which
// follows the mouse, draws the highlight and reports the choice: a release
// closes the menu of the item holding the view (MenuItem::setView) first,
// then tells the delegate. The materials are flat colours (the menu's
// background; the selection colour), without blur. Delegates are not owned
// and must outlive the views and controllers that name them (or be unset).
// Main thread only.
#pragma once

#include "ui/toolkit/Cells.h"

#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/tracking/TrackingArea.h"

#include <QPointer>

#include <string>

namespace orvo::toolkit {

class OrvoModeMenuTrackingView;

class OrvoModeMenuTrackingViewDelegate {
  public:
    virtual ~OrvoModeMenuTrackingViewDelegate() = default;
    virtual void menuTrackingViewDidSelect(OrvoModeMenuTrackingView& view) = 0;
    virtual void menuTrackingViewDidChangeHighlight(OrvoModeMenuTrackingView& view, bool highlighted) = 0;
};

enum class VisualEffectMaterial { menu, selection };

class OrvoModeMenuTrackingView : public ui::View {
  public:
    explicit OrvoModeMenuTrackingView(ui::Rect frame = {}, ui::View* superview = nullptr);

    OrvoModeMenuTrackingViewDelegate* delegate() const { return delegate_; }
    void setDelegate(OrvoModeMenuTrackingViewDelegate* delegate) { delegate_ = delegate; }

    VisualEffectMaterial material() const { return material_; }
    bool isEmphasized() const { return emphasized_; }
    // The colour the material draws with.
    ui::Color materialColor() const;

    // Tracks enter and exit over the whole view.
    void updateTrackingAreas();
    void setMouseInsideTrackingState();
    void setMouseOutsideTrackingState();

    void drawRect(ui::Rect dirty) override;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Takes the size its container (the menu) gives it.
    void resizeEvent(QResizeEvent* e) override;

  private:
    void setMaterial(VisualEffectMaterial material, bool emphasized);
    OrvoModeMenuTrackingViewDelegate* delegate_ = nullptr;
    VisualEffectMaterial material_ = VisualEffectMaterial::menu;
    bool emphasized_ = false;
    QPointer<ui::TrackingArea> trackingArea_;
};

class OrvoModeMenuItemViewController;

class OrvoModeMenuItemViewControllerDelegate {
  public:
    virtual ~OrvoModeMenuItemViewControllerDelegate() = default;
    virtual void modeMenuItemViewControllerDidSelect(OrvoModeMenuItemViewController& controller) = 0;
};

class OrvoModeMenuItemViewController : public ui::ViewController, public OrvoModeMenuTrackingViewDelegate {
  public:
    // The subtitle's width and line limit.
    static constexpr double kSubtitleMaxLayoutWidth = 167;
    static constexpr int kSubtitleMaxLines = 2;

    OrvoModeMenuItemViewController() = default;
    ~OrvoModeMenuItemViewController() override;

    // Each setter stores the text and shows it in its label when the view
    // is loaded; loading does not copy stored texts, so load first.
    const std::string& titleString() const { return titleString_; }
    void setTitleString(std::string s);
    const std::string& subtitleString() const { return subtitleString_; }
    void setSubtitleString(std::string s);
    const std::string& shortcutString() const { return shortcutString_; }
    void setShortcutString(std::string s);

    OrvoModeMenuItemViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(OrvoModeMenuItemViewControllerDelegate* delegate) { delegate_ = delegate; }

    OrvoModeMenuTrackingView* backgroundView() const { return backgroundView_.data(); }
    TextLabel* titleView() const { return titleView_.data(); }
    TextLabel* subtitleView() const { return subtitleView_.data(); }
    TextLabel* keystrokeView() const { return keystrokeView_.data(); }

    // Highlighted: every label in the selected-menu-item text colour;
    // otherwise title and shortcut in the label colour, the subtitle in the
    // secondary label colour.
    void refreshLabelsForHighlight(bool highlighted);

    void menuTrackingViewDidSelect(OrvoModeMenuTrackingView& view) override;
    void menuTrackingViewDidChangeHighlight(OrvoModeMenuTrackingView& view, bool highlighted) override;

  protected:
    void loadView() override;

  private:
    TextLabel* makeLabel(double fontSize, bool menuFont);
    std::string titleString_, subtitleString_, shortcutString_;
    OrvoModeMenuItemViewControllerDelegate* delegate_ = nullptr;
    QPointer<OrvoModeMenuTrackingView> backgroundView_;
    QPointer<TextLabel> titleView_, subtitleView_, keystrokeView_;
};

} // namespace orvo::toolkit
