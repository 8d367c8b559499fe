// KeldraSettingsController: the application's face of one KeldraCore
// isolator. Six observable properties (bypass, mute, pan, panWidth,
// startFrequency, endFrequency) start as the isolator's own settings and
// write every value set, the current one first, straight into it; the
// settings value and its JSON form; a stream of the isolated spectrum for the
// spectrum view; the panned power spread for the pan-envelope view.
//
// Ownership: the isolator is not owned. Whoever made it (the output unit's
// owner) keeps it alive until the controller is gone. The properties are
// shared objects: the isolation panel's view data holds the same ones, and
// once the controller is gone their values reach no isolator.
// Threads: properties are set on the main thread (any non-real-time thread
// works: the isolator's setters are atomic stores). The spectrum stream
// ticks on the scheduler given at creation (the main queue). pannedPowerSpread
// may be read on any non-real-time thread (the panel's image queue); reads are
// serialised here.
#pragma once

#include "isolation/core/KeldraCore.h"
#include "playback/isolation/KeldraSettings.h"
#include "playback/isolation/OrvoSpectrumData.h"
#include "platform/reactive/Property.h"
#include "platform/reactive/Scheduler.h"

#include <memory>
#include <mutex>
#include <optional>

namespace orvo {

class KeldraSettingsController {
public:
    template <class T> using SharedProperty = std::shared_ptr<reactive::MutableProperty<T>>;
    using SpectrumProducer = reactive::SignalProducer<OrvoSpectrumData::Pointer>;

    // How often a started spectrum stream sends.
    static constexpr double kSpectrumInterval = 1.0 / 15.0; // s

    // `keldra` must not be null (precondition). `spectrumScheduler` runs the
    // spectrum timer; tests pass a TestScheduler.
    static std::shared_ptr<KeldraSettingsController> initWithKeldra(
        KeldraRef keldra, reactive::SchedulerPtr spectrumScheduler = reactive::QueueScheduler::main());
    KeldraSettingsController(KeldraRef keldra, reactive::SchedulerPtr spectrumScheduler);
    ~KeldraSettingsController();
    KeldraSettingsController(const KeldraSettingsController&) = delete;
    KeldraSettingsController& operator=(const KeldraSettingsController&) = delete;

    const SharedProperty<bool>& bypass() const { return bypass_; }
    const SharedProperty<bool>& mute() const { return mute_; }
    const SharedProperty<float>& pan() const { return pan_; }
    const SharedProperty<float>& panWidth() const { return panWidth_; }
    const SharedProperty<float>& startFrequency() const { return startFrequency_; }
    const SharedProperty<float>& endFrequency() const { return endFrequency_; }

    // Cold: every start makes its own timer, which copies the isolator's
    // averaged isolated magnitudes (left, right) into the one spectrum data
    // object and sends it; completes when the controller goes. Nothing when
    // the isolator reports no spectrum length or sample rate.
    const std::optional<SpectrumProducer>& spectrumDataSignalProducer() const { return spectrumDataSignalProducer_; }

    // The six properties as a value (floats widened; panWidth -> width).
    KeldraSettings settings() const;
    // Its JSON form, or nothing (and *error).
    std::optional<std::vector<uint8_t>> JSONSettingsData(Error* error = nullptr) const;
    // Decodes `data` and sets bypass, mute, pan, panWidth, startFrequency,
    // endFrequency in that order (narrowed to float). Data that does not
    // decode changes nothing: false and *error.
    bool loadSettingsFromJSONData(const std::vector<uint8_t>& data, Error* error = nullptr);

    // A fresh 128-point spread: the isolator's power per pan position and the
    // pan window, each read whole.
    reactive::Property<KeldraPannedPowerSpread::Pointer> pannedPowerSpread() const;
    static constexpr long kPannedPowerSpreadLength = 128;

    reactive::Lifetime lifetime() const { return token_.lifetime(); }
    KeldraRef keldra() const { return keldra_; }

private:
    // Sets the six properties from `value`, in the order above.
    void applySettings(const KeldraSettings& value);
    template <class T, class Setter> SharedProperty<T> writeThrough(T initial, Setter setter);

    KeldraRef keldra_;
    reactive::Lifetime::Token token_;
    SharedProperty<bool> bypass_;
    SharedProperty<bool> mute_;
    SharedProperty<float> pan_;
    SharedProperty<float> panWidth_;
    SharedProperty<float> startFrequency_;
    SharedProperty<float> endFrequency_;
    std::optional<SpectrumProducer> spectrumDataSignalProducer_;
    mutable std::mutex spreadMutex_; // pannedPowerSpread reads never overlap
};

} // namespace orvo
