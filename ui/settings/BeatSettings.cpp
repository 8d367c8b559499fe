/*
 * Builds the beat settings tab and keeps its tempo label, time-signature selector, metronome and
 * count-in controls in step with two weakly held managers. Values come in through observations,
 * which store them and refresh the controls; user actions go out by locking the beats manager and
 * calling its setter. A click in the selector travels as a notification to the controller, which
 * reads the selection back and passes it on. Managers may be set before the view is loaded: the
 * refresh methods return while the controls are missing, and viewDidLoad catches up. Paging and
 * digit text are computed by free functions that touch no view.
 */
#include "ui/settings/BeatSettings.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Text.h"
#include "playback/OrvoMetronomeInstrument.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/settings/SettingsAnimation.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

#include <QFontMetricsF>
#include <QMouseEvent>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvo::ui {

// ---- Pure pieces ------------------------------------------------------------------

std::string digitStringForNumber(int64_t fullNumber) {
    // Callers must check the range first, as numberDigits does; the bounds cover the numerators
    // and denominators offered below.
    ORVO_PRECONDITION(fullNumber >= 0);
    ORVO_PRECONDITION(fullNumber <= 12);
    std::string digits;
    // Digits come out least significant first, so each glyph is put in front: 12 gives the glyph
    // for 2, then the one for 1 before it. Zero never enters the loop and yields an empty string.
    for (int64_t n = fullNumber; n > 0; n /= 10) {
        // U+E090 + digit in UTF-8: EE 82 90+digit.
        const char glyph[3] = {char(0xEE), char(0x82), char(0x90 + n % 10)};
        digits.insert(0, glyph, 3);
    }
    return digits;
}

// One decimal with a point whatever the locale, so 120 becomes "120.0". A value too long for the
// buffer, such as 1e100 with its 101 digits before the point, makes to_chars fail and shows "0.0".
std::string tempoDisplayString(double tempo) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, tempo, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return "0.0";
    return std::string(buffer, result.ptr);
}

// The order matters: a position in this list is also the index of the button in the selector.
// Indexes 0 to 6 are the quarter signatures and 7 to 16 the eighths, so 4/4 is index 2.
const std::vector<OrvoTimeSignature>& offeredTimeSignatures() {
    static const std::vector<OrvoTimeSignature> offered = [] {
        std::vector<OrvoTimeSignature> list;
        for (int64_t n : {2, 3, 4, 5, 6, 7, 8}) list.push_back(OrvoTimeSignature::timeSignatureWithNumerator(n, 4));
        for (int64_t n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 12})
            list.push_back(OrvoTimeSignature::timeSignatureWithNumerator(n, 8));
        return list;
    }();
    return offered;
}

// Cuts the half-open range [first, first + length) out of `others`. timeSignaturePage keeps that
// range inside the vector, which the iterator arithmetic here relies on.
std::vector<size_t> TimeSignaturePage::pageIndexes() const {
    return {others.begin() + std::ptrdiff_t(first), others.begin() + std::ptrdiff_t(first + length)};
}

// Splits the offered signatures into the pinned one and a paged strip of the rest, all as indexes
// into `offered`. If a page held 5, the 17 offered with one selected would leave 16 others on 4
// pages, the last with first = 15 and length = 1.
TimeSignaturePage timeSignaturePage(const std::vector<OrvoTimeSignature>& offered, const OrvoTimeSignature& selected,
                                    uint64_t pageIndex) {
    TimeSignaturePage page;
    for (size_t i = 0; i < offered.size(); ++i) {
        // The first match alone is pinned. A repeated signature stays in the strip, and when
        // nothing matches `selected` stays empty and every signature is in the strip.
        if (!page.selected && offered[i] == selected) page.selected = i;
        else page.others.push_back(i);
    }
    const uint64_t n = page.others.size();
    // Rounds up, and counts an empty strip as one page so that the unsigned pageCount - 1 below
    // cannot wrap.
    page.pageCount = std::max<uint64_t>(1, (n + kSignaturesPerPage - 1) / kSignaturesPerPage);
    // Callers pass the page index they had before; it may lie past the end after the list or the
    // selection changed, so it is pulled back to the last page.
    page.pageIndex = std::min(pageIndex, page.pageCount - 1);
    // `first` never exceeds n, so the subtraction in the next step cannot wrap either.
    page.first = size_t(std::min<uint64_t>(page.pageIndex * kSignaturesPerPage, n));
    page.length = size_t(std::min<uint64_t>(kSignaturesPerPage, n - page.first));
    page.showLeft = page.pageIndex != 0;
    page.showRight = page.pageIndex != page.pageCount - 1;
    return page;
}

