// VELKAudioStreamBasicDescription: the audio-format value of VELKAudio.
//
// Wraps one AudioStreamBasicDescription record and answers questions about it
// (linear PCM? canonical float? interleaved?), with presets for the native
// float format, 16-bit PCM, AAC and Apple Lossless. A plain mutable value
// without a lock: whoever holds an object serialises its mutations.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

// The library's resource bundle: localized string tables by name. With no
// table or no entry, a lookup gives the key itself.
class VELKAudioBundle {
public:
    std::string localizedStringForKey(const std::string& key, const std::string& table) const;
    // Installs (or replaces) one string table, e.g. a translation.
    void setStringTable(const std::string& table, std::map<std::string, std::string> strings);

private:
    std::map<std::string, std::map<std::string, std::string>> tables_;
};

class VELKAudioStreamBasicDescription {
public:
    // init: linear PCM, 2 channels, every other field 0.
    VELKAudioStreamBasicDescription();
    // initWithAudioStreamBasicDescription:
    explicit VELKAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);

    static std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription();
    static std::shared_ptr<VELKAudioStreamBasicDescription>
    streamDescriptionWithAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);
    static std::shared_ptr<VELKAudioStreamBasicDescription> nativeStreamDescription();
    static std::shared_ptr<VELKAudioStreamBasicDescription> pcm16StreamDescription();
    static std::shared_ptr<VELKAudioStreamBasicDescription> aacStreamDescription();
    static std::shared_ptr<VELKAudioStreamBasicDescription> alacStreamDescription();

    AudioStreamBasicDescription audioStreamBasicDescription() const { return mASBD; }

    double sampleRate() const { return mASBD.mSampleRate; }
    void setSampleRate(double v) { mASBD.mSampleRate = v; }
    uint32_t formatID() const { return mASBD.mFormatID; }
    void setFormatID(uint32_t v) { mASBD.mFormatID = v; }
    uint32_t formatFlags() const { return mASBD.mFormatFlags; }
    void setFormatFlags(uint32_t v) { mASBD.mFormatFlags = v; }
    uint32_t bytesPerPacket() const { return mASBD.mBytesPerPacket; }
    void setBytesPerPacket(uint32_t v) { mASBD.mBytesPerPacket = v; }
    uint32_t framesPerPacket() const { return mASBD.mFramesPerPacket; }
    void setFramesPerPacket(uint32_t v) { mASBD.mFramesPerPacket = v; }
    uint32_t bytesPerFrame() const { return mASBD.mBytesPerFrame; }
    void setBytesPerFrame(uint32_t v) { mASBD.mBytesPerFrame = v; }
    // Does not recompute the byte counts: call normalizeBytesForChannels.
    uint32_t channelsPerFrame() const { return mASBD.mChannelsPerFrame; }
    void setChannelsPerFrame(uint32_t v) { mASBD.mChannelsPerFrame = v; }
    uint32_t bitsPerChannel() const { return mASBD.mBitsPerChannel; }
    void setBitsPerChannel(uint32_t v) { mASBD.mBitsPerChannel = v; }

    bool isLinearPCMFormat() const;
    bool isCanonicalFormat() const;
    bool isInterleaved() const;
    bool isNativeFormat() const;

    void setNativeFormat();
    void setIsInterleaved(bool interleaved);
    void normalizeBytesForChannels();
    // The default input (output) device's nominal rate, 0.0 when there is
    // no device or no rate (see setDefaultDeviceSampleRateProvider).
    void setDefaultInputDeviceSampleRate();
    void setDefaultOutputDeviceSampleRate();

    static VELKAudioBundle& bundleForDescriptionStrings();
    // "2ch-44100.00hz-32bit-'mcpl'" and, for non-native PCM, three words.
    std::string description() const;

    // The device layer installs the query for the default devices' nominal
    // rates; it answers nothing when no such device exists. Main thread.
    using DeviceSampleRateProvider = std::function<std::optional<double>(bool input)>;
    static void setDefaultDeviceSampleRateProvider(DeviceSampleRateProvider provider);

protected:
    AudioStreamBasicDescription mASBD;
};

} // namespace orvo
