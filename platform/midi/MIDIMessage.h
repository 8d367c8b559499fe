// VMIDIMessage: one short MIDI message (status byte and up to two data bytes)
// as a value, with its kind, channel, comparisons, display strings and
// property-list form, and the walker that finds the messages in a packet
// list.
//
// A packet list is the byte block the MIDI input hands over: a 32-bit packet
// count, then per packet a 64-bit time stamp, a 16-bit length and that many
// bytes (host byte order, packed). Every read is checked against the block's
// length: a packet whose length runs past the block is cut at the block's
// end, and a message whose data bytes are cut by the packet's end keeps 0 in
// their place (nothing beyond the packet is read).
//
// Values are immutable in use and safe to copy between threads; the parser
// keeps no state, so any thread may call it.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class VMIDIMessage {
public:
    enum Type : int64_t {
        kNoteOff = 0x80,
        kNoteOn = 0x90,
        kKeyPressure = 0xA0,
        kControllerChange = 0xB0,
        kProgramChange = 0xC0,
        kChannelPressure = 0xD0,
        kPitchBend = 0xE0,
        kSystemExclusive = 0xF0,
    };

    VMIDIMessage() = default;
    VMIDIMessage(int64_t status, uint64_t size, uint8_t data0 = 0, uint8_t data1 = 0)
        : status_(status), size_(size), data_{data0, data1} {}

    // A message from the status byte at `bytes` and the data bytes after it;
    // `available` counts the bytes from the status byte to the packet's end.
    // Missing data bytes read as 0. A system-exclusive status (0xF0, 0xF7)
    // is logged and sized 1.
    static VMIDIMessage initWithMIDIPacketData(const uint8_t* bytes, size_t available);
    // Every message of every packet, in order (see the header comment).
    static std::vector<VMIDIMessage> messagesWithMIDIPacketList(const uint8_t* list, size_t length);
    // The bytes of a packet list holding one packet per element of `packets`.
    static std::vector<uint8_t> packetListWithPackets(const std::vector<std::vector<uint8_t>>& packets);

    // "status", "size", "bytes" (two integers); missing entries read as 0,
    // extra "bytes" elements are ignored. Null input gives no message.
    static std::optional<VMIDIMessage> initWithPlistRepresentation(const PlistValue* plist);
    PlistValue plistRepresentation() const;

    int64_t status() const { return status_; }
    uint64_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    int64_t type() const { return status_ >= 0xF0 ? status_ : (status_ & 0xF0); }
    int64_t channel() const { return status_ & 0x0F; }

    // Kind accessors: a programming error (PreconditionFailure) on another kind.
    uint8_t pitch() const;
    uint8_t velocity() const;
    uint8_t key() const;
    uint8_t pressure() const;
    uint8_t controller() const;
    uint8_t value() const;
    uint8_t preset() const;
    uint16_t bendValue() const;

    // Same size, type, channel and both data bytes.
    bool operator==(const VMIDIMessage& other) const;
    // The learned commands' match: same size, type and channel, and the same
    // note (note on/off), key (key pressure) or controller number (CC).
    bool isEqualIgnoringValue(const VMIDIMessage& other) const;
    uint64_t hash() const;

    std::string condensedMessageKindString() const;
    std::string messageKindString() const;
    // What the command editor shows: "NoteOn: <pitch name>" (the name from
    // `pitchName`, given the note number), "ContChg: 0x07 (0x40)",
    // "ProgChg: 0x05", else "<kind>: len=<size>".
    std::string condensedDescription(const std::function<std::string(uint8_t)>& pitchName) const;

private:
    int64_t status_ = 0;
    uint64_t size_ = 0;
    uint8_t data_[2] = {0, 0};
};

} // namespace orvo
