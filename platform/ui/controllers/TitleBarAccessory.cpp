/*
 * Lays accessory widgets out in a row against the right edge and shows itself when one is added.
 * addAccessory puts a widget into the layout and shows both; removeAccessory undoes that and hides
 * the strip once accessories(), which skips widgets deleted elsewhere, comes back empty.
 */
#include "platform/ui/controllers/TitleBarAccessory.h"

#include <QHBoxLayout>

#include <algorithm>

namespace orvo::ui {

TitleBarAccessoryHost::TitleBarAccessoryHost(Window* window) : layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(kMargin, 2, kMargin, 2);
    layout_->setSpacing(kMargin);
    layout_->addStretch(1);
    window->setHeaderStrip(this);
    hide();
}

TitleBarAccessoryHost::~TitleBarAccessoryHost() = default;

void TitleBarAccessoryHost::addAccessory(QWidget* accessory) {
    if (!accessory || std::find(accessories_.begin(), accessories_.end(), accessory) != accessories_.end()) return;
    accessories_.emplace_back(accessory);
    // After the stretch: index 1 puts it left of the ones added before.
    layout_->insertWidget(1, accessory, 0, Qt::AlignVCenter);
    accessory->show();
    show();
}

void TitleBarAccessoryHost::removeAccessory(QWidget* accessory) {
    auto it = std::find(accessories_.begin(), accessories_.end(), accessory);
    if (it == accessories_.end()) return;
    accessories_.erase(it);
    layout_->removeWidget(accessory);
    accessory->hide();
    // Without a parent the widget is no longer deleted along with the host, so it can outlive the
    // strip.
    accessory->setParent(nullptr);
    if (accessories().empty()) hide();
}

std::vector<QWidget*> TitleBarAccessoryHost::accessories() const {
    std::vector<QWidget*> out;
    for (const auto& a : accessories_)
        if (a) out.push_back(a.data());
    return out;
}

} // namespace orvo::ui
