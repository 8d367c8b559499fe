/*
 * Builds, classifies and prints a single AudioStreamBasicDescription record. The presets start
 * from the default constructor's stereo linear PCM and overwrite what they need, so apart from
 * format and channel count an untouched field stays 0. Byte counts are derived from the channel
 * count and the interleaving flag, so both must be set before normalizeBytesForChannels runs. Two
 * process-wide objects sit beside the record: the device-rate provider, guarded by a mutex, and
 * the string bundle that supplies the words for description, which has no lock.
 */
#include "audio/VELKAudioStreamBasicDescription.h"

#include <cstdio>
#include <mutex>

namespace orvo {

namespace {
// Holds no interleaving bit: isCanonicalFormat masks that bit away before comparing, while
// description compares the flags whole.
constexpr uint32_t kNativeFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked; // 9
constexpr const char* kStringTable = "StreamDescription";

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds a constructed mutex.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
VELKAudioStreamBasicDescription::DeviceSampleRateProvider& provider() {
    static VELKAudioStreamBasicDescription::DeviceSampleRateProvider p;
    return p;
}
} // namespace

std::string VELKAudioBundle::localizedStringForKey(const std::string& key, const std::string& table) const {
    if (auto t = tables_.find(table); t != tables_.end())
        if (auto e = t->second.find(key); e != t->second.end()) return e->second;
    return key;
}

void VELKAudioBundle::setStringTable(const std::string& table, std::map<std::string, std::string> strings) {
    tables_[table] = std::move(strings);
}

VELKAudioStreamBasicDescription::VELKAudioStreamBasicDescription() : mASBD{} {
    mASBD.mFormatID = kAudioFormatLinearPCM;
    mASBD.mChannelsPerFrame = 2;
}

VELKAudioStreamBasicDescription::VELKAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd)
    : mASBD(asbd) {}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioStreamBasicDescription::streamDescription() {
    return std::make_shared<VELKAudioStreamBasicDescription>();
}

