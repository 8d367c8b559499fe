/*
 * Checks key observation on Observable, using small subclasses in which some keys derive from
 * others. A Position setter goes through setValueForKey, which announces a change only when the
 * value differs; observers of derived keys are told as well, by way of keyDependencies and
 * valueForKey. The tests record the announcements and compare their count, order and values,
 * including for changes nested inside an open willChangeValueForKey/didChangeValueForKey pair. A
 * registration ends with its token, with the observed object or with a weakly held observer,
 * whichever goes first.
 */
#include "platform/foundation/Observable.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace orvo;

namespace {

// A playback position: currentTime and position are computed from
// currentFrame; position also from tempo.
class Position : public Observable {
public:
    void setCurrentFrame(std::int64_t f) { setValueForKey("currentFrame", currentFrame_, f); }
    void setTempo(double t) { setValueForKey("tempo", tempo_, t); }
    // Derived keys are computed afresh from the stored fields on each call, so the moment of the
    // call decides the result: an old value has to be read before a setter stores, a new one
    // after. An unknown key yields an empty AnyValue.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "currentFrame") return currentFrame_;
        if (key == "currentTime") return static_cast<double>(currentFrame_) / 100.0;
        if (key == "tempo") return tempo_;
        if (key == "position") return static_cast<double>(currentFrame_) / 100.0 * tempo_ / 60.0;
        return {};
    }
    const KeyDependencies& keyDependencies() const override {
        // Lists direct dependencies only; position reaches currentFrame by way of currentTime. One
        // static table serves all instances.
        static const KeyDependencies deps{{"currentTime", {"currentFrame"}}, {"position", {"currentTime", "tempo"}}};
        return deps;
    }

private:
    std::int64_t currentFrame_ = 0;
    double tempo_ = 120.0;
};

// A subclass adds a key derived from an inherited one.
class LabelledPosition : public Position {
public:
    const KeyDependencies& keyDependencies() const override {
        // Builds on the base class's table. Without it, label would still depend on position, but
        // nothing would link position to currentFrame or tempo.
        static const KeyDependencies deps{Position::keyDependencies(), {{"label", {"position"}}}};
        return deps;
    }
};

struct Log {
    std::vector<ObservedChange> changes;
    Observable::Callback callback() {
        return [this](const ObservedChange& c) { changes.push_back(c); };
    }
};

} // namespace

TEST(Observation, InitialNewAndOldValues) {
    Position p;
    p.setCurrentFrame(10);
    Log log;
    auto token = p.observe("currentFrame",
                           ObservingOptions::Initial | ObservingOptions::New | ObservingOptions::Old, log.callback());
    ASSERT_EQ(log.changes.size(), 1u); // delivered inside observe()
    EXPECT_TRUE(log.changes[0].isInitial);
    EXPECT_EQ(log.changes[0].newValue.integer(), 10);
    EXPECT_EQ(log.changes[0].object, &p);

    p.setCurrentFrame(25);
    p.setCurrentFrame(25); // equal: not announced
    ASSERT_EQ(log.changes.size(), 2u);
    EXPECT_FALSE(log.changes[1].isInitial);
    EXPECT_EQ(log.changes[1].key, "currentFrame");
    EXPECT_EQ(log.changes[1].oldValue.integer(), 10);
    EXPECT_EQ(log.changes[1].newValue.integer(), 25);

    // Without New/Old the record carries no values.
    Log bare;
    auto bareToken = p.observe("currentFrame", ObservingOptions::None, bare.callback());
    p.setCurrentFrame(30);
    ASSERT_EQ(bare.changes.size(), 1u);
    EXPECT_FALSE(bare.changes[0].oldValue.hasValue());
    EXPECT_FALSE(bare.changes[0].newValue.hasValue());
}

TEST(Observation, PriorCallComesBeforeTheChange) {
    Position p;
    std::vector<std::pair<bool, std::int64_t>> seen; // (isPrior, value at call time)
    auto token = p.observe("currentFrame", ObservingOptions::Prior | ObservingOptions::Old,
                           [&](const ObservedChange& c) {
                               // Reads the live value, not the record: the prior call still sees 0
                               // and the later one 5, while oldValue is 0 in both.
                               seen.emplace_back(c.isPrior, *p.valueForKey("currentFrame").integer());
                               EXPECT_EQ(c.oldValue.integer(), 0);
                           });
    p.setCurrentFrame(5);
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::int64_t>>{{true, 0}, {false, 5}}));
}

TEST(Observation, DependentKeysAreAnnouncedTransitively) {
    LabelledPosition p;
    std::map<std::string, std::vector<double>> seen;
    std::vector<ObservationToken> tokens;
    for (const char* key : {"currentTime", "position", "label", "tempo"})
        tokens.push_back(p.observe(key, ObservingOptions::New, [&seen](const ObservedChange& c) {
            // valueForKey has no case for label, so its new value is empty and -1 is recorded; the
            // check below therefore looks only at how often label was announced.
            seen[c.key].push_back(c.newValue.number().value_or(-1));
        }));

    p.setCurrentFrame(6000); // 60 s at 120 bpm = 120 beats
    EXPECT_EQ(seen["currentTime"], std::vector<double>{60.0});
    EXPECT_EQ(seen["position"], std::vector<double>{120.0});
    EXPECT_EQ(seen["label"].size(), 1u); // derived from an inherited derived key
    EXPECT_TRUE(seen["tempo"].empty());

    p.setTempo(60.0);
    EXPECT_EQ(seen["position"], (std::vector<double>{120.0, 60.0}));
    EXPECT_EQ(seen["currentTime"].size(), 1u);

    EXPECT_EQ(p.keyDependencies().keysAffectedBy("currentFrame"),
              (std::vector<std::string>{"currentTime", "position", "label"}));
    EXPECT_TRUE(p.keyDependencies().keysAffectedBy("label").empty());
}

