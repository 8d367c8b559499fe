/*
 * Reads and writes audio files through FFmpeg while the client sees 32-bit float linear PCM at a
 * rate and channel count it chooses. Opening for reading indexes the packets first. A read then
 * pulls decoded frames through a queue at the file rate, maps channels and, if the rates differ,
 * resamples into a second queue. Positions live on three timelines: raw frames (priming included),
 * valid file frames and client frames. Writing runs the other way, from converter to sample FIFO
 * to encoder to muxer. The client format must be set before the first write, and finishing flushes
 * those stages and writes the trailer.
 */
#include "platform/audio/ExtAudioFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>

namespace orvo {

namespace {

// Packets decoded before a seek target so that lossy decoders (overlapping
// transforms, the mp3 bit reservoir) are settled when the target is reached.
constexpr int kLossyPrerollPackets = 10;
// Client frames the resampler runs before a seek target after a restart.
constexpr int64_t kResamplerWarmupFrames = 256;
// Frames pulled from the decoder per resampler step.
constexpr int kResampleChunkFrames = 4096;
// Highest sample rate accepted from a file or a client (Hz).
constexpr int kMaxSampleRate = 768000;
// Longest plausible packet (frames); a longer one marks a damaged container
// and ends the index there, so a lying duration cannot make a huge length.
constexpr int64_t kMaxPacketFrames = int64_t(1) << 18;
// Consecutive decoder errors after which a read gives up on the file.
constexpr int kMaxConsecutiveDecodeErrors = 10000;
// Bytes of packets read while the stream parameters are worked out. Audio
// containers carry them in their headers or in every frame, and FFmpeg's
// default (5 MB) makes it test every demuxer's probe on the first 128 KB of
// a 16-bit WAV's samples (looking for compressed audio in disguise), which
// was most of the time of an open. The container itself is still recognised
// from the first bytes of the file as before.
constexpr const char* kStreamProbeBytes = "32768";

// av_strerror fills the buffer with a generic text even for a code it does not know, so its result
// needs no check.
std::string avErrorText(int status) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(status, buf, sizeof buf);
    return buf;
}

// Service codes and negative FFmpeg status codes share this one error domain; the code and text
// tell them apart.
Error makeError(long code, const std::string& text, const char* file, int line, const char* fn,
                const char* expr) {
    return Error(kAudioFileServiceErrorDomain, code, text).at(file, line, fn, expr);
}

// A macro, so that file, line and function name are those of the failing place. Its value is what
// fail returns, which the callers hand on as their own bool result.
#define AF_FAIL(errorOut, code, text) \
    ::orvo::fail((errorOut), makeError((code), (text), __FILE__, __LINE__, __func__, ""))
// Returns from the enclosing function when the status is negative, so it fits functions that
// return bool, and local FFmpeg objects must be freed before it. The expression is evaluated once;
// zero and positive results count as success.
#define AF_CHECK_AV(expr, errorOut, text)                                                             \
    do {                                                                                              \
        const int st_ = (expr);                                                                       \
        if (st_ < 0)                                                                                  \
            return ::orvo::fail((errorOut), makeError(st_, std::string(text) + ": " + avErrorText(st_), \
                                                      __FILE__, __LINE__, __func__, #expr));          \
    } while (0)

// buildIndex gives an entry the sum of the durations before it as rawStart: packets of 1024 frames
// start at 0, 1024, 2048. The binary searches in seekSource and placeFrame depend on that
// ascending order.
struct PacketEntry {
    int64_t pos;      // byte position, -1 when unknown
    int64_t pts;      // in stream time base, for timestamp seeks
    int64_t rawStart; // first raw frame (priming included)
    int32_t duration; // frames
};

// FFmpeg numbers its PCM codec ids in one block that ends before the first ADPCM id, so a range
// test covers the byte orders and widths.
bool isLinearPCMCodec(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

// Interleaving is not tested here because both layouts are accepted; read and write look at the
// non-interleaved flag themselves.
bool isFloatClient(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
           !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel == 32;
}

// Copies `n` samples of channel `ch` of an FFmpeg frame, starting at sample
// `from`, to float.
void frameChannelToFloat(const AVFrame* fr, int ch, int from, int n, float* out) {
    // Planar float needs no conversion, so that case is a plain copy; other sample formats go
    // through the loop below one sample at a time.
    const auto fmt = static_cast<AVSampleFormat>(fr->format);
    if (fmt == AV_SAMPLE_FMT_FLTP) { // what the mp3 and AAC decoders give
        std::memcpy(out, reinterpret_cast<const float*>(fr->extended_data[ch]) + from, size_t(n) * sizeof(float));
        return;
    }
    const int channels = fr->ch_layout.nb_channels;
    // Planar frames keep a plane per channel, while packed frames interleave the channels in plane
    // 0. Sample 10 of channel 1 in a packed stereo frame is therefore at index 10 * 2 + 1 = 21.
    const bool planar = av_sample_fmt_is_planar(fmt);
    const uint8_t* base = planar ? fr->extended_data[ch] : fr->extended_data[0];
    const int stride = planar ? 1 : channels;
    const int offset = planar ? 0 : ch;
    for (int i = 0; i < n; ++i) {
        const size_t idx = size_t(from + i) * stride + offset;
        float v = 0.f;
        // Integer samples are divided by half their range, giving -1 up to just under 1: for 16
        // bits, -32768 becomes -1 and 16384 becomes 0.5. Unsigned 8-bit samples are first centred
        // on 128.
        switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: v = (float(base[idx]) - 128.f) / 128.f; break;
        case AV_SAMPLE_FMT_S16: v = float(reinterpret_cast<const int16_t*>(base)[idx]) / 32768.f; break;
        case AV_SAMPLE_FMT_S32: v = float(double(reinterpret_cast<const int32_t*>(base)[idx]) / 2147483648.0); break;
        case AV_SAMPLE_FMT_S64:
            v = float(double(reinterpret_cast<const int64_t*>(base)[idx]) / 9223372036854775808.0);
            break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(base)[idx]; break;
        case AV_SAMPLE_FMT_DBL: v = float(reinterpret_cast<const double*>(base)[idx]); break;
        default: v = 0.f; break;
        }
        out[i] = v;
    }
}

// Planar float frames with a consumed-prefix offset.
struct PlanarQueue {
    // The channels must have equal lengths, because available() and consume() measure channel 0
    // for the whole queue.
    std::vector<std::vector<float>> ch;
    // Frames already consumed at the front of the vectors. Readers add it to data(), which saves
    // moving the samples on each small read.
    size_t offset = 0;
    // Also sets the channel count, unlike clear(), which keeps the channels and their allocated
    // memory.
    void reset(int channels) {
        ch.assign(size_t(channels), {});
        offset = 0;
    }
    size_t available() const { return ch.empty() ? 0 : ch[0].size() - offset; }
    void clear() {
        for (auto& c : ch) c.clear();
        offset = 0;
    }
    // Needs at least one channel and n no greater than available(). An emptied queue is simply
    // cleared. Otherwise the consumed prefix is erased once it passes 65536 frames and half the
    // vector: at offset 70000 of 100000 the remaining 30000 move to the front, so the cost of
    // moving stays small per frame.
    void consume(size_t n) {
        offset += n;
        if (offset == ch[0].size()) {
            clear();
        } else if (offset > 65536 && offset * 2 > ch[0].size()) {
            for (auto& c : ch) c.erase(c.begin(), c.begin() + long(offset));
            offset = 0;
        }
    }
    // Grows the channels by the same count, which keeps their lengths equal.
    void appendZeros(size_t n) {
        for (auto& c : ch) c.insert(c.end(), n, 0.f);
    }
};

} // namespace

// State of one open file, used either for reading or for writing. The FFmpeg pointers start null
// and are owned here, so a half-finished open or create can be destroyed at whatever point it
// failed.
struct ExtAudioFile::Impl {
    std::string path;
    // Set by create and not changed back; it decides which half of the fields is in use.
    bool writing = false;

    // When writing, a channel count or sample rate of 0 means that the client format supplies it.
    AudioStreamBasicDescription fileFormat{};
    AudioStreamBasicDescription clientFormat{};

    // ---- reading ----
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    // Shared by the indexing, decoding and encoding loops. When writing it is allocated by the
    // first drainPackets.
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    // Exists while client and file rates differ, and is null otherwise.
    SwrContext* rs = nullptr;
    int streamIndex = -1;
    int fileChannels = 0;
    int fileRate = 0;
    std::vector<PacketEntry> packets;
    // Maps a byte position to the first packet found there, since emplace keeps the earlier entry
    // when several packets share a position.
    std::unordered_map<int64_t, size_t> packetByPos;
    // Kept so that priming + validFrames + remainder = rawTotal, for instance 1024 + 1948 + 100 =
    // 3072.
    int64_t rawTotal = 0, priming = 0, remainder = 0, validFrames = 0;
    uint32_t framesPerPacket = 0; // 0 when packets vary
    uint32_t maxPacketBytes = 0;
    bool hasPacketTable = false;
    bool pcm = false; // linear PCM: one frame per packet
    int prerollPackets = 0;

    // source stage: valid file frames at the file rate and channel count
    int64_t srcNext = 0;
    // Its first unread frame is valid file frame srcNext. Whoever consumes from it must advance
    // srcNext by the same amount.
    PlanarQueue pending;
    // Nothing more will come out of the decoder; pullSource fills what is still owed with silence.
    bool decoderDone = false;
    // The demuxer has ended and the decoder was sent its drain packet, though it may still hold
    // frames.
    bool demuxDone = false;
    // Index entry assumed for the next packet when its byte position does not identify it.
    size_t nextPacketGuess = 0;
    int64_t lastPacketPos = -1;

    // client stage
    int clientChannels = 0;
    int clientRate = 0;
    // Total client frames, fixed by setClient. Reads deliver exactly this many even if the
    // converter yields a few less.
    int64_t clientLength = 0;
    // Next client frame to deliver. seekClient sets it, and read advances it after a successful
    // produce.
    int64_t clientPos = 0;
    bool resampling = false;
    bool rsFlushed = false;
    // Client frames still to be dropped from the converter's output after a seek, because the
    // converter restarts before the target.
    int64_t discardClient = 0;
    // Converter output not yet delivered, in client channels; unused while the rates are equal.
    PlanarQueue fifo;
    // Scratch planes of kResampleChunkFrames frames, so one pull into tmpFile must not ask for
    // more than that.
    std::vector<std::vector<float>> tmpFile, tmpClient;
    // For each client channel, the file channels that feed it and their gains; an empty list means
    // silence.
    std::vector<std::vector<std::pair<int, float>>> channelMap;

    // ---- writing ----
    uint32_t fileType = 0;
    AVFormatContext* ofmt = nullptr;
    // Non-null once openEncoder has begun, which also locks the client format and the bit rate.
    AVCodecContext* enc = nullptr;
    AVStream* ost = nullptr;
    SwrContext* ors = nullptr;
    // Holds converted samples until there are enough for one encoder frame.
    AVAudioFifo* ofifo = nullptr;
    AVCodecID encoderId = AV_CODEC_ID_NONE;
    AVSampleFormat encoderFmt = AV_SAMPLE_FMT_NONE;
    int64_t requestedBitrate = 0;
    // Frames handed to the encoder, at the file's rate; it doubles as the timestamp of the next
    // encoder frame.
    int64_t samplesWritten = 0;
    // The trailer may be written only after a header, so finish checks this.
    bool headerWritten = false;
    bool finished = false;

    // Releases memory and handles without flushing: the trailer is the work of finish, which must
    // have run before. FFmpeg's free functions used without a test accept null pointers.
    ~Impl() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&dec);
        swr_free(&rs);
        if (fmt) avformat_close_input(&fmt);
        avcodec_free_context(&enc);
        swr_free(&ors);
        if (ofifo) av_audio_fifo_free(ofifo);
        if (ofmt) {
            // avformat_free_context does not close the output's I/O handle, so it is closed first.
            if (ofmt->pb) avio_closep(&ofmt->pb);
            avformat_free_context(ofmt);
        }
    }

