// Many threads posting, registering, announcing and dropping observers at
// once. Run under ThreadSanitizer (label "concurrency").
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvo;

namespace {
// Each test starts two threads per count, so eight run at once. The value has to stay even,
// because the observation test expects half of its announcing threads to use "a" and the other
// half "b".
constexpr int kThreads = 4;
constexpr int kRounds = 2000;
} // namespace

TEST(NotificationConcurrency, PostAndRegisterFromManyThreads) {
    NotificationCenter center;
    int senders[2] = {};
    std::atomic<long> permanentCalls{0}, firstSenderCalls{0}, posts{0}, firstSenderPosts{0};
    // Both tokens are held to the end of the test, so these two observers hear each post and are
    // the two still counted at the end.
    auto all = center.addObserver("Tick", nullptr, [&](const Notification&) { ++permanentCalls; });
    auto first = center.addObserver("Tick", &senders[0], [&](const Notification&) { ++firstSenderCalls; });

    std::atomic<int> ownMisses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Posters.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The senders alternate, and t shifts the start so that threads differ: thread 0
                // begins with senders[0], thread 1 with senders[1].
                const void* sender = &senders[(i + t) % 2];
                if (sender == &senders[0]) ++firstSenderPosts;
                ++posts;
                center.post("Tick", sender, {{"i", i}});
            }
        });
        // Registrars: add, post to themselves, remove (explicitly or by
        // destruction), sometimes from inside their own callback.
        threads.emplace_back([&, t] {
            const std::string own = "Own" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                int calls = 0;
                // Declared before the assignment so that the callback can capture it by reference
                // and remove its own registration while being called.
                NotificationToken token;
                token = center.addObserver(own, nullptr, [&](const Notification&) {
                    ++calls;
                    if (i % 3 == 0) token.remove();
                });
                auto tick = center.addObserver("Tick", nullptr, [](const Notification& n) {
                    (void)n.userInfo.at("i").integer();
                });
                center.post(own);
                center.post(own); // after a self-removal this one is not delivered
                // In round 3 the callback removes itself during the first post, so one call is
                // right; in round 4 it stays and both posts arrive.
                if (calls != (i % 3 == 0 ? 1 : 2)) ++ownMisses;
                // Odd rounds remove explicitly, which in round 3 is a second removal of the same
                // token; even rounds leave it to the destructor.
                if (i % 2) token.remove();
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(ownMisses.load(), 0);
    EXPECT_EQ(permanentCalls.load(), posts.load());
    EXPECT_EQ(firstSenderCalls.load(), firstSenderPosts.load());
    EXPECT_EQ(center.observerCount(), 2u);
}

namespace {
class Counter : public Observable {
public:
    // No stored value changes here; the pair of calls is all that observers react to.
    void bump(const std::string& key) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
    // Bumping either "a" or "b" also announces "sum". The table is static because a reference to
    // it is returned.
    const KeyDependencies& keyDependencies() const override {
        static const KeyDependencies deps{{"sum", {"a", "b"}}};
        return deps;
    }
};
} // namespace

TEST(ObservationConcurrency, AnnouncementsFromManyThreadsWithObserversComingAndGoing) {
    Counter counter;
    std::atomic<long> aCalls{0}, sumCalls{0};
    auto a = counter.observe("a", ObservingOptions::New, [&](const ObservedChange&) { ++aCalls; });
    auto sum = counter.observe("sum", ObservingOptions::Old, [&](const ObservedChange&) { ++sumCalls; });

    struct Watcher {
        // Atomic because several announcing threads can call the same watcher at once.
        std::atomic<int> calls{0};
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) counter.bump(t % 2 ? "a" : "b");
        });
        // Observers held weakly, dropped while other threads announce.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 4; ++i) {
                auto watcher = std::make_shared<Watcher>();
                auto token = counter.observe<Watcher>("sum", ObservingOptions::New, watcher,
                                                      [](Watcher& w, const ObservedChange&) { ++w.calls; });
                if (i % 2) watcher.reset(); // gone while the token lives
            }
        });
    }
    for (auto& th : threads) th.join();

    // With 4 threads and 2000 rounds this is 2 * 2000 = 4000 changes for each key, so "a" is heard
    // 4000 times and "sum", which depends on both, 8000 times.
    const long perKey = static_cast<long>(kThreads / 2) * kRounds;
    EXPECT_EQ(aCalls.load(), perKey);
    EXPECT_EQ(sumCalls.load(), 2 * perKey); // each thread's change is announced on its own
    EXPECT_EQ(counter.observerCount(), 2u);
}
