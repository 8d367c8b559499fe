/*
 * Follows the key path transport.playbackSpeed from a Document to whichever Transport it holds,
 * and checks what keyPathProducer delivers. Both model classes change their values through
 * setValueForKey and answer reads through valueForKey. Deliveries go into a Received or a local
 * list, where a missing value shows as nullopt or, in one test, as -1. Observer counts of zero at
 * the end show that a run leaves nothing attached to either object.
 */
#include "platform/reactive/KeyPathValues.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::reactive;

namespace {

class Transport : public Observable {
public:
    explicit Transport(double speed = 1) : speed_(speed) {}
    void setPlaybackSpeed(double s) { setValueForKey("playbackSpeed", speed_, s); }
    // Has to answer to the same key that the setter announces. An unknown key gives an empty
    // AnyValue.
    AnyValue valueForKey(const std::string& key) const override {
        return key == "playbackSpeed" ? AnyValue(speed_) : AnyValue{};
    }

private:
    double speed_;
};

class Document : public Observable {
public:
    // May be null or replaced while a run is going, which is how the tests break the path or move
    // it to another object.
    std::shared_ptr<Transport> transport = std::make_shared<Transport>();
    void setTransport(std::shared_ptr<Transport> t) { setValueForKey("transport", transport, std::move(t)); }
    AnyValue valueForKey(const std::string& key) const override {
        return key == "transport" ? AnyValue(transport) : AnyValue{};
    }
};

// The callbacks write through this, so a Received must stay in place and outlive the runs it
// observes.
struct Received {
    std::vector<std::optional<double>> values;
    int completed = 0, interrupted = 0;
    Observer<std::optional<double>> observer() {
        return Observer<std::optional<double>>([this](const std::optional<double>& v) { values.push_back(v); },
                                               [this] { ++completed; }, [this] { ++interrupted; });
    }
};

class KeyPathValues : public ::testing::Test {
protected:
    // The value for "transport" is a shared_ptr<Transport> inside an AnyValue, so the type is
    // registered before a test follows a path through it.
    void SetUp() override { registerKeyPathObjectType<Transport>(); }
};

} // namespace

TEST_F(KeyPathValues, CurrentValueFirstThenEveryChangeFollowingTheObjectBoundAtTheTime) {
    auto document = std::make_shared<Document>();
    document->transport->setPlaybackSpeed(0.5);
    Received got;
    auto run = keyPathProducer<double>(document, "transport.playbackSpeed").start(got.observer());
    EXPECT_EQ(got.values, (std::vector<std::optional<double>>{0.5}));

    document->transport->setPlaybackSpeed(0.75);
    auto old = document->transport;
    auto replacement = std::make_shared<Transport>(2.0);
    document->setTransport(replacement); // re-attaches: the new object's value
    old->setPlaybackSpeed(0.25);         // the old object is no longer heard
    replacement->setPlaybackSpeed(1.5);
    document->setTransport(nullptr);     // a broken path: no value
    // 0.5 is the value at the start, 0.75 a change, 2.0 comes with the replacement and 1.5 from
    // its own change. The 0.25 set on the old object is missing, and the null transport gives
    // nullopt.
    EXPECT_EQ(got.values, (std::vector<std::optional<double>>{0.5, 0.75, 2.0, 1.5, std::nullopt}));
    EXPECT_EQ(old->observerCount(), 0u);
    EXPECT_EQ(replacement->observerCount(), 0u);
    run->dispose();
    // Disposing a run ends it with interrupted, whereas the end of a lifetime in the next test
    // gives completed.
    EXPECT_EQ(got.interrupted, 1);
}

TEST_F(KeyPathValues, NothingArrivesAfterTheLifetimeEnds) {
    auto document = std::make_shared<Document>();
    auto transport = document->transport;
    Received byLifetime, byDisposal, untyped;
    // Held by pointer so that the test can end the lifetime at a chosen moment with reset().
    auto owner = std::make_unique<Lifetime::Token>();
    keyPathProducer<double>(document, "transport.playbackSpeed").takeDuring(owner->lifetime()).start(byLifetime.observer());
    auto run = keyPathProducer<double>(document, "transport.playbackSpeed").start(byDisposal.observer());
    std::vector<AnyValue> anyValues;
    // Without a type argument the producer delivers the AnyValue itself, and the receiver takes
    // the double out.
    auto untypedRun = keyPathProducer(document, "transport.playbackSpeed").startWithValues([&](const AnyValue& v) {
        anyValues.push_back(v);
    });
    transport->setPlaybackSpeed(1.25);
    // The initial speed 1 and then 1.25.
    ASSERT_EQ(byLifetime.values.size(), 2u);
    ASSERT_EQ(anyValues.size(), 2u);
    EXPECT_EQ(*anyValues[1].get<double>(), 1.25);

    owner.reset();
    run->dispose();
    EXPECT_EQ(byLifetime.completed, 1);
    transport->setPlaybackSpeed(0.8);
    document->setTransport(std::make_shared<Transport>(3.0));
    EXPECT_EQ(byLifetime.values.size(), 2u);
    EXPECT_EQ(byDisposal.values.size(), 2u);
    EXPECT_EQ(anyValues.size(), 4u); // the run still going heard both
    untypedRun->dispose();
    EXPECT_EQ(document->observerCount(), 0u); // every observation removed
}

TEST_F(KeyPathValues, ARunMayEndItselfFromInsideADelivery) {
    auto document = std::make_shared<Document>();
    std::vector<double> seen;
    // Declared before the start so that the callback can refer to it. The first value arrives
    // while startWithValues() is still running and run is null, so the callback waits for the
    // second value before it disposes.
    DisposablePtr run;
    run = keyPathProducer<double>(document, "transport.playbackSpeed").startWithValues([&](const std::optional<double>& v) {
        seen.push_back(v.value_or(-1));
        if (seen.size() == 2) run->dispose();
    });
    document->transport->setPlaybackSpeed(4);
    document->transport->setPlaybackSpeed(5);
    // 1 is the default speed and 4 the change that ended the run; 5 was set after that and is not
    // heard.
    EXPECT_EQ(seen, (std::vector<double>{1, 4}));
    EXPECT_EQ(document->transport->observerCount(), 0u);

    // A root already gone: an empty value, then completed.
    Received got;
    std::weak_ptr<Observable> gone;
    {
        auto temporary = std::make_shared<Document>();
        gone = temporary;
    }
    keyPathProducer<double>(gone, "transport.playbackSpeed").start(got.observer());
    EXPECT_EQ(got.values, (std::vector<std::optional<double>>{std::nullopt}));
    EXPECT_EQ(got.completed, 1);
}