// ---- A time-signature button --------------------------------------------------

namespace {

struct MusicFont {
    QFont font;
    bool hasMusicDigits = false; // else the digits are drawn as plain digits
};

// Resolved once, on first use rather than at static initialisation, because Qt's fonts need a
// running application object. Measuring and drawing share the result, so both see the same face.
const MusicFont& musicFont() {
    static const MusicFont resolved = [] {
        MusicFont f;
        if (auto bravura = fontWithName("Bravura", OrvoBeatSettingsTimeSignatureView::kMusicFontSize)) {
            // The first and last digit glyphs stand for the whole range: a font of this name
            // without them would draw blanks or boxes, so it is passed over for the fallback.
            if (QFontMetricsF(*bravura).inFontUcs4(0xE090) && QFontMetricsF(*bravura).inFontUcs4(0xE099)) {
                f.font = *bravura;
                f.hasMusicDigits = true;
                return f;
            }
        }
        // Plain bold serif digits, sized so that one digit is as tall as a
        // music-font time-signature digit (half the font size) and a
        // numerator clears its denominator.
        f.font = QFont(QStringLiteral("serif"));
        f.font.setStyleHint(QFont::Serif);
        f.font.setBold(true);
        setFontSize(f.font, OrvoBeatSettingsTimeSignatureView::kMusicFontSize);
        // Measured at the nominal size first, then scaled in proportion. With a nominal size of 40
        // and digits 30 tall, the new size would be 40 * 21 / 30 = 28. A height of zero keeps the
        // nominal size and avoids the division.
        const double digitHeight = QFontMetricsF(f.font).tightBoundingRect(QStringLiteral("0123456789")).height();
        if (digitHeight > 0)
            setFontSize(f.font, OrvoBeatSettingsTimeSignatureView::kMusicFontSize *
                                    (0.5 * OrvoBeatSettingsTimeSignatureView::kMusicFontSize + 1) / digitHeight);
        return f;
    }();
    return resolved;
}

// The text drawn for music-font digits: the digits themselves when the font
// has no music digits.
std::string drawnDigits(const std::string& musicDigits) {
    if (musicFont().hasMusicDigits) return musicDigits;
    std::string plain;
    // Each glyph is three bytes and its last one carries the digit, hence the start at 2 and the
    // step of 3. The glyphs for 12 have 0x91 at index 2 and 0x92 at index 5, which gives "12".
    for (size_t i = 2; i < musicDigits.size(); i += 3) plain.push_back(char('0' + (uint8_t(musicDigits[i]) - 0x90)));
    return plain;
}

// From a baseline to the next one up: half the font size and 4, or more when
// the fallback digits are taller than that.
double numeratorRise() {
    const QFontMetricsF m(musicFont().font);
    const double digitHeight = m.tightBoundingRect(QStringLiteral("0123456789")).height();
    // Fallback digits are scaled to about half the nominal size plus 1, so their term comes to
    // about half plus 3 and the fixed rise normally wins. The measured term takes over if the font
    // comes out taller than asked.
    return std::max(0.5 * OrvoBeatSettingsTimeSignatureView::kMusicFontSize + 4,
                    musicFont().hasMusicDigits ? 0.0 : digitHeight + 2);
}

// Filters out what digitStringForNumber would reject. A missing or out-of-range part draws as
// nothing instead of stopping the program.
std::string numberDigits(const std::optional<int64_t>& n) {
    if (!n || *n < 0 || *n > 12) return {};
    return digitStringForNumber(*n);
}

} // namespace

OrvoBeatSettingsTimeSignatureView::OrvoBeatSettingsTimeSignatureView(Rect frame, View* superview)
    : View(frame, superview) {}

