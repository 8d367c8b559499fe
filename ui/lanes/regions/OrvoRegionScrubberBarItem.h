// The song's regions on the Touch Bar strip: a scrubber with one title chip
// per region (in ascending location, in the kind's colours) that reports
// the tapped region to its delegate (the document window controller, which
// makes it the looping region). The window's strip places it; nothing here
// creates it.
//
// The item reads the regions each time the scrubber asks, and reloads the
// scrubber when the storage's regions change; a tap on an index the current
// list no longer has is ignored.
//
// Threads: main thread only. Ownership: the item owns the scrubber widget;
// storage and delegate are held weakly / not owned.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "platform/reactive/Disposable.h"
#include "platform/ui/touchbar/Scrubber.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "ui/lanes/regions/OrvoRegionViews.h"
#include "ui/roles/RegionBarRoles.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace orvo::lanes {

// One scrubber item: a title chip with a 2-point margin on both sides.
class OrvoRegionScrubberItemView : public QWidget {
public:
    OrvoRegionScrubberItemView(OrvoRegionTitleView* titleView, QWidget* parent = nullptr);
    OrvoRegionTitleView* titleView() const { return titleView_; }
    std::string title() const { return titleView_->text().value_or(""); }
    void setTitle(const std::string& title) { titleView_->setText(title); }
    void setSelected(bool selected) { titleView_->setSelected(selected); }
    QSize sizeHint() const override;
    // The template's measure: the chip's fitting width + 4, the chip's height.
    ui::Size fittingSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    OrvoRegionTitleView* titleView_;
};

class OrvoMarkerRegionScrubberItemView final : public OrvoRegionScrubberItemView {
public:
    OrvoMarkerRegionScrubberItemView() : OrvoRegionScrubberItemView(new OrvoMarkerRegionTitleView()) {}
};
class OrvoVerseRegionScrubberItemView final : public OrvoRegionScrubberItemView {
public:
    OrvoVerseRegionScrubberItemView() : OrvoRegionScrubberItemView(new OrvoVerseRegionTitleView()) {}
};
class OrvoBridgeRegionScrubberItemView final : public OrvoRegionScrubberItemView {
public:
    OrvoBridgeRegionScrubberItemView() : OrvoRegionScrubberItemView(new OrvoBridgeRegionTitleView()) {}
};
class OrvoChorusRegionScrubberItemView final : public OrvoRegionScrubberItemView {
public:
    OrvoChorusRegionScrubberItemView() : OrvoRegionScrubberItemView(new OrvoChorusRegionTitleView()) {}
};

class OrvoRegionScrubberBarItem final : public ui::TouchBarItem,
                                        public ui::ScrubberDataSource,
                                        public ui::ScrubberDelegate {
public:
    explicit OrvoRegionScrubberBarItem(std::string identifier);
    ~OrvoRegionScrubberBarItem() override;

    QWidget* view() const override { return scrubber_.data(); }
    ui::Scrubber* scrubber() const { return scrubber_.data(); }

    void setNoteEntryStorage(std::shared_ptr<OrvoNoteEntryStorage> storage);
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const { return storage_.lock(); }
    void setDelegate(OrvoRegionScrubberBarItemDelegate* delegate) { delegate_ = delegate; }
    OrvoRegionScrubberBarItemDelegate* delegate() const { return delegate_; }
    OrvoRegionScrubberItemView* itemView() const { return itemView_.get(); }

    // The scrubber's identifier for an entry: "chorus", "verse", "bridge",
    // else "marker".
    static const char* identifierForEntry(const OrvoRegionEntry& entry);

    int numberOfItemsForScrubber(ui::Scrubber& scrubber) override;
    QWidget* viewForItemAtIndex(ui::Scrubber& scrubber, int index) override;
    ui::Size sizeForItemAtIndex(ui::Scrubber& scrubber, int index) override;
    void didSelectItemAtIndex(ui::Scrubber& scrubber, int index) override;

private:
    std::vector<OrvoRegionEntryPtr> regions() const;
    QPointer<ui::Scrubber> scrubber_;
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    OrvoRegionScrubberBarItemDelegate* delegate_ = nullptr;
    std::unique_ptr<OrvoRegionScrubberItemView> itemView_;
    reactive::DisposablePtr subscription_;
};

} // namespace orvo::lanes
