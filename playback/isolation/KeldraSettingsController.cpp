/*
 * Links one isolator to six observable properties, in one direction: the constructor reads the
 * isolator's settings once, and from then on values flow from the properties to it. Saving
 * therefore reads the properties, not the isolator, and loading decodes the whole JSON before it
 * sets the first property. Spectrum and pan curves flow the other way, read from the isolator on a
 * timer or on request.
 */
#include "playback/isolation/KeldraSettingsController.h"

#include "platform/foundation/Precondition.h"

namespace orvo {

using reactive::MutableProperty;

std::shared_ptr<KeldraSettingsController> KeldraSettingsController::initWithKeldra(KeldraRef keldra,
                                                                                 reactive::SchedulerPtr spectrumScheduler) {
    return std::make_shared<KeldraSettingsController>(keldra, std::move(spectrumScheduler));
}

// A property starting at `initial` whose every value, the current one first,
// goes to `setter` for as long as the controller lives.
template <class T, class Setter>
KeldraSettingsController::SharedProperty<T> KeldraSettingsController::writeThrough(T initial, Setter setter) {
    auto property = std::make_shared<MutableProperty<T>>(initial);
    KeldraRef keldra = keldra_;
    // The shared property can outlive the controller, so the observer captures the handle, not
    // this, and ends with the lifetime; otherwise a later set could reach an isolator already
    // freed.
    token_.lifetime().add(property->producer().startWithValues([keldra, setter](const T& value) { setter(keldra, value); }));
    return property;
}

KeldraSettingsController::KeldraSettingsController(KeldraRef keldra, reactive::SchedulerPtr spectrumScheduler)
    : keldra_(keldra) {
    ORVO_PRECONDITION(keldra != nullptr);
    ORVO_PRECONDITION(spectrumScheduler != nullptr);
    bypass_ = writeThrough<bool>(KeldraGetBypass(keldra) != 0, [](KeldraRef k, bool v) { KeldraSetBypass(k, v ? 1 : 0); });
    mute_ = writeThrough<bool>(KeldraGetMute(keldra) != 0, [](KeldraRef k, bool v) { KeldraSetMute(k, v ? 1 : 0); });
    pan_ = writeThrough<float>(KeldraPan(keldra), [](KeldraRef k, float v) { KeldraSetPan(k, v); });
    panWidth_ = writeThrough<float>(KeldraPanWidth(keldra), [](KeldraRef k, float v) { KeldraSetPanWidth(k, v); });
    startFrequency_ = writeThrough<float>(KeldraGetStartFrequencyHz(keldra),
                                          [](KeldraRef k, float v) { KeldraSetStartFrequencyHz(k, v); });
    endFrequency_ = writeThrough<float>(KeldraGetEndFrequencyHz(keldra),
                                        [](KeldraRef k, float v) { KeldraSetEndFrequencyHz(k, v); });

    const int length = KeldraGetSpectrumLength(keldra);
    const int rate = KeldraGetSampleRate(keldra);
    // Tested while still signed, since -1 cast to unsigned would ask for about four billion
    // points. The properties already work by now; only the producer stays empty.
    if (length <= 0 || rate <= 0) return;
    auto data = OrvoSpectrumData::initWithLength(static_cast<unsigned>(length), static_cast<unsigned>(rate));
    if (!data) return;
    // takeDuring stands before map, so no tick after the end of the lifetime reaches the isolator
    // read.
    spectrumDataSignalProducer_ =
        reactive::timer(secondsInterval(kSpectrumInterval), std::move(spectrumScheduler))
            .takeDuring(token_.lifetime())
            .map([keldra, data](const DispatchTime&) {
                const OrvoSplitComplex split{data->leftData().data(), data->rightData().data()};
                KeldraGetIsolatedSpectrum(keldra, &split, static_cast<int>(data->length()));
                return data;
            });
}

// token_ is declared before the properties and the producer, so it would be destroyed after them;
// ending it in the body turns that order round.
KeldraSettingsController::~KeldraSettingsController() {
    // Observers and running spectrum streams end before anything else goes.
    token_.end();
}

KeldraSettings KeldraSettingsController::settings() const {
    // Widening loses nothing: a pan of 0.1f becomes about 0.1000000015 and narrows back to the
    // same float on loading.
    return KeldraSettings(bypass_->value(), mute_->value(), pan_->value(), panWidth_->value(), startFrequency_->value(),
                          endFrequency_->value());
}

std::optional<std::vector<uint8_t>> KeldraSettingsController::JSONSettingsData(Error* error) const {
    return settings().JSONData(error);
}

bool KeldraSettingsController::loadSettingsFromJSONData(const std::vector<uint8_t>& data, Error* error) {
    const std::optional<KeldraSettings> value = KeldraSettings::fromJSONData(data, error);
    if (!value) return false;
    applySettings(*value);
    return true;
}

void KeldraSettingsController::applySettings(const KeldraSettings& value) {
    bypass_->set(value.bypass);
    mute_->set(value.mute);
    pan_->set(static_cast<float>(value.pan));
    panWidth_->set(static_cast<float>(value.width));
    // The values go in one by one: when a band of 100 to 200 Hz becomes 1000 to 2000, the
    // properties hold 1000 and 200 between these two sets.
    startFrequency_->set(static_cast<float>(value.startFrequency));
    endFrequency_->set(static_cast<float>(value.endFrequency));
}

reactive::Property<KeldraPannedPowerSpread::Pointer> KeldraSettingsController::pannedPowerSpread() const {
    auto powers = VELKMutableRealVector::realVectorWithLength(kPannedPowerSpreadLength);
    auto envelope = VELKMutableRealVector::realVectorWithLength(kPannedPowerSpreadLength);
    {
        // Held for the two reads only; the vectors are made before it and the spread is built
        // after it.
        std::lock_guard lock(spreadMutex_);
        KeldraGetPowerSpread(keldra_, powers->mutableComponents(), static_cast<int>(powers->length()));
        KeldraGetPanWindow(keldra_, envelope->mutableComponents(), static_cast<int>(envelope->length()));
    }
    // Handed out only once both vectors are filled.
    auto spread = KeldraPannedPowerSpread::initWithLength(kPannedPowerSpreadLength);
    spread->setPowers(std::move(powers));
    spread->setEnvelope(std::move(envelope));
    // The property is constant, so a caller who wants the curves after a pan change must ask
    // again.
    return reactive::Property<KeldraPannedPowerSpread::Pointer>::constant(std::move(spread));
}

} // namespace orvo