// Keeps the digits in music-font form; drawnDigits converts them when they are measured or drawn.
// The frame is not adjusted here, so a new width takes effect when the selector next lays out its
// buttons.
void OrvoBeatSettingsTimeSignatureView::setTimeSignature(OrvoTimeSignature timeSignature) {
    timeSignature_ = std::move(timeSignature);
    numerator_ = numberDigits(timeSignature_.numerator());
    denominator_ = numberDigits(timeSignature_.denominator());
    setNeedsDisplay();
}

// Activating also reveals the button, but deactivating does not hide it: visibility in the strip
// is decided by the current page.
void OrvoBeatSettingsTimeSignatureView::setActive(bool active) {
    active_ = active;
    if (active && isHiddenView()) setHiddenView(false);
    setNeedsDisplay();
}

Color OrvoBeatSettingsTimeSignatureView::digitColor() const { return Color::black(active_ ? 0.85 : 0.5); }

// The wider of the two numbers counts, capped at the width drawRect squeezes to, so the frame and
// the drawing agree. The extra 4 leaves 2 on either side of the centred digits.
Size OrvoBeatSettingsTimeSignatureView::intrinsicContentSize() const {
    TextAttributes a;
    a.font = musicFont().font;
    const double w = std::min(kMaxDigitsWidth, std::max(sizeOfText(drawnDigits(numerator_), a).width,
                                                        sizeOfText(drawnDigits(denominator_), a).width));
    const QFontMetricsF m(a.font);
    return {w + 4, m.ascent() + m.descent()};
}

void OrvoBeatSettingsTimeSignatureView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    TextAttributes a;
    a.font = musicFont().font;
    a.color = digitColor();
    const QFontMetricsF m(a.font);
    const Rect b = bounds();
    // The y axis points up here, so the denominator is placed from the bottom edge and the
    // numerator above it.
    const double denominatorBaseline = b.minY() + 3;
    const double numeratorBaseline = denominatorBaseline + numeratorRise();
    for (auto [digits, baseline] : {std::pair{drawnDigits(numerator_), numeratorBaseline},
                                    std::pair{drawnDigits(denominator_), denominatorBaseline}}) {
        const Size s = sizeOfText(digits, a);
        // Wide digits (10, 12 in a plain face) are narrowed to stay clear of
        // the next button. drawTextAtPoint places the bottom of the line
        // box: the baseline is the descent above it.
        const double squeeze = s.width > kMaxDigitsWidth ? kMaxDigitsWidth / s.width : 1.0;
        // Saved and restored for each number, so that the shift and squeeze of the numerator do
        // not carry over to the denominator.
        ctx->saveGState();
        // The origin moves to the middle before scaling, so the text narrows about its centre.
        // With a limit of 20, text 30 wide would be drawn from -15 to 15 and land between -10 and
        // 10.
        ctx->translateCTM(b.minX() + b.width() / 2, 0);
        ctx->scaleCTM(squeeze, 1);
        drawTextAtPoint(*ctx, digits, {-s.width / 2, baseline - m.descent()}, a);
        ctx->restoreGState();
    }
}

// ---- The paged selector ----------------------------------------------------------

namespace {

// Draws a chevron and handles no mouse events itself; the selector tests clicks against its frame.
class DisclosureArrowView : public View {
public:
    DisclosureArrowView(bool pointsRight, View* superview) : View(makeRect(0, 0, 8, 14), superview), right_(pointsRight) {}
    void drawRect(Rect) override {
        GraphicsContext* ctx = GraphicsContext::current();
        if (!ctx) return;
        const Rect b = bounds();
        Path chevron;
        // The ends are inset so that the 1.5 wide stroke is not clipped at the edges. In the 8
        // wide view a right arrow has its back at 1.5 and its tip at 6.5.
        const double tipX = right_ ? b.maxX() - 1.5 : b.minX() + 1.5, backX = right_ ? b.minX() + 1.5 : b.maxX() - 1.5;
        chevron.moveTo({backX, b.maxY() - 1});
        chevron.lineTo({tipX, b.minY() + b.height() / 2});
        chevron.lineTo({backX, b.minY() + 1});
        ctx->setLineWidth(1.5);
        ctx->setStrokeColor(Color::black(0.45));
        ctx->strokePath(chevron);
    }

private:
    bool right_;
};

} // namespace

