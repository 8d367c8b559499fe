// Shared pieces of the heads-up display tests: the stub images and a fake
// playback controller with the keys the controls bind to.
#pragma once

#include "model/OrvoBeatLocator.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/bindings/KeyValue.h"

#include <QColor>

#include <map>
#include <string>
#include <vector>

namespace orvo::window::test {

struct StubImage {
    int w, h;
    QColor color;
};
const std::map<std::string, StubImage>& stubImages();
// The colour of cell d of the stub digit strip (each its own).
QColor digitCellColor(int d);

// "playbackSpeed", "pitchAdjustment" (numbers) and "speedDirty",
// "pitchDirty" (flags), recording every write.
class FakePlayback : public Observable, public ui::KeyValueCoding {
public:
    double speed = 1, pitch = 0;
    bool speedDirty = false, pitchDirty = false;
    // Key and number of each write made through setValue, in order. The push methods leave no
    // entry, which lets a test tell the control's own writes from changes it was given.
    std::vector<std::pair<std::string, double>> writes;

    double time = 0;
    OrvoBarBeatIndex barBeat;
    // Stands for a change made by the controller itself: observers are told, but nothing is
    // recorded.
    void pushSpeed(double s) { setValueForKey("playbackSpeed", speed, s); }
    void pushTime(double t) { setValueForKey("currentTime", time, t); }
    void pushBarBeat(OrvoBarBeatIndex i) { setValueForKey("barBeatIndex", barBeat, i); }
    void pushPitch(double p) { setValueForKey("pitchAdjustment", pitch, p); }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackSpeed") return speed;
        if (key == "pitchAdjustment") return pitch;
        if (key == "speedDirty") return speedDirty;
        if (key == "pitchDirty") return pitchDirty;
        if (key == "currentTime") return time;
        if (key == "barBeatIndex") return barBeat;
        return {};
    }
    bool setValue(const AnyValue& v, const std::string& key) override {
        // A value that is not a number is refused before anything is recorded.
        const auto n = v.number();
        if (!n) return false;
        // Recorded before the key is checked, so a write to an unknown key leaves an entry
        // although the call returns false. That includes "currentTime" and "barBeatIndex", which
        // can be read here but not written.
        writes.emplace_back(key, *n);
        if (key == "playbackSpeed") setValueForKey(key, speed, *n);
        else if (key == "pitchAdjustment") setValueForKey(key, pitch, *n);
        else if (key == "speedDirty") setValueForKey(key, speedDirty, *n != 0);
        else if (key == "pitchDirty") setValueForKey(key, pitchDirty, *n != 0);
        else return false;
        return true;
    }
};

// A document: "playbackControl" and "beatsInfoManager" (the same object).
class FakeDocument : public Observable, public ui::KeyValueCoding {
public:
    std::shared_ptr<FakePlayback> playback;
    explicit FakeDocument(std::shared_ptr<FakePlayback> p) : playback(std::move(p)) {
        // Lets key paths that start at the document go on into the playback object, such as
        // "playbackControl.playbackSpeed".
        registerKeyPathObjectType<FakePlayback>();
    }
    void replacePlayback(std::shared_ptr<FakePlayback> p) {
        // Both keys return the same object, so both are announced. The swap sits between the will
        // and did calls so that observers can see the old object before it and the new one after
        // it.
        willChangeValueForKey("playbackControl");
        willChangeValueForKey("beatsInfoManager");
        playback = std::move(p);
        didChangeValueForKey("playbackControl");
        didChangeValueForKey("beatsInfoManager");
    }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackControl" || key == "beatsInfoManager") return playback;
        return {};
    }
    // Refuses every write; a different playback comes in through replacePlayback.
    bool setValue(const AnyValue&, const std::string&) override { return false; }
};

} // namespace orvo::window::test
