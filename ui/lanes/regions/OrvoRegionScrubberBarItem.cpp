/*
 * Feeds a Touch Bar scrubber with region titles and passes taps on to a delegate. The scrubber
 * pulls what it needs, a count, views and sizes by index, and each answer comes from a fresh read
 * of the storage rather than a cached list. A change notification from the storage, or a call that
 * sets the storage, triggers a reload. The scrubber makes its item views from classes registered
 * by identifier, while sizes are measured on one separate template view.
 */
#include "ui/lanes/regions/OrvoRegionScrubberBarItem.h"

#include "platform/reactive/Scheduler.h"

#include <cmath>

namespace orvo::lanes {

OrvoRegionScrubberItemView::OrvoRegionScrubberItemView(OrvoRegionTitleView* titleView, QWidget* parent)
    : QWidget(parent), titleView_(titleView) {
    // Reparenting a Qt widget hides it, so show() has to follow setParent().
    titleView_->setParent(this);
    titleView_->show();
}

ui::Size OrvoRegionScrubberItemView::fittingSize() const {
    return {titleView_->fittingWidth() + 4, OrvoRegionTitleView::kIntrinsicHeight};
}

QSize OrvoRegionScrubberItemView::sizeHint() const {
    const ui::Size s = fittingSize();
    return {int(std::ceil(s.width)), int(std::ceil(s.height))};
}

void OrvoRegionScrubberItemView::resizeEvent(QResizeEvent*) {
    // The chip fills the item with a 2-point margin on both sides.
    titleView_->setFrame(ui::makeRect(2, 0, std::max(0, width() - 4), height()));
}

OrvoRegionScrubberBarItem::OrvoRegionScrubberBarItem(std::string identifier)
    : ui::TouchBarItem(std::move(identifier)), scrubber_(new ui::Scrubber()) {
    scrubber_->registerItemClass([] { return new OrvoMarkerRegionScrubberItemView(); }, "marker");
    scrubber_->registerItemClass([] { return new OrvoVerseRegionScrubberItemView(); }, "verse");
    scrubber_->registerItemClass([] { return new OrvoBridgeRegionScrubberItemView(); }, "bridge");
    scrubber_->registerItemClass([] { return new OrvoChorusRegionScrubberItemView(); }, "chorus");
    scrubber_->setShowsArrowButtons(true);
    scrubber_->setDelegate(this);
    scrubber_->setDataSource(this);
    // The template that sizeForItemAtIndex measures with. One kind can stand for all, since the
    // chips share font, insets and height.
    itemView_ = std::make_unique<OrvoMarkerRegionScrubberItemView>();
}

OrvoRegionScrubberBarItem::~OrvoRegionScrubberBarItem() {
    if (subscription_) subscription_->dispose();
    if (scrubber_) {
        // The scrubber was given this item as data source and delegate, so both are cleared before
        // it is deleted. The QPointer is already null if Qt destroyed the widget earlier along
        // with a parent.
        scrubber_->setDataSource(nullptr);
        scrubber_->setDelegate(nullptr);
        delete scrubber_.data();
    }
}

void OrvoRegionScrubberBarItem::setNoteEntryStorage(std::shared_ptr<OrvoNoteEntryStorage> storage) {
    if (subscription_) subscription_->dispose();
    subscription_.reset();
    storage_ = storage;
    if (storage) {
        // The handler captures a guarded pointer to the scrubber, not this item, so a late
        // notification finds null instead of a deleted widget.
        QPointer<ui::Scrubber> scrubber = scrubber_;
        subscription_ = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeRegionEntriesNotification)
                            .observeOn(mainQueue())
                            .observeValues([scrubber](const Notification&) {
                                if (scrubber) scrubber->reloadData();
                            });
    }
    if (scrubber_) scrubber_->reloadData();
}

std::vector<OrvoRegionEntryPtr> OrvoRegionScrubberBarItem::regions() const {
    auto storage = storage_.lock();
    return storage ? storage->regionEntries() : std::vector<OrvoRegionEntryPtr>{};
}

const char* OrvoRegionScrubberBarItem::identifierForEntry(const OrvoRegionEntry& entry) {
    return regionKindStyle(regionKindOf(entry)).scrubberIdentifier;
}

int OrvoRegionScrubberBarItem::numberOfItemsForScrubber(ui::Scrubber&) { return int(regions().size()); }

QWidget* OrvoRegionScrubberBarItem::viewForItemAtIndex(ui::Scrubber& scrubber, int index) {
    const auto entries = regions();
    if (index < 0 || index >= int(entries.size())) return nullptr;
    // The cast relies on the constructor registering only subclasses of
    // OrvoRegionScrubberItemView; a new kind's identifier must be registered there too.
    auto* view = static_cast<OrvoRegionScrubberItemView*>(
        scrubber.makeItemWithIdentifier(identifierForEntry(*entries[std::size_t(index)])));
    // Set even for a nameless entry, because a new chip starts with its kind's default text, such
    // as "Verse".
    if (view) view->setTitle(entries[std::size_t(index)]->name().value_or(""));
    return view;
}

ui::Size OrvoRegionScrubberBarItem::sizeForItemAtIndex(ui::Scrubber&, int index) {
    const auto entries = regions();
    if (index < 0 || index >= int(entries.size())) return {0, 0};
    itemView_->setTitle(entries[std::size_t(index)]->name().value_or(""));
    return itemView_->fittingSize();
}

void OrvoRegionScrubberBarItem::didSelectItemAtIndex(ui::Scrubber&, int index) {
    const auto entries = regions();
    if (index < 0 || index >= int(entries.size()) || !delegate_) return;
    delegate_->regionScrubberBarItemDidSelectRegion(*this, entries[std::size_t(index)]);
}

} // namespace orvo::lanes
