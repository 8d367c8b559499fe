// The isolation panel's controls: the effect selector (off, solo, mute), the
// pan slider, the width slider, the band editor with the band as text, and a
// second band editor beneath it that shows the live isolated spectrum.
//
// `viewData` is bound by the isolation tab. Every view data that arrives
// first loads the controls from it, then makes it follow the controls; the
// bindings into the previous view data end then (also when none arrives), so
// a replaced view data receives nothing more. The spectrum feed runs from
// each appearance to the next disappearance.
//
// Main thread only. The controller owns its view tree (built in code).
#pragma once

#include "platform/reactive/Property.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "ui/settings/IsolationViewData.h"
#include "ui/settings/PanSlider.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/SpectrumViews.h"

#include <memory>

namespace orvo::ui {

class OrvoSettingsHeaderView;

class KeldraSettingsViewController : public ViewController {
public:
    using ViewDataProperty = reactive::MutableProperty<std::shared_ptr<KeldraViewData>>;
    static constexpr double kWidth = 219;
    static constexpr double kBandHeight = 64;

    KeldraSettingsViewController();
    ~KeldraSettingsViewController() override;

    const std::shared_ptr<ViewDataProperty>& viewData() const { return viewData_; }

    SegmentedControl* effectSegmentedControl() const { return effectSegmentedControl_; }
    OrvoPanSlider* panSlider() const { return panSlider_; }
    Slider* widthSlider() const { return widthSlider_; }
    SettingsLabel* frequencyRangeLabel() const { return frequencyRangeLabel_; }
    OrvoVocalRemovalSettingsView* frequencyBackground() const { return frequencyBackground_; }
    OrvoVocalRemovalSettingsView* frequencyRangeSlider() const { return frequencyRangeSlider_; }
    // The height the controls take.
    double contentHeight() const;

    void bindViewData();
    void bindFrequencySpectrum();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    void loadControls(const KeldraViewData& data);
    reactive::DisposablePtr bindControlsInto(const KeldraViewData& data);

    std::shared_ptr<ViewDataProperty> viewData_;
    SegmentedControl* effectSegmentedControl_ = nullptr;
    OrvoPanSlider* panSlider_ = nullptr;
    Slider* widthSlider_ = nullptr;
    SettingsLabel* frequencyRangeLabel_ = nullptr;
    OrvoVocalRemovalSettingsView* frequencyBackground_ = nullptr;
    OrvoVocalRemovalSettingsView* frequencyRangeSlider_ = nullptr;
    std::shared_ptr<reactive::CompositeDisposable> bindings_;
    std::shared_ptr<reactive::SerialDisposable> controlBindings_; // into the current view data
    std::shared_ptr<reactive::SerialDisposable> spectrumFeed_;
};

} // namespace orvo::ui