OrvoBeatSettingsTimeSignatureSelectionView::OrvoBeatSettingsTimeSignatureSelectionView(Rect frame, View* superview)
    : View(frame, superview), selected_(OrvoTimeSignature::timeSignatureWithNumerator(4, 4)) {
    // The animation and both arrows must exist before setTimeSignatures, whose layout pass uses
    // all three.
    animation_ = new SettingsAnimation(this);
    right_ = new DisclosureArrowView(true, this);
    left_ = new DisclosureArrowView(false, this);
    setTimeSignatures(offeredTimeSignatures());
}

// The order is fixed: the layout indexes the new buttons, and the highlight uses the page that the
// layout has just recomputed. Run earlier, either would work with indexes of the old list.
void OrvoBeatSettingsTimeSignatureSelectionView::setTimeSignatures(std::vector<OrvoTimeSignature> signatures) {
    timeSignatures_ = std::move(signatures);
    buildTimeSignatureViews();
    refreshTimeSignatureViewConstraints();
    reflectTimeSignatureSelection();
}

// Null becomes 0/0, which matches none of the offered signatures, so nothing is pinned or
// highlighted. No notification is posted: a value coming from the manager is shown without being
// sent back to it.
void OrvoBeatSettingsTimeSignatureSelectionView::setSelectedTimeSignature(const OrvoTimeSignature* signature) {
    selected_ = signature ? *signature : OrvoTimeSignature::timeSignatureWithNumerator(0, 0);
    refreshTimeSignatureViewConstraints();
    reflectTimeSignatureSelection();
}

// Any index is accepted, as the layout clamps it to the existing pages.
void OrvoBeatSettingsTimeSignatureSelectionView::setPageIndex(uint64_t index) {
    page_.pageIndex = index;
    refreshTimeSignatureViewConstraints();
}

void OrvoBeatSettingsTimeSignatureSelectionView::buildTimeSignatureViews() {
    for (auto* button : buttons_) {
        button->removeFromSuperview();
        // Deletion waits for the event loop, so a button is not destroyed in the middle of an
        // event still being delivered to it; taking it out of the superview makes it vanish at
        // once.
        button->deleteLater();
    }
    buttons_.clear();
    for (const OrvoTimeSignature& signature : timeSignatures_) {
        auto* button = new OrvoBeatSettingsTimeSignatureView({}, this);
        button->setTimeSignature(signature);
        buttons_.push_back(button);
    }
}

// Recomputes the page from the list, the selection and the current page index, then moves every
// button, including those off the page. Hidden buttons keep their place in the row, so a page
// change slides the strip along.
void OrvoBeatSettingsTimeSignatureSelectionView::refreshTimeSignatureViewConstraints() {
    page_ = timeSignaturePage(timeSignatures_, selected_, page_.pageIndex);
    const Rect b = bounds();
    if (!buttons_.empty()) {
        if (page_.selected) {
            auto* s = buttons_[*page_.selected];
            const double w = s->intrinsicContentSize().width;
            // The newly selected button may come from another page, where it was hidden.
            s->setHiddenView(false);
            animation_->animate(s, makeRect(kSelectedCentreX - w / 2, 0, w, b.height()));
        }
        const auto shown = page_.pageIndexes();
        double firstCentre = 0;
        for (size_t k = 0; k < page_.others.size(); ++k) {
            auto* button = buttons_[page_.others[k]];
            const double w = button->intrinsicContentSize().width;
            if (k == 0) firstCentre = kPageLeading + w / 2;
            // The page's first button lands on firstCentre and the others follow at equal steps.
            // With first = 5, button 5 sits at firstCentre and button 4 one step to its left,
            // hidden. firstCentre comes from the strip's first button, not the page's, so pages
            // line up alike whatever the widths of their digits.
            const double centre = firstCentre + kButtonSpacing * (double(k) - double(page_.first));
            button->setHiddenView(std::find(shown.begin(), shown.end(), page_.others[k]) == shown.end());
            animation_->animate(button, makeRect(centre - w / 2, 0, w, b.height()));
            // Deactivating leaves the visibility just set untouched.
            if (k > 0) button->setActive(false);
        }
    }
    const double midY = b.height() / 2;
    // Each arrow is 8 by 14, centred vertically and 6 away from the strip's margin; the 8 in the
    // left arrow's position is its own width.
    right_->setFrame(makeRect(b.width() - kPageTrailing + 6, midY - 7, 8, 14));
    left_->setFrame(makeRect(kPageLeading - 6 - 8, midY - 7, 8, 14));
    left_->setHiddenView(!page_.showLeft);
    right_->setHiddenView(!page_.showRight);
}