    // ---------------------------------------------------------------- reading
    bool open(Error* error) {
        // Opens container and decoder, indexes the packets, then sets a default client format, so
        // a file can be read without a setClient call from the user.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "probesize", kStreamProbeBytes, 0);
        const int opened = avformat_open_input(&fmt, path.c_str(), nullptr, &options);
        // avformat_open_input leaves unused options in the dictionary, so it is freed before the
        // check below can return.
        av_dict_free(&options);
        AF_CHECK_AV(opened, error, "The file could not be opened as audio");
        AF_CHECK_AV(avformat_find_stream_info(fmt, nullptr), error, "The file's streams could not be read");
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || !codec)
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError,
                           "The file holds no audio stream that can be decoded");
        AVStream* st = fmt->streams[streamIndex];
        fileChannels = st->codecpar->ch_layout.nb_channels;
        fileRate = st->codecpar->sample_rate;
        // The later divisions by fileRate and fileChannels rely on both being at least 1 from here
        // on.
        if (fileChannels < 1 || fileChannels > int(kMaxChannels) || fileRate < 1 || fileRate > kMaxSampleRate)
            return AF_FAIL(error, kAudioFileServiceInvalidFileError,
                           "The file's audio stream has an unusable channel count or sample rate");
        dec = avcodec_alloc_context3(codec);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!dec || !pkt || !frame) return AF_FAIL(error, AVERROR(ENOMEM), "Out of memory");
        AF_CHECK_AV(avcodec_parameters_to_context(dec, st->codecpar), error, "Bad codec parameters");
        // Matches the timestamps that decodeMore puts on packets, which count raw frames, so one
        // tick is one frame.
        dec->pkt_timebase = AVRational{1, fileRate};
        // Without this flag the decoder would cut priming itself and the frames would be removed
        // twice.
        dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL; // we trim priming and remainder ourselves
        AF_CHECK_AV(avcodec_open2(dec, codec, nullptr), error, "The audio decoder could not be opened");
        pcm = isLinearPCMCodec(codec->id);
        prerollPackets = pcm ? 0 : kLossyPrerollPackets;
        // The decoder must be open by now, since indexing may have to decode. describeFile must
        // come after, because it uses the framesPerPacket found here.
        if (!buildIndex(error)) return false;
        fileFormat = describeFile(codec->id);
        // The default client keeps the file's rate and channel count, so neither resampling nor
        // channel mapping takes place. Non-interleaved data counts bytes per buffer, hence 4 bytes
        // per frame whatever the channel count.
        AudioStreamBasicDescription client{};
        client.mSampleRate = fileRate;
        client.mFormatID = kAudioFormatLinearPCM;
        client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        client.mBitsPerChannel = 32;
        client.mFramesPerPacket = 1;
        client.mBytesPerFrame = client.mBytesPerPacket = 4;
        client.mChannelsPerFrame = uint32_t(fileChannels);
        return setClient(client, error);
    }

    // Walks the container once without decoding, then derives the length, priming, remainder and
    // packet size from the entries. The valid length and the exact seeks rest on this index.
    bool buildIndex(Error* error) {
        AVStream* st = fmt->streams[streamIndex];
        const AVRational frameBase{1, fileRate};
        int64_t raw = 0;
        // Priming can be announced as a skip count on the first packet or as a negative first
        // timestamp: -312 in a 1/48000 time base means 312 frames at 48000 Hz.
        int64_t skipStart = 0, discardEnd = 0, negativeStart = 0;
        bool missingDurations = false;
        std::map<int, int> durationHistogram;
        while (true) {
            const int r = av_read_frame(fmt, pkt);
            if (r < 0) break; // end of file, or a truncated/corrupt tail: keep what was read
            if (pkt->stream_index != streamIndex) {
                av_packet_unref(pkt);
                continue;
            }
            // Converts container ticks to frames: 368640 ticks of 1/14112000 s at 44100 Hz are
            // 1152 frames.
            int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, frameBase) : 0;
            if (dur > kMaxPacketFrames) {
                av_packet_unref(pkt);
                break;
            }
            // One missing duration is enough to have the durations of the whole index measured
            // again by decoding.
            if (dur <= 0) {
                missingDurations = true;
                dur = 0;
            }
            // The side data begins with two 32-bit counts, the frames to skip at the start and the
            // frames to discard at the end. The start count matters on the first packet only,
            // whereas end counts are summed.
            size_t sdSize = 0;
            if (const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sdSize);
                sd && sdSize >= 8) {
                uint32_t s, d;
                std::memcpy(&s, sd, 4);
                std::memcpy(&d, sd + 4, 4);
                if (packets.empty()) skipStart += s;
                discardEnd += d;
            }
            // Containers that mark priming only by a negative first
            // timestamp (ogg) get it counted as priming as well.
            if (packets.empty() && pkt->pts != AV_NOPTS_VALUE && pkt->pts < 0)
                negativeStart = -av_rescale_q(pkt->pts, st->time_base, frameBase);
            packets.push_back(PacketEntry{pkt->pos, pkt->pts, raw, int32_t(dur)});
            // Unknown positions stay out of the map, and decodeMore then falls back on packet
            // order.
            if (pkt->pos >= 0) packetByPos.emplace(pkt->pos, packets.size() - 1);
            maxPacketBytes = std::max(maxPacketBytes, uint32_t(std::max(pkt->size, 0)));
            raw += dur;
            av_packet_unref(pkt);
        }
        if (missingDurations && !measureDurationsByDecoding(error)) return false;
        // Measuring may have changed or dropped entries, so the total is taken again from the last
        // one. The last packet is left out of the histogram because it may be shorter than the
        // rest.
        if (!packets.empty()) {
            raw = packets.back().rawStart + packets.back().duration;
            for (size_t i = 0; i + 1 < packets.size(); ++i) durationHistogram[packets[i].duration]++;
        }
        rawTotal = raw;
        // An empty index also ends here, so the code below may use the first and last packet
        // freely.
        if (rawTotal <= 0)
            return AF_FAIL(error, kAudioFileServiceInvalidFileError, "The file holds no audio frames");
        // The two counts can describe the same frames, so the larger is taken, not the sum.
        // Clamping priming first and then the remainder to what is left keeps validFrames from
        // going negative.
        priming = std::min(std::max(skipStart, negativeStart), rawTotal);
        remainder = std::min(discardEnd, rawTotal - priming);
        validFrames = rawTotal - priming - remainder;
        hasPacketTable = priming > 0 || remainder > 0;
        // A constant packet size (the last packet may be shorter) gives a
        // frames-per-packet; otherwise 0 (variable).
        if (durationHistogram.size() <= 1) {
            // Durations 1024, 1024, 500 give 1024 frames per packet; 1024, 960, 1024 have two
            // sizes before the last and leave 0. With a single packet the histogram is empty and
            // that packet's own duration counts.
            const int common = durationHistogram.empty() ? packets[0].duration : durationHistogram.begin()->first;
            if (packets.back().duration <= common) framesPerPacket = uint32_t(common);
        }
        // A shortened last packet is a remainder too (Apple Lossless in m4a).
        if (framesPerPacket > 0 && !pcm && int64_t(packets.size()) * framesPerPacket != validFrames + priming)
            hasPacketTable = true;
        // Indexing left the demuxer at the end of the file, so it is put back at the first valid
        // frame.
        return rewind(error);
    }

    // For containers that do not give packet durations: decode every packet
    // once and record what it produced.
    bool measureDurationsByDecoding(Error* error) {
        // The second pass must start at the same packet as the first, because entries and packets
        // are then matched purely by order.
        AF_CHECK_AV(positionAtPacket(0), error, "The file could not be rewound");
        avcodec_flush_buffers(dec);
        int64_t raw = 0;
        for (auto& p : packets) {
            int r = av_read_frame(fmt, pkt);
            // Other streams were skipped while indexing, so they are skipped here too, or entries
            // and packets would drift apart.
            while (r >= 0 && pkt->stream_index != streamIndex) {
                av_packet_unref(pkt);
                r = av_read_frame(fmt, pkt);
            }
            if (r < 0) break;
            p.rawStart = raw;
            p.duration = 0;
            // A packet's duration is what the decoder hands out right after taking it. One that is
            // refused or yields nothing keeps 0 and is dropped below.
            if (avcodec_send_packet(dec, pkt) >= 0) {
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    p.duration = int32_t(std::min<int64_t>(int64_t(p.duration) + frame->nb_samples, kMaxPacketFrames));
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(pkt);
            raw += p.duration;
        }
        // Packets that produced nothing cannot be placed; drop them.
        std::erase_if(packets, [](const PacketEntry& p) { return p.duration <= 0; });
        // Dropping entries shifts the indices, so the position map is rebuilt from scratch.
        packetByPos.clear();
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].pos >= 0) packetByPos.emplace(packets[i].pos, i);
        return true;
    }

    // Needs an opened decoder and a finished index. For compressed formats the byte sizes stay 0.
    AudioStreamBasicDescription describeFile(AVCodecID id) const {
        AudioStreamBasicDescription d{};
        d.mSampleRate = fileRate;
        d.mChannelsPerFrame = uint32_t(fileChannels);
        d.mFramesPerPacket = framesPerPacket;
        if (isLinearPCMCodec(id)) {
            // The width comes from the codec id, not the decoder's sample format, which can be
            // wider: 24-bit samples are decoded into 32-bit ones.
            const int bits = av_get_bits_per_sample(id);
            const AVSampleFormat sf = dec->sample_fmt;
            d.mFormatID = kAudioFormatLinearPCM;
            d.mFormatFlags = kAudioFormatFlagIsPacked;
            // FFmpeg's PCM names spell out the encoding. For pcm_s24be in stereo the result is
            // signed, big-endian and packed, with 24 bits and 24 / 8 * 2 = 6 bytes per frame.
            const char* name = avcodec_get_name(id);
            if (sf == AV_SAMPLE_FMT_FLT || sf == AV_SAMPLE_FMT_DBL || std::strstr(name, "_f"))
                d.mFormatFlags |= kAudioFormatFlagIsFloat;
            else if (!std::strstr(name, "_u"))
                d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
            if (std::strstr(name, "be")) d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
            d.mBitsPerChannel = uint32_t(bits);
            d.mFramesPerPacket = 1;
            d.mBytesPerFrame = d.mBytesPerPacket = uint32_t(bits / 8 * fileChannels);
        } else if (id == AV_CODEC_ID_AAC) {
            d.mFormatID = kAudioFormatMPEG4AAC;
        } else if (id == AV_CODEC_ID_ALAC) {
            d.mFormatID = kAudioFormatAppleLossless;
            d.mBitsPerChannel = uint32_t(dec->bits_per_raw_sample > 0 ? dec->bits_per_raw_sample : 16);
        } else if (id == AV_CODEC_ID_MP3) {
            d.mFormatID = kAudioFormatMPEGLayer3;
        } else {
            // FFmpeg keeps a tag's first character in the lowest byte, while the format code has
            // it in the highest, so the bytes are reversed: 0x64636261 becomes 0x61626364.
            const uint32_t tag = fmt->streams[streamIndex]->codecpar->codec_tag;
            d.mFormatID = tag ? ((tag & 0xff) << 24 | (tag >> 8 & 0xff) << 16 | (tag >> 16 & 0xff) << 8 | tag >> 24)
                              : fourCC("????");
        }
        return d;
    }

    // Common entry for reading and writing. When reading it rebuilds the map, the converter and
    // the queues, and goes back to client frame 0.
    bool setClient(const AudioStreamBasicDescription& f, Error* error) {
        // Writing the rate test as a negated comparison also rejects NaN. Frames per packet may be
        // left at 0; it is set to 1 below.
        if (!isFloatClient(f) || f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > kMaxChannels ||
            !(f.mSampleRate > 0) || f.mSampleRate > kMaxSampleRate || f.mFramesPerPacket > 1)
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError,
                           "The client format must be 32-bit float linear PCM with 1 to 64 channels and a "
                           "positive sample rate");
        // Stored before the write branch because setWriteClient compares this copy with the file
        // format.
        clientFormat = f;
        if (writing) return setWriteClient(error);
        clientChannels = int(f.mChannelsPerFrame);
        // The converter works with whole rates, so the client's is rounded and stored back:
        // 44100.4 is used and reported as 44100.
        clientRate = int(std::lround(f.mSampleRate));
        clientFormat.mSampleRate = clientRate;
        const bool interleaved = !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
        // The sizes are worked out again from the layout whatever the caller filled in: stereo
        // takes 8 bytes per frame interleaved and 4 per buffer otherwise. read and write rely on
        // them.
        clientFormat.mFramesPerPacket = 1;
        clientFormat.mBytesPerFrame = clientFormat.mBytesPerPacket = interleaved ? 4u * clientFormat.mChannelsPerFrame : 4u;
        // The length is scaled through a 128-bit product and rounded down: 100000 frames from
        // 44100 to 48000 Hz give 108843 client frames.
        resampling = clientRate != fileRate;
        // 64-bit integer arithmetic: exact for every length a file can have.
        clientLength = resampling ? int64_t((__int128)validFrames * clientRate / fileRate) : validFrames;
        buildChannelMap();
        swr_free(&rs);
        if (resampling) {
            AVChannelLayout layout;
            // Both sides of the converter get the client's layout, since mapChannels has already
            // run by then and only the rate is left to change.
            av_channel_layout_default(&layout, clientChannels);
            const int r = swr_alloc_set_opts2(&rs, &layout, AV_SAMPLE_FMT_FLTP, clientRate, &layout,
                                              AV_SAMPLE_FMT_FLTP, fileRate, 0, nullptr);
            // Freed before the check so that a failure does not leak it.
            av_channel_layout_uninit(&layout);
            AF_CHECK_AV(r, error, "The sample-rate converter could not be made");
        }
        fifo.reset(clientChannels);
        tmpFile.assign(size_t(fileChannels), std::vector<float>(kResampleChunkFrames));
        tmpClient.assign(size_t(clientChannels), std::vector<float>(kResampleChunkFrames));
        // This also initialises the converter, which so far has only been allocated.
        return seekClient(0, error);
    }

    // A mono client gets the average of the file's channels, and a mono file is copied to each
    // client channel. Otherwise channels wrap round: from 4 to 2, output 0 takes inputs 0 and 2 at
    // gain 0.5; from 2 to 4, outputs 2 and 3 have no input and stay silent.
    void buildChannelMap() {
        channelMap.assign(size_t(clientChannels), {});
        if (clientChannels == 1) {
            for (int k = 0; k < fileChannels; ++k) channelMap[0].push_back({k, 1.f / float(fileChannels)});
        } else if (fileChannels == 1) {
            for (auto& m : channelMap) m.push_back({0, 1.f});
        } else {
            for (int j = 0; j < clientChannels; ++j) {
                int count = 0;
                for (int k = j; k < fileChannels; k += clientChannels) ++count;
                for (int k = j; k < fileChannels; k += clientChannels) channelMap[size_t(j)].push_back({k, 1.f / float(count)});
            }
        }
    }

    // With equal counts the map sends each channel to itself at gain 1, so produce may skip it.
    bool identityMap() const { return clientChannels == fileChannels; }

    bool rewind(Error* error) { return seekSource(0, error); }

    // Puts the demuxer at packet p: by byte position where the container
    // allows it (exact), else by timestamp, landing at or before p.
    int positionAtPacket(size_t p) {
        // Returns the FFmpeg status, not a bool. The decoder is left alone, so callers flush it
        // after a move.
        int r;
        if (!(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) && packets[p].pos >= 0)
            r = av_seek_frame(fmt, streamIndex, packets[p].pos, AVSEEK_FLAG_BYTE);
        else
            r = av_seek_frame(fmt, streamIndex, packets[p].pts, AVSEEK_FLAG_BACKWARD);
        // For the first packet there is a last resort: a seek to whatever point the demuxer finds
        // at or before timestamp 0.
        if (r < 0 && p == 0) r = avformat_seek_file(fmt, streamIndex, INT64_MIN, 0, 0, 0);
        return r;
    }

    // Takes a frame on the valid timeline. The demuxer lands on an earlier packet, and placeFrame
    // drops decoded frames before srcNext, which makes the seek exact to the frame.
    bool seekSource(int64_t f, Error* error) {
        f = std::clamp<int64_t>(f, 0, validFrames);
        pending.reset(fileChannels);
        srcNext = f;
        decoderDone = demuxDone = false;
        // At the very end nothing needs decoding, so the demuxer is not moved and both stages are
        // marked as done.
        if (f == validFrames) {
            decoderDone = demuxDone = true;
            return true;
        }
        // With 1024-frame packets and 1024 priming frames, valid frame 20000 is raw frame 21024.
        // That lies in packet 20, which starts at 20480, and a lossy decoder then starts 10
        // packets earlier, at packet 10.
        const int64_t raw = f + priming;
        auto it = std::upper_bound(packets.begin(), packets.end(), raw,
                                   [](int64_t v, const PacketEntry& p) { return v < p.rawStart; });
        const size_t k = size_t(std::max<ptrdiff_t>(0, (it - packets.begin()) - 1));
        const size_t p = k > size_t(prerollPackets) ? k - size_t(prerollPackets) : 0;
        AF_CHECK_AV(positionAtPacket(p), error, "The file could not be positioned");
        // Drops frames from the old position and lets a drained decoder accept packets again.
        avcodec_flush_buffers(dec);
        nextPacketGuess = p;
        // No position counts as seen, so the first packet after a seek is looked up by its own
        // byte position.
        lastPacketPos = -1;
        return true;
    }

    // Feeds the decoder until it yields one frame, which is placed on the
    // valid timeline. Returns false with decoderDone when nothing is left.
    bool decodeMore(Error* error) {
        // The error count covers one call, so each decoded frame starts it afresh. The end of the
        // data also returns true, with decoderDone set; false means that the error limit was
        // passed.
        int errors = 0;
        while (true) {
            // Output is asked for before input is sent, because one packet may yield several
            // frames and a drained decoder still holds some.
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                placeFrame();
                av_frame_unref(frame);
                return true;
            }
            if (r == AVERROR_EOF) {
                decoderDone = true;
                return true;
            }
            if (r != AVERROR(EAGAIN)) {
                if (++errors > kMaxConsecutiveDecodeErrors)
                    return fail(error, makeError(r, "The audio data could not be decoded: " + avErrorText(r),
                                                 __FILE__, __LINE__, __func__, "avcodec_receive_frame"));
                continue; // a damaged packet: its frames become silence
            }
            if (demuxDone) { // the drain packet was refused: nothing more will come
                decoderDone = true;
                return true;
            }
            r = av_read_frame(fmt, pkt);
            // A read error is treated like the end of the file. The null packet asks the decoder
            // for the frames it still holds.
            if (r < 0) {
                demuxDone = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index != streamIndex) {
                av_packet_unref(pkt);
                continue;
            }
            // Identify the packet by its byte position; packets that share a
            // position (several in one ogg page) follow one another.
            size_t k = nextPacketGuess;
            // If packets 7, 8 and 9 share a position, the lookup finds 7 and the other two follow
            // from nextPacketGuess. Looking them up again would give 7 each time. A position
            // missing from the index also leaves the guess in use.
            if (pkt->pos >= 0 && pkt->pos != lastPacketPos)
                if (auto found = packetByPos.find(pkt->pos); found != packetByPos.end()) k = found->second;
            lastPacketPos = pkt->pos;
            if (k >= packets.size()) { // beyond what the index holds
                av_packet_unref(pkt);
                demuxDone = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            nextPacketGuess = k + 1;
            // Container timestamps are replaced by raw frame numbers, so placeFrame can read a
            // decoded frame's pts directly as a raw position.
            pkt->pts = pkt->dts = packets[k].rawStart;
            pkt->duration = packets[k].duration;
            pkt->time_base = AVRational{1, fileRate};
            r = avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            if (r < 0 && r != AVERROR(EAGAIN) && ++errors > kMaxConsecutiveDecodeErrors)
                return fail(error, makeError(r, "The audio data could not be decoded: " + avErrorText(r), __FILE__,
                                             __LINE__, __func__, "avcodec_send_packet"));
        }
    }

    // Appends the part of the decoded frame that lies at or after pendEnd, the valid frame
    // following the last queued one. That keeps the queue free of gaps and overlaps.
    void placeFrame() {
        const int64_t pendEnd = srcNext + int64_t(pending.available());
        // A frame without a timestamp is taken to follow on directly from the queued ones.
        int64_t rawStart = frame->pts != AV_NOPTS_VALUE ? frame->pts : pendEnd + priming;
        int64_t length = frame->nb_samples;
        // A packet's decoded frame may be longer than the packet's duration
        // (a shortened last packet): keep only the duration.
        auto it = std::upper_bound(packets.begin(), packets.end(), rawStart,
                                   [](int64_t v, const PacketEntry& p) { return v < p.rawStart; });
        // The cut applies only if the frame begins exactly where a packet does: a last packet of
        // 500 frames that decodes to 1024 keeps 500.
        if (it != packets.begin()) {
            const PacketEntry& p = *(it - 1);
            if (p.rawStart == rawStart) length = std::min<int64_t>(length, p.duration);
        }
        // Priming frames have negative positions here. Frames that end at or before pendEnd, such
        // as priming or preroll, are dropped whole.
        int64_t start = rawStart - priming; // valid-timeline frame of the frame's first sample
        int64_t end = std::min(start + length, validFrames);
        if (end <= pendEnd) return;
        if (start > pendEnd) { // frames the decoder never delivered become silence
            pending.appendZeros(size_t(std::min(start, validFrames) - pendEnd));
        }
        // After a seek to 5000, a 1024-frame block starting at 4096 ends at 5120, so its first 904
        // samples are skipped and 120 are kept.
        const int64_t from = std::max(start, pendEnd);
        const int n = int(end - from);
        // Reached when the frame starts past validFrames: the gap was filled with silence and
        // nothing of the frame itself is wanted.
        if (n <= 0) return;
        const int skip = int(from - start);
        for (int c = 0; c < fileChannels; ++c) {
            auto& v = pending.ch[size_t(c)];
            const size_t old = v.size();
            v.resize(old + size_t(n));
            frameChannelToFloat(frame, c, skip, n, v.data() + old);
        }
    }

    // Delivers up to n valid file frames (file channels) from srcNext.
    bool pullSource(float* const* out, int n, int& got, Error* error) {
        // On success, got falls short of n only when the valid end is reached, so got == 0 for a
        // positive n means the end.
        got = 0;
        while (got < n && srcNext < validFrames) {
            if (pending.available() == 0) {
                // The silence is added in portions no larger than the request, so a long missing
                // tail does not fill memory.
                if (decoderDone) { // the decoder stopped short: the rest is silence
                    pending.appendZeros(size_t(std::min<int64_t>(validFrames - srcNext, n - got)));
                } else if (!decodeMore(error)) {
                    return false;
                }
                // decodeMore may have queued nothing, as with preroll, so the queue is tested
                // again before copying.
                continue;
            }
            const int take = int(std::min<int64_t>(n - got, int64_t(pending.available())));
            for (int c = 0; c < fileChannels; ++c)
                std::memcpy(out[c] + got, pending.ch[size_t(c)].data() + pending.offset, size_t(take) * 4);
            // Queue and srcNext move together; placeFrame works out its positions from both.
            pending.consume(size_t(take));
            srcNext += take;
            got += take;
        }
        return true;
    }

    // Input and output planes must not overlap, since an input may feed several outputs. The first
    // source assigns and the later ones add, so the output needs no clearing beforehand.
    void mapChannels(float* const* in, float* const* out, int n) const {
        for (int j = 0; j < clientChannels; ++j) {
            const auto& m = channelMap[size_t(j)];
            float* o = out[j];
            if (m.empty()) {
                std::fill(o, o + n, 0.f);
                continue;
            }
            const float* s0 = in[m[0].first];
            const float g0 = m[0].second;
            for (int i = 0; i < n; ++i) o[i] = s0[i] * g0;
            for (size_t t = 1; t < m.size(); ++t) {
                const float* s = in[m[t].first];
                const float g = m[t].second;
                for (int i = 0; i < n; ++i) o[i] += s[i] * g;
            }
        }
    }

    // Takes client frames and clamps them, so a seek past the end lands on the end. Queued
    // converter output belongs to the old position and is dropped.
    bool seekClient(int64_t c, Error* error) {
        c = std::clamp<int64_t>(c, 0, clientLength);
        fifo.clear();
        discardClient = 0;
        clientPos = c;
        if (!resampling) return seekSource(c, error);
        // Restart the converter at a frame where file and client frames meet
        // exactly, some frames before the target, so that the output at the
        // target is what a read from the start gives.
        const int g = std::gcd(fileRate, clientRate);
        const int64_t stepC = clientRate / g, stepF = fileRate / g;
        int64_t c0 = std::max<int64_t>(0, c - kResamplerWarmupFrames);
        c0 = c0 / stepC * stepC;
        const int64_t f0 = c0 / stepC * stepF;
        discardClient = c - c0;
        rsFlushed = false;
        // Closing throws away the samples the converter has buffered, and swr_init then starts it
        // afresh with the same settings.
        swr_close(rs);
        AF_CHECK_AV(swr_init(rs), error, "The sample-rate converter could not be started");
        return seekSource(f0, error);
    }

    // Fills `n` client frames into planar pointers. Returns false on error.
    bool produce(float* const* out, int n, Error* error) {
        // On success the output holds n frames, padded with silence if need be. clientPos is left
        // to the caller.
        int done = 0;
        if (!resampling) {
            while (done < n) {
                // Limits a step to the size of the scratch planes used in the mapped case.
                const int step = std::min(n - done, kResampleChunkFrames);
                int got = 0;
                // With equal channel counts the frames go straight into the caller's planes,
                // without passing through tmpFile.
                if (identityMap()) {
                    std::vector<float*> o(static_cast<size_t>(clientChannels));
                    for (int c = 0; c < clientChannels; ++c) o[size_t(c)] = out[c] + done;
                    if (!pullSource(o.data(), step, got, error)) return false;
                } else {
                    std::vector<float*> t(static_cast<size_t>(fileChannels)), o(static_cast<size_t>(clientChannels));
                    for (int c = 0; c < fileChannels; ++c) t[size_t(c)] = tmpFile[size_t(c)].data();
                    for (int c = 0; c < clientChannels; ++c) o[size_t(c)] = out[c] + done;
                    if (!pullSource(t.data(), step, got, error)) return false;
                    mapChannels(t.data(), o.data(), got);
                }
                if (got == 0) break;
                done += got;
            }
            for (; done < n; ++done) // cannot happen while lengths agree; keeps the contract
                for (int c = 0; c < clientChannels; ++c) out[c][done] = 0.f;
            return true;
        }
        while (done < n) {
            if (fifo.available() == 0 && !refillResampled(error)) return false;
            // Warm-up output is thrown away before anything is delivered; it may span several
            // refills, hence the loop.
            if (fifo.available() > 0 && discardClient > 0) {
                const size_t drop = size_t(std::min<int64_t>(discardClient, int64_t(fifo.available())));
                fifo.consume(drop);
                discardClient -= int64_t(drop);
                continue;
            }
            if (fifo.available() == 0) { // converter exhausted: pad to the exact length
                for (int c = 0; c < clientChannels; ++c) std::fill(out[c] + done, out[c] + n, 0.f);
                return true;
            }
            const int take = int(std::min<size_t>(size_t(n - done), fifo.available()));
            for (int c = 0; c < clientChannels; ++c)
                std::memcpy(out[c] + done, fifo.ch[size_t(c)].data() + fifo.offset, size_t(take) * 4);
            fifo.consume(size_t(take));
            done += take;
        }
        return true;
    }

    // One converter step: pulls up to kResampleChunkFrames file frames, maps their channels and
    // appends the converted result to fifo. After the flush it succeeds without adding anything,
    // which produce takes as the end.
    bool refillResampled(Error* error) {
        if (rsFlushed) return true;
        std::vector<float*> t(static_cast<size_t>(fileChannels)), m(static_cast<size_t>(clientChannels));
        for (int c = 0; c < fileChannels; ++c) t[size_t(c)] = tmpFile[size_t(c)].data();
        for (int c = 0; c < clientChannels; ++c) m[size_t(c)] = tmpClient[size_t(c)].data();
        int got = 0;
        if (!pullSource(t.data(), kResampleChunkFrames, got, error)) return false;
        // A null input tells swr_convert to give out its buffered tail, so it stays null when the
        // source has ended.
        const uint8_t** in = nullptr;
        if (got > 0) {
            mapChannels(t.data(), m.data(), got);
            in = const_cast<const uint8_t**>(reinterpret_cast<uint8_t**>(m.data()));
        } else {
            rsFlushed = true; // drain what the converter holds
        }
        // swr_get_out_samples gives an upper bound, so the planes are grown to that bound and cut
        // back to the real count afterwards.
        const int cap = swr_get_out_samples(rs, got) + 16;
        // Consumed frames still occupy the front of the vectors, so the append position is the
        // full vector length, not available().
        const size_t old = fifo.available() + fifo.offset;
        for (auto& c : fifo.ch) c.resize(old + size_t(cap));
        std::vector<uint8_t*> o(static_cast<size_t>(clientChannels));
        // These pointers are taken after the resize, which may have moved the data.
        for (int c = 0; c < clientChannels; ++c) o[size_t(c)] = reinterpret_cast<uint8_t*>(fifo.ch[size_t(c)].data() + old);
        const int r = swr_convert(rs, o.data(), cap, in, got);
        // Trimmed before the error check, so a failed conversion leaves the queue as it was.
        for (auto& c : fifo.ch) c.resize(old + size_t(std::max(r, 0)));
        AF_CHECK_AV(r, error, "Sample-rate conversion failed");
        if (fifo.available() == 0) fifo.clear();
        return true;
    }

    // ioFrames carries the wanted count in and the delivered count out. It is zeroed first so that
    // a failure reports no frames; success with 0 for a positive request and room in the buffers
    // means the end of the file.
    bool read(uint32_t& ioFrames, AudioBufferList* list, Error* error) {
        const uint32_t asked = ioFrames;
        ioFrames = 0;
        if (writing) return AF_FAIL(error, kAudioFileServiceNotOpenError, "The file is open for writing");
        if (!list) return AF_FAIL(error, kAudioFileServiceInvalidPropertyError, "No buffer list to read into");
        const bool interleaved = !(clientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
        const uint32_t buffersNeeded = interleaved ? 1u : uint32_t(clientChannels);
        if (list->mNumberBuffers < buffersNeeded)
            return AF_FAIL(error, kAudioFileServiceInvalidPropertyError,
                           "The buffer list has fewer buffers than the client format has channels");
        // Each buffer's byte size is its capacity.
        uint64_t cap = asked;
        // The smallest buffer sets the limit: planar buffers of 4096 and 2048 bytes at 4 bytes per
        // frame allow 512 frames.
        for (uint32_t b = 0; b < buffersNeeded; ++b) {
            const AudioBuffer& buf = list->mBuffers[b];
            if (!buf.mData && buf.mDataByteSize > 0)
                return AF_FAIL(error, kAudioFileServiceInvalidPropertyError, "A buffer has no memory");
            cap = std::min<uint64_t>(cap, buf.mDataByteSize / clientFormat.mBytesPerFrame);
        }
        const int64_t n = std::min<int64_t>(int64_t(cap), clientLength - clientPos);
        if (n > 0) {
            // The stages below work on separate channel planes, so interleaved output is produced
            // into temporary planes and then woven together.
            if (interleaved) {
                std::vector<std::vector<float>> planar(static_cast<size_t>(clientChannels), std::vector<float>(static_cast<size_t>(n)));
                std::vector<float*> p(static_cast<size_t>(clientChannels));
                for (int c = 0; c < clientChannels; ++c) p[size_t(c)] = planar[size_t(c)].data();
                if (!produce(p.data(), int(n), error)) return false;
                float* d = static_cast<float*>(list->mBuffers[0].mData);
                for (int64_t i = 0; i < n; ++i)
                    for (int c = 0; c < clientChannels; ++c) d[i * clientChannels + c] = planar[size_t(c)][size_t(i)];
            } else {
                std::vector<float*> p(static_cast<size_t>(clientChannels));
                for (int c = 0; c < clientChannels; ++c) p[size_t(c)] = static_cast<float*>(list->mBuffers[c].mData);
                if (!produce(p.data(), int(n), error)) return false;
            }
            clientPos += n;
        }
        // The byte sizes now tell the data held, not the capacity, so the caller has to set them
        // again before the next read.
        for (uint32_t b = 0; b < buffersNeeded; ++b)
            list->mBuffers[b].mDataByteSize = uint32_t(std::max<int64_t>(n, 0)) * clientFormat.mBytesPerFrame;
        ioFrames = uint32_t(std::max<int64_t>(n, 0));
        return true;
    }

    // ---------------------------------------------------------------- writing
    bool create(uint32_t type, const AudioStreamBasicDescription& format, Error* error) {
        // Checks the type and format and creates the file, but writes nothing. Encoder and header
        // wait for openEncoder, because channel count and rate may still come from the client.
        writing = true;
        fileType = type;
        fileFormat = format;
        const char* muxer = nullptr;
        switch (type) {
        case kAudioFileAIFFType:
        case kAudioFileAIFCType: muxer = "aiff"; break;
        case kAudioFileWAVEType: muxer = "wav"; break;
        case kAudioFileM4AType: muxer = "ipod"; break;
        case kAudioFileMPEG4Type: muxer = "mp4"; break;
        case kAudioFileCAFType: muxer = "caf"; break;
        case kAudioFileMP3Type: muxer = "mp3"; break;
        default: return AF_FAIL(error, kAudioFileServiceUnsupportedFileTypeError, "Unsupported file type");
        }
        // The byte order of PCM follows the container: 24-bit samples become S24BE in aiff and
        // S24LE elsewhere. 8-bit samples are signed in aiff and unsigned elsewhere, and integer
        // widths not listed are written as 16 bits.
        const bool bigEndianContainer = muxer == std::string("aiff");
        const uint32_t bits = format.mBitsPerChannel;
        switch (format.mFormatID) {
        case kAudioFormatMPEG4AAC: encoderId = AV_CODEC_ID_AAC; break;
        case kAudioFormatAppleLossless: encoderId = AV_CODEC_ID_ALAC; break;
        case kAudioFormatMPEGLayer3: encoderId = AV_CODEC_ID_MP3; break;
        case kAudioFormatLinearPCM:
            if (format.mFormatFlags & kAudioFormatFlagIsFloat)
                encoderId = bits == 64 ? (bigEndianContainer ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE)
                                       : (bigEndianContainer ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE);
            else if (bits == 8)
                encoderId = bigEndianContainer ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
            else if (bits == 24)
                encoderId = bigEndianContainer ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
            else if (bits == 32)
                encoderId = bigEndianContainer ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
            else
                encoderId = bigEndianContainer ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
            break;
        default:
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError, "Unsupported data format");
        }
        // Zero is let through for both values and stands for "take it from the client format".
        if (format.mChannelsPerFrame > kMaxChannels || format.mSampleRate < 0 || format.mSampleRate > kMaxSampleRate)
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError, "Unusable channel count or rate");
        AF_CHECK_AV(avformat_alloc_output_context2(&ofmt, nullptr, muxer, path.c_str()), error,
                    "The file could not be made");
        // What each file type holds: PCM in aif/aifc/wav, AAC and Apple
        // Lossless in m4a/mp4, mp3 in mp3; caf holds all but mp3.
        const bool isPCM = format.mFormatID == kAudioFormatLinearPCM;
        // Tested before avio_open, so a refused combination does not create or truncate a file on
        // disk.
        bool holds = false;
        switch (type) {
        case kAudioFileAIFFType: holds = isPCM && !(format.mFormatFlags & kAudioFormatFlagIsFloat); break;
        case kAudioFileAIFCType:
        case kAudioFileWAVEType: holds = isPCM; break;
        case kAudioFileM4AType:
        case kAudioFileMPEG4Type: holds = encoderId == AV_CODEC_ID_AAC || encoderId == AV_CODEC_ID_ALAC; break;
        case kAudioFileCAFType: holds = encoderId != AV_CODEC_ID_MP3; break;
        case kAudioFileMP3Type: holds = encoderId == AV_CODEC_ID_MP3; break;
        default: break;
        }
        if (!holds)
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError,
                           "This file type cannot hold this data format");
        AF_CHECK_AV(avio_open(&ofmt->pb, path.c_str(), AVIO_FLAG_WRITE), error, "The file could not be created");
        fileFormat.mChannelsPerFrame = format.mChannelsPerFrame;
        return true;
    }

    bool setWriteClient(Error* error) {
        // Encoder and converter are built from the client format, so it is frozen once they exist.
        if (enc) return AF_FAIL(error, kAudioFileServiceInvalidPropertyError,
                                "The client format cannot change after writing started");
        // A file format without a channel count adopts that of the first client format.
        if (fileFormat.mChannelsPerFrame == 0) fileFormat.mChannelsPerFrame = clientFormat.mChannelsPerFrame;
        // The output converter has the same layout on both sides; it changes rate and sample
        // format but does not mix channels.
        if (clientFormat.mChannelsPerFrame != fileFormat.mChannelsPerFrame)
            return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError,
                           "The client channel count must equal the file's when writing");
        return true;
    }

    // Called from write and finish, and does nothing once the encoder exists. The order matters:
    // the encoder is opened first, its parameters are copied to the stream, and the header is
    // written from those.
    bool openEncoder(Error* error) {
        if (enc) return true;
        if (clientFormat.mFormatID == 0)
            return AF_FAIL(error, kAudioFileServiceInvalidPropertyError, "No client format was set");
        const int channels = int(fileFormat.mChannelsPerFrame);
        const int rate = int(std::lround(fileFormat.mSampleRate > 0 ? fileFormat.mSampleRate : clientFormat.mSampleRate));
        // LAME is asked for by name, with FFmpeg's default encoder for the codec as the fallback.
        const AVCodec* codec = encoderId == AV_CODEC_ID_MP3 ? avcodec_find_encoder_by_name("libmp3lame") : nullptr;
        if (!codec) codec = avcodec_find_encoder(encoderId);
        if (!codec) return AF_FAIL(error, kAudioFileServiceUnsupportedDataFormatError, "No encoder for this format");
        enc = avcodec_alloc_context3(codec);
        if (!enc) return AF_FAIL(error, AVERROR(ENOMEM), "Out of memory");
        enc->sample_rate = rate;
        av_channel_layout_default(&enc->ch_layout, channels);
        // Sample format: what the encoder offers, preferring float, and for
        // Apple Lossless the width the file format asks for.
        const AVSampleFormat* fmts = codec->sample_fmts;
        encoderFmt = fmts ? fmts[0] : AV_SAMPLE_FMT_FLTP;
        if (encoderId == AV_CODEC_ID_ALAC) {
            // Widths above 16, such as 20 or 24, are encoded as 24 bits held in 32-bit samples;
            // the others, 0 included, as 16.
            encoderFmt = fileFormat.mBitsPerChannel > 16 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
            enc->bits_per_raw_sample = fileFormat.mBitsPerChannel > 16 ? 24 : 16;
        } else if (fmts) {
            for (const AVSampleFormat* f = fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == AV_SAMPLE_FMT_FLTP) encoderFmt = *f;
        }
        enc->sample_fmt = encoderFmt;
        // One tick per frame, so samplesWritten can serve as a timestamp unchanged.
        enc->time_base = AVRational{1, rate};
        // Without a requested rate, 64000 bits per second are used per channel, which makes 128000
        // for stereo.
        if (encoderId == AV_CODEC_ID_AAC || encoderId == AV_CODEC_ID_MP3)
            enc->bit_rate = requestedBitrate > 0 ? requestedBitrate : int64_t(64000) * channels;
        // Some containers keep the codec setup in the file header instead of the packets. The
        // encoder has to know this before it is opened.
        if (ofmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AF_CHECK_AV(avcodec_open2(enc, codec, nullptr), error, "The encoder could not be opened");
        ost = avformat_new_stream(ofmt, nullptr);
        if (!ost) return AF_FAIL(error, AVERROR(ENOMEM), "Out of memory");
        AF_CHECK_AV(avcodec_parameters_from_context(ost->codecpar, enc), error, "Bad encoder parameters");
        // Only a proposal: the muxer may choose another time base while writing the header, so
        // drainPackets rescales the timestamps.
        ost->time_base = enc->time_base;
        AF_CHECK_AV(avformat_write_header(ofmt, nullptr), error, "The file header could not be written");
        headerWritten = true;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        // The input is described as planar float because write separates interleaved data first.
        int r = swr_alloc_set_opts2(&ors, &layout, encoderFmt, rate, &layout, AV_SAMPLE_FMT_FLTP,
                                    int(std::lround(clientFormat.mSampleRate)), 0, nullptr);
        av_channel_layout_uninit(&layout);
        AF_CHECK_AV(r, error, "The converter could not be made");
        AF_CHECK_AV(swr_init(ors), error, "The converter could not be started");
        // 4096 is just the starting size; the FIFO grows when more is written to it.
        ofifo = av_audio_fifo_alloc(encoderFmt, channels, 4096);
        if (!ofifo) return AF_FAIL(error, AVERROR(ENOMEM), "Out of memory");
        return true;
    }

    // PCM encoders take frames of varying length and may report a frame size of 0, so 4096 is used
    // as the block size for them.
    int encoderFrameSize() const {
        return enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                   ? enc->frame_size
                   : 4096;
    }

    // Sends whole encoder frames and leaves the rest queued: of 2500 samples at a frame size of
    // 1024, two frames go out and 452 wait. With final set, the rest goes out as a shorter last
    // frame.
    bool encodeFrames(bool final, Error* error) {
        const int fs = encoderFrameSize();
        while (av_audio_fifo_size(ofifo) >= fs || (final && av_audio_fifo_size(ofifo) > 0)) {
            const int n = std::min(fs, av_audio_fifo_size(ofifo));
            AVFrame* f = av_frame_alloc();
            if (!f) return AF_FAIL(error, AVERROR(ENOMEM), "Out of memory");
            f->nb_samples = n;
            f->format = encoderFmt;
            f->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
            int r = av_frame_get_buffer(f, 0);
            // Each step runs only if the one before succeeded, so the frame is freed in one place
            // before the check can return.
            if (r >= 0) r = av_audio_fifo_read(ofifo, reinterpret_cast<void**>(f->extended_data), n);
            f->pts = samplesWritten;
            samplesWritten += n;
            if (r >= 0) r = avcodec_send_frame(enc, f);
            av_frame_free(&f);
            AF_CHECK_AV(r, error, "Encoding failed");
            // Fetching the finished packets after each frame makes room in the encoder for the
            // next one.
            if (!drainPackets(error)) return false;
        }
        return true;
    }

    // Writes out the packets that are ready. It ends normally when the encoder wants more input
    // or, after the flush in finish, has no more to give.
    bool drainPackets(Error* error) {
        while (true) {
            const int r = avcodec_receive_packet(enc, pkt ? pkt : (pkt = av_packet_alloc()));
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            AF_CHECK_AV(r, error, "Encoding failed");
            av_packet_rescale_ts(pkt, enc->time_base, ost->time_base);
            pkt->stream_index = ost->index;
            // av_interleaved_write_frame takes over the packet's data and leaves the packet blank,
            // so it can be reused without an unref.
            AF_CHECK_AV(av_interleaved_write_frame(ofmt, pkt), error, "Writing to the file failed");
        }
    }

    // Converts n client frames to the encoder's rate and sample format and queues them. A null
    // input with n = 0 fetches the tail held by the converter.
    bool convertIntoFifo(const uint8_t** in, int n, Error* error) {
        const int cap = swr_get_out_samples(ors, n) + 16;
        uint8_t** out = nullptr;
        AF_CHECK_AV(av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, cap, encoderFmt, 0),
                    error, "Out of memory");
        int r = swr_convert(ors, out, cap, in, n);
        if (r > 0) r = av_audio_fifo_write(ofifo, reinterpret_cast<void**>(out), r);
        // The samples are one block held by the first pointer, and the pointer array is a second
        // one; both are freed before the status is checked.
        av_freep(&out[0]);
        av_freep(&out);
        AF_CHECK_AV(r, error, "Sample conversion failed");
        return true;
    }

    bool write(uint32_t frames, const AudioBufferList* list, Error* error) {
        if (!writing || finished) return AF_FAIL(error, kAudioFileServiceNotOpenError, "The file is not open for writing");
        // Runs before the test for zero frames, so a write of 0 frames already opens the encoder
        // and writes the header.
        if (!openEncoder(error)) return false;
        if (frames == 0) return true;
        if (!list) return AF_FAIL(error, kAudioFileServiceInvalidPropertyError, "No buffer list to write");
        const int channels = int(clientFormat.mChannelsPerFrame);
        const bool interleaved = !(clientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
        const uint32_t buffers = interleaved ? 1u : uint32_t(channels);
        if (list->mNumberBuffers < buffers)
            return AF_FAIL(error, kAudioFileServiceInvalidPropertyError,
                           "The buffer list has fewer buffers than the client format has channels");
        // The size is compared in 64 bits, since frames times bytes per frame can exceed 32 bits.
        for (uint32_t b = 0; b < buffers; ++b)
            if (!list->mBuffers[b].mData ||
                uint64_t(list->mBuffers[b].mDataByteSize) < uint64_t(frames) * clientFormat.mBytesPerFrame)
                return AF_FAIL(error, kAudioFileServiceInvalidPropertyError, "A buffer holds fewer frames than asked");
        std::vector<std::vector<float>> planar;
        std::vector<const uint8_t*> in(static_cast<size_t>(channels));
        // Interleaved input is split into temporary planes; planar input is passed on from the
        // caller's memory without a copy.
        if (interleaved) {
            planar.assign(size_t(channels), std::vector<float>(frames));
            const float* s = static_cast<const float*>(list->mBuffers[0].mData);
            for (uint32_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) planar[size_t(c)][i] = s[size_t(i) * size_t(channels) + size_t(c)];
            for (int c = 0; c < channels; ++c) in[size_t(c)] = reinterpret_cast<const uint8_t*>(planar[size_t(c)].data());
        } else {
            for (int c = 0; c < channels; ++c) in[size_t(c)] = static_cast<const uint8_t*>(list->mBuffers[c].mData);
        }
        if (!convertIntoFifo(in.data(), int(frames), error)) return false;
        // Less than a full encoder frame may stay in the FIFO until a later write or finish.
        return encodeFrames(false, error);
    }

    bool finish(Error* error) {
        if (!writing || finished) return true;
        // Set before the work, so a failed finish is not repeated by the destructor and later
        // writes are refused.
        finished = true;
        bool ok = true;
        // If a client format was set but nothing was written, the encoder is opened now so that
        // the file still gets a header and trailer.
        if (!enc && clientFormat.mFormatID != 0) ok = openEncoder(error);
        if (ok && enc) {
            // The stages are flushed in the order of the data: the converter's tail, the last
            // partial frame, then the packets the encoder holds back after the null frame.
            ok = convertIntoFifo(nullptr, 0, error) && encodeFrames(true, error);
            if (ok) {
                avcodec_send_frame(enc, nullptr);
                ok = drainPackets(error);
            }
        }
        // The trailer is attempted even after an earlier failure, but its own error is reported
        // only if none came before.
        if (headerWritten) {
            const int r = av_write_trailer(ofmt);
            if (ok && r < 0) ok = fail(error, makeError(r, "The file could not be finished: " + avErrorText(r),
                                                         __FILE__, __LINE__, __func__, "av_write_trailer"));
        }
        // avio_closep also nulls the handle, so the destructor of Impl does not close it again.
        if (ofmt && ofmt->pb) avio_closep(&ofmt->pb);
        return ok;
    }
};

