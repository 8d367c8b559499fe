/*
 * Splits packed MIDI packet lists into single messages, and converts a message to and from a
 * property list, compares it and describes it as text. The list parser finds each status byte and
 * hands the rest of the packet to the single-message parser, which stores the status, up to two
 * data bytes and a nominal size. The accessors below read those same two data bytes and give them
 * a meaning by message type, so each checks the type first. Building a packet list is a separate
 * step that works on raw bytes, not on message objects.
 */
#include "platform/midi/MIDIMessage.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <cstdio>
#include <cstring>

namespace orvo {

namespace {

// Bytes of the message that starts with `status` (0 for a block that runs to
// the next status byte: system exclusive, or a stray data byte).
size_t messageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) {
        const uint8_t type = status & 0xF0;
        // Program change and channel pressure carry one data byte, the other channel messages two:
        // 0xC3 gives 2, 0x93 gives 3.
        return (type == 0xC0 || type == 0xD0) ? 2 : 3;
    }
    switch (status) {
    case 0xF0: return 0;
    case 0xF2: return 3;
    case 0xF1:
    case 0xF3:
    case 0xF5: return 2;
    default: return 1; // 0xF4, 0xF6 to 0xFF
    }
}

// The reported file and line are those of this helper, so the text is what tells the accessors
// apart.
void checkKind(bool valid, const char* text) {
    if (!valid) preconditionFailed(text, __FILE__, __LINE__, "VMIDIMessage");
}

std::string hexByte(int64_t b) {
    char s[8];
    // The mask keeps the result to two digits, so 7 becomes "0x07" and the buffer cannot overflow.
    std::snprintf(s, sizeof s, "0x%2.2x", static_cast<unsigned>(b & 0xFF));
    return s;
}

