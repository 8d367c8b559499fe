// MIDI messages: packet walking, comparisons, property-list forms, strings;
// the listener through injected MIDI services.
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/midi/MIDIMessageListener.h"
#include "platform/midi/RtMidiInput.h"

#include "FakeMIDIInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>

using namespace orvo;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a packet list in memory and walks it again, so a case can be written as plain packet
// bytes.
std::vector<VMIDIMessage> parse(const std::vector<Bytes>& packets) {
    const auto list = VMIDIMessage::packetListWithPackets(packets);
    return VMIDIMessage::messagesWithMIDIPacketList(list.data(), list.size());
}

// One table row: the raw bytes of each packet, and the messages expected from all packets together
// in order.
struct ParseCase {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<VMIDIMessage> expected;
};

TEST(MIDIPacketList, WalksPacketsAsTheMessageLengthsSay) {
    // The expected size is what the status byte calls for, even when the packet ends early: 0x90
    // 0x3C still gives a note of size 3, with its missing velocity set to 0. Data bytes with no
    // status before them are skipped, which is why running status loses the second note.
    const ParseCase cases[] = {
        {"note on then note off", {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}},
         {VMIDIMessage(0x90, 3, 0x3C, 0x64), VMIDIMessage(0x80, 3, 0x3C, 0x00)}},
        {"running status loses the second note", {{0x90, 0x3C, 0x64, 0x3E, 0x64}}, {VMIDIMessage(0x90, 3, 0x3C, 0x64)}},
        {"system exclusive yields nothing", {{0xF0, 0x7E, 0x01, 0x02, 0xF7}}, {}},
        {"sysex then a controller", {{0xF0, 0x01, 0xF7, 0xB2, 0x07, 0x40}}, {VMIDIMessage(0xB2, 3, 0x07, 0x40)}},
        {"clock alone", {{0xF8}}, {VMIDIMessage(0xF8, 1)}},
        {"program change", {{0xC5, 0x07}}, {VMIDIMessage(0xC5, 2, 0x07)}},
        {"channel pressure then pitch bend", {{0xD1, 0x20, 0xE1, 0x00, 0x40}},
         {VMIDIMessage(0xD1, 2, 0x20), VMIDIMessage(0xE1, 3, 0x00, 0x40)}},
        {"stray data bytes before a status", {{0x3C, 0x64, 0x90, 0x3C, 0x64}}, {VMIDIMessage(0x90, 3, 0x3C, 0x64)}},
        {"song position and song select", {{0xF2, 0x01, 0x02, 0xF3, 0x05}}, {VMIDIMessage(0xF2, 3), VMIDIMessage(0xF3, 2)}},
        {"note cut by the packet end", {{0x90, 0x3C}}, {VMIDIMessage(0x90, 3, 0x3C, 0x00)}},
        {"status alone at the packet end", {{0xB0}}, {VMIDIMessage(0xB0, 3)}},
        {"two packets of different lengths", {{0xC0, 0x01}, {0x91, 0x40, 0x7F, 0xFE}},
         {VMIDIMessage(0xC0, 2, 0x01), VMIDIMessage(0x91, 3, 0x40, 0x7F), VMIDIMessage(0xFE, 1)}},
        {"empty packet", {{}, {0xFA}}, {VMIDIMessage(0xFA, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created afresh for each case, so a line logged by one case cannot fail another.
        LogCapture log;
        const auto got = parse(c.packets);
        // Stops here on a wrong count, because the loop below indexes both lists by got.size().
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status(), c.expected[i].status());
            EXPECT_TRUE(got[i] == c.expected[i]) << i;
        }
        // System exclusive data must be passed over silently, without the complaint that
        // initWithMIDIPacketData logs for it.
        EXPECT_TRUE(log.lines().empty());
    }
}