#undef AF_FAIL
#undef AF_CHECK_AV

// ------------------------------------------------------------------- facade

ExtAudioFile::ExtAudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Finishes a file that was not disposed of, but any error is lost here; call dispose to learn of
// it.
ExtAudioFile::~ExtAudioFile() {
    if (impl_) impl_->finish(nullptr);
}

// The log level belongs to the whole process, not to this file. The error is collected locally so
// that the path can be attached before it is passed on.
std::unique_ptr<ExtAudioFile> ExtAudioFile::openURL(const std::string& path, Error* error) {
    av_log_set_level(AV_LOG_FATAL);
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    Error local;
    if (!impl->open(&local)) {
        local.userInfo["path"] = path;
        fail(error, std::move(local));
        return nullptr;
    }
    return std::unique_ptr<ExtAudioFile>(new ExtAudioFile(std::move(impl)));
}

// A client format has to be set on the result before write can succeed, since openEncoder refuses
// to start without one.
std::unique_ptr<ExtAudioFile> ExtAudioFile::createWithURL(const std::string& path, uint32_t fileType,
                                                         const AudioStreamBasicDescription& fileFormat, Error* error) {
    av_log_set_level(AV_LOG_FATAL);
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    Error local;
    if (!impl->create(fileType, fileFormat, &local)) {
        local.userInfo["path"] = path;
        fail(error, std::move(local));
        return nullptr;
    }
    return std::unique_ptr<ExtAudioFile>(new ExtAudioFile(std::move(impl)));
}