TEST(Observation, CyclicDependenciesTerminate) {
    // From "a" the walk reaches "b", and through it "a" again and "c". The starting key is not
    // listed among its own results and is not followed a second time, which ends the loop with "b"
    // and "c".
    KeyDependencies deps{{"a", {"b"}}, {"b", {"a"}}, {"c", {"b"}}};
    EXPECT_EQ(deps.keysAffectedBy("a"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(deps.keysAffectedBy("b"), (std::vector<std::string>{"a", "c"}));
}

TEST(Observation, NestedChangesAnnounceOnceWithTheOutermostOldValue) {
    Position p;
    Log frames, positions;
    auto t1 = p.observe("currentFrame", ObservingOptions::Old | ObservingOptions::New, frames.callback());
    auto t2 = p.observe("position", ObservingOptions::Old | ObservingOptions::New, positions.callback());

    // A compound edit: frame and tempo change together; position depends on both.
    p.willChangeValueForKey("currentFrame");
    p.willChangeValueForKey("tempo");
    p.setCurrentFrame(100); // nested will/did of an open key
    p.setTempo(60.0);
    p.didChangeValueForKey("tempo");
    EXPECT_TRUE(frames.changes.empty());
    EXPECT_TRUE(positions.changes.empty()); // currentFrame's change is still open
    p.didChangeValueForKey("currentFrame");

    ASSERT_EQ(frames.changes.size(), 1u);
    EXPECT_EQ(frames.changes[0].oldValue.integer(), 0);
    EXPECT_EQ(frames.changes[0].newValue.integer(), 100);
    ASSERT_EQ(positions.changes.size(), 1u);
    EXPECT_EQ(positions.changes[0].oldValue.number(), 0.0);
    EXPECT_EQ(positions.changes[0].newValue.number(), 1.0 * 60.0 / 60.0);
}

TEST(Observation, WeaklyHeldObserversThatAreGoneAreNeverCalled) {
    struct Watcher {
        int calls = 0;
    };
    Position p;
    auto watcher = std::make_shared<Watcher>();
    std::weak_ptr<Watcher> weak = watcher;
    // The callback receives the Watcher as an argument. Capturing the shared_ptr instead would
    // keep the Watcher alive and defeat the weak hold.
    auto token = p.observe("currentFrame", ObservingOptions::New, watcher,
                                    [](Watcher& w, const ObservedChange&) { ++w.calls; });
    EXPECT_EQ(watcher.use_count(), 1); // not kept alive by the observation
    p.setCurrentFrame(1);
    EXPECT_EQ(watcher->calls, 1);

    watcher.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(p.observerCount("currentFrame"), 0u);
    EXPECT_FALSE(token.isActive());
    p.setCurrentFrame(2); // would crash (use after free under ASan) if called
}

TEST(Observation, TokensRemoveAndMayOutliveTheObject) {
    Log log;
    ObservationToken survivor;
    {
        Position p;
        {
            auto token = p.observe("tempo", ObservingOptions::New, log.callback());
            EXPECT_EQ(p.observerCount(), 1u);
        }
        EXPECT_EQ(p.observerCount(), 0u);
        p.setTempo(90.0);
        EXPECT_TRUE(log.changes.empty());
        survivor = p.observe("tempo", ObservingOptions::New, log.callback());

        // The survivor token still observes p, so an empty log after the copy's tempo changes
        // shows that the two objects announce separately.
        Position copy = p; // observers are not copied
        EXPECT_EQ(copy.observerCount(), 0u);
        copy.setTempo(80.0);
        EXPECT_TRUE(log.changes.empty());
    }
    EXPECT_FALSE(survivor.isActive());
    survivor.remove();
}

TEST(Observation, CallbacksMayRemoveAndAddObservers) {
    Position p;
    std::vector<std::string> calls;
    ObservationToken second, added;
    auto first = p.observe("tempo", ObservingOptions::None, [&](const ObservedChange&) {
        calls.push_back("first");
        second.remove();
        if (!added.isActive())
            added = p.observe("tempo", ObservingOptions::Initial, [&](const ObservedChange& c) {
                calls.push_back(c.isInitial ? "added-initial" : "added");
            });
    });
    second = p.observe("tempo", ObservingOptions::None, [&](const ObservedChange&) { calls.push_back("second"); });
    // On the first change, "first" removes second and adds an observer whose Initial option makes
    // it report at once, inside observe; it is not called again for the change under way. On the
    // second change "first" runs, then "added".
    p.setTempo(100.0);
    p.setTempo(101.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added-initial", "first", "added"}));
}
