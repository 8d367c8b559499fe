// A horizontal strip of item views that scrolls freely, with arrow buttons
// at its ends (the region and waveform items of the touch bar strip).
//
// A data source gives the count, a view and a size per index; item views
// are made through makeItemWithIdentifier from classes registered per reuse
// identifier and are reused across reloadData. A click on an item selects it
// and tells the delegate. Views the data source returns belong to the
// scrubber from then on. The scrubber never keeps indexes across reloads: a
// click on a view that is no longer listed is ignored. Data source and
// delegate are not owned. Main thread only.
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QScrollArea;
class QToolButton;
class QHBoxLayout;

namespace orvo::ui {

class Scrubber;

class ScrubberDataSource {
public:
    virtual ~ScrubberDataSource() = default;
    virtual int numberOfItemsForScrubber(Scrubber& scrubber) = 0;
    virtual QWidget* viewForItemAtIndex(Scrubber& scrubber, int index) = 0;
    virtual Size sizeForItemAtIndex(Scrubber& scrubber, int index) {
        (void)scrubber;
        (void)index;
        return {50, 30};
    }
};

class ScrubberDelegate {
public:
    virtual ~ScrubberDelegate() = default;
    virtual void didSelectItemAtIndex(Scrubber& scrubber, int index) = 0;
};

class Scrubber : public QWidget {
public:
    explicit Scrubber(QWidget* parent = nullptr);
    ~Scrubber() override;

    void setDataSource(ScrubberDataSource* source) { dataSource_ = source; }
    void setDelegate(ScrubberDelegate* delegate) { delegate_ = delegate; }

    using ItemFactory = std::function<QWidget*()>;
    void registerItemClass(ItemFactory factory, const std::string& reuseIdentifier);
    // A view of the registered class: a reused one when available. Null when
    // nothing is registered under the identifier.
    QWidget* makeItemWithIdentifier(const std::string& reuseIdentifier);

    void reloadData();
    int numberOfItems() const { return int(items_.size()); }
    QWidget* itemViewAtIndex(int index) const;

    int selectedIndex() const { return selected_; }
    // Selects without telling the delegate (−1 for none).
    void setSelectedIndex(int index);

    bool showsArrowButtons() const { return arrows_; }
    void setShowsArrowButtons(bool on);
    // Scrolls by about a page (as the arrow buttons do); direction −1 or +1.
    void scrollByPage(int direction);
    int scrollOffset() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recycle();
    ScrubberDataSource* dataSource_ = nullptr;
    ScrubberDelegate* delegate_ = nullptr;
    std::map<std::string, ItemFactory> classes_;
    std::map<std::string, std::vector<QWidget*>> reusable_;
    std::vector<QWidget*> items_;
    int selected_ = -1;
    bool arrows_ = true;
    QScrollArea* area_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QToolButton* left_;
    QToolButton* right_;
};

} // namespace orvo::ui
