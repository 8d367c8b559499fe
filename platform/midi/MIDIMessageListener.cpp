/*
 * Keeps a client of the MIDI services open and turns what its callbacks deliver into work on the
 * main queue. create() builds and starts the listener; from then on received() parses packet lists
 * and queues a notification, while notified() queues a stop and a start when the setup changes.
 * listening_ and connected_ record what start has opened, so stop undoes just that and the
 * destructor can call it in either state.
 */
#include "platform/midi/MIDIMessageListener.h"

#include "platform/foundation/Log.h"

namespace orvo {

namespace {
void logStartFailure(const Error& error) {
    ORVO_LOG_ERROR("Could not start MIDI listener: " + error.description());
}
} // namespace

VMIDIMessageListener::VMIDIMessageListener(Token, std::unique_ptr<MIDIInputServices> services, Executor& mainQueue,
                                           NotificationCenter& center)
    : services_(std::move(services)), mainQueue_(mainQueue), center_(center) {}

std::shared_ptr<VMIDIMessageListener> VMIDIMessageListener::create(std::unique_ptr<MIDIInputServices> services,
                                                                   Executor& mainQueue, NotificationCenter& center,
                                                                   Error* error) {
    if (!services) return nullptr;
    // Starting waits until a shared_ptr owns the object: the callbacks use weak_from_this(), which
    // is empty before that, and their queued tasks would then drop the event.
    auto listener = std::make_shared<VMIDIMessageListener>(Token{}, std::move(services), mainQueue, center);
    Error e;
    if (!listener->startMIDIListener(&e)) {
        logStartFailure(e);
        fail(error, e);
        return nullptr;
    }
    return listener;
}

VMIDIMessageListener::~VMIDIMessageListener() { stopMIDIListener(); }

bool VMIDIMessageListener::startMIDIListener(Error* error) {
    if (listening_) return true;
    // The services call no callback after disposeClient(), which the
    // destructor reaches through stopMIDIListener(), so `this` outlives them.
    auto notify = [this](int messageID) { notified(messageID); };
    if (!services_->createClient("VMIDIMessageListener", notify))
        return fail(error, ORVO_ERROR_HERE(kVMIDIMessageListenerErrorDomain, -1, "Could not create MIDI client"));
    auto read = [this](const uint8_t* list, size_t length) { received(list, length); };
    if (!services_->createInputPort("Input Port", read)) {
        // listening_ is still false here, so stopMIDIListener() would return early and leave the
        // client open.
        services_->disposeClient();
        return fail(error,
                    ORVO_ERROR_HERE(kVMIDIMessageListenerErrorDomain, -1, "Could not create MIDI input port"));
    }
    // The count is kept so that stop disconnects the same indices even if numberOfSources() has
    // changed by then.
    connected_ = services_->numberOfSources();
    for (size_t i = 0; i < connected_; ++i) services_->connectSource(i);
    listening_ = true;
    return true;
}

void VMIDIMessageListener::stopMIDIListener() {
    if (!listening_) return;
    for (size_t i = 0; i < connected_; ++i) services_->disconnectSource(i);
    connected_ = 0;
    services_->disposeClient();
    listening_ = false;
}

void VMIDIMessageListener::received(const uint8_t* packetList, size_t length) {
    auto messages = VMIDIMessage::messagesWithMIDIPacketList(packetList, length);
    std::weak_ptr<VMIDIMessageListener> weak = weak_from_this();
    // The task owns the parsed vector and holds no pointer into packetList; mutable lets it move
    // that vector on into the userInfo.
    mainQueue_.async([weak, messages = std::move(messages)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->center_.post(VMIDIMessagesReceivedNotification, self,
                           UserInfo{{kVMIDIMessagesKey, AnyValue(std::move(messages))}});
    });
}

void VMIDIMessageListener::notified(int messageID) {
    if (messageID != kMIDIMsgSetupChanged) return;
    std::weak_ptr<VMIDIMessageListener> weak = weak_from_this();
    mainQueue_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Stopping comes first because start returns at once while listening_ is true; the new
        // start then counts and connects the sources afresh.
        self->stopMIDIListener();
        Error e;
        if (!self->startMIDIListener(&e)) logStartFailure(e);
    });
}

} // namespace orvo