bool ExtAudioFile::isWriting() const { return impl_->writing; }
AudioStreamBasicDescription ExtAudioFile::fileDataFormat() const { return impl_->fileFormat; }
AudioStreamBasicDescription ExtAudioFile::clientDataFormat() const { return impl_->clientFormat; }
// When reading, this also moves the position back to frame 0, so seek after changing the format,
// not before.
bool ExtAudioFile::setClientDataFormat(const AudioStreamBasicDescription& f, Error* e) { return impl_->setClient(f, e); }
uint64_t ExtAudioFile::packetCount() const {
    // Linear PCM has one frame per packet, whatever sizes the demuxer reads.
    return impl_->pcm ? uint64_t(impl_->rawTotal) : impl_->packets.size();
}
// For PCM this is the size of one frame, in keeping with packetCount, which counts frames there.
uint32_t ExtAudioFile::maxPacketSize() const { return impl_->pcm ? impl_->fileFormat.mBytesPerPacket : impl_->maxPacketBytes; }

// Empty when the file has no priming, no remainder and no shortened last packet to report.
std::optional<AudioFilePacketTableInfo> ExtAudioFile::packetTableInfo() const {
    if (!impl_->hasPacketTable) return std::nullopt;
    AudioFilePacketTableInfo info;
    info.mNumberValidFrames = impl_->validFrames;
    info.mPrimingFrames = int32_t(impl_->priming);
    // With a constant packet size the remainder also counts what a shortened
    // last packet lacks, so that packets x size - priming - remainder is exact.
    const int64_t span = impl_->framesPerPacket ? int64_t(impl_->packets.size()) * impl_->framesPerPacket : impl_->rawTotal;
    // Packets of 1024, 1024 and 500 with 1024 priming frames hold 1524 valid ones. The span is 3 *
    // 1024 = 3072, so the remainder is 3072 - 1024 - 1524 = 524, just what the last packet lacks.
    info.mRemainderFrames = int32_t(span - impl_->priming - impl_->validFrames);
    return info;
}

