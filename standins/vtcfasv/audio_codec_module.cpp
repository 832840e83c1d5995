// The audio module libvtcfcodec.so (see audio_codec.h): FFmpeg's libraries decode
// recordings (libavformat reads the file, libavcodec decodes DSS SP and G.723.1,
// libswresample changes the rate) and encode G.723.1. It writes no file: what it
// decodes or encodes goes to the caller's sinks.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "standins/vtcfasv/audio_codec.h"
#include "standins/vtcfasv/dss/dss_file.h"  // the result codes of DSS work

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Wraps FFmpeg for decoding to mono 16-bit samples, G.723.1 encoding and resampling to 8000 Hz,
// and publishes these through the table kCodec. The table's entries for that work build a Message
// over the caller's buffer and run Decode, Encode or Resample inside Guarded, which turns
// exceptions into results. Output goes to the caller's sinks while the work runs, and a sink's
// refusal ends the work with the sink's own result. No state is kept between calls except FFmpeg's
// log level, set when the table is first asked for.
constexpr uint32_t kEncoderRate = 8000;
// 8000 samples a second times 0.030 s gives 240; used only when the opened encoder names no frame
// size of its own.
constexpr size_t kFrameSamples = 240;  // 30 ms

// A failure: its result, and its message in the caller's buffer.
struct Message {
  char* text;
  size_t capacity;
  // Cuts the text to the buffer and always ends it with NUL: with a capacity of 8, a message of 10
  // bytes keeps its first 7. Returning the result lets callers write "return m.Fail(...)".
  VTCF_RESULT Fail(VTCF_RESULT result, const std::string& why) const {
    if (text != nullptr && capacity > 0) {
      const size_t n = std::min(why.size(), capacity - 1);
      std::memcpy(text, why.data(), n);
      text[n] = '\0';
    }
    return result;
  }
};

// No exception leaves the module.
template <typename Work>
VTCF_RESULT Guarded(const Message& m, Work work) {
  // SinkStop does not derive from std::exception, so it would pass both handlers here; Decode has
  // to catch it itself.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return m.Fail(VTCF_E_OUTOFMEMORY, "out of memory for the audio work");
  } catch (const std::exception& e) {
    return m.Fail(VTCF_E_IO, std::string("the audio work failed: ") + e.what());
  }
}

std::string AvText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

std::string Shown(const char* path) { return "\"" + std::string(path) + "\""; }

// Maps FFmpeg's negative error codes to the library's results. Whatever is not listed counts as
// bad data in the recording.
VTCF_RESULT FromAv(int error) {
  if (error == AVERROR(ENOENT)) return VTCF_E_FILE_NOT_FOUND;
  if (error == AVERROR(EACCES) || error == AVERROR(EPERM)) return VTCF_E_ACCESS_DENIED;
  if (error == AVERROR(ENOMEM)) return VTCF_E_OUTOFMEMORY;
  if (error == AVERROR(EIO)) return VTCF_E_IO;
  if (error == AVERROR_PATCHWELCOME || error == AVERROR_DECODER_NOT_FOUND || error == AVERROR_DEMUXER_NOT_FOUND)
    return VTCF_E_DSS_UNSUPPORTED;
  return VTCF_E_DSS_BAD_DATA;  // invalid data, a truncated file
}

// Owns every FFmpeg object of one decoding. The free functions accept null members, so Decode may
// return at any point of its setup and what exists by then is released.
struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// A result of the caller's sinks, told apart from the decoder's own failures.
struct SinkStop {
  // Thrown by Decode's put and caught at its end, so it carries a sink's result out through the
  // nested loops.
  VTCF_RESULT result;
};

