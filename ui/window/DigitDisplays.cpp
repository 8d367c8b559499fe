#include "ui/window/DigitDisplays.h"

#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace orvo::window {

namespace {
constexpr int kDigitsInStrip = 10;

std::vector<DigitView*> views(const auto& outlets) {
    std::vector<DigitView*> out;
    for (const auto& v : outlets) out.push_back(v.data());
    return out;
}
} // namespace

ui::Rect Digits::contentsRectForDigit(std::int64_t d) {
    return ui::makeRect(double(d) / kDigitsInStrip, 0, 1.0 / kDigitsInStrip, 1.0);
}

DigitView::DigitView(ui::Rect frame, ui::View* superview) : View(frame, superview) {
    const ui::ImageCatalog::NamedImage named = ui::ImageCatalog::named(digits_.imageName);
    ORVO_PRECONDITION(!named.isNull());
    strip_ = named.bitmap;
    stripScale_ = named.scale;
    auto layer = ui::Layer::layer();
    // The strip's cells are drawn to fit the view (the shipped strip's cells
    // are larger than the readouts' 10 × 16 points), keeping their shape.
    layer->setContentsGravity(ui::ContentsGravity::resizeAspect);
    layer->setContentsScale(stripScale_);
    setLayer(layer);
    updateLayer();
}

void DigitView::setDigit(std::int64_t d) {
    if (d == digit_) return;
    digit_ = d;
    updateLayer();
}

void DigitView::updateLayer() {
    // The digit's tenth of the strip, in pixels; a digit outside 0…9 shows nothing.
    const ui::Rect r = Digits::contentsRectForDigit(digit_);
    const int cell = strip_.width() / kDigitsInStrip;
    QImage slice;
    if (digit_ >= 0 && digit_ < kDigitsInStrip)
        slice = strip_.copy(int(std::lround(r.origin.x * strip_.width())), 0, cell, strip_.height());
    layer()->setContents(slice);
    ++updateCount_;
}

void showDigits(const std::string& text, const std::vector<DigitView*>& views) {
    for (std::size_t i = 0; i < text.size() && i < views.size(); ++i) {
        if (!views[i]) continue;
        const char c = text[i];
        views[i]->setDigit(c >= '0' && c <= '9' ? c - '0' : 0);
    }
}

void BarBeatDisplayViewController::setLocation(std::vector<std::int64_t> location) {
    if (location == location_) return;
    location_ = std::move(location);
    if (location_.size() != 2) return;
    // Shown plus one. A beat of −1 is a position before the first bar (the
    // count-in to bar 1): it shows as beat 00. An index at INT64_MAX (beyond
    // the bar) or one whose successor does not fit the format leaves the
    // digits.
    const std::int64_t bar = location_[0], beat = location_[1];
    if (bar < 0 || bar >= INT_MAX || beat < -1 || beat >= INT_MAX) return;
    char text[32];
    std::snprintf(text, sizeof text, "%03d%02d", int(bar + 1), int(beat + 1));
    showDigits(text, views(digit));
}

void TimeDisplayViewController::setLocation(double t) {
    if (t == location_ || std::isnan(t)) return;
    location_ = t;
    // The start of the song (Home, a seek or scrub to it) shows 00:00.000,
    // and so does a position before it.
    t = std::max(t, 0.0);
    const double s = std::floor(t / 1000), m = std::floor(s / 60);
    if (!std::isfinite(t) || m > INT_MAX) return; // does not fit the format
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d%03d", int(m), int(s - 60 * m), int(std::fmod(t, 1000)));
    showDigits(text, views(digit));
}

void TimeDisplayViewController::setNilValueForKey(const std::string& key) {
    if (key == "location") setLocation(0);
}

namespace {

constexpr double kSeparatorWidth = 7, kCaptionGap = 8, kCaptionFontSize = 9;
const ui::Color kReadoutInk = ui::Color::white(0.93);

// A "." or ":" between two digit groups, in the digits' ink.
class SeparatorView : public ui::View {
public:
    SeparatorView(ui::Rect frame, ui::View* superview, bool colon) : View(frame, superview), colon_(colon) {}
    void drawRect(ui::Rect) override {
        ui::GraphicsContext* ctx = ui::GraphicsContext::current();
        if (!ctx) return;
        ctx->setFillColor(kReadoutInk);
        const double d = 3, x = std::round((bounds().width() - d) / 2);
        ctx->fillEllipseInRect(ui::makeRect(x, 1, d, d));
        if (colon_) ctx->fillEllipseInRect(ui::makeRect(x, std::round(bounds().height() * 0.55), d, d));
    }

private:
    bool colon_;
};

// A caption to the left of the digits, in small dim capitals.
class CaptionView : public ui::View {
public:
    CaptionView(ui::Rect frame, ui::View* superview, std::string text) : View(frame, superview), text_(std::move(text)) {}
    static ui::TextAttributes attributes() {
        ui::TextAttributes a;
        a.font = ui::fontWithName("HelveticaNeue-Medium", kCaptionFontSize).value_or(ui::systemFontOfSize(kCaptionFontSize));
        a.color = ui::Color::white(0.55);
        a.kerning = 0.5;
        return a;
    }
    void drawRect(ui::Rect) override {
        ui::GraphicsContext* ctx = ui::GraphicsContext::current();
        if (!ctx) return;
        ui::drawTextAtPoint(*ctx, text_, {0, 1}, attributes()); // on the digits' baseline
    }

private:
    std::string text_;
};

// Groups of digits (their counts), separators after each group but the
// last ('.' or ':'), a caption before them.
template <std::size_t N>
ui::View* makeReadout(ui::View* superview, double centerX, double y, const std::string& caption,
                      const std::vector<int>& groups, const std::string& separators,
                      std::array<QPointer<DigitView>, N>& outlets) {
    double digitsWidth = 0;
    for (int g : groups) digitsWidth += g * kReadoutDigitWidth;
    digitsWidth += kSeparatorWidth * double(separators.size());
    const ui::Size captionSize = ui::sizeOfText(caption, CaptionView::attributes());
    const double captionWidth = std::ceil(captionSize.width) + kCaptionGap;
    auto* box = new ui::View(ui::makeRect(std::round(centerX - digitsWidth / 2 - captionWidth), y,
                                          captionWidth + digitsWidth, kReadoutDigitHeight),
                             superview);
    new CaptionView(ui::makeRect(0, 0, captionWidth, kReadoutDigitHeight), box, caption);
    double x = captionWidth;
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (int i = 0; i < groups[g] && next < N; ++i, x += kReadoutDigitWidth)
            outlets[next++] = new DigitView(ui::makeRect(x, 0, kReadoutDigitWidth, kReadoutDigitHeight), box);
        if (g < separators.size()) {
            new SeparatorView(ui::makeRect(x, 0, kSeparatorWidth, kReadoutDigitHeight), box, separators[g] == ':');
            x += kSeparatorWidth;
        }
    }
    return box;
}

} // namespace

ui::View* makeBarBeatReadout(ui::View* superview, double centerX, double y, BarBeatDisplayViewController& controller) {
    return makeReadout(superview, centerX, y, "BAR · BEAT", {3, 2}, ".", controller.digit);
}

ui::View* makeTimeReadout(ui::View* superview, double centerX, double y, TimeDisplayViewController& controller) {
    return makeReadout(superview, centerX, y, "TIME", {2, 2, 3}, ":.", controller.digit);
}

} // namespace orvo::window