// The result is a raw frame with priming included, whereas seek expects a valid file frame;
// subtract the priming to go from one to the other.
std::optional<int64_t> ExtAudioFile::packetToFrame(uint64_t packet) const {
    if (impl_->pcm) return packet < uint64_t(impl_->rawTotal) ? std::optional<int64_t>(int64_t(packet)) : std::nullopt;
    if (packet >= impl_->packets.size()) return std::nullopt;
    return impl_->packets[packet].rawStart;
}

// While writing, this counts frames already sent to the encoder, so samples waiting in the
// converter or FIFO are missing until finish.
int64_t ExtAudioFile::fileLengthFrames() const { return impl_->writing ? impl_->samplesWritten : impl_->validFrames; }
int64_t ExtAudioFile::clientLengthFrames() const { return impl_->writing ? 0 : impl_->clientLength; }

// Negative frames are taken as 0 and the end is clamped in the Impl. When the rates differ the
// client frame is rounded down: file frame 1000 at 44100 Hz becomes client frame 1088 at 48000 Hz.
bool ExtAudioFile::seek(int64_t fileFrame, Error* error) {
    if (impl_->writing) return fail(error, Error(kAudioFileServiceErrorDomain, kAudioFileServiceNotOpenError, "The file is open for writing"));
    if (!impl_->resampling) return impl_->seekClient(fileFrame, error);
    // File frame to client frame, in 64-bit integers.
    const int64_t c = int64_t((__int128)std::max<int64_t>(fileFrame, 0) * impl_->clientRate / impl_->fileRate);
    return impl_->seekClient(c, error);
}

