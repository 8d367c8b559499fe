// Value-to-point mappings: a scalar (a level, decibels, hertz) to a position
// along one axis of a view and back. VELKLinearMapping maps linearly;
// VELKLogarithmicMapping maps the base-10 logarithm linearly. The spectrogram
// layer's intensity map and the isolation panel's axes use them.
//
// The four bounds start at 0 and may be set in any order at any time; each
// setter recomputes the cached scale before it announces the change (keys
// "minValue", "maxValue", "minPoint", "maxPoint", and the derived
// "scaleUpdate"), so the next conversion already uses the new scale.
// Arithmetic is single precision. No conversion hands out NaN or infinity:
// with a zero scale valueForPoint answers minValue, results beyond the float
// range are held at ±FLT_MAX, and the logarithmic mapping takes a value of 0
// or less (or NaN) as the smallest positive float.
//
// Threads: one thread (the main thread). Ownership: plain shared objects.
#pragma once

#include "platform/foundation/Observable.h"

namespace orvo::songview {

class VELKMapping : public Observable {
public:
    static constexpr const char* kMinValueKey = "minValue";
    static constexpr const char* kMaxValueKey = "maxValue";
    static constexpr const char* kMinPointKey = "minPoint";
    static constexpr const char* kMaxPointKey = "maxPoint";
    static constexpr const char* kScaleUpdateKey = "scaleUpdate";

    ~VELKMapping() override = default;

    float minValue() const { return mMinValue; }
    float maxValue() const { return mMaxValue; }
    float minPoint() const { return mMinPoint; }
    float maxPoint() const { return mMaxPoint; }
    void setMinValue(float value);
    void setMaxValue(float value);
    void setMinPoint(float point);
    void setMaxPoint(float point);

    virtual float pointForValue(float value) const = 0;
    virtual float valueForPoint(float point) const = 0;

    AnyValue valueForKey(const std::string& key) const override;
    const KeyDependencies& keyDependencies() const override;

protected:
    // Recomputes the cached scale from the bounds.
    virtual void scaleUpdate() = 0;
    // Stores, rescales, then announces the key (and "scaleUpdate").
    void setBound(const char* key, float& field, float value);

    float mMinValue = 0;
    float mMaxValue = 0;
    float mMinPoint = 0;
    float mMaxPoint = 0;
};

class VELKLinearMapping final : public VELKMapping {
public:
    float pointForValue(float value) const override;
    float valueForPoint(float point) const override;

protected:
    void scaleUpdate() override;

private:
    float mScaler = 0; // points per value unit
};

class VELKLogarithmicMapping final : public VELKMapping {
public:
    float pointForValue(float value) const override;
    float valueForPoint(float point) const override;

protected:
    // Takes the logarithms of the value bounds first.
    void scaleUpdate() override;

private:
    float mLogMin = 0;
    float mLogMax = 0;
    float mScaler = 0; // points per decade
};

} // namespace orvo::songview
