// The listener with input arriving on a receive thread of its own, as with
// real MIDI services: batches reach the main queue complete and in order,
// and stopping waits for the receive thread.
#include "Patience.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/midi/MIDIMessageListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvo;

namespace {

// Services whose one source plays `count` program changes from its own thread.
struct ThreadedServices : MIDIInputServices {
    explicit ThreadedServices(int count) : count(count) {}
    ~ThreadedServices() override { disposeClient(); }
    bool createClient(const std::string&, NotifyCallback) override { return true; }
    bool createInputPort(const std::string&, ReadCallback r) override {
        read = std::move(r);
        return true;
    }
    size_t numberOfSources() override { return 1; }
    void connectSource(size_t) override {
        receiver = std::thread([this] {
            for (int i = 0; i < count && !stop; ++i) {
                const auto list = VMIDIMessage::packetListWithPackets({{0xC0, uint8_t(i % 128)}});
                read(list.data(), list.size());
            }
        });
    }
    void disconnectSource(size_t) override {
        stop = true;
        if (receiver.joinable()) receiver.join();
    }
    void disposeClient() override { disconnectSource(0); }

    int count;
    ReadCallback read;
    std::thread receiver;
    std::atomic<bool> stop{false};
};

TEST(MIDIListenerThreads, BatchesFromAReceiveThreadArriveInOrderOnTheMainQueue) {
    NotificationCenter center;
    constexpr int kCount = 500;
    auto listener = VMIDIMessageListener::create(std::make_unique<ThreadedServices>(kCount), mainQueue(), center);
    ASSERT_TRUE(listener);
    std::vector<int> presets;
    auto token = center.addObserver(VMIDIMessagesReceivedNotification, listener, [&](const Notification& n) {
        for (const auto& m : *n.userInfoValue<std::vector<VMIDIMessage>>(kVMIDIMessagesKey)) presets.push_back(m.preset());
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return presets.size() == kCount; }, orvo::test::kHangGuard));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(presets[i], i % 128);
}

TEST(MIDIListenerThreads, DestroyingTheListenerWhileInputArrivesIsSafe) {
    NotificationCenter center;
    int posted = 0;
    auto token = center.addObserver(VMIDIMessagesReceivedNotification, nullptr, [&](const Notification&) { ++posted; });
    auto services = std::make_unique<ThreadedServices>(100000);
    auto listener = VMIDIMessageListener::create(std::move(services), mainQueue(), center);
    ASSERT_TRUE(listener);
    while (mainQueue().pendingCount() == 0) std::this_thread::yield(); // input is arriving
    listener.reset(); // joins the receive thread; the batches it queued find no listener
    EXPECT_GT(mainQueue().runUntilIdle(), 0u);
    EXPECT_EQ(posted, 0);
}

} // namespace
