/*
 * Checks how NotificationCenter matches, delivers and drops notifications, and how AnyValue
 * converts the values they carry. The notification tests register callbacks that append to a local
 * log or bump a counter, post, and compare the result, so the order of delivery is often checked
 * along with delivery itself. A registration lasts no longer than the token addObserver returns,
 * which is why tokens sit in named variables even where nothing reads them again. Without an
 * executor a callback runs inside post; with one it is queued, unless that executor is current.
 */
#include "platform/foundation/NotificationCenter.h"

#include "TestExecutor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo;

namespace {
// The returned callback holds a pointer to this Recorder and its own copy of the label, so the
// Recorder must stay in place and outlive the registrations. Tests declare it before the tokens,
// which are then destroyed first.
struct Recorder {
    std::vector<std::string> calls;
    NotificationCenter::Callback as(std::string label) {
        return [this, label](const Notification&) { calls.push_back(label); };
    }
};
} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderFilters) {
    NotificationCenter center;
    int s1 = 0, s2 = 0;
    Recorder r;
    auto byName = center.addObserver("A", nullptr, r.as("name"));
    auto byBoth = center.addObserver("A", &s1, r.as("both"));
    auto bySender = center.addObserver("", &s1, r.as("sender"));
    auto byNeither = center.addObserver("", nullptr, r.as("neither"));

    struct Case {
        const char* name;
        const void* sender;
        std::vector<std::string> expected; // in registration order
    };
    // An observer is called only if each filter it set accepts the post. For "A" from s2, the &s1
    // filter rejects "both" and "sender", leaving "name" and "neither". A post with a null sender
    // fails a &s1 filter too; it does not count as coming from everyone.
    const Case cases[] = {
        {"A", &s1, {"name", "both", "sender", "neither"}},
        {"A", &s2, {"name", "neither"}},
        {"A", nullptr, {"name", "neither"}},
        {"B", &s1, {"sender", "neither"}},
        {"B", nullptr, {"neither"}},
    };
    for (const auto& c : cases) {
        r.calls.clear();
        center.post(c.name, c.sender);
        EXPECT_EQ(r.calls, c.expected) << c.name << " from " << c.sender;
    }
}

TEST(NotificationCenter, SenderIdentityIsTheWholeObject) {
    struct A { virtual ~A() = default; int a = 0; };
    struct B { virtual ~B() = default; int b = 0; };
    struct C : A, B {};
    auto c = std::make_shared<C>();
    const B* asB = c.get();
    // Guards the premise. With two polymorphic bases, the B part of a C lies at another address
    // than the C itself; if the two were equal, posting identityOf(asB) would match without any
    // adjustment to the whole object.
    ASSERT_NE(static_cast<const void*>(asB), static_cast<const void*>(c.get()));

    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("N", c, [&](const Notification& n) {
        ++calls;
        EXPECT_EQ(n.object, identityOf(c));
    });
    center.post("N", identityOf(asB));
    center.post("N", std::shared_ptr<A>(c));
    center.post("N", std::make_shared<C>()); // another object
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, UserInfoKeepsSharedObjectsAndTypes) {
    NotificationCenter center;
    auto entries = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
    const long countBefore = entries.use_count();
    std::shared_ptr<std::vector<int>> received;
    // Obtained from the notification, so it is dereferenced only inside the callback; nothing
    // below relies on it after post has returned.
    const std::string* description = nullptr;
    std::optional<double> magnification;
    std::optional<std::int64_t> cursor;
    bool descriptionIsNumber = true;

    auto token = center.addObserver("Changed", nullptr, [&](const Notification& n) {
        received = n.userInfo.at("entries").object<std::vector<int>>();
        EXPECT_EQ(n.userInfo.at("entries").objectIdentity(), entries.get());
        description = n.userInfoValue<std::string>("description");
        descriptionIsNumber = n.userInfo.at("description").number().has_value();
        magnification = n.userInfo.at("magnification").number();
        cursor = n.userInfo.at("cursorFrame").integer();
        EXPECT_EQ(n.userInfoValue<double>("cursorFrame"), nullptr); // stored as int64, not double
        EXPECT_EQ(n.userInfoValue<std::string>("missing"), nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "text");
    });
    center.post("Changed", nullptr,
                {{"entries", entries},
                 {"description", "text"},
                 {"magnification", 1.5},
                 {"cursorFrame", std::int64_t{44100}}});
    EXPECT_EQ(received, entries); // the same object, not a copy
    // countBefore is 1, so 2 is expected: entries and received. A higher count would mean that
    // something still held the object after post returned.
    EXPECT_EQ(received.use_count(), countBefore + 1);
    EXPECT_FALSE(descriptionIsNumber);
    EXPECT_EQ(magnification, 1.5);
    EXPECT_EQ(cursor, 44100);
}

