/*
 * Lays out and paints the fret numbers of the current song, one row per string, under a header
 * that fades with the pointer. Note entries are grouped by string over the whole lane, turned into
 * positioned entries, thinned and cached in entriesByString_; painting builds that cache when it
 * is missing and then only filters it. Whatever alters a number's text, place or row must
 * therefore drop the cache, through setNeedsLayout, redisplay or invalidateLayout. Instrument,
 * viewport scale and pitch changes all end there. The collaborators are weak, so the methods lock
 * them at each use and fall back to defaults or empty results.
 */
#include "ui/lanes/tablature/OrvoTabNotationView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <QEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace orvo::lanes {

namespace {

constexpr int kDefaultStringCount = 6;
constexpr double kHeaderWidth = 20;

ui::Rect grownBy(ui::Rect r, double d) { return ui::makeRect(r.minX() - d, r.minY() - d, r.width() + 2 * d, r.height() + 2 * d); }

// Finds the nearest enclosing scroll view and accepts it only when this lane is its document view.
// The search ends at that first scroll view, so a lane nested deeper gets null rather than an
// outer one.
ui::ScrollView* scrollViewOf(const ui::View* lane) {
    for (QWidget* p = lane->parentWidget(); p; p = p->parentWidget())
        if (auto* s = dynamic_cast<ui::ScrollView*>(p)) return s->documentView() == lane ? s : nullptr;
    return nullptr;
}

} // namespace

OrvoTabNotationView::OrvoTabNotationView(ui::View* superview) : SongViewLane(ui::Rect{}, superview) {
    trackingArea_ = new ui::TrackingArea(this, {}, ui::TrackingArea::kInVisibleRect |
                                                       ui::TrackingArea::kMouseEnteredAndExited |
                                                       ui::TrackingArea::kActiveInKeyWindow);
    trackingArea_->mouseEntered = [this](const ui::MouseEvent&) { mouseEnteredLane(); };
    trackingArea_->mouseExited = [this](const ui::MouseEvent&) { mouseExitedLane(); };
}

OrvoTabNotationView::~OrvoTabNotationView() {
    // The scale observer holds a raw pointer to this view, so it is removed first, while the
    // members its callback touches still exist.
    scaleToken_.remove();
    instrumentSubscription_.reset();
    unbindAll();
}

std::set<std::string> OrvoTabNotationView::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::tabLane);
}

void OrvoTabNotationView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    using songview::roleFromValue;
    if (name == "viewportManager") setViewportManager(roleFromValue<songview::MusicViewportManager>(value));
    else if (name == "noteEntryStorage") setNoteEntryStorage(roleFromValue<OrvoNoteEntryStorage>(value));
    else if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else if (name == "pitchAdjustment") setPitchAdjustment(value.number().value_or(0));
}

// ---- Collaborators ----

void OrvoTabNotationView::setViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport) {
    viewport_ = viewport;
    // Each laid-out entry stores an x computed from the viewport, so a new scale makes every
    // stored position stale and needs a full layout.
    scaleToken_ = songview::observeViewportScale(viewport, [this] { setNeedsLayout(); });
    setNeedsLayout();
}

// storage_ is set before instrumentDidChange runs, because the string count is read back from it.
// The old subscription is dropped before the null check, so passing null also detaches the lane
// from its former storage.
void OrvoTabNotationView::setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage) {
    storage_ = storage;
    instrumentSubscription_.reset();
    setNeedsLayout();
    if (!storage) return;
    // The current instrument, then every one the storage announces.
    instrumentDidChange(storage->instrumentDescription());
    // Weak references keep the subscription, which this view holds, from prolonging the storage's
    // life or calling into a destroyed view.
    std::weak_ptr<OrvoNoteEntryStorage> weak = storage;
    QPointer<OrvoTabNotationView> self = this;
    instrumentSubscription_.reset(
        storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification)
            .observeValues([self, weak](const Notification&) {
                auto s = weak.lock();
                if (self && s) self->instrumentDidChange(s->instrumentDescription());
            }));
}

// The stored value is not used for the frets: layout reads the semitones from playbackInfo_. A
// change here serves to trigger that layout again, and an equal value costs nothing.
void OrvoTabNotationView::setPitchAdjustment(double semitones) {
    if (semitones == pitchAdjustment_) return;
    pitchAdjustment_ = semitones;
    setNeedsLayout();
}

// The argument is ignored; stringCount() asks storage_ instead. Four strings give the shortest
// header box, 40 points against 53 for five and 56 for six, and text size 1.
void OrvoTabNotationView::instrumentDidChange(const VStringedInstrumentDescriptionPtr&) {
    attachHeader();
    if (header_) header_->setTextSize(stringCount() == 4 ? 1 : 0);
    placeHeader();
    setNeedsLayout();
}

