// The views of one region on the region bar: the region view (a stretched
// coloured bar with a title chip and a resize grip, or a pin at the region's
// start when it is narrower than one beat), its title chip, and the kinds.
// Each region kind names its view and chip: plain regions draw no bar and
// the base chip; the generic "Region", verse, chorus and bridge have their
// own images and highlight colours.
//
// Region views are child views of the bar. The bar gives each its frame on
// the song's time axis (`regionFrame`, bar coordinates) and places the
// widget over the part of it near the visible stretch only, so no widget
// comes near Qt's size limit however long the region is; drawing is in
// region coordinates whatever part is placed. Title, grip and pin take no
// mouse events: presses reach the bar, which handles them.
//
// Threads: main thread only. Ownership: the widget tree owns the views; a
// region view holds its entry strongly and its delegate (the bar) weakly.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/views/View.h"
#include "ui/songview/SongViewLanes.h"

#include <optional>
#include <string>

namespace orvo::lanes {

// The region kinds, as the entry classes give them.
enum class RegionKind { plain, marker, verse, chorus, bridge };

// What each kind draws with (image names are resources; empty = none).
struct RegionKindStyle {
    const char* backgroundImage;
    const char* selectedBackgroundImage;
    const char* pinImage;
    const char* selectedPinImage;
    const char* titleBackgroundImage;
    const char* selectedTitleTextColor; // six-digit sRGB hex; empty = black
    const char* defaultTitle;           // English key; null = none
    const char* scrubberIdentifier;
};
const RegionKindStyle& regionKindStyle(RegionKind kind);

// The entry's view and chip kind (`regionViewClass`): a plain entry gives
// the plain kind.
RegionKind regionKindOf(const OrvoRegionEntry& entry);

inline constexpr const char* kInactiveRegionImage = "InactiveRegion";
inline constexpr const char* kRegionTitleSelectedImage = "RegionTitleSelected";
inline constexpr const char* kRegionResizeHandleImage = "RegionResizeHandle";
// Widest region view that shows no title (points).
inline constexpr double kNarrowRegionWidth = 36;
// The fade of the inactive overlay (seconds).
inline constexpr double kInactiveFadeDuration = 0.125;
inline constexpr double kPinnedInactiveOpacity = 0.6;

// The title chip: the kind's chip image (the shared selected chip when
// selected) stretched around its centre, and the name in white (in the
// kind's colour when selected), cut at the end when it does not fit.
class OrvoRegionTitleView : public ui::View {
public:
    explicit OrvoRegionTitleView(RegionKind kind = RegionKind::plain, ui::View* superview = nullptr);

    RegionKind kind() const { return kind_; }
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    static constexpr double kIntrinsicHeight = 17;
    static constexpr double kTextInset = 6;
    // The chip's width for its text (insets included).
    double fittingWidth() const;
    ui::TextAttributes textAttributes() const;
    ui::TextAttributes selectedTextAttributes() const;

