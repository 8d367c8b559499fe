// RtMidiInputServices: the MIDI services of VMIDIMessageListener over RtMidi
// on the ALSA sequencer. Every readable sequencer port is a source; each
// connected source gets an RtMidiIn of its own (its own receive thread) whose
// messages are handed on as one-packet packet lists. RtMidi reports no setup
// changes, so a watcher thread compares the port names once a second and
// sends kMIDIMsgSetupChanged when they differ.
//
// System-exclusive, clock and active-sensing bytes are filtered by RtMidi
// before they reach us: they would only flood learning with messages nobody
// binds. Without a sequencer (/dev/snd/seq) createClient fails.
//
// Threads: the calls of MIDIInputServices come from one thread (the main
// thread); callbacks come from RtMidi's receive threads and the watcher.
#pragma once

#include "platform/midi/MIDIMessageListener.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class RtMidiIn;

namespace orvo {

class RtMidiInputServices final : public MIDIInputServices {
public:
    explicit RtMidiInputServices(std::chrono::milliseconds rescanInterval = std::chrono::seconds(1));
    ~RtMidiInputServices() override;

    bool createClient(const std::string& name, NotifyCallback notify) override;
    bool createInputPort(const std::string& name, ReadCallback read) override;
    size_t numberOfSources() override;
    void connectSource(size_t index) override;
    void disconnectSource(size_t index) override;
    void disposeClient() override;

private:
    static void onMessage(double timeStamp, std::vector<unsigned char>* message, void* context);
    std::vector<std::string> portNames();
    void watch();

    std::chrono::milliseconds rescanInterval_;
    std::string clientName_, portName_;
    NotifyCallback notify_;
    ReadCallback read_;
    std::mutex probeMutex_;
    std::unique_ptr<RtMidiIn> probe_;
    std::map<size_t, std::unique_ptr<RtMidiIn>> inputs_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopWatching_ = false;
    std::thread watcher_;
};

} // namespace orvo
