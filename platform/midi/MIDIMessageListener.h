// VMIDIMessageListener: receives MIDI input from every source of the MIDI
// services and posts the parsed messages as VMIDIMessagesReceivedNotification
// (object = the listener, userInfo "VMIDIMessages" = std::vector<VMIDIMessage>
// in arrival order, empty batches included) on the main queue.
//
// MIDIInputServices is the seam to the system: a client with a notification
// callback (setup changes), one input port with a read callback, and the list
// of sources. RtMidiInputServices (RtMidiInput.h) is the real one over the
// ALSA sequencer; tests inject their own and feed packet lists through it.
//
// Threads: the read callback runs on the services' receive thread and only
// parses, then hops to the main queue; posting, the restart after a setup
// change, start and stop run on the main thread. The listener is owned by a
// shared_ptr (callbacks hold it weakly); destroying it stops it.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/midi/MIDIMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvo {

inline constexpr const char* VMIDIMessagesReceivedNotification = "VMIDIMessagesReceivedNotification";
inline constexpr const char* kVMIDIMessagesKey = "VMIDIMessages";
inline constexpr const char* kVMIDIMessageListenerErrorDomain = "VMIDIMessageListenerErrorDomain";
// Message identifier of the "sources changed" notice of the services.
inline constexpr int kMIDIMsgSetupChanged = 1;

class MIDIInputServices {
public:
    // Receive thread: the bytes of one packet list (see MIDIMessage.h).
    using ReadCallback = std::function<void(const uint8_t* packetList, size_t length)>;
    // Any thread: a notice of the services (kMIDIMsgSetupChanged, ...).
    using NotifyCallback = std::function<void(int messageID)>;

    virtual ~MIDIInputServices() = default;
    virtual bool createClient(const std::string& name, NotifyCallback notify) = 0;
    virtual bool createInputPort(const std::string& name, ReadCallback read) = 0;
    virtual size_t numberOfSources() = 0;
    virtual void connectSource(size_t index) = 0;
    virtual void disconnectSource(size_t index) = 0;
    // Disposes of the client and its port; no callback runs after it returns.
    virtual void disposeClient() = 0;
};

class VMIDIMessageListener : public std::enable_shared_from_this<VMIDIMessageListener> {
public:
    // A started listener, or null after logging "(ERROR) <file> : Could not
    // start MIDI listener: <error>" when the services cannot start (no
    // sequencer). `mainQueue` and `center` must outlive the listener.
    static std::shared_ptr<VMIDIMessageListener> create(std::unique_ptr<MIDIInputServices> services,
                                                        Executor& mainQueue,
                                                        NotificationCenter& center = NotificationCenter::defaultCenter(),
                                                        Error* error = nullptr);
    ~VMIDIMessageListener();
    VMIDIMessageListener(const VMIDIMessageListener&) = delete;
    VMIDIMessageListener& operator=(const VMIDIMessageListener&) = delete;

    // Creates the client "VMIDIMessageListener" and the port "Input Port",
    // then connects every source present now. Main thread.
    bool startMIDIListener(Error* error);
    // Disconnects the sources and disposes of the client. Main thread.
    void stopMIDIListener();
    bool isListening() const { return listening_; }

private:
    struct Token {};

public:
    VMIDIMessageListener(Token, std::unique_ptr<MIDIInputServices> services, Executor& mainQueue,
                         NotificationCenter& center);

private:
    void received(const uint8_t* packetList, size_t length);
    void notified(int messageID);

    std::unique_ptr<MIDIInputServices> services_;
    Executor& mainQueue_;
    NotificationCenter& center_;
    bool listening_ = false;
    size_t connected_ = 0;
};

} // namespace orvo
