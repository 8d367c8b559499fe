/*
 * Shows analysis progress in a header strip, then cross-fades to a line of tempo, key and tuning.
 * Tempo and chord flow from the bound managers into two properties, the tuning from the note
 * storage into tuningCents_. None of them writes to the label: they announce tempoKeyStringValue,
 * and the observer set up in loadView composes the text anew. The progress setters load the view
 * first, since progress and message are kept in the views themselves.
 */
#include "ui/window/MetadataViewController.h"

#include "model/VChord.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/reactive/KeyPathValues.h"
#include "ui/toolkit/StyledViews.h"

#include <QLocale>
#include <QVariantAnimation>

#include <cmath>

namespace orvo::ui {

namespace {

// One value for all headers, read when a fade starts, so a change doesn't reach a fade already
// running.
double fadeSeconds = 0.25; // the default animation duration

// One line of white text at `pointSize`, bold, left aligned, with the hard
// shadow one point above it that the header's text wears.
toolkit::VShadowedTextField* newHeaderLabel(View* superview, double pointSize) {
    auto* label = new toolkit::VShadowedTextField({}, superview);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->cell().attributes().font = boldSystemFontOfSize(pointSize);
    label->cell().attributes().color = Color::white(0.9);
    label->cellAttributesDidChange();
    return label;
}

// The outlets are declared as plain views; the unchecked cast holds because loadView fills both
// text outlets from newHeaderLabel.
toolkit::VShadowedTextField* label(View* view) { return static_cast<toolkit::VShadowedTextField*>(view); }

// `label`'s frame: one line high, centred on `midY`, between the insets.
Rect lineFrame(View* view, double width, double midY) {
    // Rounded up to whole points so the line isn't cut. With a height of 17 and midY 18, y is 9.5
    // rounded to 10; a strip narrower than the two insets of 14 gets width 0, not a negative one.
    const double height = std::ceil(label(view)->cell().lineHeight());
    return Rect{14, std::round(midY - height / 2), std::max(0.0, width - 28), height};
}


} // namespace

// The header strip: the status line and the bar, or the tempo line, over the
// background.
class MetadataViewController::HeaderView : public MetadataBackgroundView {
public:
    explicit HeaderView(MetadataViewController& owner) : MetadataBackgroundView(Rect{0, 0, 640, 36}), owner_(owner) {}
    void frameDidChange() override {
        MetadataBackgroundView::frameDidChange();
        // Resizes can arrive before loadView has made the children. The bar is assigned last, so
        // once it is there both text fields are too.
        if (!owner_.progressBarView) return;
        const double w = bounds().size.width, h = bounds().size.height;
        owner_.tempoKeyTextField->setFrame(lineFrame(owner_.tempoKeyTextField, w, h / 2));
        // Centred in the part the bar leaves free: the bar ends at 5, so in a strip of 36 the
        // middle is (36 + 5) / 2 = 20.5, against 18 for the tempo line.
        owner_.mirStatusTextField->setFrame(lineFrame(owner_.mirStatusTextField, w, (h + 5) / 2));
        owner_.progressBarView->setFrame(Rect{0, 1, w, 4});
    }

private:
    MetadataViewController& owner_;
};

void MetadataViewController::setFadeDuration(double seconds) { fadeSeconds = seconds; }

MetadataViewController::MetadataViewController() {
    // Both properties hold a value from the start: every new value of either
    // announces the derived text.
    std::weak_ptr<bool> alive = alive_;
    watch_ = tempo.producer().combineLatest(tonicChord.producer()).startWithValues(
        [this, alive](const std::pair<double, std::string>&) {
            // alive_ is declared last and so destroyed first; a callback set off while the other
            // members are being destroyed finds it expired and leaves.
            if (!alive.lock()) return;
            // The properties have changed already, so both halves of the announcement come
            // together and the values passed in are ignored; readers get the text from
            // tempoKeyStringValue.
            willChangeValueForKey(kTempoKeyStringValueKey);
            didChangeValueForKey(kTempoKeyStringValueKey);
        });
}

MetadataViewController::~MetadataViewController() {
    *alive_ = false;
    for (auto& d : {watch_, tempoBinding_, chordBinding_})
        if (d) d->dispose();
}

void MetadataViewController::setPlaybackInfoManager(std::weak_ptr<PlaybackInfoManager> manager) {
    // The old binding ends before anything else, so a replaced manager can't write into tempo any
    // more, even when the new one has expired and no binding follows.
    if (tempoBinding_) tempoBinding_->dispose();
    tempoBinding_.reset();
    playbackInfoManager_ = manager;
    auto strong = manager.lock();
    if (!strong) return;
    std::shared_ptr<Observable> object = strong;
    // A manager that reports no tempo counts as 0, which the header shows as a tempo of 0.
    tempoBinding_ = tempo.bind(reactive::keyPathProducer<double>(object, PlaybackInfoManager::kPlaybackTempoKey)
                                   .map([](const std::optional<double>& v) { return v.value_or(0.0); }));
}

void MetadataViewController::setKeyInfo(std::weak_ptr<OrvoKeyInfo> keyInfo) {
    if (chordBinding_) chordBinding_->dispose();
    chordBinding_.reset();
    keyInfo_ = keyInfo;
    auto strong = keyInfo.lock();
    if (!strong) return;
    std::shared_ptr<Observable> object = strong;
    chordBinding_ = tonicChord.bind(reactive::keyPathProducer(object, "transposedSongKeyTonicChord").map([](const AnyValue& value) {
        // The chord may arrive boxed under either pointer type, so both are tried. A null chord or
        // another kind of value gives an empty key name.
        if (const VChordPtr* chord = value.get<VChordPtr>(); chord && *chord) return (*chord)->description();
        if (const auto* chord = value.get<std::shared_ptr<VChord>>(); chord && *chord) return (*chord)->description();
        return std::string();
    }));
}

std::string MetadataViewController::formatTempo(double value) {
    // Rounding comes before the test for a whole number: 120.04 becomes 120.0 and reads "120",
    // while 98.46 becomes 98.5 and keeps its digit, with the locale's decimal separator.
    const double rounded = std::round(value * 10.0) / 10.0;
    const QLocale locale;
    if (rounded == std::floor(rounded)) return locale.toString(static_cast<qlonglong>(rounded)).toStdString();
    return locale.toString(rounded, 'f', 1).toStdString();
}

std::string MetadataViewController::tempoKeyStringValue() const {
    const std::string composed = "Tempo: " + formatTempo(tempo.value()) + ", Key: " + tonicChord.value();
    return localizedString(composed, {}, composed) + tuningText(tuningCents_);
}

std::string MetadataViewController::tuningText(double cents) {
    // The limit is tested before rounding: 3.0 gives no text, 3.2 gives "+3 cents". NaN and
    // infinity give none, which also keeps them away from lround. The sign is written apart from
    // the amount, so -7.6 shows a true minus sign and 8.
    if (!std::isfinite(cents) || std::fabs(cents) <= 3) return {};
    const long rounded = std::lround(cents);
    const std::string sign = rounded > 0 ? "+" : "\u2212";
    return localizedString(", Tuning: ") + sign + std::to_string(std::labs(rounded)) + localizedString(" cents");
}

double MetadataViewController::centsFromA440(const OrvoStandardPitchEntry& entry) {
    // Written as a negation so that NaN is turned away as well as zero and negative frequencies.
    if (!(entry.frequency() > 0)) return 0;
    // An entry without a pitch is taken as A4, note 69: 442 Hz then gives 1200 * log2(442 / 440),
    // about 7.85 cents. For note 57 the reference is 220 Hz.
    const double midi = entry.pitch() ? entry.pitch()->midiNote() : 69;
    const double equalTempered = 440.0 * std::pow(2.0, (midi - 69) / 12);
    return 1200 * std::log2(entry.frequency() / equalTempered);
}

void MetadataViewController::setNoteEntryStorage(std::weak_ptr<OrvoNoteEntryStorage> storage) {
    storage_ = storage;
    tuningObservation_ = {};
    auto strong = storage.lock();
    if (strong) {
        std::weak_ptr<bool> alive = alive_;
        tuningObservation_ = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification, identityOf(strong.get()),
            [this, alive](const Notification&) {
                if (alive.lock()) readTuning();
            });
    }
    // Read at once, since the observer only hears of later changes; without a storage this puts
    // the tuning back to 0.
    readTuning();
}