VTCF_RESULT Decode(const char* source, const char* containerName, uint32_t rate, const VtcfDecodeSinks& sinks,
                   const Message& m) {
  Decoder d;
  const std::string url = std::string("file:") + source;  // never read as another protocol
  const AVInputFormat* container = nullptr;
  // A null container name leaves the variable null, and avformat_open_input then recognises the
  // format from the file itself.
  if (containerName != nullptr && (container = av_find_input_format(containerName)) == nullptr)
    return m.Fail(VTCF_E_DSS_UNSUPPORTED, std::string("this build of FFmpeg reads no ") + containerName + " files");
  if (int e = avformat_open_input(&d.format, url.c_str(), container, nullptr); e < 0)
    return m.Fail(FromAv(e), "the recording " + Shown(source) + " cannot be read: " + AvText(e));
  // Reads some packets ahead to learn the stream's parameters and keeps them for av_read_frame,
  // which matters for the progress figure below.
  if (int e = avformat_find_stream_info(d.format, nullptr); e < 0)
    return m.Fail(FromAv(e), "the recording " + Shown(source) + " has no readable audio: " + AvText(e));
  const AVCodec* codec = nullptr;
  // Picks the audio stream and its decoder together; without a decoder for it the call answers a
  // negative value.
  d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d.stream < 0 || codec == nullptr)
    return m.Fail(VTCF_E_DSS_UNSUPPORTED, "the recording " + Shown(source) +
                                              " is in a codec this library cannot decode (DSS SP and G.723.1 can be)");
  d.codec = avcodec_alloc_context3(codec);
  if (d.codec == nullptr) return m.Fail(VTCF_E_OUTOFMEMORY, "no memory for the decoder");
  if (int e = avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar); e < 0)
    return m.Fail(FromAv(e), "the decoder cannot take the recording's parameters: " + AvText(e));
  if (int e = avcodec_open2(d.codec, codec, nullptr); e < 0)
    return m.Fail(FromAv(e), std::string("the ") + codec->name + " decoder cannot be opened: " + AvText(e));
  // Checked after opening, since a decoder may set the rate itself. The conversion to unsigned
  // below needs a positive value.
  if (d.codec->sample_rate <= 0) return m.Fail(VTCF_E_DSS_BAD_DATA, "the recording has no sample rate");

  const uint32_t inRate = static_cast<uint32_t>(d.codec->sample_rate);
  const uint32_t outRate = rate != 0 ? rate : inRate;
  // True when the decoder's output already is what the sink expects, so it is passed on without
  // conversion. Packed 16-bit is the only format accepted: planar 16-bit mono goes through the
  // resampler even when the rate stays the same.
  const bool direct = outRate == inRate && d.codec->sample_fmt == AV_SAMPLE_FMT_S16 && d.codec->ch_layout.nb_channels == 1;
  if (!direct) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (int e = swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(outRate),
                                    &d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
        e < 0 || swr_init(d.resampler) < 0)
      return m.Fail(VTCF_E_OUTOFMEMORY, "the resampler cannot be set up for " + std::to_string(inRate) + " to " +
                                            std::to_string(outRate) + " Hz");
  }
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (d.packet == nullptr || d.frame == nullptr) return m.Fail(VTCF_E_OUTOFMEMORY, "no memory for the decoder");
  // Called only once decoder, resampler and buffers stand, so a recording that cannot be opened
  // never announces a rate.
  if (VTCF_RESULT r = sinks.start(outRate, sinks.context); r != VTCF_S_OK) return r;
  // Throws instead of returning, so that drainDecoder's false keeps its one meaning, audio that
  // cannot be decoded, and a sink's stop is not reported as such.
  const auto put = [&](const int16_t* samples, size_t count) {
    if (VTCF_RESULT r = sinks.samples(samples, count, sinks.context); r != VTCF_S_OK) throw SinkStop{r};
  };
  const auto undecodable = [&] { return m.Fail(VTCF_E_DSS_BAD_DATA, "the recording's audio cannot be decoded"); };

  // Zero or a negative value means the size is unknown; the progress sink is then not called.
  const int64_t inputBytes = d.format->pb ? avio_size(d.format->pb) : -1;
  std::vector<int16_t> converted;
  // Takes every frame the decoder has ready; false where the audio cannot be decoded.
  const auto drainDecoder = [&]() -> bool {
    for (;;) {
      const int e = avcodec_receive_frame(d.codec, d.frame);
      // EAGAIN means the decoder wants another packet, EOF that it has been flushed and is empty.
      // Both end this round normally.
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
      if (e < 0) return false;
      if (direct) {
        put(reinterpret_cast<const int16_t*>(d.frame->data[0]), static_cast<size_t>(d.frame->nb_samples));
      } else {
        // An upper bound that includes samples held back from earlier frames. The real count is n
        // below, often smaller, and only that many samples go to the sink.
        const int room = swr_get_out_samples(d.resampler, d.frame->nb_samples);
        converted.resize(static_cast<size_t>(std::max(room, 0)));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int n = swr_convert(d.resampler, out, room, const_cast<const uint8_t**>(d.frame->extended_data),
                                  d.frame->nb_samples);
        if (n < 0) {
          av_frame_unref(d.frame);
          return false;
        }
        put(converted.data(), static_cast<size_t>(n));
      }
      av_frame_unref(d.frame);
    }
  };

  try {
    for (;;) {
      const int e = av_read_frame(d.format, d.packet);
      if (e == AVERROR_EOF) break;
      if (e < 0) return m.Fail(FromAv(e), "the recording " + Shown(source) + " cannot be read: " + AvText(e));
      // Where the packet lies in the file: packets the stream probe read ahead come
      // from memory, while the file position is already far beyond them.
      const int64_t at = d.packet->pos >= 0 ? d.packet->pos + d.packet->size : avio_tell(d.format->pb);
      if (d.packet->stream_index == d.stream) {
        const int sent = avcodec_send_packet(d.codec, d.packet);
        // The decoder holds its own reference to the data, so the packet is released before the
        // result is looked at. This also resets its position and size, which is why `at` is worked
        // out beforehand.
        av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
          return m.Fail(VTCF_E_DSS_BAD_DATA, "the recording's audio cannot be decoded: " + AvText(sent));
        if (!drainDecoder()) return undecodable();
      } else {
        av_packet_unref(d.packet);
      }
      if (inputBytes > 0) {
        // With a file of 2000 bytes, a packet ending at byte 500 gives 25. One ending at byte 2000
        // gives 100 and is held at 99, so completion shows only in the function's return.
        const uint32_t percent = static_cast<uint32_t>(std::clamp<int64_t>(at * 100 / inputBytes, 0, 99));
        if (VTCF_RESULT r = sinks.progress(percent, sinks.context); r != VTCF_S_OK) return r;
      }
    }
    // A null packet tells the decoder that no more input comes; the drain after it collects the
    // frames it still held.
    avcodec_send_packet(d.codec, nullptr);  // flush
    if (!drainDecoder()) return undecodable();
    // The resampler keeps a few samples back for its filter. Null input makes it give them up, in
    // portions of at most 4096, until none are left; without this the end of the recording would
    // be missing.
    if (d.resampler != nullptr) {
      for (;;) {
        converted.resize(4096);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int n = swr_convert(d.resampler, out, static_cast<int>(converted.size()), nullptr, 0);
        if (n <= 0) break;
        put(converted.data(), static_cast<size_t>(n));
      }
    }
  } catch (const SinkStop& stop) {
    return stop.result;
  }
  return VTCF_S_OK;
}