// ---- Geometry ----

int OrvoTabNotationView::stringCount() const {
    // Six strings stand in when the storage, its description or its tuning is absent, so lines and
    // header keep a usable geometry.
    auto storage = storage_.lock();
    auto description = storage ? storage->instrumentDescription() : nullptr;
    return description && description->tuning() ? description->tuning()->stringCount() : kDefaultStringCount;
}

double OrvoTabNotationView::tabLineSpacing() const {
    const int n = stringCount();
    return n == 4 || n == 5 ? 13 : 11;
}

// Paired with the spacing, these margins put the lowest line of four and five strings at the same
// depth: 3 * 13 + 27 and 4 * 13 + 14 are both 66 points below the top. Six strings reach 5 * 11 +
// 22 = 77.
double OrvoTabNotationView::topMargin() const {
    switch (stringCount()) {
    case 4: return 27;
    case 5: return 14;
    default: return 22;
    }
}

double OrvoTabNotationView::tabLineStartY() const {
    return bounds().maxY() - (stringCount() - 1) * tabLineSpacing() - topMargin();
}

ui::Rect OrvoTabNotationView::laneBounds() const {
    const ui::Rect b = bounds();
    // The document can be wider than the lane, and the larger width is taken so that layout covers
    // the whole song and scrolling needs no new one.
    if (ui::ScrollView* scroll = scrollViewOf(this))
        return ui::makeRect(0, b.minY(), std::max(scroll->documentSize().width, b.maxX()), b.height());
    return b;
}

// ---- Layout ----

OrvoEntryRange OrvoTabNotationView::sampleRangeForRect(ui::Rect rect) const {
    auto viewport = viewport_.lock();
    if (!viewport) return {};
    const int64_t first = viewport->sampleFromPoint(rect.minX());
    const int64_t last = viewport->sampleFromPoint(rect.maxX());
    // The range is a start and a length, so samples 1000 to 5000 give {1000, 4000}. The length is
    // held at zero if the right edge maps before the left.
    return {uint64_t(first), uint64_t(std::max<int64_t>(0, last - first))};
}

namespace {
VPitchPtr soundingPitch(const OrvoNoteEntry& note, int8_t offset) {
    return note.pitch() ? note.pitch()->pitchAtOffset(offset) : nullptr;
}
int8_t pitchOffset(const std::weak_ptr<PlaybackInfoManager>& info) {
    auto i = info.lock();
    // Under the default rounding mode, rint sends halves to the even neighbour: 0.5 gives 0, while
    // 1.5 and 2.5 both give 2. Without playback info the pitch is unshifted.
    return i ? int8_t(std::rint(i->playbackPitchInSemitones())) : 0;
}
} // namespace

std::vector<std::vector<OrvoNoteEntryPtr>> OrvoTabNotationView::noteEntriesGroupedByStringInRect(ui::Rect rect) const {
    auto storage = storage_.lock();
    if (!storage) return {};
    const std::vector<OrvoNoteEntryPtr> notes = storage->noteEntriesInRange(sampleRangeForRect(rect));
    const VStringedInstrumentTuningPtr tuning = storage->instrumentDescription()->tuning();
    std::vector<std::vector<OrvoNoteEntryPtr>> groups(tuning->stringCount());
    const int8_t offset = pitchOffset(playbackInfo_);
    for (const OrvoNoteEntryPtr& note : notes) {
        VPitchPtr pitch = soundingPitch(*note, offset);
        if (!pitch) continue;
        uint8_t string = 0;
        // The call returns the fret and writes the chosen string into its last argument. Only the
        // note is kept in the group, so the entry pass works out the fret again for that string.
        const int8_t fret = pitch->fretWithTuning(*tuning, int8_t(note->fretSelection()), &string);
        if (fret < 0 || string >= groups.size()) continue; // not playable
        groups[string].push_back(note);
    }
    return groups;
}

