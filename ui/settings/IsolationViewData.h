// The isolation panel's view model: the settings controller's bypass and
// mute flags as one three-way effect, its pan, width and band edges shared
// unchanged (the controller's own property objects, so a write here reaches
// the isolator), and the band as text.
//
// The effect is read from the controller's flags once, at construction; from
// then on the flags follow the effect (bypass = off, mute = mute) until this
// view data is released, so a replaced view data writes nothing more.
// Main thread only. Holds the controller strongly.
#pragma once

#include "playback/isolation/KeldraSettingsController.h"
#include "platform/reactive/Property.h"

#include <memory>
#include <optional>
#include <string>

namespace orvo::ui {

// Raw values are the segment indices of the effect control.
enum class KeldraEffectState : int { off = 0, solo = 1, mute = 2 };
// The effect of segment `index`; nothing outside 0…2 (no selection).
std::optional<KeldraEffectState> effectStateForSegment(int index);

// "%.1fHz to %.1fHz" with the localized format, digits in the C locale.
std::string frequencyRangeString(float start, float end);

class KeldraViewData {
public:
    template <class T> using SharedProperty = std::shared_ptr<reactive::MutableProperty<T>>;

    // `controller` must not be null (precondition).
    static std::shared_ptr<KeldraViewData> initWithSettingsController(std::shared_ptr<KeldraSettingsController> controller);
    explicit KeldraViewData(std::shared_ptr<KeldraSettingsController> controller);
    ~KeldraViewData();
    KeldraViewData(const KeldraViewData&) = delete;
    KeldraViewData& operator=(const KeldraViewData&) = delete;

    const SharedProperty<KeldraEffectState>& effect() const { return effect_; }
    const SharedProperty<float>& pan() const { return pan_; }
    const SharedProperty<float>& width() const { return width_; }
    const SharedProperty<float>& startFrequency() const { return startFrequency_; }
    const SharedProperty<float>& endFrequency() const { return endFrequency_; }
    // Follows both edges at once.
    reactive::Property<std::string> frequencyRangeText() const;

    const std::shared_ptr<KeldraSettingsController>& settingsController() const { return settingsController_; }

private:
    SharedProperty<KeldraEffectState> effect_;
    SharedProperty<float> pan_, width_, startFrequency_, endFrequency_;
    std::shared_ptr<KeldraSettingsController> settingsController_;
    std::shared_ptr<reactive::CompositeDisposable> flagBindings_;
};

} // namespace orvo::ui
