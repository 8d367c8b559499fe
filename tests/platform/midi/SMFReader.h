// A small, strict standard MIDI file reader for tests: parses the header and
// every track chunk into absolute-tick events (running status, meta and sysex
// events understood) and reports the first structural fault it meets. It
// shares no code with the writer, so a test that writes and reads back checks
// the bytes against an independent reading of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// The tick counts from the start of the track; the deltas of the file are already summed up.
struct SMFEvent {
    uint32_t tick = 0;
    uint8_t status = 0;         // 0xFF for meta, 0xF0/0xF7 for sysex, else the channel status
    uint8_t metaType = 0;       // meta events only
    std::vector<uint8_t> data;  // meta/sysex data, or the one or two channel data bytes

    bool isMeta(uint8_t type) const { return status == 0xFF && metaType == type; }
    // In MIDI a note-on with velocity 0 means a note-off. The two tests below split on data[1], so
    // 90 3C 00 is an off and an event is never both.
    bool isNoteOn() const { return (status & 0xF0) == 0x90 && data.size() == 2 && data[1] != 0; }
    bool isNoteOff() const {
        return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data.size() == 2 && data[1] == 0);
    }
    // Meaningful for channel events only: a meta event's 0xFF would give 15.
    uint8_t channel() const { return status & 0x0F; }
};

struct SMFTrack {
    std::vector<SMFEvent> events;
};

// A note assembled from a note-on and the next note-off of the same channel and key.
struct SMFNote {
    uint32_t onTick = 0;
    uint32_t offTick = 0;
    uint8_t channel = 0;
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t releaseVelocity = 0;
};

struct SMFFile {
    // Format and division are kept as read; the parser rejects no value of either, so a test has
    // to compare them itself.
    uint16_t format = 0;
    uint16_t division = 0;
    std::vector<SMFTrack> tracks;

    // Notes of one track in note-on order; a note-on without a note-off is an error.
    std::optional<std::vector<SMFNote>> notes(size_t track, std::string* fault = nullptr) const {
        std::vector<SMFNote> out;
        // Indexes into out of the notes still sounding. Pointers would not do, because out may
        // move its elements when it grows.
        std::vector<size_t> open;
        for (const SMFEvent& e : tracks.at(track).events) {
            if (e.isNoteOn()) {
                out.push_back({e.tick, 0, e.channel(), e.data[0], e.data[1], 0});
                open.push_back(out.size() - 1);
            } else if (e.isNoteOff()) {
                bool matched = false;
                // The search starts with the oldest open note, so overlapping notes on one key end
                // first in, first out: ons at 0 and 480 with offs at 960 and 1440 give 0 to 960
                // and 480 to 1440.
                for (auto it = open.begin(); it != open.end(); ++it) {
                    SMFNote& n = out[*it];
                    if (n.channel == e.channel() && n.key == e.data[0]) {
                        n.offTick = e.tick;
                        // Both bytes are there for a note-off, since parseTrack() reads two data
                        // bytes for 0x8n and 0x9n. A note-on used as an off gives release velocity
                        // 0.
                        n.releaseVelocity = e.data[1];
                        open.erase(it);
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    if (fault) *fault = "note-off without note-on at tick " + std::to_string(e.tick);
                    return std::nullopt;
                }
            }
        }
        if (!open.empty()) {
            if (fault) *fault = "note-on without note-off";
            return std::nullopt;
        }
        return out;
    }
};

class SMFReader {
public:
    // The fault text is written only on failure; after a success the caller's string is as it was.
    static std::optional<SMFFile> parse(const std::vector<uint8_t>& bytes, std::string* fault = nullptr) {
        SMFReader r(bytes);
        SMFFile file;
        if (!r.parseFile(file)) {
            if (fault) *fault = r.fault_;
            return std::nullopt;
        }
        return file;
    }

private:
    explicit SMFReader(const std::vector<uint8_t>& bytes) : b_(bytes) {}

