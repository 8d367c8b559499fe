// Test doubles of the MIDI input: MIDI services that record the listener's
// calls and let a test deliver packet lists through the listener's read
// callback, and an executor the test drains by hand (the main queue).
#pragma once

#include "platform/midi/MIDIMessageListener.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test {

class ManualExecutor : public Executor {
public:
    void async(std::function<void()> work) override { work_.push_back(std::move(work)); }
    bool isCurrent() const override { return running_; }
    void runAll() {
        running_ = true;
        while (!work_.empty()) {
            auto w = std::move(work_.front());
            work_.pop_front();
            w();
        }
        running_ = false;
    }

private:
    std::deque<std::function<void()>> work_;
    bool running_ = false;
};

struct FakeMIDIServices : MIDIInputServices {
    struct State {
        bool failClient = false, failPort = false;
        size_t sources = 0;
        std::vector<std::string> calls;
        NotifyCallback notify;
        ReadCallback read;
        // Delivers one packet list holding `packets`, as a receive thread would.
        void send(const std::vector<std::vector<uint8_t>>& packets) const {
            const auto list = VMIDIMessage::packetListWithPackets(packets);
            if (read) read(list.data(), list.size());
        }
    };
    explicit FakeMIDIServices(std::shared_ptr<State> s) : s(std::move(s)) {}
    bool createClient(const std::string& name, NotifyCallback notify) override {
        s->calls.push_back("client " + name);
        if (s->failClient) return false;
        s->notify = std::move(notify);
        return true;
    }
    bool createInputPort(const std::string& name, ReadCallback read) override {
        s->calls.push_back("port " + name);
        if (s->failPort) return false;
        s->read = std::move(read);
        return true;
    }
    size_t numberOfSources() override { return s->sources; }
    void connectSource(size_t i) override { s->calls.push_back("connect " + std::to_string(i)); }
    void disconnectSource(size_t i) override { s->calls.push_back("disconnect " + std::to_string(i)); }
    void disposeClient() override {
        s->calls.push_back("dispose");
        s->read = nullptr;
        s->notify = nullptr;
    }
    std::shared_ptr<State> s;
};

} // namespace orvo::test