// Packets are packed without padding, so a field can start at an odd offset; memcpy reads it
// without an aligned pointer.
template <class T> T readUnaligned(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

VMIDIMessage VMIDIMessage::initWithMIDIPacketData(const uint8_t* bytes, size_t available) {
    VMIDIMessage m;
    if (!bytes || available == 0) return m;
    m.status_ = bytes[0];
    auto copy = [&](size_t count) {
        // Stops at the end of the input. With only 0x90 0x3C available, the first data byte is
        // set, the second keeps its initial value, and the size still becomes 3.
        for (size_t i = 0; i < count && i + 1 < available; ++i) m.data_[i] = bytes[i + 1];
    };
    const int64_t type = m.type();
    switch (type) {
    case kNoteOff:
    case kNoteOn:
    case kKeyPressure:
    case kControllerChange:
    case kPitchBend:
        copy(2);
        m.size_ = 3;
        break;
    case kProgramChange:
    case kChannelPressure:
        copy(1);
        m.size_ = 2;
        break;
    case 0xF2: m.size_ = 3; break;
    case 0xF1:
    case 0xF3:
    case 0xF5: m.size_ = 2; break;
    case 0xF0:
    case 0xF7:
        logInfo("VMIDIMessage does not handle SysEx messages!!");
        m.size_ = 1;
        break;
    default: m.size_ = 1; break;
    }
    return m;
}

std::vector<VMIDIMessage> VMIDIMessage::messagesWithMIDIPacketList(const uint8_t* list, size_t length) {
    std::vector<VMIDIMessage> messages;
    constexpr size_t kCountSize = 4, kHeaderSize = 8 + 2;
    if (!list || length < kCountSize) return messages;
    const uint32_t count = readUnaligned<uint32_t>(list);
    size_t offset = kCountSize;
    // The count comes from the data, so the remaining length bounds the loop too. offset never
    // exceeds length, which keeps the unsigned subtraction from wrapping.
    for (uint32_t p = 0; p < count && length - offset >= kHeaderSize; ++p) {
        const size_t declared = readUnaligned<uint16_t>(list + offset + 8);
        offset += kHeaderSize;
        // A declared length that runs past the buffer is cut to what is there.
        const size_t packetLength = std::min(declared, length - offset);
        const uint8_t* packet = list + offset;
        size_t i = 0;
        while (i < packetLength) {
            const uint8_t byte = packet[i];
            // System exclusive start and end bytes give no message, and neither do data bytes
            // without a status byte before them.
            if (byte >= 0x80 && byte != 0xF0 && byte != 0xF7)
                messages.push_back(initWithMIDIPacketData(packet + i, packetLength - i));
            const size_t step = messageLength(byte);
            if (step > 0) {
                i += step;
            } else {
                // Skips to the next status byte. In F0 01 F8 02 F7 the walk stops at F8, reports
                // it as a message of its own, then skips 02 and passes F7.
                ++i;
                while (i < packetLength && packet[i] < 0x80) ++i;
            }
        }
        // Advances by the packet's length rather than by i, which can overshoot when the last
        // message is cut short.
        offset += packetLength;
    }
    return messages;
}

// Writes the layout the list parser reads: a 4-byte count, then per packet an 8-byte zero time
// stamp, a 2-byte length and the bytes. One 3-byte packet gives 4 + 10 + 3 = 17 bytes.
std::vector<uint8_t> VMIDIMessage::packetListWithPackets(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> list(4);
    const uint32_t count = static_cast<uint32_t>(packets.size());
    std::memcpy(list.data(), &count, 4);
    for (const auto& packet : packets) {
        const uint64_t timeStamp = 0;
        // The length field has 16 bits, so a longer packet is truncated to 65535 bytes.
        const uint16_t length = static_cast<uint16_t>(std::min<size_t>(packet.size(), 0xFFFF));
        const size_t at = list.size();
        list.resize(at + 10 + length);
        // data() is fetched again after the resize, which may have moved the block.
        std::memcpy(list.data() + at, &timeStamp, 8);
        std::memcpy(list.data() + at + 8, &length, 2);
        if (length) std::memcpy(list.data() + at + 10, packet.data(), length);
    }
    return list;
}

// Only a missing or null plist gives no message; an absent key leaves that field at its initial
// value. Entries after the second in "bytes" are ignored.
std::optional<VMIDIMessage> VMIDIMessage::initWithPlistRepresentation(const PlistValue* plist) {
    if (!plist || plist->isNull()) return std::nullopt;
    VMIDIMessage m;
    if (const PlistValue* s = plist->find("status")) m.status_ = s->int64Value();
    if (const PlistValue* s = plist->find("size")) m.size_ = s->uint64Value();
    if (const PlistValue* b = plist->find("bytes"); b && b->array()) {
        const auto& bytes = *b->array();
        for (size_t i = 0; i < 2 && i < bytes.size(); ++i) m.data_[i] = static_cast<uint8_t>(bytes[i].uint64Value());
    }
    return m;
}

PlistValue VMIDIMessage::plistRepresentation() const {
    return PlistValue::Dictionary{
        {"status", PlistValue(static_cast<long long>(status_))},
        {"size", PlistValue(static_cast<long long>(size_))},
        {"bytes", PlistValue::Array{PlistValue(int(data_[0])), PlistValue(int(data_[1]))}},
    };
}

uint8_t VMIDIMessage::pitch() const {
    checkKind(type() == kNoteOn || type() == kNoteOff, "Pitch is only valid for Note{On,Off} events.");
    return data_[0];
}

uint8_t VMIDIMessage::velocity() const {
    checkKind(type() == kNoteOn || type() == kNoteOff, "Velocity is only valid for Note{On,Off} events.");
    return data_[1];
}

uint8_t VMIDIMessage::key() const {
    checkKind(type() == kKeyPressure, "Key is only valid for KeyPressure events.");
    return data_[0];
}

uint8_t VMIDIMessage::pressure() const {
    checkKind(type() == kKeyPressure || type() == kChannelPressure,
              "Pressure is only valid for KeyPressure and ChannelPressure events.");
    // Key pressure stores the key first and the pressure second; channel pressure has only the one
    // byte.
    return type() == kKeyPressure ? data_[1] : data_[0];
}

uint8_t VMIDIMessage::controller() const {
    checkKind(type() == kControllerChange, "Controller index only valid for ControlChange events.");
    return data_[0];
}

uint8_t VMIDIMessage::value() const {
    checkKind(type() == kControllerChange, "Controller value only valid for ControlChange events.");
    return data_[1];
}

uint8_t VMIDIMessage::preset() const {
    checkKind(type() == kProgramChange, "Preset only valid for ProgramChange events.");
    return data_[0];
}

uint16_t VMIDIMessage::bendValue() const {
    checkKind(type() == kPitchBend, "Bend value only valid for PitchBend events.");
    // The low seven bits come first, giving 0 to 16383. Data bytes 0x00 0x40 give 0x40 << 7 =
    // 8192, the centre position.
    return static_cast<uint16_t>(((data_[1] << 7) & 0x3FFF) | (data_[0] & 0x7F));
}

bool VMIDIMessage::operator==(const VMIDIMessage& o) const {
    return size_ == o.size_ && type() == o.type() && channel() == o.channel() && data_[0] == o.data_[0] &&
           data_[1] == o.data_[1];
}

// Tells whether two messages address the same control: note-ons for pitch 60 match at any
// velocity, and controller 7 matches at any value. For the types in the default case, type,
// channel and size are enough, so two pitch bends on one channel match.
bool VMIDIMessage::isEqualIgnoringValue(const VMIDIMessage& o) const {
    if (size_ != o.size_ || type() != o.type() || channel() != o.channel()) return false;
    switch (type()) {
    case kNoteOn:
    case kNoteOff:
    case kKeyPressure:
    case kControllerChange: return data_[0] == o.data_[0];
    default: return true;
    }
}

uint64_t VMIDIMessage::hash() const {
    // Packs size, status and both data bytes side by side: size 3 with 90 3C 64 gives 0x03903C64.
    return ((size_ & 0xFF) << 24) | (static_cast<uint64_t>(status_) << 16) | (uint64_t(data_[0]) << 8) | data_[1];
}

std::string VMIDIMessage::condensedMessageKindString() const {
    switch (type()) {
    case kNoteOff: return "NoteOff";
    case kNoteOn: return "NoteOn";
    case kKeyPressure: return "Pressure";
    case kControllerChange: return "ContChg";
    case kProgramChange: return "ProgChg";
    case kChannelPressure: return "ChanPres";
    case kPitchBend: return "PitchBend";
    case kSystemExclusive: return "SysEx";
    // Types without a name are shown as their hex value.
    default: return hexByte(type());
    }
}

std::string VMIDIMessage::messageKindString() const {
    switch (type()) {
    case kNoteOff: return "NoteOff";
    case kNoteOn: return "NoteOn";
    case kKeyPressure: return "KeyPressure";
    case kControllerChange: return "ControllerChange";
    case kProgramChange: return "ProgramChange";
    case kChannelPressure: return "ChannelPressure";
    case kPitchBend: return "PitchBend";
    case kSystemExclusive: return "SysEx";
    default: return hexByte(type());
    }
}

std::string VMIDIMessage::condensedDescription(const std::function<std::string(uint8_t)>& pitchName) const {
    const std::string kind = condensedMessageKindString();
    switch (type()) {
    case kNoteOn:
    // Without a pitchName function the note appears as a decimal number, as in "NoteOn: 60".
    case kNoteOff: return kind + ": " + (pitchName ? pitchName(data_[0]) : std::to_string(data_[0]));
    // Controller 7 at value 100 reads "ContChg: 0x07 (0x64)".
    case kControllerChange: return kind + ": " + hexByte(data_[0]) + " (" + hexByte(data_[1]) + ")";
    case kProgramChange: return kind + ": " + hexByte(data_[0]);
    default: return kind + ": len=" + std::to_string(static_cast<long long>(size_));
    }
}

} // namespace orvo