// Only looks the encoder up and opens nothing, so Encode can still fail when it opens it.
int CanEncode() { return avcodec_find_encoder(AV_CODEC_ID_G723_1) != nullptr ? 1 : 0; }

VTCF_RESULT Encode(const int16_t* pcm, size_t count, VtcfFrameSink sink, void* context, const Message& m) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
  if (codec == nullptr) return m.Fail(VTCF_E_NOT_SUPPORTED, "FFmpeg has no G.723.1 encoder");
  // FFmpeg's free functions take the address of a pointer, so each deleter passes the address of
  // its own copy. All three objects are released on every return below.
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
    avcodec_free_context(&c);
  });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!ctx || !frame || !packet) return m.Fail(VTCF_E_OUTOFMEMORY, "out of memory for the encoder");
  // The encoder reads these settings when it is opened, so they have to be in place before
  // avcodec_open2.
  ctx->sample_rate = kEncoderRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx->bit_rate = 6300;
  av_channel_layout_default(&ctx->ch_layout, 1);
  if (int e = avcodec_open2(ctx.get(), codec, nullptr); e < 0)
    return m.Fail(VTCF_E_NOT_SUPPORTED, "the G.723.1 encoder does not open: " + AvText(e));
  // Known only after opening. Every frame sent below has this many samples.
  const size_t frameSamples = ctx->frame_size > 0 ? static_cast<size_t>(ctx->frame_size) : kFrameSamples;
  // av_frame_get_buffer works out the buffer's size from the sample count, format and channel
  // layout, so these come first.
  frame->nb_samples = static_cast<int>(frameSamples);
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return m.Fail(VTCF_E_OUTOFMEMORY, "out of memory for a frame");
  // Hands every packet the encoder has ready to the sink; "needs more input" and "finished" both
  // count as success.
  auto drain = [&]() -> VTCF_RESULT {
    for (;;) {
      const int e = avcodec_receive_packet(ctx.get(), packet.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return VTCF_S_OK;
      if (e < 0) return m.Fail(VTCF_E_IO, "the G.723.1 encoder failed: " + AvText(e));
      const VTCF_RESULT r = sink(packet->data, static_cast<size_t>(packet->size), context);
      // Released before the sink's result is checked, so a stop and a normal pass both free it.
      // The sink's pointer is valid only during its call.
      av_packet_unref(packet.get());
      if (r != VTCF_S_OK) return r;
    }
  };
  // With 240 samples a frame, 500 samples make three frames: 0 to 239, 240 to 479, then the last
  // 20 followed by 220 zeros. With no samples the loop does not run and only the flush remains.
  for (size_t at = 0; at < count; at += frameSamples) {
    // The encoder may still refer to the previous frame's buffer. This call then gives the frame a
    // new one, so the data pointer must be fetched after it, in each round.
    if (av_frame_make_writable(frame.get()) < 0) return m.Fail(VTCF_E_OUTOFMEMORY, "out of memory for a frame");
    auto* out = reinterpret_cast<int16_t*>(frame->data[0]);
    const size_t n = std::min(frameSamples, count - at);
    std::memcpy(out, pcm + at, n * sizeof(int16_t));
    std::fill(out + n, out + frameSamples, int16_t{0});  // the last frame is filled up with silence
    if (int e = avcodec_send_frame(ctx.get(), frame.get()); e < 0)
      return m.Fail(VTCF_E_IO, "the G.723.1 encoder refused a frame: " + AvText(e));
    if (VTCF_RESULT r = drain(); r != VTCF_S_OK) return r;
  }
  // A null frame starts the flush; the last drain picks up what the encoder still held.
  avcodec_send_frame(ctx.get(), nullptr);
  return drain();
}

