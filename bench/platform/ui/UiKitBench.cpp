// Costs paid on every key press and every model change: validating all
// menus before shortcut matching, and delivering a change through a bound
// dotted key path into a control.
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

class Lane : public View, public Responder {
public:
    explicit Lane(View* superview) : View(makeRect(0, 0, 10, 10), superview) {}
    bool acceptsFirstResponder() const override { return true; }
};

// A menu bar the size of the program's: `menus` menus of 15 items, every
// action answered somewhere along a chain of depth 6.
void BM_ValidateMenuBar(benchmark::State& state) {
    // 8 or 16 menus, which makes 120 or 240 items validated per iteration.
    const int menus = int(state.range(0));
    Window window;
    auto* content = new View(makeRect(0, 0, 100, 100));
    window.setContentView(content);
    View* parent = content;
    for (int i = 0; i < 3; ++i) parent = new View(makeRect(0, 0, 10, 10), parent);
    auto* lane = new Lane(parent);
    Responder controller, document;
    window.setWindowController(&controller);
    controller.setNextResponder(&document);
    std::vector<std::unique_ptr<Menu>> bar;
    for (int m = 0; m < menus; ++m) {
        bar.push_back(std::make_unique<Menu>("Menu " + std::to_string(m)));
        for (int i = 0; i < 15; ++i) {
            // Each item gets an action name of its own, registered with exactly one responder. For
            // m = 2 and i = 7 the name is "action2_7:", and 7 % 3 = 1 picks the controller; lane,
            // controller and document each answer five items per menu.
            const std::string action = "action" + std::to_string(m) + "_" + std::to_string(i) + ":";
            Responder& who = i % 3 == 0 ? static_cast<Responder&>(*lane) : i % 3 == 1 ? controller : document;
            // The action itself does nothing. The second callback is the validator: it sets the
            // item's state and returns true.
            who.addActionHandler(action, [](ActionSender*) {}, [](MenuItem& item) {
                item.setState(ControlStateValue::On);
                return true;
            });
            bar.back()->addItem("Item", action);
        }
    }
    // The override points at a local window, so it has to be cleared before this function returns,
    // or the next benchmark would start with a dangling key window.
    Application::setKeyWindowOverride(&window);
    window.makeFirstResponder(lane);
    for (auto _ : state)
        for (auto& m : bar) m->update();
    // Counts single menu items, so the reported rate can be compared between the two menu counts.
    state.SetItemsProcessed(state.iterations() * menus * 15);
    Application::setKeyWindowOverride(nullptr);
}
BENCHMARK(BM_ValidateMenuBar)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The observed end of the path. Both setters go through setValueForKey with the key "value" and
// the field itself instead of assigning v directly. The generic setter ignores the key it is given
// and turns a value without a number into 0.
class Info : public Observable, public KeyValueCoding {
public:
    double v = 0;
    AnyValue valueForKey(const std::string& key) const override { return key == "value" ? AnyValue(v) : AnyValue{}; }
    bool setValue(const AnyValue& value, const std::string&) override {
        setValueForKey("value", v, value.number().value_or(0));
        return true;
    }
    void set(double x) { setValueForKey("value", v, x); }
};
// The first step of the path "info.value". The Info object is never replaced during the run, so
// only the last key changes.
class Holder : public Observable {
public:
    std::shared_ptr<Info> info = std::make_shared<Info>();
    AnyValue valueForKey(const std::string& key) const override { return key == "info" ? AnyValue(info) : AnyValue{}; }
};

void BM_BoundChangeReachesSlider(benchmark::State& state) {
    registerKeyPathObjectType<Info>();
    registerKeyPathObjectType<Holder>();
    auto root = std::make_shared<Holder>();
    Slider slider(makeRect(0, 0, 100, 20));
    slider.bind("value", root, "info.value");
    double x = 0;
    for (auto _ : state) {
        // x climbs in steps of 0.001 until it passes 0.5, then returns to 0, so no set repeats the
        // previous value and each iteration is a real change.
        x = x > 0.5 ? 0.0 : x + 0.001;
        root->info->set(x);
    }
    benchmark::DoNotOptimize(slider.doubleValue());
}
BENCHMARK(BM_BoundChangeReachesSlider);

} // namespace

// The platform variable must be set before QApplication is constructed, because the platform
// plugin is chosen there; the widgets in turn need the application to exist before any benchmark
// runs.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
