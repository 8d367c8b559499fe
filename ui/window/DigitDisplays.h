// Digit displays of the heads-up display: a DigitView shows one tenth of a
// strip image holding the digits 0 to 9 side by side; BarBeatDisplay drives
// five (bar, beat) and TimeDisplay seven (minutes, seconds, milliseconds).
//
// A digit view repaints only when its digit changes (its layer's contents
// become another slice of the one strip). The digits always show the last
// location: a beat of −1 (a position before the first bar) shows as 00, a
// time of 0 or below as 00:00.000. A location that cannot be shown (a bar
// or beat index at INT64_MAX or too large for the format, a time not
// finite or too large) leaves the digits as they are.
// Main thread only. The controllers do not own their digit views.
#pragma once

#include "platform/ui/views/View.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::window {

// The strip image by name; rectangles of the digits in unit coordinates.
class Digits {
public:
    explicit Digits(std::string imageName) : imageName(std::move(imageName)) {}
    std::string imageName;
    // x, y, width, height of digit d's tenth of the strip, each 0…1.
    static ui::Rect contentsRectForDigit(std::int64_t d);
};

class DigitView : public ui::View {
public:
    // Loads "hud_digits_all"; a missing strip is a programming error
    // (PreconditionFailure): the image is a required resource.
    explicit DigitView(ui::Rect frame = {}, ui::View* superview = nullptr);

    std::int64_t digit() const { return digit_; }
    void setDigit(std::int64_t d);
    // How often the layer took a new slice (tests: same digit, no repaint).
    int updateCount() const { return updateCount_; }

private:
    void updateLayer();

    std::int64_t digit_ = 0;
    Digits digits_{"hud_digits_all"};
    QImage strip_;
    double stripScale_ = 1;
    int updateCount_ = 0;
};

// Gives `text`'s characters (0 for one that is not a decimal digit) to
// `views` in order, stopping at the shorter; null views are skipped.
void showDigits(const std::string& text, const std::vector<DigitView*>& views);

class BarBeatDisplayViewController {
public:
    std::array<QPointer<DigitView>, 5> digit;
    // {bar, beat}, both from 0; empty at first.
    const std::vector<std::int64_t>& location() const { return location_; }
    void setLocation(std::vector<std::int64_t> location);

private:
    std::vector<std::int64_t> location_;
};

class TimeDisplayViewController {
public:
    std::array<QPointer<DigitView>, 7> digit;
    // Milliseconds.
    double location() const { return location_; }
    void setLocation(double milliseconds);
    void setNilValueForKey(const std::string& key);

private:
    double location_ = 0;
};

// The readouts as the heads-up display shows them, each a view of its own
// (to fade in and out as one): a small caption, then the digit views in
// their groups with separators between them: bar "." beat (012.03), and
// minutes ":" seconds "." milliseconds (01:23.456). Digits are 12 × 20
// points. The view is `height` tall, its digits centred horizontally at
// `centerX` of the superview with their bottom at `y`; the controller's
// outlets are filled left to right.
ui::View* makeBarBeatReadout(ui::View* superview, double centerX, double y, BarBeatDisplayViewController& controller);
ui::View* makeTimeReadout(ui::View* superview, double centerX, double y, TimeDisplayViewController& controller);
inline constexpr double kReadoutDigitWidth = 12, kReadoutDigitHeight = 20;

} // namespace orvo::window
