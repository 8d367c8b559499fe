// Title-bar accessories: on Linux the window manager owns the title bar, so
// accessories (the view-mode pop-up) sit at the right end of a header strip
// along the top of the Window, above its content view.
//
// The host installs itself as the window's header strip. Accessories are
// laid out from the right edge leftwards in the order added (the first added
// is rightmost); the strip is hidden while it holds none. The host takes
// ownership of an accessory until it is removed (then the caller owns it).
// Main thread only.
#pragma once

#include "platform/ui/responder/Window.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace orvo::ui {

class TitleBarAccessoryHost : public QWidget {
public:
    explicit TitleBarAccessoryHost(Window* window);
    ~TitleBarAccessoryHost() override;

    void addAccessory(QWidget* accessory);
    // Detaches the accessory (not deleted).
    void removeAccessory(QWidget* accessory);
    std::vector<QWidget*> accessories() const;

    static constexpr int kMargin = 6;

private:
    QHBoxLayout* layout_;
    std::vector<QPointer<QWidget>> accessories_;
};

} // namespace orvo::ui
