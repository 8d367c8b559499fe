/*
 * Builds a column of controls by hand and connects it to whichever view data is current. When a
 * view data arrives, its values go into the controls first, and from then on the controls write
 * back into it through reactive bindings. The band text and the enabled state of the spectrum view
 * run the other way, from view data to view. Bindings made in viewDidLoad last until the
 * destructor, while the spectrum feed is remade on each appearance.
 */
#include "ui/settings/IsolationSettings.h"

#include "platform/foundation/Localization.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/toolkit/ControlValues.h"
#include "ui/toolkit/StyledSliders.h"

namespace orvo::ui {

namespace {

constexpr double kLeftInset = 21, kRightInset = 16;
// 219 - 21 - 16 = 182 points. The same insets go to addRow, so views placed by hand in a holder
// span the row exactly.
constexpr double kControlWidth = KeldraSettingsViewController::kWidth - kLeftInset - kRightInset;

// A fixed-size holder for views placed inside it by hand.
View* holder(double height) { return new View(makeRect(0, 0, kControlWidth, height)); }

SettingsLabel* captionLabel(const char* text) {
    auto* label = new SettingsLabel();
    label->setText(localizedString(text));
    return label;
}

} // namespace

KeldraSettingsViewController::KeldraSettingsViewController()
    : viewData_(std::make_shared<ViewDataProperty>()), bindings_(reactive::CompositeDisposable::make()),
      controlBindings_(reactive::SerialDisposable::make()), spectrumFeed_(reactive::SerialDisposable::make()) {}

// The view data property is handed out by viewData() and can outlive this object, while its
// observer holds a raw `this`. Disposing here keeps that observer from running on a destroyed
// controller.
KeldraSettingsViewController::~KeldraSettingsViewController() {
    spectrumFeed_->dispose();
    controlBindings_->dispose();
    bindings_->dispose();
}

void KeldraSettingsViewController::loadView() {
    auto* column = new SettingsColumnView(makeRect(0, 0, kWidth, 300));
    auto header = [&](const char* title, double spaceAbove) {
        auto* h = new OrvoSettingsHeaderView();
        h->setTitle(localizedString(title));
        column->addRow(h, 20, spaceAbove);
    };
    header("ISOLATION", 10);
    effectSegmentedControl_ = new SegmentedControl();
    effectSegmentedControl_->setSegmentCount(3);
    const char* titles[] = {"Off", "Solo", "Mute"};
    // The order matters: loadControls casts the effect state to an int and uses it as the segment
    // index.
    for (int i = 0; i < 3; ++i) effectSegmentedControl_->setLabel(localizedString(titles[i]), i);
    effectSegmentedControl_->setSelectedSegment(0);
    column->addRow(effectSegmentedControl_, 22, 8, kLeftInset, kRightInset);

    column->addRow(captionLabel("Pan"), 16, 10, kLeftInset, kRightInset);
    View* panRow = holder(22);
    panSlider_ = new OrvoPanSlider(makeRect(0, 0, kControlWidth, 22), panRow);
    // The slider is made in code, not from a nib, so this setup hook has to be called by hand.
    panSlider_->awakeFromNib(); // the end buttons take 22 points at each end
    column->addRow(panRow, 22, 2, kLeftInset, kRightInset);

    column->addRow(captionLabel("Width"), 16, 8, kLeftInset, kRightInset);
    View* widthRow = holder(22);
    // Inset by one pan button at each end, so the track lines up with the pan slider's: with
    // 22-point buttons it starts at 22 and is 182 - 44 = 138 wide.
    widthSlider_ = new toolkit::CellSlider(makeRect(OrvoPanSlider::kButtonWidth, 0, kControlWidth - 2 * OrvoPanSlider::kButtonWidth, 22),
                                          widthRow, std::make_unique<toolkit::PlainSliderCell>());
    // The widths the isolator accepts.
    widthSlider_->setMinValue(KeldraMinPanWidth);
    widthSlider_->setMaxValue(KeldraMaxPanWidth);
    column->addRow(widthRow, 22, 2, kLeftInset, kRightInset);

    header("FREQUENCY BAND", 12);
    View* bandRow = holder(kBandHeight);
    const Rect band = makeRect(0, 0, kControlWidth, kBandHeight);
    // Two views of the same class share one rectangle. This one is created first, so it lies
    // beneath the editor.
    frequencyBackground_ = new OrvoVocalRemovalSettingsView(band, bandRow);
    frequencyBackground_->frequencyRangeView()->hide(); // only its spectrum shows
    frequencyBackground_->setAttribute(Qt::WA_TransparentForMouseEvents);
    frequencyRangeSlider_ = new OrvoVocalRemovalSettingsView(band, bandRow);
    // An opaque background here would cover the spectrum underneath.
    frequencyRangeSlider_->setAutoFillBackground(false);
    column->addRow(bandRow, kBandHeight, 8, kLeftInset, kRightInset);

    frequencyRangeLabel_ = new SettingsLabel();
    // Changes a copy of the current attributes, so that only the font differs. Digits of equal
    // width keep the text from shifting as the frequencies change.
    TextAttributes attributes = frequencyRangeLabel_->attributes();
    attributes.font = monospacedDigitSystemFontOfSize(kSmallSystemFontSize);
    frequencyRangeLabel_->setAttributes(attributes);
    column->addRow(frequencyRangeLabel_, 16, 4, kLeftInset, kRightInset);

    // Replaces the provisional height of 300, so it must follow the last addRow. The rows and the
    // spaces above them come to 282 points, before the 8 added at the bottom.
    column->setFrame(makeRect(0, 0, kWidth, column->contentHeight() + 8));
    column->layoutRows();
    setView(column);
}

// Gives the frame height set in loadView, bottom margin included, or 0 if the root view is not the
// column. The cast is needed because view() is not const.
double KeldraSettingsViewController::contentHeight() const {
    auto* column = dynamic_cast<SettingsColumnView*>(const_cast<KeldraSettingsViewController*>(this)->view());
    return column ? column->frame().height() : 0;
}

void KeldraSettingsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Needs the views made in loadView. Call it once: a second call would add another set of
    // subscriptions to bindings_ instead of replacing the first.
    bindViewData();
}