VTCF_RESULT Resample(const int16_t* samples, size_t frames, uint32_t rate, uint32_t channels, VtcfSamplesSink sink,
                     void* context, const Message& m) {
  // Audio already in the target form goes to the sink from the caller's own buffer, without a
  // copy.
  if (rate == kEncoderRate && channels == 1) return sink(samples, frames, context);
  AVChannelLayout in{}, mono{};
  av_channel_layout_default(&in, static_cast<int>(channels));
  av_channel_layout_default(&mono, 1);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kEncoderRate, &in, AV_SAMPLE_FMT_S16, static_cast<int>(rate),
                          0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    // Also right when the allocation itself failed, because swr_free accepts a null context.
    swr_free(&swr);
    return m.Fail(VTCF_E_NOT_SUPPORTED, "cannot convert audio of " + std::to_string(rate) + " Hz");
  }
  std::unique_ptr<SwrContext, void (*)(SwrContext*)> owner(swr, [](SwrContext* s) { swr_free(&s); });
  // Room for the whole result, the delayed tail included, plus a margin, because both conversions
  // below write into one buffer.
  const int64_t room = swr_get_out_samples(swr, static_cast<int>(frames)) + 256;
  std::vector<int16_t> out(static_cast<size_t>(room), 0);
  const uint8_t* input = reinterpret_cast<const uint8_t*>(samples);
  uint8_t* output = reinterpret_cast<uint8_t*>(out.data());
  // Two steps fill the buffer: this call converts the input, the next one, with null input,
  // appends the samples the filter held back. `rest` starts right behind the first `done` samples,
  // and the room shrinks by as many.
  int done = swr_convert(swr, &output, static_cast<int>(room), &input, static_cast<int>(frames));
  if (done >= 0) {
    uint8_t* rest = reinterpret_cast<uint8_t*>(out.data() + done);
    const int flushed = swr_convert(swr, &rest, static_cast<int>(room - done), nullptr, 0);
    // A failed flush replaces the count with its negative code, so one check below covers both
    // steps.
    done = flushed < 0 ? flushed : done + flushed;
  }
  if (done < 0) return m.Fail(VTCF_E_IO, "the audio conversion failed: " + AvText(done));
  return sink(out.data(), static_cast<size_t>(done), context);
}

// Filled by position, so the entries must stay in the order of VtcfAudioCodec's fields. A change
// to that struct needs a new kAudioCodecVersion, which the loader compares.
const VtcfAudioCodec kCodec = {
    vtcf::kAudioCodecVersion,
    [](const char* source, const char* container, uint32_t rate, const VtcfDecodeSinks* sinks, char* message,
       size_t capacity) {
      const Message m{message, capacity};
      return Guarded(m, [&] { return Decode(source, container, rate, *sinks, m); });
    },
    &CanEncode,
    [](const int16_t* samples, size_t count, VtcfFrameSink sink, void* context, char* message, size_t capacity) {
      const Message m{message, capacity};
      return Guarded(m, [&] { return Encode(samples, count, sink, context, m); });
    },
    [](const int16_t* samples, size_t frames, uint32_t rate, uint32_t channels, VtcfSamplesSink sink, void* context,
       char* message, size_t capacity) {
      const Message m{message, capacity};
      return Guarded(m, [&] { return Resample(samples, frames, rate, channels, sink, context, m); });
    },
};

}  // namespace

// The C linkage keeps the name unmangled and the visibility exports it; dlsym looks it up by the
// text in kAudioCodecEntry, so the two must stay equal.
extern "C" __attribute__((visibility("default"))) const VtcfAudioCodec* VtcfAudioCodecTable() {
  // The library's callers are applications: FFmpeg's own messages go nowhere, its
  // failures come back as results and messages.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  return &kCodec;
}