TEST(NotificationCenter, RemovalDuringPostStopsLaterDelivery) {
    NotificationCenter center;
    Recorder r;
    NotificationToken second;
    auto first = center.addObserver("N", nullptr, [&](const Notification&) {
        r.calls.push_back("first");
        second.remove();
    });
    second = center.addObserver("N", nullptr, r.as("second"));
    NotificationToken self;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        r.calls.push_back("self");
        self.remove(); // removing oneself inside the callback
    });
    // In the first post, "first" removes second before its turn, then "self" runs and removes
    // itself. In the second only "first" is left, and it calls remove on an already inactive
    // token, which must have no effect.
    center.post("N");
    center.post("N");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, ObserversMayPostAndRegisterInsideACallback) {
    NotificationCenter center;
    Recorder r;
    std::vector<NotificationToken> added;
    auto outer = center.addObserver("Outer", nullptr, [&](const Notification&) {
        r.calls.push_back("outer");
        added.push_back(center.addObserver("Outer", nullptr, r.as("late")));
        center.post("Inner"); // nested post on the same thread
    });
    auto inner = center.addObserver("Inner", nullptr, r.as("inner"));
    center.post("Outer");
    // The observer added during the post is not called by that post.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"outer", "inner"}));
    r.calls.clear();
    added.clear(); // destroying the tokens removes them
    // This post registers a fresh "late", which again has to wait for a later post, so the log
    // matches the first one.
    center.post("Outer");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenter, TokensRemoveOnDestructionAndMayOutliveTheCentre) {
    NotificationToken survivor;
    {
        NotificationCenter center;
        int calls = 0;
        {
            auto token = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
            // Moving hands over the registration: token goes inactive and its destruction must not
            // unregister anything, while destroying moved at the end of this block does. Hence one
            // call in total, although "N" is posted twice.
            NotificationToken moved = std::move(token);
            EXPECT_FALSE(token.isActive());
            EXPECT_TRUE(moved.isActive());
            center.post("N");
        }
        center.post("N");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(center.observerCount(), 0u);
        survivor = center.addObserver("N", nullptr, [](const Notification&) {});
    }
    survivor.remove(); // the centre is gone: harmless
    EXPECT_FALSE(survivor.isActive());
}

TEST(NotificationCenter, DeliversOnAnExecutorInlineWhenCurrent) {
    NotificationCenter center;
    test::TestExecutor mainQueue;
    std::vector<int> seen;
    auto token = center.addObserver(
        "N", nullptr, [&](const Notification& n) { seen.push_back(static_cast<int>(*n.userInfo.at("i").integer())); },
        &mainQueue);

    center.post("N", nullptr, {{"i", 1}});
    EXPECT_TRUE(seen.empty()); // queued, not run on the poster's stack
    EXPECT_EQ(mainQueue.pending(), 1u);
    mainQueue.runUntilIdle();
    EXPECT_EQ(seen, std::vector<int>{1});

    mainQueue.setCurrent(true); // posting "on the main thread"
    // With the executor current, the callback runs inside post, so seen already holds 2 without a
    // call to runUntilIdle and nothing is left pending.
    center.post("N", nullptr, {{"i", 2}});
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(mainQueue.pending(), 0u);

    mainQueue.setCurrent(false);
    center.post("N", nullptr, {{"i", 3}});
    center.removeObserver(token); // removed before the queue ran: the delivery is dropped
    mainQueue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    NotificationToken outliving;
    {
        NotificationCenter shortLived;
        outliving = shortLived.addObserver("N", nullptr, [&](const Notification&) { seen.push_back(4); }, &mainQueue);
        shortLived.post("N");
    }
    mainQueue.runUntilIdle(); // the centre is gone: its queued delivery is dropped
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(NotificationCenter, DefaultCentreIsShared) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    // Declared before the token, so the callback leaves the shared centre before the counter it
    // refers to goes away.
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("OrvoTestNotification", nullptr,
                                                                 [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("OrvoTestNotification");
    EXPECT_EQ(calls, 1);
}

TEST(AnyValue, NumbersCoerceStringsDoNot) {
    struct Case {
        AnyValue value;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
    };
    // Fractions are cut toward zero: 2.75 gives 2, and -2.75 gives -2, where rounding down would
    // give -3. A value beyond the int64 range, such as 1e300, saturates at the maximum. Text is
    // not parsed, so "300" yields neither number.
    const Case cases[] = {
        {AnyValue(true), 1.0, 1},
        {AnyValue(std::uint8_t{200}), 200.0, 200},
        {AnyValue(-3), -3.0, -3},
        {AnyValue(2.75f), 2.75, 2},
        {AnyValue(-2.75), -2.75, -2},
        {AnyValue(1e300), 1e300, std::numeric_limits<std::int64_t>::max()},
        {AnyValue("300"), std::nullopt, std::nullopt},
        {AnyValue(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.number(), c.number);
        EXPECT_EQ(c.value.integer(), c.integer);
    }
    std::string text = "kept";
    AnyValue fromView{std::string_view(text)};
    text = "changed";
    ASSERT_NE(fromView.string(), nullptr);
    EXPECT_EQ(*fromView.string(), "kept");
    AnyValue v(std::vector<std::string>{"a"});
    ASSERT_NE(v.get<std::vector<std::string>>(), nullptr);
    EXPECT_EQ(v.objectIdentity(), nullptr);
}