    // Returns false so that a check can record its fault and leave in one statement. The position
    // is the read position when the check failed, which may lie past the start of the faulty item.
    bool failWith(std::string what) {
        fault_ = std::move(what) + " at byte " + std::to_string(pos_);
        return false;
    }
    // Only checks, without moving the position. The end is that of the file or of the current
    // track, so an event cannot read into the next chunk.
    bool need(size_t n, size_t end) { return pos_ + n <= end || failWith("truncated"); }
    // Reads big-endian without a bounds check, so the caller must have called need() for these
    // bytes. 01 E0 gives 1 * 256 + 224 = 480.
    uint32_t be(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b_[pos_++];
        return v;
    }
    // Adds seven bits a byte until one has its top bit clear: 81 00 gives 1, then 1 * 128 + 0 =
    // 128. Four bytes make at most 28 bits, so the value fits its 32.
    bool vlq(size_t end, uint32_t* out) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (!need(1, end)) return false;
            const uint8_t c = b_[pos_++];
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) {
                *out = v;
                return true;
            }
        }
        return failWith("variable-length quantity longer than four bytes");
    }

    bool parseFile(SMFFile& file) {
        // The header takes 14 bytes: the tag, a four-byte length and three two-byte fields. This
        // one check covers every be() call up to the first track.
        if (!need(14, b_.size())) return false;
        if (std::string(b_.begin(), b_.begin() + 4) != "MThd") return failWith("no MThd");
        pos_ = 4;
        if (be(4) != 6) return failWith("header length not 6");
        file.format = static_cast<uint16_t>(be(2));
        const uint32_t ntrks = be(2);
        file.division = static_cast<uint16_t>(be(2));
        for (uint32_t t = 0; t < ntrks; ++t) {
            if (!need(8, b_.size())) return false;
            if (std::string(b_.begin() + pos_, b_.begin() + pos_ + 4) != "MTrk") return failWith("no MTrk");
            pos_ += 4;
            const uint32_t length = be(4);
            // Compared with the bytes left rather than by adding to the position, so a huge length
            // cannot wrap around.
            if (length > b_.size() - pos_) return failWith("track length past the end");
            SMFTrack track;
            // A successful parseTrack() leaves the position exactly at this end, which is where
            // the next chunk must begin.
            if (!parseTrack(pos_ + length, track)) return false;
            file.tracks.push_back(std::move(track));
        }
        if (pos_ != b_.size()) return failWith("bytes after the last track");
        return true;
    }

    bool parseTrack(size_t end, SMFTrack& track) {
        uint32_t tick = 0;
        // Zero stands for no status yet; a real status has its top bit set and so can't be zero.
        uint8_t running = 0;
        bool ended = false;
        while (pos_ < end) {
            // Checked at the top of the loop, so a single byte after the end-of-track event is
            // already a fault.
            if (ended) return failWith("events after end of track");
            uint32_t delta = 0;
            if (!vlq(end, &delta)) return false;
            tick += delta;
            if (!need(1, end)) return false;
            SMFEvent e;
            e.tick = tick;
            uint8_t status = b_[pos_];
            if (status & 0x80) {
                ++pos_;
            } else {
                // A byte without the top bit is already the first data byte. The position stays on
                // it, and the data loop below reads it under the previous status.
                if (!running) return failWith("running status without a status");
                status = running;
            }
            e.status = status;
            if (status == 0xFF) {
                if (!need(1, end)) return false;
                e.metaType = b_[pos_++];
                uint32_t len = 0;
                if (!vlq(end, &len) || !need(len, end)) return false;
                e.data.assign(b_.begin() + pos_, b_.begin() + pos_ + len);
                pos_ += len;
                if (e.metaType == 0x2F) ended = true;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t len = 0;
                if (!vlq(end, &len) || !need(len, end)) return false;
                e.data.assign(b_.begin() + pos_, b_.begin() + pos_ + len);
                pos_ += len;
            } else if (status >= 0x80 && status < 0xF0) {
                running = status;
                // Program change (0xCn) and channel pressure (0xDn) carry one data byte, the other
                // channel messages two.
                const size_t n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (!need(n, end)) return false;
                for (size_t i = 0; i < n; ++i) {
                    if (b_[pos_] & 0x80) return failWith("data byte with the high bit set");
                    e.data.push_back(b_[pos_++]);
                }
            } else {
                return failWith("unexpected status");
            }
            track.events.push_back(std::move(e));
        }
        if (!ended) return failWith("track without end of track");
        return true;
    }

    // A reference, not a copy. The reader lives only inside parse(), so the caller's bytes outlast
    // it.
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
    std::string fault_;
};

} // namespace orvo::test