std::vector<OrvoTabNotationEntry> OrvoTabNotationView::tabNotationEntriesForNoteEntries(
    const std::vector<OrvoNoteEntryPtr>& notes, int string) const {
    auto storage = storage_.lock();
    auto viewport = viewport_.lock();
    if (!storage || !viewport) return {};
    const VStringedInstrumentTuningPtr tuning = storage->instrumentDescription()->tuning();
    const int n = tuning->stringCount();
    if (string < 0 || string >= n) return {};
    const int8_t offset = pitchOffset(playbackInfo_);
    // Rows count down from the top while y grows upward. With six strings, string 0 lies 55 points
    // above string 5, and the added 1 is the upper edge of the one-point line.
    const double y = tabLineStartY() + 1 + tabLineSpacing() * (n - 1 - string);

    std::vector<OrvoTabNotationEntry> entries;
    entries.reserve(notes.size());
    for (const OrvoNoteEntryPtr& note : notes) {
        VPitchPtr pitch = soundingPitch(*note, offset);
        if (!pitch) continue;
        // The offset must be the same one used for grouping, or the fret would belong to a
        // different pitch than the one that chose this string.
        const int8_t fret = pitch->fretForString(uint8_t(string), *tuning);
        entries.emplace_back(std::to_string(int(fret)), ui::Point{viewport->pointFromSample(note->location()), y});
    }
    // Stable order matters for notes at the same x: the earlier one in the input survives the
    // thinning.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OrvoTabNotationEntry& a, const OrvoTabNotationEntry& b) { return a.point().x < b.point().x; });

    // Thinning. Entries are sorted by centre, so once an entry's centre lies
    // a widest half-width beyond the grown frame's right edge, no later one
    // can touch it: the scan stops there with the full scan's result.
    double widestHalf = 0;
    // Widths measured before any "…" is added are enough, since each entry is compared only with
    // later ones, which do not carry it yet.
    for (const auto& e : entries) widestHalf = std::max(widestHalf, std::floor(e.stringSize().width * 0.5));
    const size_t count = entries.size();
    std::vector<bool> removed(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (removed[i]) continue;
        ui::Rect reach = grownBy(entries[i].frame(), 1);
        // Take 12-point frames centred at 100, 110 and 118. The first reaches from 93 to 107 and
        // touches the second, at 104, so it gets the "…". If that widens it to 24 points, it
        // reaches from 87 to 113 and the second scan drops both neighbours, the third starting at
        // 112.
        for (size_t j = i + 1; j < count && entries[j].point().x - widestHalf < reach.maxX(); ++j)
            if (ui::rectsIntersect(reach, entries[j].frame())) {
                entries[i].setHasOverlapModifier(true);
                break;
            }
        // The reach is measured again because the "…" has widened the frame, which may now touch
        // entries the first scan never met.
        reach = grownBy(entries[i].frame(), 1);
        for (size_t j = i + 1; j < count && entries[j].point().x - widestHalf < reach.maxX(); ++j)
            if (ui::rectsIntersect(reach, entries[j].frame())) removed[j] = true;
    }
    std::vector<OrvoTabNotationEntry> kept;
    kept.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (!removed[i]) kept.push_back(std::move(entries[i]));
    return kept;
}

void OrvoTabNotationView::layoutTabEntries() {
    std::vector<std::vector<OrvoTabNotationEntry>> byString;
    const auto groups = noteEntriesGroupedByStringInRect(laneBounds());
    byString.reserve(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) byString.push_back(tabNotationEntriesForNoteEntries(groups[i], int(i)));
    // Assigned even when there are no entries, so an empty song counts as laid out and is not
    // computed again at every draw.
    entriesByString_ = std::move(byString);
}

// The pointers lead into the given array and hold only until it is changed or dropped, so callers
// use them at once.
std::vector<const OrvoTabNotationEntry*> OrvoTabNotationView::tabEntriesFromArray(
    const std::vector<OrvoTabNotationEntry>& entries, ui::Rect rect) {
    std::vector<const OrvoTabNotationEntry*> out;
    for (const auto& e : entries)
        if (ui::rectsIntersect(e.frame(), rect)) out.push_back(&e);
    return out;
}

// ---- Display ----

void OrvoTabNotationView::setNeedsLayout() {
    invalidateLayout();
    setNeedsDisplay();
}

// Unlike setNeedsLayout, this asks for a repaint of the visible part alone, although the layout is
// dropped for the whole song.
void OrvoTabNotationView::redisplay() {
    invalidateLayout();
    setNeedsDisplayInRect(visibleRect());
}

// The range is not used, since one changed note can alter which of its neighbours are thinned.
void OrvoTabNotationView::noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange) { redisplay(); }

void OrvoTabNotationView::noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) {
    instrumentDidChange(storage.instrumentDescription());
}

void OrvoTabNotationView::drawRect(ui::Rect dirtyRect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) drawRectInContext(dirtyRect, *ctx);
}