    void drawRect(ui::Rect dirtyRect) override;

private:
    RegionKind kind_;
    std::optional<std::string> text_;
    bool selected_ = false;
};

// The chip of each kind, with its default text.
class OrvoMarkerRegionTitleView final : public OrvoRegionTitleView {
public:
    explicit OrvoMarkerRegionTitleView(ui::View* superview = nullptr);
};
class OrvoVerseRegionTitleView final : public OrvoRegionTitleView {
public:
    explicit OrvoVerseRegionTitleView(ui::View* superview = nullptr);
};
class OrvoChorusRegionTitleView final : public OrvoRegionTitleView {
public:
    explicit OrvoChorusRegionTitleView(ui::View* superview = nullptr);
};
class OrvoBridgeRegionTitleView final : public OrvoRegionTitleView {
public:
    explicit OrvoBridgeRegionTitleView(ui::View* superview = nullptr);
};
// A chip of the kind's class.
OrvoRegionTitleView* makeRegionTitleView(RegionKind kind, ui::View* superview = nullptr);

class OrvoRegionView;

// The bar's side: told when a region view becomes or stops being first
// responder.
class OrvoRegionViewDelegate {
public:
    virtual ~OrvoRegionViewDelegate() = default;
    virtual void regionViewDidSelect(OrvoRegionView& view) = 0;
    virtual void regionViewDidDeselect(OrvoRegionView& view) = 0;
};

inline constexpr const char* kRegionTouchBarIdentifier = "com.Velkmoor.Orvo.regionTouchBar";
inline constexpr const char* kRemoveRegionTouchBarItemIdentifier = "com.Velkmoor.Orvo.TouchBarItem.removeRegion";
inline constexpr const char* kRemoveRegionImage = "RemoveRegion";

class OrvoRegionView : public songview::OrvoRegionView,
                       public ui::Responder,
                       public ui::TouchBarProvider,
                       public ui::TouchBarDelegate {
public:
    enum State : uint64_t { full = 0, narrow = 1, pinned = 2 };

    explicit OrvoRegionView(RegionKind kind = RegionKind::plain, ui::View* superview = nullptr);
    ~OrvoRegionView() override;

    RegionKind kind() const { return kind_; }
    const RegionKindStyle& style() const { return regionKindStyle(kind_); }

    const OrvoRegionEntryPtr& regionEntry() const { return entry_; }
    void setRegionEntry(OrvoRegionEntryPtr entry);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isInactive() const { return inactive_; }
    void setInactive(bool inactive);
    bool isPlaying() const { return playing_; }
    void setPlaying(bool playing) { playing_ = playing; }
    OrvoRegionViewDelegate* delegate() const { return delegate_; }
    void setDelegate(OrvoRegionViewDelegate* delegate) { delegate_ = delegate; }

    uint64_t state() const { return state_; }
    void setState(uint64_t state) { state_ = state; }
    // The pin image's width: the narrowest frame the bar gives the view.
    double minimumWidth() const { return minimumWidth_; }
    // Centres the pin on the region's start.
    double pinOffset() const { return 0.5 - minimumWidth_ / 2; }
    // The state a frame of `width` settles in, from the state the bar set.
    static uint64_t settledState(uint64_t requested, double width);

    // The region's frame in the bar: settles the state (wider than 36
    // points: full; otherwise pinned when the bar asked for it, else
    // narrow) and sets the tooltip; placeWithin then shows or hides title
    // and grip.
    void setRegionFrame(ui::Rect frame);
    ui::Rect regionFrame() const { return regionFrame_; }
    // Places the widget over the part of the region frame within
    // [minX, maxX] (bar coordinates); a view wholly outside keeps a zero
    // width there (so a first responder keeps focus out of sight).
    void placeWithin(double minX, double maxX);

    OrvoRegionTitleView* titleView() const { return title_; }
    // In region coordinates (origin at the region frame's origin).
    ui::Rect titleFrame() const;
    ui::Rect resizeHandleFrame() const;
    ui::Rect pinFrame() const;
    // The names of what the view shows now (tests, and the drawing).
    const char* backgroundImageName() const;
    const char* currentPinImageName() const;
    // The inactive overlay (a layer whose opacity fades in 0.125 s).
    const ui::LayerPtr& inactiveLayer() const { return inactiveLayer_; }

    void drawRect(ui::Rect dirtyRect) override;

    // Responder.
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // Touch Bar: "Remove Region", which sends "removeRegion:" up the chain.
    std::shared_ptr<ui::TouchBar> makeTouchBar() override;
    std::shared_ptr<ui::TouchBarItem> makeItemForIdentifier(ui::TouchBar& bar, const std::string& identifier) override;

private:
    void updateSubviews();
    void updateOverlay();
    double regionOffset() const { return regionFrame_.minX() - frame().minX(); }

    RegionKind kind_;
    OrvoRegionEntryPtr entry_;
    bool inactive_ = false, selected_ = false, playing_ = false;
    OrvoRegionViewDelegate* delegate_ = nullptr;
    uint64_t state_ = full;
    double minimumWidth_ = 0;
    ui::Rect regionFrame_;
    OrvoRegionTitleView* title_;
    ui::View* overlayView_;
    ui::LayerPtr inactiveLayer_;
};

// The view of each kind.
class OrvoMarkerRegionView final : public OrvoRegionView {
public:
    explicit OrvoMarkerRegionView(ui::View* superview = nullptr) : OrvoRegionView(RegionKind::marker, superview) {}
};
class OrvoVerseRegionView final : public OrvoRegionView {
public:
    explicit OrvoVerseRegionView(ui::View* superview = nullptr) : OrvoRegionView(RegionKind::verse, superview) {}
};
class OrvoChorusRegionView final : public OrvoRegionView {
public:
    explicit OrvoChorusRegionView(ui::View* superview = nullptr) : OrvoRegionView(RegionKind::chorus, superview) {}
};
class OrvoBridgeRegionView final : public OrvoRegionView {
public:
    explicit OrvoBridgeRegionView(ui::View* superview = nullptr) : OrvoRegionView(RegionKind::bridge, superview) {}
};
// A view of the entry's class (`regionViewClass`).
OrvoRegionView* makeRegionView(RegionKind kind, ui::View* superview = nullptr);

// The chip image of a kind: `width` × (height + 2) points, three parts
// (3-point ends, the middle slice repeated), no text (the menu's kind items).
QImage regionKindChipImage(RegionKind kind, double width, double height);

} // namespace orvo::lanes