// A truncated note at the end of a packet must not take the next packet's
// bytes (or bytes past the block) as its data.
TEST(MIDIPacketList, NeverReadsPastAPacketOrTheBlock) {
    auto list = VMIDIMessage::packetListWithPackets({{0x90, 0x3C}, {0x55, 0x66}});
    auto got = VMIDIMessage::messagesWithMIDIPacketList(list.data(), list.size());
    // The second packet holds only stray data bytes and yields no message, so just the cut note is
    // left.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data()[1], 0);

    // A packet whose declared length runs past the block is cut at the block.
    list = VMIDIMessage::packetListWithPackets({{0x90, 0x3C, 0x64}});
    const uint16_t tooLong = 300;
    // The block starts with a 4-byte packet count, followed by the packet's 8-byte timestamp and
    // then its 2-byte length, so the length sits at offset 12. It now claims 300 bytes where 3
    // follow.
    std::memcpy(list.data() + 4 + 8, &tooLong, 2);
    list.push_back(0xC0); // the block ends right after this byte
    got = VMIDIMessage::messagesWithMIDIPacketList(list.data(), list.size());
    ASSERT_EQ(got.size(), 2u);
    // The byte added at the end is read as part of the oversized packet. Its data byte would lie
    // outside the block and so reads as 0.
    EXPECT_TRUE(got[1] == VMIDIMessage(0xC0, 2, 0));

    // More packets counted than the block holds; a block shorter than a header.
    list = VMIDIMessage::packetListWithPackets({{0xF8}});
    // This is the low byte of the count on a little-endian machine, so the list claims five
    // packets while holding one.
    list[0] = 5;
    EXPECT_EQ(VMIDIMessage::messagesWithMIDIPacketList(list.data(), list.size()).size(), 1u);
    // Three bytes cannot hold even the packet count. Nine hold the count but break off inside the
    // first packet's timestamp.
    EXPECT_TRUE(VMIDIMessage::messagesWithMIDIPacketList(list.data(), 3).empty());
    EXPECT_TRUE(VMIDIMessage::messagesWithMIDIPacketList(list.data(), 9).empty());
    EXPECT_TRUE(VMIDIMessage::messagesWithMIDIPacketList(nullptr, 0).empty());
}

TEST(MIDIMessage, FormingSysExDirectlyLogsAndSizesOne) {
    LogCapture log;
    const uint8_t bytes[] = {0xF0, 0x01, 0x02};
    const auto m = VMIDIMessage::initWithMIDIPacketData(bytes, sizeof bytes);
    // Three bytes go in, but the message made from a 0xF0 status has size 1.
    EXPECT_EQ(m.size(), 1u);
    EXPECT_TRUE(log.contains("VMIDIMessage does not handle SysEx messages!!"));
}

TEST(MIDIMessage, EqualityAndTheLearnedMatch) {
    const VMIDIMessage noteOn(0x90, 3, 60, 100);
    struct Case {
        VMIDIMessage other;
        // The second flag ignores only the last data byte: the status, which includes the channel,
        // and the first data byte must still match.
        bool equal, equalIgnoringValue;
    } cases[] = {
        {VMIDIMessage(0x90, 3, 60, 100), true, true},
        {VMIDIMessage(0x90, 3, 60, 0), false, true},   // velocity 0
        {VMIDIMessage(0x80, 3, 60, 100), false, false}, // note off
        {VMIDIMessage(0x91, 3, 60, 100), false, false}, // another channel
        {VMIDIMessage(0x90, 3, 61, 100), false, false}, // another note
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noteOn == c.other, c.equal) << c.other.hash();
        EXPECT_EQ(noteOn.isEqualIgnoringValue(c.other), c.equalIgnoringValue) << c.other.hash();
    }
    // A program change has a single data byte, and that byte is treated as the value. Programs 1
    // and 9 on one channel therefore match here, though they are not equal.
    EXPECT_TRUE(VMIDIMessage(0xC3, 2, 1).isEqualIgnoringValue(VMIDIMessage(0xC3, 2, 9)));
    EXPECT_FALSE(VMIDIMessage(0xC3, 2, 1) == VMIDIMessage(0xC3, 2, 9));
    // For a controller the number has to match, and only its position is ignored.
    EXPECT_TRUE(VMIDIMessage(0xB0, 3, 64, 127).isEqualIgnoringValue(VMIDIMessage(0xB0, 3, 64, 0)));
    EXPECT_FALSE(VMIDIMessage(0xB0, 3, 64, 127).isEqualIgnoringValue(VMIDIMessage(0xB0, 3, 65, 127)));
    EXPECT_TRUE(VMIDIMessage(0xA0, 3, 60, 1).isEqualIgnoringValue(VMIDIMessage(0xA0, 3, 60, 99)));
    // The hash packs size, status and the two data bytes from high to low: 03, 93, 3C, 64.
    EXPECT_EQ(VMIDIMessage(0x93, 3, 0x3C, 0x64).hash(), 0x03933C64u);
}