void OrvoTabNotationView::drawRectInContext(ui::Rect dirtyRect, ui::GraphicsContext& ctx) {
    if (!storage_.lock()) return;
    if (!entriesByString_) layoutTabEntries();
    ctx.saveGState();
    drawTabLinesInContext(ctx);
    // Numbers reach a little beyond their note: widen the rectangle, never
    // left of the song's start.
    ui::Rect r = ui::makeRect(dirtyRect.minX() - 20, dirtyRect.minY(), dirtyRect.width() + 40, dirtyRect.height());
    // Only the origin moves and the width stays. A dirty rectangle from 5 to 105 becomes 0 to 140
    // rather than 0 to 125, which merely tests a few more entries.
    if (r.minX() < 0) r.origin.x = 0;
    for (const auto& string : *entriesByString_)
        for (const OrvoTabNotationEntry* e : tabEntriesFromArray(string, r))
            e->drawInContext(ctx);
    ctx.restoreGState();
}

void OrvoTabNotationView::drawTabLinesInContext(ui::GraphicsContext& ctx) const {
    const ui::Rect b = bounds();
    const double start = tabLineStartY(), spacing = tabLineSpacing();
    ui::Path lines;
    for (int i = 0; i < stringCount(); ++i) lines.addRect(ui::makeRect(b.minX(), start + i * spacing, b.width(), 1));
    // The saved state confines the low opacity to the lines; the numbers drawn afterwards would
    // otherwise be faint too.
    ctx.saveGState();
    ctx.setAlpha(kTabLineOpacity);
    ctx.setFillColor(ui::Color::black());
    ctx.fillPath(lines);
    ctx.restoreGState();
}

// ---- Header ----

void OrvoTabNotationView::attachHeader() {
    // Called from several places because the lane may not yet be in a scroll view; the first call
    // that finds one creates the header and its fade, later ones return here.
    if (header_) return;
    ui::ScrollView* scroll = scrollViewOf(this);
    if (!scroll) return;
    // The scroll view is the parent, not the lane, so the header stays put while the document
    // scrolls beneath it.
    header_ = new OrvoTabHeaderView(ui::makeRect(0, 0, OrvoTabHeaderView::kIntrinsicSize.width,
                                                 OrvoTabHeaderView::kIntrinsicSize.height),
                                    scroll);
    header_->show();
    header_->raise();
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(200);
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (header_) header_->setAlphaValue(v.toDouble());
    });
    placeHeader();
}

void OrvoTabNotationView::placeHeader() {
    ui::ScrollView* scroll = header_ ? scrollViewOf(this) : nullptr;
    if (!scroll) return;
    // From the top line to the lowest, measured from the scroll view's top.
    const double height = (stringCount() - 1) * tabLineSpacing() + 1;
    const double top = topMargin() - 1;
    // For six strings the box is 56 high and starts 21 below the top, so its lower edge lies at
    // 77, level with the lowest line.
    header_->setFrame(ui::makeRect(0, scroll->bounds().height() - top - height, kHeaderWidth, height));
    header_->layout();
}

void OrvoTabNotationView::frameDidChange() {
    attachHeader();
    placeHeader();
    // The rows hang from the top of the bounds, so a new height moves every stored y.
    invalidateLayout();
}

bool OrvoTabNotationView::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        attachHeader();
        placeHeader();
    }
    return SongViewLane::event(e);
}

void OrvoTabNotationView::fadeHeader(double to) {
    if (!header_ || !fade_) return;
    fade_->stop();
    // Starting from the present alpha avoids a jump when the pointer turns back mid-fade: leaving
    // at 0.4 fades from 0.4 to 0, still over 200 milliseconds.
    fade_->setStartValue(header_->alphaValue());
    fade_->setEndValue(to);
    fade_->start();
}

void OrvoTabNotationView::mouseEnteredLane() { fadeHeader(1); }
void OrvoTabNotationView::mouseExitedLane() { fadeHeader(0); }

bool OrvoTabNotationView::magnify(const ui::MagnifyEvent& event) {
    auto viewport = viewport_.lock();
    const int64_t frame = viewport ? viewport->sampleFromPoint(convertPointFromView(event.locationInWindow, nullptr).x) : 0;
    // The gesture's change becomes a factor, 0.25 turning into 1.25, sent with the sample under
    // the pointer, or 0 without a viewport. The lane does not zoom itself; it follows the
    // viewport's scale.
    UserInfo info{{"cursorFrame", AnyValue(frame)}, {"magnification", AnyValue(event.magnification + 1.0)}};
    NotificationCenter::defaultCenter().post(songview::OrvoSpectrogramChildViewDidMagnifyNotification,
                                             identityOf(static_cast<const ui::View*>(this)), std::move(info));
    return true;
}

// ---- Registration ----

void registerTablatureLane(songview::SongViewLaneFactory& factory) {
    factory.registerLane(songview::LaneKind::tabLane,
                         [](ui::View* superview) -> songview::SongViewLane* { return new OrvoTabNotationView(superview); });
}

} // namespace orvo::lanes
