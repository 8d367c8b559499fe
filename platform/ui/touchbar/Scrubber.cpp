/*
 * Shows a row of item views inside a scroll area with hidden scroll bars and turns clicks on them
 * into a selection. reloadData drives it: the old views go back to their pools, the data source
 * supplies new ones, and each is put under an event filter. A click is mapped to an index by the
 * view's position in items_, so items_ must match the data source's order one to one.
 */
#include "platform/ui/touchbar/Scrubber.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace orvo::ui {

namespace {
constexpr const char* kReuseProperty = "orvoScrubberReuseIdentifier";
constexpr const char* kSelectedProperty = "selected";
} // namespace

Scrubber::Scrubber(QWidget* parent)
    : QWidget(parent), area_(new QScrollArea(this)), row_(new QWidget()), rowLayout_(new QHBoxLayout(row_)),
      left_(new QToolButton(this)), right_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    left_->setArrowType(Qt::LeftArrow);
    right_->setArrowType(Qt::RightArrow);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(4);
    // Keeps row_ at its layout's size hint even when that is wider than the viewport, which gives
    // the hidden scroll bar a range to move through.
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    area_->setWidget(row_);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(false);
    layout->addWidget(left_);
    layout->addWidget(area_, 1);
    layout->addWidget(right_);
    QObject::connect(left_, &QToolButton::clicked, this, [this] { scrollByPage(-1); });
    QObject::connect(right_, &QToolButton::clicked, this, [this] { scrollByPage(+1); });
}

Scrubber::~Scrubber() {
    // Views waiting for reuse have no parent.
    for (auto& [id, views] : reusable_)
        for (QWidget* w : views) delete w;
}

void Scrubber::registerItemClass(ItemFactory factory, const std::string& reuseIdentifier) {
    classes_[reuseIdentifier] = std::move(factory);
}

QWidget* Scrubber::makeItemWithIdentifier(const std::string& reuseIdentifier) {
    auto& pool = reusable_[reuseIdentifier];
    if (!pool.empty()) {
        QWidget* w = pool.back();
        pool.pop_back();
        return w;
    }
    auto it = classes_.find(reuseIdentifier);
    if (it == classes_.end() || !it->second) return nullptr;
    QWidget* w = it->second();
    // The tag tells recycle which pool the view goes back to; a view without it is deleted there.
    if (w) w->setProperty(kReuseProperty, QString::fromStdString(reuseIdentifier));
    return w;
}

void Scrubber::recycle() {
    for (QWidget* w : items_) {
        rowLayout_->removeWidget(w);
        w->removeEventFilter(this);
        w->hide();
        // Detaching takes the view out of row_'s children, so a pooled view has no owner but
        // reusable_ and the destructor has to delete it.
        w->setParent(nullptr);
        const QVariant id = w->property(kReuseProperty);
        if (id.isValid()) reusable_[id.toString().toStdString()].push_back(w);
        else delete w; // not made through the registry: the scrubber owned it
    }
    items_.clear();
}

void Scrubber::reloadData() {
    recycle();
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfItemsForScrubber(*this)) : 0;
    for (int i = 0; i < count; ++i) {
        QWidget* w = dataSource_->viewForItemAtIndex(*this, i);
        // A blank widget fills the gap so that later views keep their data source index. It
        // carries no reuse tag, so the next recycle deletes it.
        if (!w) w = new QWidget();
        const Size s = dataSource_->sizeForItemAtIndex(*this, i);
        w->setFixedSize(int(s.width), int(s.height));
        w->setParent(row_);
        w->installEventFilter(this);
        rowLayout_->addWidget(w);
        w->show();
        items_.push_back(w);
    }
    row_->adjustSize();
    // The selection is carried over by index, not by view: index 4 survives a reload to 6 items
    // but becomes -1 with 3.
    if (selected_ >= count) selected_ = -1;
    setSelectedIndex(selected_);
}

QWidget* Scrubber::itemViewAtIndex(int index) const {
    return index >= 0 && index < numberOfItems() ? items_[std::size_t(index)] : nullptr;
}

void Scrubber::setSelectedIndex(int index) {
    if (index < -1 || index >= numberOfItems()) index = -1;
    selected_ = index;
    // Writes false as well as true, because a reused view may still carry the value from its last
    // use.
    for (int i = 0; i < numberOfItems(); ++i) items_[std::size_t(i)]->setProperty(kSelectedProperty, i == index);
}

void Scrubber::setShowsArrowButtons(bool on) {
    arrows_ = on;
    left_->setVisible(on);
    right_->setVisible(on);
}

void Scrubber::scrollByPage(int direction) {
    QScrollBar* bar = area_->horizontalScrollBar();
    // Leaves 20 pixels of the old page in sight: a 300 pixel viewport moves by 280. The minimum of
    // 1 keeps a very narrow one moving in the right direction.
    const int page = std::max(1, area_->viewport()->width() - 20);
    bar->setValue(bar->value() + (direction < 0 ? -page : page));
}

int Scrubber::scrollOffset() const { return area_->horizontalScrollBar()->value(); }

bool Scrubber::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto it = std::find(items_.begin(), items_.end(), watched);
        if (it != items_.end()) {
            const int index = int(it - items_.begin());
            // Selecting first lets the delegate read the new selectedIndex(). Returning true
            // afterwards ends the event here, so the view itself doesn't receive the release.
            setSelectedIndex(index);
            if (delegate_) delegate_->didSelectItemAtIndex(*this, index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo::ui