TEST(MIDIMessage, KindAccessorsAndTheirMisuse) {
    EXPECT_EQ(VMIDIMessage(0x90, 3, 60, 100).pitch(), 60);
    EXPECT_EQ(VMIDIMessage(0x80, 3, 60, 100).velocity(), 100);
    EXPECT_EQ(VMIDIMessage(0xA0, 3, 61, 7).key(), 61);
    // Key pressure is in the second data byte, after the key, while channel pressure has no key
    // and uses the first. The accessor has to choose by kind.
    EXPECT_EQ(VMIDIMessage(0xA0, 3, 61, 7).pressure(), 7);
    EXPECT_EQ(VMIDIMessage(0xD0, 2, 9).pressure(), 9);
    EXPECT_EQ(VMIDIMessage(0xB0, 3, 64, 127).controller(), 64);
    EXPECT_EQ(VMIDIMessage(0xB0, 3, 64, 127).value(), 127);
    EXPECT_EQ(VMIDIMessage(0xC0, 2, 5).preset(), 5);
    EXPECT_EQ(VMIDIMessage(0xE0, 3, 0x7F, 0x7F).bendValue(), 16383);
    EXPECT_EQ(VMIDIMessage(0xE0, 3, 0x00, 0x40).bendValue(), 8192);

    LogCapture log;
    const VMIDIMessage cc(0xB0, 3, 1, 2);
    // Misuse is both logged and thrown: asking a controller message for a pitch must not return
    // its first data byte.
    EXPECT_THROW(cc.pitch(), PreconditionFailure);
    EXPECT_TRUE(log.contains("Pitch is only valid for Note{On,Off} events."));
    EXPECT_THROW(VMIDIMessage(0x90, 3).preset(), PreconditionFailure);
    EXPECT_TRUE(log.contains("Preset only valid for ProgramChange events."));
    EXPECT_THROW(VMIDIMessage(0x90, 3).bendValue(), PreconditionFailure);
    EXPECT_THROW(VMIDIMessage(0xC0, 2).pressure(), PreconditionFailure);
}

TEST(MIDIMessage, PropertyListForms) {
    const VMIDIMessage m(0xB1, 3, 7, 99);
    const PlistValue plist = m.plistRepresentation();
    EXPECT_EQ(plist.find("status")->int64Value(), 0xB1);
    EXPECT_EQ(plist.find("size")->int64Value(), 3);
    // The array holds only the two data bytes; the status has its own key.
    ASSERT_EQ(plist.find("bytes")->array()->size(), 2u);
    auto back = VMIDIMessage::initWithPlistRepresentation(&plist);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == m);

    // Only the first two entries of bytes are used, so the surplus 2 and 3 are dropped and the
    // record still decodes.
    const PlistValue four = PlistValue::Dictionary{
        {"status", 0x90}, {"size", 3}, {"bytes", PlistValue::Array{PlistValue(60), PlistValue(1), 2, 3}}};
    back = VMIDIMessage::initWithPlistRepresentation(&four);
    EXPECT_TRUE(*back == VMIDIMessage(0x90, 3, 60, 1));

    const PlistValue partial = PlistValue::Dictionary{{"status", 0xC2}};
    back = VMIDIMessage::initWithPlistRepresentation(&partial);
    // Missing keys do not make decoding fail: the size falls back to 0. Only the null property
    // list below gives no message.
    EXPECT_EQ(back->status(), 0xC2);
    EXPECT_EQ(back->size(), 0u);
    EXPECT_FALSE(VMIDIMessage::initWithPlistRepresentation(nullptr));
}

TEST(MIDIMessage, KindStringsAndDescriptions) {
    // The caller supplies the naming of notes, so the expected text does not depend on any
    // built-in note names.
    auto name = [](uint8_t note) { return "pitch" + std::to_string(note); };
    EXPECT_EQ(VMIDIMessage(0x90, 3, 60, 1).condensedDescription(name), "NoteOn: pitch60");
    EXPECT_EQ(VMIDIMessage(0xB0, 3, 7, 0x40).condensedDescription(name), "ContChg: 0x07 (0x40)");
    EXPECT_EQ(VMIDIMessage(0xC0, 2, 5).condensedDescription(name), "ProgChg: 0x05");
    EXPECT_EQ(VMIDIMessage(0xE0, 3).condensedDescription(name), "PitchBend: len=3");
    // A status without a name of its own is shown as lower-case hex with the message length.
    EXPECT_EQ(VMIDIMessage(0xF8, 1).condensedDescription(name), "0xf8: len=1");
    EXPECT_EQ(VMIDIMessage(0xA0, 3).condensedMessageKindString(), "Pressure");
    EXPECT_EQ(VMIDIMessage(0xA0, 3).messageKindString(), "KeyPressure");
    EXPECT_EQ(VMIDIMessage(0xD0, 2).messageKindString(), "ChannelPressure");
}

// ---- the listener ----

using test::FakeMIDIServices;
using test::ManualExecutor;

struct ListenerFixture : ::testing::Test {
    // Shared with the fake services, which the listener owns, so the recorded calls can still be
    // read once the listener is gone.
    std::shared_ptr<FakeMIDIServices::State> state = std::make_shared<FakeMIDIServices::State>();
    // Stands in for the main queue and runs queued work only when a test calls runAll, which makes
    // the moment of delivery visible.
    ManualExecutor main;
    NotificationCenter center;
    // One entry per notification, so empty batches are counted too.
    std::vector<std::vector<VMIDIMessage>> batches;
    NotificationToken token;