// Needs page_ to be current, so it runs after refreshTimeSignatureViewConstraints. All buttons are
// cleared first, which leaves at most one active.
void OrvoBeatSettingsTimeSignatureSelectionView::reflectTimeSignatureSelection() {
    for (auto* button : buttons_) button->setActive(false);
    if (page_.selected) buttons_[*page_.selected]->setActive(true);
}

void OrvoBeatSettingsTimeSignatureSelectionView::handleLeftDisclosureClicked() {
    // Stays at 0 because the index is unsigned and would wrap. mouseUp tests the arrow areas even
    // while an arrow is hidden, so a click there on the first page arrives here and changes
    // nothing.
    setPageIndex(page_.pageIndex == 0 ? 0 : page_.pageIndex - 1);
}

void OrvoBeatSettingsTimeSignatureSelectionView::handleRightDisclosureClicked() {
    // The last page is the upper stop in the same way: with 4 pages, index 3 stays 3.
    setPageIndex(std::min(page_.pageCount - 1, page_.pageIndex + 1));
}

namespace {
// The right and top edges are excluded, so two frames that share an edge never both claim a point.
bool rectContains(Rect r, Point p) { return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY(); }
// Widens an arrow's target from 8 by 14 to 20 by 22, since the drawn chevron is small to hit.
Rect grown(Rect r) { return makeRect(r.minX() - 6, r.minY() - 4, r.width() + 12, r.height() + 8); }
} // namespace

// Takes a point in the view's own coordinates with y upwards. Buttons are tried before the arrows,
// so a button wins where the enlarged arrow areas overlap it.
void OrvoBeatSettingsTimeSignatureSelectionView::mouseUp(Point p) {
    for (auto* button : buttons_) {
        // Hidden buttons still have frames along the row, so without this test one from another
        // page could take the click.
        if (button->isHiddenView() || !rectContains(button->frame(), p)) continue;
        // Set before the notification is posted, because the controller reads the new value from
        // this view in its handler. A click on the pinned button goes the same way and posts
        // again.
        selected_ = button->timeSignature();
        refreshTimeSignatureViewConstraints();
        NotificationCenter::defaultCenter().post(
            kOrvoBeatSettingsTimeSignatureSelectionViewDidSelectTimeSignatureNotification, identityOf(this));
        reflectTimeSignatureSelection();
        return;
    }
    if (rectContains(grown(left_->frame()), p)) handleLeftDisclosureClicked();
    else if (rectContains(grown(right_->frame()), p)) handleRightDisclosureClicked();
}

void OrvoBeatSettingsTimeSignatureSelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return View::mouseReleaseEvent(event);
    const QPointF q = event->position();
    // Qt counts y downwards from the top and the layout upwards from the bottom: in a view 56
    // high, y = 10 becomes 46.
    mouseUp(Point{q.x(), height() - q.y()});
    event->accept();
}

void OrvoBeatSettingsTimeSignatureSelectionView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    // The pinned choice stands apart from the strip.
    const Rect b = bounds();
    ctx->setFillColor(Color::black(0.1));
    // The line stands 4 to the left of the left arrow, whose frame starts 14 before the strip. The
    // height is held at 0 or more for views under 16 tall.
    ctx->fillRect(makeRect(kPageLeading - 18, b.minY() + 8, 1, std::max(0.0, b.height() - 16)));
}

// ---- The tab -------------------------------------------------------------------------