void KeldraSettingsViewController::viewWillAppear() {
    ViewController::viewWillAppear();
    bindFrequencySpectrum();
}

void KeldraSettingsViewController::viewWillDisappear() {
    ViewController::viewWillDisappear();
    // Ends the feed but leaves the serial disposable usable for the next appearance; dispose()
    // would be final.
    spectrumFeed_->setInner(nullptr);
}

void KeldraSettingsViewController::loadControls(const KeldraViewData& data) {
    // Through the controls' value properties, so each property and its
    // control agree before the view data starts following them.
    toolkit::selectedSegmentChanged(*effectSegmentedControl_)->set(int(data.effect()->value()));
    toolkit::floatValueChanged(*panSlider_)->set(data.pan()->value());
    toolkit::floatValueChanged(*widthSlider_)->set(data.width()->value());
    // Widening float to double is exact, so narrowing it again in bindControlsInto gives back the
    // same frequency.
    frequencyRangeSlider_->setLowFrequency(double(data.startFrequency()->value()));
    frequencyRangeSlider_->setHighFrequency(double(data.endFrequency()->value()));
}

// Here the view data's properties are the receivers and the controls the sources. The caller owns
// the returned disposable, which ends all five bindings together. In the effect chain the filter
// must stay ahead of the map, which dereferences the optional without checking it.
reactive::DisposablePtr KeldraSettingsViewController::bindControlsInto(const KeldraViewData& data) {
    auto bindings = reactive::CompositeDisposable::make();
    auto narrow = [](const double& hz) { return float(hz); };
    bindings->add(data.startFrequency()->bind(frequencyRangeSlider_->lowFrequencyValues().map(narrow)));
    bindings->add(data.endFrequency()->bind(frequencyRangeSlider_->highFrequencyValues().map(narrow)));
    // A selector without a selection (-1) has no effect state: ignored.
    bindings->add(data.effect()->bind(toolkit::selectedSegmentChanged(*effectSegmentedControl_)
                                          ->producer()
                                          .filter([](const int& index) { return effectStateForSegment(index).has_value(); })
                                          .map([](const int& index) { return *effectStateForSegment(index); })));
    bindings->add(data.pan()->bind(toolkit::floatValueChanged(*panSlider_)->producer()));
    bindings->add(data.width()->bind(toolkit::floatValueChanged(*widthSlider_)->producer()));
    return bindings;
}

void KeldraSettingsViewController::bindViewData() {
    // QPointer turns null when the widget is destroyed, which lets the callbacks below detect a
    // view tree that has already gone.
    QPointer<SettingsLabel> label(frequencyRangeLabel_);
    QPointer<View> controls(view());
    auto labelFeed = reactive::SerialDisposable::make();
    bindings_->add(labelFeed);
    bindings_->add(viewData_->producer().startWithValues([this, label, controls, labelFeed](const std::shared_ptr<KeldraViewData>& data) {
        // The bindings into the previous view data end here, also when none
        // arrives; the controls keep their values then.
        controlBindings_->setInner(nullptr);
        labelFeed->setInner(nullptr);
        if (!data || !controls) return; // (a window's view tree may go before its controllers)
        // Must run after the old bindings end and before the new ones start. With the old ones
        // still live, loading a pan of 0.5 would write 0.5 into the replaced view data; with the
        // new ones made first, the controls' stale values would overwrite the new view data.
        loadControls(*data);
        labelFeed->setInner(data->frequencyRangeText().producer().startWithValues([label](const std::string& text) {
            if (label) label->setText(text);
        }));
        controlBindings_->setInner(bindControlsInto(*data));
    }));
    bindings_->add(frequencyBackground_->bindEnabled(viewData_->producer().flatMapLatest(
        [](const std::shared_ptr<KeldraViewData>& data) -> reactive::SignalProducer<bool> {
            // Without view data nothing is sent, so the background keeps its last enabled state
            // instead of being switched off.
            if (!data) return reactive::SignalProducer<bool>::empty();
            return data->effect()->producer().map([](const KeldraEffectState& e) { return e != KeldraEffectState::off; });
        })));
}

void KeldraSettingsViewController::bindFrequencySpectrum() {
    using Producer = reactive::SignalProducer<OrvoSpectrumData::Pointer>;
    // Replaces the feed of an earlier appearance: never two at once.
    spectrumFeed_->setInner(nullptr);
    // flatMapLatest drops the previous view data's spectrum when another arrives, so a replacement
    // while the panel is on screen needs no new call.
    spectrumFeed_->setInner(frequencyBackground_->bindSpectrumData(
        viewData_->producer().flatMapLatest([](const std::shared_ptr<KeldraViewData>& data) -> Producer {
            if (!data) return Producer::empty();
            const auto& producer = data->settingsController()->spectrumDataSignalProducer();
            // The producer pointer may be null; the feed then stays silent until the next view
            // data.
            return producer ? *producer : Producer::empty();
        })));
}

} // namespace orvo::ui