void MetadataViewController::readTuning() {
    double cents = 0;
    if (auto storage = storage_.lock()) {
        const auto entries = storage->standardPitchEntries();
        if (!entries.empty() && entries.front()) cents = centsFromA440(*entries.front());
    }
    // An unchanged tuning announces nothing. Otherwise the assignment lies between the two calls,
    // so an observer told of the change already reads the new text.
    if (cents == tuningCents_) return;
    willChangeValueForKey(kTempoKeyStringValueKey);
    tuningCents_ = cents;
    didChangeValueForKey(kTempoKeyStringValueKey);
}

AnyValue MetadataViewController::valueForKey(const std::string& key) const {
    if (key == kTempoKeyStringValueKey) return tempoKeyStringValue();
    return ViewController::valueForKey(key);
}

void MetadataViewController::loadView() {
    auto* header = new HeaderView(*this);
    auto* tempoField = newHeaderLabel(header, 13);
    auto* statusField = newHeaderLabel(header, 11);
    tempoKeyTextField = tempoField;
    mirStatusTextField = statusField;
    progressBarView = new MIRProgressBarView({}, header);
    tempoField->setHiddenView(true);
    // The constructor's frame was set before the children existed, so they are laid out here once
    // by hand.
    header->frameDidChange();
    setView(header);
    // The tempo line follows its text.
    tempoField->setStringValue(tempoKeyStringValue());
    std::weak_ptr<bool> alive = alive_;
    // Asks for new values only, which is why the first text is set by hand above.
    tempoObservation_ = observe(kTempoKeyStringValueKey, ObservingOptions::New, [this, alive](const ObservedChange&) {
        if (alive.lock()) label(tempoKeyTextField)->setStringValue(tempoKeyStringValue());
    });
}