namespace {
// The right inset of the metronome and count-in rows: room for the muted
// indicator beside the switches, the same edge for the pop-ups under them.
constexpr double kMutedColumn = MutedIndicator::kSize.width + 6;
// An item's position is the number handed to setCountInMode, and likewise for the durations and
// setCountInDuration. Reordering or inserting titles would change what the stored numbers mean.
const char* const kCountInModes[] = {"Never", "When a Loop Starts", "Always"};
const char* const kCountInDurations[] = {"Shortest", "Short", "Medium", "Long", "Longest"};

template <size_t N> PopUpButton* newPopUp(const char* const (&titles)[N]) {
    auto* popUp = newEffectsPopUp();
    for (const char* title : titles) popUp->addItemWithTitle(localizedString(title));
    return popUp;
}
} // namespace

std::shared_ptr<OrvoBeatSettingsViewController> OrvoBeatSettingsViewController::create() {
    return std::shared_ptr<OrvoBeatSettingsViewController>(new OrvoBeatSettingsViewController());
}

OrvoBeatSettingsViewController::~OrvoBeatSettingsViewController() {
    // The control actions capture a plain `this`, so they are cut off before the controller goes.
    disconnectControls({metronome_, accent_, instrument_, countInMode_, countInDuration_});
}

void OrvoBeatSettingsViewController::loadView() {
    auto* column = new SettingsColumnView(makeRect(0, 0, OrvoTabbedSettingsHeaderView::kIntrinsicSize.width, 449));
    auto header = [&](const char* title, double spaceAbove) {
        auto* h = new OrvoSettingsHeaderView();
        h->setTitle(localizedString(title));
        headers_.push_back(h);
        column->addRow(h, 20, spaceAbove);
    };
    header("TEMPO", 10);
    tempoLabel_ = new SettingsLabel();
    column->addRow(tempoLabel_, 18, 2, 21, 8);
    header("TIME SIGNATURE", 12);
    selector_ = new OrvoBeatSettingsTimeSignatureSelectionView(makeRect(0, 0, 219, 56));
    column->addRow(selector_, 56, 4);
    header("METRONOME", 12);
    metronome_ = new EffectsCheckbox(localizedString("Play Metronome"));
    column->addRow(metronome_, 18, 4, 21, kMutedColumn);
    metronomeMuted_ = new MutedIndicator();
    column->setAccessory(metronome_, metronomeMuted_, MutedIndicator::kSize);
    // Both muted indicators start hidden; refreshMetronomeControls shows them once the note volume
    // is known to be 0.
    metronomeMuted_->setHidden(true);
    accent_ = new EffectsCheckbox(localizedString("Accent Downbeat"));
    column->addRow(accent_, 18, 4, 21, 8);
    // One item per built-in click sound, in identifier order (the item's
    // index is the identifier the settings carry).
    instrument_ = newEffectsPopUp();
    for (const auto& instrument : OrvoMetronomeInstrument::instruments())
        instrument_->addItemWithTitle(localizedString(instrument->name()));
    column->addRow(instrument_, 22, 6, 21, kMutedColumn);
    header("COUNT-IN", 12);
    countInMode_ = newPopUp(kCountInModes);
    column->addRow(countInMode_, 22, 4, 21, kMutedColumn);
    countInMuted_ = new MutedIndicator();
    column->setAccessory(countInMode_, countInMuted_, MutedIndicator::kSize);
    countInMuted_->setHidden(true);
    countInDuration_ = newPopUp(kCountInDurations);
    column->addRow(countInDuration_, 22, 6, 21, kMutedColumn);
    setView(column);
}