    // The observer is registered for this listener as sender, so it can only be added after create
    // returns. Connection calls are already recorded by then, and a test must set up state before
    // calling this.
    std::shared_ptr<VMIDIMessageListener> make(Error* error = nullptr) {
        auto l = VMIDIMessageListener::create(std::make_unique<FakeMIDIServices>(state), main, center, error);
        token = center.addObserver(VMIDIMessagesReceivedNotification, l, [this](const Notification& n) {
            batches.push_back(*n.userInfoValue<std::vector<VMIDIMessage>>(kVMIDIMessagesKey));
        });
        return l;
    }
    void send(const std::vector<Bytes>& packets) { state->send(packets); }
};

TEST_F(ListenerFixture, ConnectsEverySourceAndPostsBatchesOnTheMainQueue) {
    state->sources = 2;
    auto listener = make();
    ASSERT_TRUE(listener);
    // The order is part of the check: the client comes first, then its port, then each source
    // connected by index.
    EXPECT_EQ(state->calls, (std::vector<std::string>{"client VMIDIMessageListener", "port Input Port", "connect 0",
                                                       "connect 1"}));
    send({{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}});
    send({{0xF0, 0x01, 0xF7}}); // empty batches are posted too
    EXPECT_TRUE(batches.empty()); // nothing before the main queue runs
    main.runAll();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][1].type(), VMIDIMessage::kNoteOff);
    EXPECT_TRUE(batches[1].empty());

    // Clears the start-up calls, so that only the teardown is compared.
    state->calls.clear();
    listener.reset();
    // Every source is disconnected before the client is disposed of.
    EXPECT_EQ(state->calls, (std::vector<std::string>{"disconnect 0", "disconnect 1", "dispose"}));
}

TEST_F(ListenerFixture, ASetupChangeReconnectsTheSourcesPresentNow) {
    auto listener = make();
    state->sources = 1; // a source plugged in while running
    state->calls.clear();
    state->notify(2); // other notices are ignored
    main.runAll();
    EXPECT_TRUE(state->calls.empty());
    // The reconnection is checked after the main queue has run. The whole client is disposed of
    // and built again, rather than the new source being added to the old one.
    state->notify(kMIDIMsgSetupChanged);
    main.runAll();
    EXPECT_EQ(state->calls, (std::vector<std::string>{"dispose", "client VMIDIMessageListener", "port Input Port",
                                                       "connect 0"}));
    // Shows that input still reaches the listener through the rebuilt port.
    send({{0xC0, 0x03}});
    main.runAll();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0][0].preset(), 3);
}

TEST_F(ListenerFixture, BatchesQueuedForADestroyedListenerAreDropped) {
    auto listener = make();
    send({{0xF8}});
    // The batch is already queued at this point, so the queued work must cope with its listener
    // being gone when it runs.
    listener.reset();
    main.runAll();
    EXPECT_TRUE(batches.empty());
}

TEST_F(ListenerFixture, FailureToStartIsLoggedAndGivesNoListener) {
    // Each pass lets exactly one step fail, first the client and then the port, so each error text
    // is tied to its own step.
    for (bool clientFails : {true, false}) {
        state->failClient = clientFails;
        state->failPort = !clientFails;
        // A new capture per pass keeps the count of one log line valid for the second failure too.
        LogCapture log;
        Error error;
        EXPECT_FALSE(make(&error));
        EXPECT_EQ(error.domain, "VMIDIMessageListenerErrorDomain");
        EXPECT_EQ(error.code, -1);
        const char* text = clientFails ? "Could not create MIDI client" : "Could not create MIDI input port";
        EXPECT_EQ(error.localizedDescription, text);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("(ERROR) MIDIMessageListener.cpp : Could not start MIDI listener: "));
        EXPECT_TRUE(log.contains(text));
    }
}

// Without an ALSA sequencer (as on the build machines) the real services
// cannot make a client: the listener reports it and is not made.
TEST(RtMidiInput, WithoutASequencerTheListenerIsNotMade) {
    // With a sequencer present the client could be created, and the failure expected below would
    // not occur.
    if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
    ManualExecutor main;
    LogCapture log;
    Error error;
    auto listener = VMIDIMessageListener::create(std::make_unique<RtMidiInputServices>(), main,
                                                 NotificationCenter::defaultCenter(), &error);
    EXPECT_FALSE(listener);
    EXPECT_EQ(error.localizedDescription, "Could not create MIDI client");
    EXPECT_TRUE(log.contains("Could not start MIDI listener"));
}

} // namespace