// Addresses the client timeline directly, which avoids the rounding that seek does when the rates
// differ.
bool ExtAudioFile::seekClient(int64_t clientFrame, Error* error) {
    if (impl_->writing) return fail(error, Error(kAudioFileServiceErrorDomain, kAudioFileServiceNotOpenError, "The file is open for writing"));
    return impl_->seekClient(clientFrame, error);
}

int64_t ExtAudioFile::clientPosition() const { return impl_->clientPos; }

bool ExtAudioFile::read(uint32_t& ioFrames, AudioBufferList* list, Error* error) {
    return impl_->read(ioFrames, list, error);
}

bool ExtAudioFile::write(uint32_t frames, const AudioBufferList* list, Error* error) {
    return impl_->write(frames, list, error);
}

// Before the encoder is open this is the requested value, where 0 means that the default will be
// used.
uint32_t ExtAudioFile::bitrate() const {
    if (impl_->enc) return uint32_t(impl_->enc->bit_rate);
    return uint32_t(impl_->requestedBitrate);
}

// Has to come before the first write, as the encoder takes the value when it opens. It has an
// effect for AAC and mp3 only.
bool ExtAudioFile::setBitrate(uint32_t bps, Error* error) {
    if (!impl_->writing)
        return fail(error, Error(kAudioFileServiceErrorDomain, kAudioFileServiceInvalidPropertyError,
                                 "The bit rate belongs to a file being written"));
    if (impl_->enc)
        return fail(error, Error(kAudioFileServiceErrorDomain, kAudioFileServiceInvalidPropertyError,
                                 "The bit rate cannot change after writing started"));
    impl_->requestedBitrate = bps;
    return true;
}