// Wires the controls first, then shows whatever arrived before the view existed. With no signature
// stored yet the selector keeps its initial 4/4.
void OrvoBeatSettingsViewController::viewDidLoad() {
    // Bound to this selector's identity, so that another selector posting the same notification
    // has no effect here.
    selectionToken_ = NotificationCenter::defaultCenter().addObserver(
        kOrvoBeatSettingsTimeSignatureSelectionViewDidSelectTimeSignatureNotification, identityOf(selector_),
        [this](const Notification&) { timeSignatureSelectionDidChange(); });
    connectControl(metronome_, this, "metronomeCheckboxChanged:", [this](ActionSender*) {
        if (auto m = beatsManager_.lock()) m->setMetronomeEnabled(metronome_->state() == ControlStateValue::On);
    });
    connectControl(accent_, this, "accentCheckboxChanged:", [this](ActionSender*) {
        if (auto m = beatsManager_.lock()) m->setMetronomeAccentsDownbeat(accent_->state() == ControlStateValue::On);
    });
    connectControl(instrument_, this, "metronomeInstrumentChanged:", [this](ActionSender*) {
        const int i = instrument_->indexOfSelectedItem();
        // An index of -1 means that no item is selected and is not passed on.
        if (auto m = beatsManager_.lock(); m && i >= 0) m->setMetronomeInstrumentIdentifier(i);
    });
    connectControl(countInMode_, this, "countInModeChanged:", [this](ActionSender*) {
        const int i = countInMode_->indexOfSelectedItem();
        auto* metronome = dynamic_cast<MetronomeInfoManager*>(beatsManager_.lock().get());
        if (metronome && i >= 0) metronome->setCountInMode(i);
    });
    connectControl(countInDuration_, this, "countInDurationChanged:", [this](ActionSender*) {
        const int i = countInDuration_->indexOfSelectedItem();
        if (auto m = beatsManager_.lock(); m && i >= 0) m->setCountInDuration(i);
    });
    if (timeSignature_) selector_->setSelectedTimeSignature(timeSignature_.get());
    refreshTempoDisplayString();
    refreshMetronomeControls();
}

void OrvoBeatSettingsViewController::setBeatsSettingsManager(const std::shared_ptr<OrvoBeatsSettingsManager>& manager) {
    // Comparing pointers is not enough: an expired manager locks to null and would look the same
    // as a null argument. The ownership tests tell the two apart, so passing null after the
    // manager has died still clears the old observations.
    if (manager.get() == beatsManager_.lock().get() && !beatsManager_.owner_before(manager) &&
        !manager.owner_before(beatsManager_))
        return;
    beatsManager_ = manager;
    beatsObservations_.clear();
    if (!manager) return;
    OrvoBeatsSettingsManager* m = manager.get();
    // Asks for the initial value, so the selector is filled at once. The keys below report later
    // changes and share one explicit refresh at the end, rather than refreshing once per key on
    // registration.
    beatsObservations_.push_back(m->observe("timeSignature", ObservingOptions::Initial | ObservingOptions::New,
                                            [this, m](const ObservedChange&) {
                                                setTimeSignature(std::make_shared<const OrvoTimeSignature>(
                                                    m->timeSignature()));
                                            }));
    for (const char* key : {"metronomeEnabled", "metronomeAccentsDownbeat", "metronomeInstrumentIdentifier",
                            "countInMode", "countInDuration"})
        beatsObservations_.push_back(
            m->observe(key, ObservingOptions::New, [this](const ObservedChange&) { refreshMetronomeControls(); }));
    refreshMetronomeControls();
}

void OrvoBeatSettingsViewController::setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& manager) {
    if (manager.get() == infoManager_.lock().get() && !infoManager_.owner_before(manager) &&
        !manager.owner_before(infoManager_))
        return;
    infoManager_ = manager;
    tempoObservation_.remove();
    noteLevelObservation_.remove();
    // Runs before the null check, so that the muted marks also go away when the playback manager
    // is removed.
    refreshMetronomeControls();
    if (!manager) return;
    PlaybackInfoManager* m = manager.get();
    // The metronome's volume is the note volume, so a change of it can turn the muted marks on or
    // off.
    noteLevelObservation_ = m->observe(PlaybackInfoManager::kNoteEntryPlaybackVolumeKey, ObservingOptions::New,
                                       [this](const ObservedChange&) { refreshMetronomeControls(); });
    tempoObservation_ = m->observe(PlaybackInfoManager::kPlaybackTempoKey,
                                   ObservingOptions::Initial | ObservingOptions::New,
                                   [this, m](const ObservedChange&) { setTempo(m->playbackTempo()); });
}

void OrvoBeatSettingsViewController::setTempo(double tempo) {
    if (tempo == tempo_) return; // a NaN always differs
    tempo_ = tempo;
    refreshTempoDisplayString();
}