double MetadataViewController::progress() const {
    return progressBarView ? progressBarView->progress() : 0.0;
}

void MetadataViewController::setProgress(double value) {
    // Called for its effect: the first use loads the view, and before that the outlet is null.
    view();
    progressBarView->setProgress(value);
}

std::string MetadataViewController::message() const {
    return mirStatusTextField ? label(mirStatusTextField)->stringValue() : std::string();
}

void MetadataViewController::setMessage(const std::string& text) {
    view();
    label(mirStatusTextField)->setStringValue(text);
}

bool MetadataViewController::complete() const { return progress() == 0.0; }

void MetadataViewController::setComplete(bool done) {
    view();
    // Announcing the text makes the tempo line fetch it again. This happens before the fade, whose
    // start is queued and runs after this call has returned.
    willChangeValueForKey(kTempoKeyStringValueKey);
    progressBarView->setProgress(0);
    if (done) {
        progressBarView->setHiddenView(true);
        transitionToTempoKeyDisplay();
    } else {
        progressBarView->setHiddenView(false);
    }
    didChangeValueForKey(kTempoKeyStringValueKey);
}

void MetadataViewController::transitionToTempoKeyDisplay() {
    // Made transparent before it is unhidden, so the line doesn't flash over the status text while
    // the fade waits in the queue.
    tempoKeyTextField->setAlphaValue(0);
    tempoKeyTextField->setHiddenView(false);
    std::weak_ptr<bool> alive = alive_;
    mainQueue().async([this, alive] {
        if (!alive.lock()) return;
        // Sets the end state outright, whether a fade has run or not, and hides the status line,
        // which would otherwise stay in place fully transparent.
        auto finish = [this, alive] {
            if (!alive.lock()) return;
            mirStatusTextField->setAlphaValue(0);
            tempoKeyTextField->setAlphaValue(1);
            mirStatusTextField->setHiddenView(true);
        };
        if (fadeSeconds <= 0) {
            finish();
            return;
        }
        auto* fade = new QVariantAnimation(view());
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(int(fadeSeconds * 1000));
        QObject::connect(fade, &QVariantAnimation::valueChanged, view(), [this](const QVariant& v) {
            // The two opacities add up to 1: at 0.25 the status line is at 0.75 and the tempo line
            // at 0.25.
            mirStatusTextField->setAlphaValue(1 - v.toDouble());
            tempoKeyTextField->setAlphaValue(v.toDouble());
        });
        QObject::connect(fade, &QVariantAnimation::finished, view(), finish);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

} // namespace orvo::ui
