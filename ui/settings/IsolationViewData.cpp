#include "ui/settings/IsolationViewData.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Precondition.h"

#include <charconv>

namespace orvo::ui {

std::optional<KeldraEffectState> effectStateForSegment(int index) {
    if (index < 0 || index > 2) return std::nullopt;
    return KeldraEffectState(index);
}

namespace {

std::string oneDecimal(float value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::fixed, 1);
    return result.ec == std::errc() ? std::string(digits, result.ptr) : std::string("0.0");
}

} // namespace

std::string frequencyRangeString(float start, float end) {
    static constexpr std::string_view kFormat = "%.1fHz to %.1fHz";
    std::string format = localizedString(kFormat, {}, kFormat);
    // The two numbers go where the format's "%.1f" stand, in order; a
    // translation without both falls back to the English format.
    const std::string_view slot = "%.1f";
    const auto first = format.find(slot);
    const auto second = first == std::string::npos ? first : format.find(slot, first + slot.size());
    if (second == std::string::npos) return oneDecimal(start) + "Hz to " + oneDecimal(end) + "Hz";
    format.replace(second, slot.size(), oneDecimal(end));
    format.replace(first, slot.size(), oneDecimal(start));
    return format;
}

std::shared_ptr<KeldraViewData> KeldraViewData::initWithSettingsController(std::shared_ptr<KeldraSettingsController> controller) {
    return std::make_shared<KeldraViewData>(std::move(controller));
}

KeldraViewData::KeldraViewData(std::shared_ptr<KeldraSettingsController> controller)
    : effect_(std::make_shared<reactive::MutableProperty<KeldraEffectState>>(KeldraEffectState::off)),
      flagBindings_(reactive::CompositeDisposable::make()) {
    ORVO_PRECONDITION(controller != nullptr);
    // The flags as they are now, once; later changes made elsewhere are not
    // carried into the effect.
    const bool bypass = controller->bypass()->value();
    const bool mute = controller->mute()->value();
    effect_->set(bypass ? KeldraEffectState::off : mute ? KeldraEffectState::mute : KeldraEffectState::solo);
    // The flags follow the effect (now, then every change) while this view
    // data lives: with both flags on, mute is switched off here.
    flagBindings_->add(controller->bypass()->bind(effect_->producer().map([](KeldraEffectState e) { return e == KeldraEffectState::off; })));
    flagBindings_->add(controller->mute()->bind(effect_->producer().map([](KeldraEffectState e) { return e == KeldraEffectState::mute; })));
    pan_ = controller->pan();
    width_ = controller->panWidth();
    startFrequency_ = controller->startFrequency();
    endFrequency_ = controller->endFrequency();
    settingsController_ = std::move(controller);
}

KeldraViewData::~KeldraViewData() { flagBindings_->dispose(); }

reactive::Property<std::string> KeldraViewData::frequencyRangeText() const {
    return startFrequency_->property().combineLatest(endFrequency_->property()).map([](const std::pair<float, float>& band) {
        return frequencyRangeString(band.first, band.second);
    });
}

} // namespace orvo::ui