void OrvoBeatSettingsViewController::setTimeSignature(const std::shared_ptr<const OrvoTimeSignature>& timeSignature) {
    // Compares identity, not value: a new object with an equal signature passes. Null also passes,
    // so that the selection can be cleared.
    if (timeSignature && timeSignature == timeSignature_) return;
    timeSignature_ = timeSignature ? std::make_shared<const OrvoTimeSignature>(*timeSignature) : nullptr;
    // Before the view is loaded the value is just kept, and viewDidLoad hands it to the selector.
    if (selector_) selector_->setSelectedTimeSignature(timeSignature.get());
}

void OrvoBeatSettingsViewController::timeSignatureSelectionDidChange() {
    // This writes the same value back into the selector, which does not post on that path, so the
    // round trip ends here. It also makes timeSignature_ non-null for the call to the manager.
    setTimeSignature(std::make_shared<const OrvoTimeSignature>(selector_->selectedTimeSignature()));
    if (auto m = beatsManager_.lock()) m->setTimeSignature(*timeSignature_);
}

void OrvoBeatSettingsViewController::refreshTempoDisplayString() {
    if (!tempoLabel_) return;
    TextAttributes a;
    // Digits of equal width keep the label from shifting sideways as the tempo changes.
    a.font = monospacedDigitSystemFontOfSize(12);
    a.font.setWeight(QFont::Medium);
    a.color = Color::black(0.5);
    tempoLabel_->setAttributes(a);
    tempoLabel_->setText(tempoDisplayString(tempo_));
}

void OrvoBeatSettingsViewController::refreshMetronomeControls() {
    // Observations and setters can call this before loadView has made the controls; viewDidLoad
    // calls it again.
    if (!metronome_) return;
    auto m = beatsManager_.lock();
    for (Control* c : std::initializer_list<Control*>{metronome_, accent_, instrument_, countInMode_, countInDuration_})
        c->setEnabled(m != nullptr);
    if (!m) {
        metronomeMuted_->setHidden(true);
        countInMuted_->setHidden(true);
        return;
    }
    metronome_->setState(m->isMetronomeEnabled() ? ControlStateValue::On : ControlStateValue::Off);
    accent_->setState(m->metronomeAccentsDownbeat() ? ControlStateValue::On : ControlStateValue::Off);
    auto select = [](PopUpButton* popUp, int64_t index) {
        // A number without a matching item clears the selection instead of showing a wrong one:
        // with the five durations, 4 selects the last and 5 gives -1. The range is checked before
        // narrowing to int.
        popUp->selectItemAtIndex(index >= 0 && index < popUp->numberOfItems() ? int(index) : -1);
    };
    select(instrument_, m->metronomeInstrumentIdentifier());
    select(countInDuration_, m->countInDuration());
    // The count-in mode belongs to a second role that the manager may not implement. Its pop-up is
    // then disabled again, although the loop above enabled it. `m` keeps the object alive while
    // the cast pointer is used.
    auto* metronome = dynamic_cast<MetronomeInfoManager*>(m.get());
    countInMode_->setEnabled(metronome != nullptr);
    if (metronome) select(countInMode_, metronome->countInMode());

    // The metronome and the count-in click at the note level: while it is 0
    // they can still be set but are not heard, so a struck-through speaker
    // stands beside each and the tool tips say why. The controls themselves
    // keep their full look: muted is not disabled.
    auto info = infoManager_.lock();
    // Without a playback manager the volume is unknown and counts as not muted.
    const bool muted = info && info->noteEntryPlaybackVolume() <= 0;
    const QString metronomeTip = muted ? QString::fromStdString(localizedString(
                                             "The metronome plays at the note volume, which is off. Raise the note "
                                             "volume to hear it."))
                                       : QString();
    const QString countInTip = muted ? QString::fromStdString(localizedString(
                                           "The count-in clicks at the note volume, which is off. Raise the note "
                                           "volume to hear it."))
                                     : QString();
    // When not muted the tip is a null string, which removes the earlier one. Control and
    // indicator carry the same text, so hovering over either explains the silence.
    metronome_->setToolTip(metronomeTip);
    metronomeMuted_->setToolTip(metronomeTip);
    metronomeMuted_->setHidden(!muted);
    countInMode_->setToolTip(countInTip);
    countInMuted_->setToolTip(countInTip);
    countInMuted_->setHidden(!muted);
}

} // namespace orvo::ui