std::shared_ptr<VELKAudioStreamBasicDescription>
VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(const AudioStreamBasicDescription& a) {
    return std::make_shared<VELKAudioStreamBasicDescription>(a);
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioStreamBasicDescription::nativeStreamDescription() {
    auto d = streamDescription();
    d->setNativeFormat();
    return d;
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioStreamBasicDescription::pcm16StreamDescription() {
    auto d = streamDescription();
    if (d->mASBD.mFormatID == 0 || d->mASBD.mFormatID == kAudioFormatLinearPCM) {
        d->mASBD.mFormatID = kAudioFormatLinearPCM;
        d->mASBD.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked; // 12
        d->mASBD.mBitsPerChannel = 16;
        // Interleaved 16-bit samples: 2 bytes times 2 channels gives 4 bytes per frame, and the
        // same per packet because a packet is one frame.
        d->mASBD.mBytesPerFrame = d->mASBD.mBytesPerPacket = (16 / 8) * d->mASBD.mChannelsPerFrame;
        d->mASBD.mFramesPerPacket = 1;
    }
    return d;
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioStreamBasicDescription::aacStreamDescription() {
    auto d = streamDescription();
    // Only the format code changes; rate, packet and byte fields stay 0 for the caller or an
    // encoder to fill in.
    d->mASBD.mFormatID = kAudioFormatMPEG4AAC;
    return d;
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioStreamBasicDescription::alacStreamDescription() {
    auto d = streamDescription();
    d->mASBD.mFormatID = kAudioFormatAppleLossless;
    return d;
}

bool VELKAudioStreamBasicDescription::isLinearPCMFormat() const { return mASBD.mFormatID == kAudioFormatLinearPCM; }

bool VELKAudioStreamBasicDescription::isCanonicalFormat() const {
    // Clearing the non-interleaved bit (32) accepts both layouts: flags 41 and flags 9 each
    // compare as 9.
    return isLinearPCMFormat() && (mASBD.mFormatFlags & ~kAudioFormatFlagIsNonInterleaved) == kNativeFlags &&
           mASBD.mBitsPerChannel == 32 && mASBD.mFramesPerPacket == 1;
}

bool VELKAudioStreamBasicDescription::isInterleaved() const {
    // Looks at the flag alone, so a compressed format with flags 0 also counts as interleaved.
    return !(mASBD.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

bool VELKAudioStreamBasicDescription::isNativeFormat() const { return isCanonicalFormat() && isInterleaved(); }

void VELKAudioStreamBasicDescription::setNativeFormat() {
    mASBD.mFormatID = kAudioFormatLinearPCM;
    mASBD.mFormatFlags = kNativeFlags;
    mASBD.mBitsPerChannel = 32;
    mASBD.mFramesPerPacket = 1;
    // Must come last, since it reads the flags written above. Channel count and sample rate are
    // kept: 2 channels give 8 bytes per frame.
    normalizeBytesForChannels();
}

void VELKAudioStreamBasicDescription::setIsInterleaved(bool interleaved) {
    if (!isLinearPCMFormat()) return;
    if (interleaved)
        mASBD.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    else
        mASBD.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // The recomputation assumes 4-byte samples, so other PCM, such as 16-bit, keeps the byte
    // counts it had.
    if (isCanonicalFormat()) normalizeBytesForChannels();
}

void VELKAudioStreamBasicDescription::normalizeBytesForChannels() {
    // Always 4 bytes per sample: the library's samples are 32-bit float.
    const uint32_t bytes = isInterleaved() ? 4 * mASBD.mChannelsPerFrame : 4;
    // With separate channel buffers a frame covers one channel only: 2 channels give 8 bytes
    // interleaved and 4 otherwise. Packet and frame sizes are equal because one frame per packet
    // is assumed.
    mASBD.mBytesPerPacket = mASBD.mBytesPerFrame = bytes;
}

void VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider(DeviceSampleRateProvider p) {
    std::lock_guard<std::mutex> lock(providerMutex());
    provider() = std::move(p);
}

void VELKAudioStreamBasicDescription::setDefaultInputDeviceSampleRate() {
    std::lock_guard<std::mutex> lock(providerMutex());
    // The provider runs with the mutex held, and std::mutex is not recursive, so it must not call
    // back into these rate setters or install another provider. An empty provider counts as no
    // rate.
    const auto rate = provider() ? provider()(true) : std::nullopt;
    mASBD.mSampleRate = rate.value_or(0.0);
}

void VELKAudioStreamBasicDescription::setDefaultOutputDeviceSampleRate() {
    std::lock_guard<std::mutex> lock(providerMutex());
    const auto rate = provider() ? provider()(false) : std::nullopt;
    mASBD.mSampleRate = rate.value_or(0.0);
}

VELKAudioBundle& VELKAudioStreamBasicDescription::bundleForDescriptionStrings() {
    // Shared by every description; install string tables before other threads start printing, as
    // lookups take no lock.
    static VELKAudioBundle bundle;
    return bundle;
}

std::string VELKAudioStreamBasicDescription::description() const {
    const VELKAudioBundle& b = bundleForDescriptionStrings();
    auto word = [&](const char* key) { return b.localizedStringForKey(key, kStringTable); };
    std::string suffix;
    // Non-interleaved float differs from the native flags, so it gets the three words too,
    // although isCanonicalFormat accepts it.
    if (mASBD.mFormatID == kAudioFormatLinearPCM && mASBD.mFormatFlags != kNativeFlags) {
        const uint32_t f = mASBD.mFormatFlags;
        // The float bit is tested first and wins if the signed-integer bit is set as well.
        const std::string kind = (f & kAudioFormatFlagIsFloat)           ? word("floating-point")
                                 : (f & kAudioFormatFlagIsSignedInteger) ? word("signed-integer")
                                                                         : word("unsigned-integer");
        const std::string order = (f & kAudioFormatFlagIsBigEndian) ? word("big-endian") : word("little-endian");
        const std::string packing = (f & kAudioFormatFlagIsPacked)        ? word("packed")
                                    : (f & kAudioFormatFlagIsAlignedHigh) ? word("aligned-high")
                                                                          : word("aligned-low");
        suffix = " " + kind + " " + order + " " + packing;
    }
    // The code's bytes as they lie in memory (least significant first).
    char code[5];
    // Linear PCM is 'lpcm' with 'l' in the top byte, so taking the low byte first prints mcpl. A
    // zero byte ends the text early: format 0 prints as an empty pair of quotes.
    for (int i = 0; i < 4; ++i) code[i] = char((mASBD.mFormatID >> (8 * i)) & 0xff);
    code[4] = 0;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.2f", mASBD.mSampleRate);
    return std::to_string(mASBD.mChannelsPerFrame) + word("ch") + "-" + rate + word("hz") + "-" +
           std::to_string(mASBD.mBitsPerChannel) + word("bit") + "-'" + std::string(code) + "'" + suffix;
}

} // namespace orvo