// Reports the errors of finishing. A repeated call, or one on a file open for reading, does
// nothing and returns true.
bool ExtAudioFile::dispose(Error* error) { return impl_->finish(error); }

// Expects the extension without its dot, in upper or lower case, and returns 0 for one it does not
// know.
uint32_t audioFileTypeForExtension(const std::string& extension) {
    std::string e = extension;
    // Taking the character as unsigned char matters, because tolower is undefined for negative
    // values other than EOF.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e == "aif" || e == "aiff") return kAudioFileAIFFType;
    if (e == "aifc") return kAudioFileAIFCType;
    if (e == "wav" || e == "wave") return kAudioFileWAVEType;
    if (e == "m4a" || e == "m4r") return kAudioFileM4AType;
    if (e == "mp4") return kAudioFileMPEG4Type;
    if (e == "caf") return kAudioFileCAFType;
    if (e == "mp3") return kAudioFileMP3Type;
    return 0;
}

// Sample rate, channel count and byte sizes stay 0 in the results, for the caller to fill in.
std::vector<AudioStreamBasicDescription> availableLinearPCMFormats(uint32_t fileType) {
    auto pcm = [](uint32_t bits, uint32_t flags) {
        AudioStreamBasicDescription d{};
        d.mFormatID = kAudioFormatLinearPCM;
        d.mFormatFlags = flags | kAudioFormatFlagIsPacked;
        d.mBitsPerChannel = bits;
        d.mFramesPerPacket = 1;
        return d;
    };
    const uint32_t sBE = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian;
    const uint32_t sLE = kAudioFormatFlagIsSignedInteger;
    switch (fileType) {
    case kAudioFileAIFFType: return {pcm(8, sBE), pcm(16, sBE), pcm(24, sBE), pcm(32, sBE)};
    case kAudioFileAIFCType:
        return {pcm(8, sBE), pcm(16, sBE), pcm(24, sBE), pcm(32, sBE),
                pcm(32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)};
    case kAudioFileWAVEType:
        // The 8-bit entry has no signed flag because WAV stores 8-bit samples unsigned, which
        // matches the encoder choice in create.
        return {pcm(8, 0), pcm(16, sLE), pcm(24, sLE), pcm(32, sLE), pcm(32, kAudioFormatFlagIsFloat)};
    case kAudioFileCAFType:
        return {pcm(16, sLE), pcm(24, sLE), pcm(32, sLE), pcm(32, kAudioFormatFlagIsFloat), pcm(16, sBE),
                pcm(24, sBE), pcm(32, sBE)};
    // File types without linear PCM, and unknown ones, get an empty list.
    default: return {};
    }
}

} // namespace orvo
