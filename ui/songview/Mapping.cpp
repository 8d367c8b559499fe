/*
 * Converts between values and view points through a scale cached in each mapping. Setters funnel
 * through setBound, which stores the bound and has the subclass recompute its scale; the
 * conversions then only read the cached numbers. Results pass through finiteOr, so degenerate
 * bounds end in a fallback.
 */
#include "ui/songview/Mapping.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace orvo::songview {

namespace {

// NaN becomes `fallback`; infinities are held at the float range.
float finiteOr(float value, float fallback) {
    if (std::isnan(value)) return fallback;
    if (std::isinf(value)) return value > 0 ? FLT_MAX : -FLT_MAX;
    return value;
}

// A span that compares equal to 0 or is not a number gives no scale.
float scalerFor(float pointSpan, float valueSpan) {
    if (valueSpan == 0.0f || std::isnan(valueSpan)) return 0.0f;
    // A quotient too large for a float is held at FLT_MAX, while a NaN point span gives scale 0.
    return finiteOr(pointSpan / valueSpan, 0.0f);
}

// log10 of a value, 0 or less (and NaN) taken as the smallest positive float.
float safeLog10(float value) {
    // The smallest positive float has a logarithm of about -44.85, so the result stays finite.
    return std::log10(value > 0.0f ? value : std::numeric_limits<float>::denorm_min());
}

} // namespace

// The field is written between the two announcements, so valueForKey still answers the old value
// during the first. An unchanged value is announced too.
void VELKMapping::setBound(const char* key, float& field, float value) {
    willChangeValueForKey(key);
    field = value;
    scaleUpdate();
    didChangeValueForKey(key);
}

void VELKMapping::setMinValue(float value) { setBound(kMinValueKey, mMinValue, value); }
void VELKMapping::setMaxValue(float value) { setBound(kMaxValueKey, mMaxValue, value); }
void VELKMapping::setMinPoint(float point) { setBound(kMinPointKey, mMinPoint, point); }
void VELKMapping::setMaxPoint(float point) { setBound(kMaxPointKey, mMaxPoint, point); }

AnyValue VELKMapping::valueForKey(const std::string& key) const {
    if (key == kMinValueKey) return mMinValue;
    if (key == kMaxValueKey) return mMaxValue;
    if (key == kMinPointKey) return mMinPoint;
    if (key == kMaxPointKey) return mMaxPoint;
    return {};
}

const KeyDependencies& VELKMapping::keyDependencies() const {
    // Ties "scaleUpdate" to the four bounds, so a change of one of them also counts as a change of
    // the scale.
    static const KeyDependencies dependencies{
        {kScaleUpdateKey, {kMinValueKey, kMaxValueKey, kMinPointKey, kMaxPointKey}}};
    return dependencies;
}

// ---- Linear ----

void VELKLinearMapping::scaleUpdate() { mScaler = scalerFor(mMaxPoint - mMinPoint, mMaxValue - mMinValue); }

float VELKLinearMapping::pointForValue(float value) const {
    // Nothing is clamped to the bounds: with values 0 to 10 on points 0 to 100 the scale is 10, so
    // 2.5 gives 25 and 12 gives 120.
    return finiteOr((value - mMinValue) * mScaler + mMinPoint, mMinPoint);
}

float VELKLinearMapping::valueForPoint(float point) const {
    if (mScaler == 0.0f) return mMinValue;
    return finiteOr((point - mMinPoint) / mScaler + mMinValue, mMinValue);
}

// ---- Logarithmic ----

void VELKLogarithmicMapping::scaleUpdate() {
    // Both logarithms must be refreshed before the scale, which is computed from them.
    mLogMin = safeLog10(mMinValue);
    mLogMax = safeLog10(mMaxValue);
    mScaler = scalerFor(mMaxPoint - mMinPoint, mLogMax - mLogMin);
}

float VELKLogarithmicMapping::pointForValue(float value) const {
    // With values 100 to 10000 on points 0 to 200 the logarithms are 2 and 4 and the scale is 100,
    // so 1000 lands at 100. valueForPoint inverts this: 100 / 100 + 2 = 3, and 10 to the 3rd is
    // 1000.
    return finiteOr((safeLog10(value) - mLogMin) * mScaler + mMinPoint, mMinPoint);
}

float VELKLogarithmicMapping::valueForPoint(float point) const {
    if (mScaler == 0.0f) return mMinValue;
    return finiteOr(std::pow(10.0f, (point - mMinPoint) / mScaler + mLogMin), mMinValue);
}

} // namespace orvo::songview
