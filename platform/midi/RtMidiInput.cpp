/*
 * Lists the ALSA sequencer's MIDI ports and hands incoming messages to the read callback. One
 * RtMidiIn, the probe, serves only to count and name ports, and each connected source has another
 * one that receives. The watcher thread and the caller's thread both use the probe, so probeMutex_
 * guards it, while watchMutex_ guards the stop flag.
 */
#include "platform/midi/RtMidiInput.h"

#include "platform/foundation/Log.h"

#include <RtMidi.h>

namespace orvo {

RtMidiInputServices::RtMidiInputServices(std::chrono::milliseconds rescanInterval)
    : rescanInterval_(rescanInterval) {}

RtMidiInputServices::~RtMidiInputServices() { disposeClient(); }

bool RtMidiInputServices::createClient(const std::string& name, NotifyCallback notify) {
    try {
        auto probe = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, name);
        std::lock_guard lock(probeMutex_);
        probe_ = std::move(probe);
    } catch (const RtMidiError& e) {
        ORVO_LOG_ERROR(std::string("MIDI input unavailable: ") + e.what());
        return false;
    }
    // These are set before the watcher starts, so it can read notify_ without a lock.
    clientName_ = name;
    notify_ = std::move(notify);
    {
        std::lock_guard lock(watchMutex_);
        stopWatching_ = false;
    }
    watcher_ = std::thread([this] { watch(); });
    return true;
}

bool RtMidiInputServices::createInputPort(const std::string& name, ReadCallback read) {
    portName_ = name;
    read_ = std::move(read);
    return true;
}

std::vector<std::string> RtMidiInputServices::portNames() {
    std::vector<std::string> names;
    std::lock_guard lock(probeMutex_);
    if (!probe_) return names;
    try {
        const unsigned count = probe_->getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(probe_->getPortName(i));
    } catch (const RtMidiError&) {
    }
    return names;
}

size_t RtMidiInputServices::numberOfSources() { return portNames().size(); }

void RtMidiInputServices::connectSource(size_t index) {
    try {
        // The input enters the map only once its port is open. If a step throws, the local pointer
        // destroys it and inputs_ stays as it was.
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName_);
        in->ignoreTypes(true, true, true);
        in->setCallback(&RtMidiInputServices::onMessage, this);
        in->openPort(static_cast<unsigned>(index), portName_);
        inputs_[index] = std::move(in);
    } catch (const RtMidiError& e) {
        ORVO_LOG_ERROR("Could not connect MIDI source " + std::to_string(index) + ": " + e.what());
    }
}

void RtMidiInputServices::disconnectSource(size_t index) { inputs_.erase(index); }

void RtMidiInputServices::disposeClient() {
    {
        // Setting the flag under the mutex keeps the watcher from missing the wake between its
        // test and its sleep. The lock must be gone before the join, because the watcher needs it
        // to return from the wait.
        std::lock_guard lock(watchMutex_);
        stopWatching_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    inputs_.clear(); // closes the ports and joins their receive threads
    std::lock_guard lock(probeMutex_);
    probe_.reset();
}

void RtMidiInputServices::onMessage(double, std::vector<unsigned char>* message, void* context) {
    auto* self = static_cast<RtMidiInputServices*>(context);
    if (!message || !self->read_) return;
    const auto list = VMIDIMessage::packetListWithPackets({*message});
    self->read_(list.data(), list.size());
}

void RtMidiInputServices::watch() {
    // The first list is the baseline, so ports present at the start cause no notification.
    std::vector<std::string> seen = portNames();
    std::unique_lock lock(watchMutex_);
    while (!watchWake_.wait_for(lock, rescanInterval_, [this] { return stopWatching_; })) {
        // Scanning and notifying run unlocked, so disposeClient can set the flag meanwhile. The
        // wait tests it again before sleeping.
        lock.unlock();
        auto now = portNames();
        // Names are compared in order, not just counted: {"A", "B"} becoming {"A", "C"} is a
        // change.
        const bool changed = now != seen;
        seen = std::move(now);
        if (changed && notify_) notify_(kMIDIMsgSetupChanged);
        lock.lock();
    }
}

} // namespace orvo
