// Conversion to PCM WAV (see wav_convert.h).
#include "standins/vtcfasv/wav_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "standins/vtcfasv/os_file.h"
#include "standins/vtcfasv/paths.h"

#if defined(VTCF_HAVE_FFMPEG) && VTCF_HAVE_FFMPEG
#  define VTCF_DECODES 1
extern "C" {
#  include <libavcodec/avcodec.h>
#  include <libavformat/avformat.h>
#  include <libavutil/channel_layout.h>
#  include <libavutil/error.h>
#  include <libswresample/swresample.h>
}
#else
#  define VTCF_DECODES 0
#endif

namespace fs = std::filesystem;

namespace vtcf {

bool IsWavFormat(uint32_t newAudioFormat) {
  return newAudioFormat == 0 || std::find(std::begin(kWavRates), std::end(kWavRates), newAudioFormat) != std::end(kWavRates);
}

bool WavConversionAvailable() { return VTCF_DECODES != 0; }

namespace {

WavResult Fail(VTCF_RESULT result, std::string message) {
  WavResult r;
  r.result = result;
  r.message = std::move(message);
  return r;
}

std::string Shown(const fs::path& path) { return "\"" + path.string() + "\""; }

// The same file, also through another spelling or a link.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// A 16-bit mono PCM WAV being written to a temporary file beside its target.
class WavWriter {
 public:
  explicit WavWriter(fs::path target) : m_target(std::move(target)) {}
  ~WavWriter() { Discard(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  VTCF_RESULT Open(uint32_t rate) {
    m_rate = rate;
    const VTCF_RESULT r = m_file.CreateTemporary(m_target.parent_path(), m_target.filename(), &m_temporary);
    if (r != VTCF_S_OK) return r;
    m_open = true;
    uint8_t header[kHeaderBytes] = {};
    return WriteBytes(header, sizeof header);
  }
  VTCF_RESULT Put(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint16_t s = static_cast<uint16_t>(samples[i]);
      m_buffer.push_back(static_cast<uint8_t>(s & 0xFF));
      m_buffer.push_back(static_cast<uint8_t>(s >> 8));
    }
    m_samples += count;
    if (m_buffer.size() >= kFlushBytes) return Drain();
    return VTCF_S_OK;
  }
  // Completes the header and writes the file through; the target is not touched yet.
  VTCF_RESULT Finish() {
    if (VTCF_RESULT r = Drain(); r != VTCF_S_OK) return r;
    const uint64_t dataBytes = m_samples * 2;
    if (dataBytes > 0xFFFFFFFFull - kHeaderBytes) return VTCF_E_DISK_FULL;  // beyond what RIFF can hold
    uint8_t header[kHeaderBytes];
    FillHeader(header, static_cast<uint32_t>(dataBytes));
    uint64_t position = 0;
    if (VTCF_RESULT r = m_file.Seek(0, VTCF_FILE_BEGIN, &position); r != VTCF_S_OK) return r;
    if (VTCF_RESULT r = WriteBytes(header, sizeof header); r != VTCF_S_OK) return r;
    if (VTCF_RESULT r = m_file.Flush(); r != VTCF_S_OK) return r;
    m_file.Close();
    return VTCF_S_OK;
  }
  VTCF_RESULT Commit(bool replace) {
    const VTCF_RESULT r = RenameFile(m_temporary, m_target, replace);
    if (r == VTCF_S_OK) m_open = false;
    return r;
  }
  // Takes back a committed file (a later target failed).
  void Uncommit() {
    std::error_code ec;
    fs::remove(m_target, ec);
  }
  void Discard() {
    if (!m_open) return;
    m_file.Close();
    std::error_code ec;
    fs::remove(m_temporary, ec);
    m_open = false;
  }
  uint64_t Samples() const { return m_samples; }

 private:
  static constexpr size_t kHeaderBytes = 44;
  static constexpr size_t kFlushBytes = 1u << 16;

  VTCF_RESULT Drain() {
    const VTCF_RESULT r = WriteBytes(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return r;
  }
  VTCF_RESULT WriteBytes(const uint8_t* bytes, size_t count) {
    // The target's medium, write-protected or full since the conversion began,
    // takes no more of it.
    if (VTCF_RESULT r = CheckWrite(m_target, true); r != VTCF_S_OK) return r;
    uint32_t written = 0;
    const VTCF_RESULT r = m_file.Write(bytes, static_cast<uint32_t>(count), &written);
    if (r != VTCF_S_OK) return r;
    return written == count ? VTCF_S_OK : VTCF_E_DISK_FULL;
  }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  void FillHeader(uint8_t* h, uint32_t dataBytes) const {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);           // fmt chunk size
    Put16(h + 20, 1);            // PCM
    Put16(h + 22, 1);            // mono
    Put32(h + 24, m_rate);       // samples per second
    Put32(h + 28, m_rate * 2);   // bytes per second
    Put16(h + 32, 2);            // block align
    Put16(h + 34, 16);           // bits per sample
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
  }

  fs::path m_target;
  fs::path m_temporary;
  OsFile m_file;
  bool m_open = false;
  uint32_t m_rate = 0;
  uint64_t m_samples = 0;
  std::vector<uint8_t> m_buffer;
};

// Increasing percentages to the client's callback; false once it said stop.
class Progress {
 public:
  Progress(VTCF_CONVERT_PROGRESS callback, void* context) : m_callback(callback), m_context(context) {}
  bool Report(uint32_t percentage) {
    if (m_callback == nullptr || (m_reported && percentage <= m_last)) return true;
    m_reported = true;
    m_last = percentage;
    return m_callback(percentage, m_context) == VTCF_PROGRESS_CONTINUE;
  }

 private:
  VTCF_CONVERT_PROGRESS m_callback;
  void* m_context;
  bool m_reported = false;
  uint32_t m_last = 0;
};

#if VTCF_DECODES

std::string AvText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

VTCF_RESULT FromAv(int error) {
  if (error == AVERROR(ENOENT)) return VTCF_E_FILE_NOT_FOUND;
  if (error == AVERROR(EACCES) || error == AVERROR(EPERM)) return VTCF_E_ACCESS_DENIED;
  if (error == AVERROR(ENOMEM)) return VTCF_E_OUTOFMEMORY;
  if (error == AVERROR(EIO)) return VTCF_E_IO;
  if (error == AVERROR_PATCHWELCOME || error == AVERROR_DECODER_NOT_FOUND || error == AVERROR_DEMUXER_NOT_FOUND)
    return VTCF_E_DSS_UNSUPPORTED;
  return VTCF_E_DSS_BAD_DATA;  // invalid data, a truncated file
}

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

// Routes each output sample to the dictation or the verbal-comment file by its time.
class Router {
 public:
  Router(WavWriter& dictation, WavWriter* verbal, const std::vector<VTCF_VERBAL_COMMENT_RANGE>& comments,
         uint32_t rate)
      : m_dictation(dictation), m_verbal(verbal), m_comments(comments), m_rate(rate) {}
  VTCF_RESULT Put(const int16_t* samples, size_t count) {
    if (m_verbal == nullptr || m_comments.empty()) {
      m_index += count;
      return m_dictation.Put(samples, count);
    }
    size_t i = 0;
    while (i < count) {
      const bool inComment = InComment(m_index);
      size_t run = 1;
      while (i + run < count && InComment(m_index + run) == inComment) ++run;
      const VTCF_RESULT r = (inComment ? m_verbal : &m_dictation)->Put(samples + i, run);
      if (r != VTCF_S_OK) return r;
      i += run;
      m_index += run;
    }
    return VTCF_S_OK;
  }

 private:
  bool InComment(uint64_t sample) const {
    const uint64_t ms = sample * 1000 / m_rate;
    for (const auto& c : m_comments)
      if (ms >= c.start && ms < c.end) return true;
    return false;
  }
  WavWriter& m_dictation;
  WavWriter* m_verbal;
  const std::vector<VTCF_VERBAL_COMMENT_RANGE>& m_comments;
  uint32_t m_rate;
  uint64_t m_index = 0;
};

WavResult Decode(const WavConversion& request, WavWriter& dictation, WavWriter* verbal, Progress& progress) {
  // The library's callers are applications: FFmpeg's own messages go nowhere, its
  // failures come back as results and messages.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  Decoder d;
  const std::string url = "file:" + request.source.string();  // never read as another protocol
  const AVInputFormat* container = nullptr;
  if (request.inputFormat != nullptr && (container = av_find_input_format(request.inputFormat)) == nullptr)
    return Fail(VTCF_E_DSS_UNSUPPORTED, std::string("this build of FFmpeg reads no ") + request.inputFormat + " files");
  if (int e = avformat_open_input(&d.format, url.c_str(), container, nullptr); e < 0)
    return Fail(FromAv(e), "the recording " + Shown(request.source) + " cannot be read: " + AvText(e));
  if (int e = avformat_find_stream_info(d.format, nullptr); e < 0)
    return Fail(FromAv(e), "the recording " + Shown(request.source) + " has no readable audio: " + AvText(e));
  const AVCodec* codec = nullptr;
  d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d.stream < 0 || codec == nullptr)
    return Fail(VTCF_E_DSS_UNSUPPORTED, "the recording " + Shown(request.source) +
                                       " is in a codec this library cannot decode (DSS SP and G.723.1 can be)");
  d.codec = avcodec_alloc_context3(codec);
  if (d.codec == nullptr) return Fail(VTCF_E_OUTOFMEMORY, "no memory for the decoder");
  if (int e = avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar); e < 0)
    return Fail(FromAv(e), "the decoder cannot take the recording's parameters: " + AvText(e));
  if (int e = avcodec_open2(d.codec, codec, nullptr); e < 0)
    return Fail(FromAv(e), std::string("the ") + codec->name + " decoder cannot be opened: " + AvText(e));
  if (d.codec->sample_rate <= 0) return Fail(VTCF_E_DSS_BAD_DATA, "the recording has no sample rate");

  const uint32_t inRate = static_cast<uint32_t>(d.codec->sample_rate);
  const uint32_t outRate = request.newAudioFormat != 0 ? request.newAudioFormat : inRate;
  const bool direct = outRate == inRate && d.codec->sample_fmt == AV_SAMPLE_FMT_S16 && d.codec->ch_layout.nb_channels == 1;
  if (!direct) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (int e = swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(outRate),
                                    &d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
        e < 0 || swr_init(d.resampler) < 0)
      return Fail(VTCF_E_OUTOFMEMORY, "the resampler cannot be set up for " + std::to_string(inRate) + " to " +
                                          std::to_string(outRate) + " Hz");
  }
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (d.packet == nullptr || d.frame == nullptr) return Fail(VTCF_E_OUTOFMEMORY, "no memory for the decoder");

  if (VTCF_RESULT r = dictation.Open(outRate); r != VTCF_S_OK)
    return Fail(r, "the WAV file " + Shown(request.dictation) + " cannot be created");
  if (verbal != nullptr)
    if (VTCF_RESULT r = verbal->Open(outRate); r != VTCF_S_OK)
      return Fail(r, "the WAV file " + Shown(request.verbal) + " cannot be created");
  Router router(dictation, verbal, request.verbalComments, outRate);
  const auto cancelled = [] { return Fail(VTCF_E_CANCELLED, "the conversion was cancelled"); };
  const auto writeFailed = [&](VTCF_RESULT r) {
    if (CheckWrite(request.dictation, true) == r) return Fail(r, MediumText(r, request.dictation));
    if (verbal != nullptr && CheckWrite(request.verbal, true) == r) return Fail(r, MediumText(r, request.verbal));
    return Fail(r, r == VTCF_E_DISK_FULL ? "the disk is full: the WAV file was not written"
                                         : "the WAV file cannot be written");
  };
  if (!progress.Report(0)) return cancelled();

  const int64_t inputBytes = d.format->pb ? avio_size(d.format->pb) : -1;
  std::vector<int16_t> converted;
  // Takes every frame the decoder has ready.
  const auto drainDecoder = [&]() -> VTCF_RESULT {
    for (;;) {
      const int e = avcodec_receive_frame(d.codec, d.frame);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return VTCF_S_OK;
      if (e < 0) return VTCF_E_DSS_BAD_DATA;
      VTCF_RESULT r = VTCF_S_OK;
      if (direct) {
        r = router.Put(reinterpret_cast<const int16_t*>(d.frame->data[0]), static_cast<size_t>(d.frame->nb_samples));
      } else {
        const int room = swr_get_out_samples(d.resampler, d.frame->nb_samples);
        converted.resize(static_cast<size_t>(std::max(room, 0)));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int n = swr_convert(d.resampler, out, room, const_cast<const uint8_t**>(d.frame->extended_data),
                                  d.frame->nb_samples);
        if (n < 0) r = VTCF_E_DSS_BAD_DATA;
        else r = router.Put(converted.data(), static_cast<size_t>(n));
      }
      av_frame_unref(d.frame);
      if (r != VTCF_S_OK) return r;
    }
  };

  for (;;) {
    const int e = av_read_frame(d.format, d.packet);
    if (e == AVERROR_EOF) break;
    if (e < 0) return Fail(FromAv(e), "the recording " + Shown(request.source) + " cannot be read: " + AvText(e));
    // Where the packet lies in the file: packets the stream probe read ahead come
    // from memory, while the file position is already far beyond them.
    const int64_t at = d.packet->pos >= 0 ? d.packet->pos + d.packet->size : avio_tell(d.format->pb);
    if (d.packet->stream_index == d.stream) {
      const int sent = avcodec_send_packet(d.codec, d.packet);
      av_packet_unref(d.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN))
        return Fail(VTCF_E_DSS_BAD_DATA, "the recording's audio cannot be decoded: " + AvText(sent));
      const VTCF_RESULT r = drainDecoder();
      if (r == VTCF_E_DSS_BAD_DATA) return Fail(r, "the recording's audio cannot be decoded");
      if (r != VTCF_S_OK) return writeFailed(r);
    } else {
      av_packet_unref(d.packet);
    }
    if (inputBytes > 0) {
      const uint32_t percent = static_cast<uint32_t>(std::clamp<int64_t>(at * 100 / inputBytes, 0, 99));
      if (!progress.Report(percent)) return cancelled();
    }
  }
  avcodec_send_packet(d.codec, nullptr);  // flush
  if (VTCF_RESULT r = drainDecoder(); r != VTCF_S_OK)
    return r == VTCF_E_DSS_BAD_DATA ? Fail(r, "the recording's audio cannot be decoded") : writeFailed(r);
  if (d.resampler != nullptr) {
    for (;;) {
      converted.resize(4096);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
      const int n = swr_convert(d.resampler, out, static_cast<int>(converted.size()), nullptr, 0);
      if (n <= 0) break;
      if (VTCF_RESULT r = router.Put(converted.data(), static_cast<size_t>(n)); r != VTCF_S_OK) return writeFailed(r);
    }
  }
  if (VTCF_RESULT r = dictation.Finish(); r != VTCF_S_OK) return writeFailed(r);
  if (verbal != nullptr)
    if (VTCF_RESULT r = verbal->Finish(); r != VTCF_S_OK) return writeFailed(r);
  WavResult ok;
  ok.samples = dictation.Samples();
  ok.rate = outRate;
  return ok;
}

#endif  // VTCF_DECODES

}  // namespace

WavResult ConvertToWav(const WavConversion& request) {
  if (!WavConversionAvailable())
    return Fail(VTCF_E_NOT_SUPPORTED,
                "conversion to WAV is not available in this build of the library (it was built without FFmpeg)");
  if (!IsWavFormat(request.newAudioFormat))
    return Fail(VTCF_E_INVALIDARG, "the audio format " + std::to_string(request.newAudioFormat) +
                                       " is not one this library writes (0 or a sample rate of 8000 to 48000 Hz)");
  const bool separate = !request.verbal.empty();
  if (SameFile(request.dictation, request.source) || (separate && SameFile(request.verbal, request.source)))
    return Fail(VTCF_E_INVALIDARG, "the WAV file would replace the recording itself: " + Shown(request.source));
  if (separate && SameFile(request.dictation, request.verbal))
    return Fail(VTCF_E_INVALIDARG, "the dictation and the verbal comments cannot go to the same file " +
                                       Shown(request.dictation));
  std::error_code ec;
  for (const fs::path* target : {&request.dictation, separate ? &request.verbal : nullptr}) {
    if (target == nullptr) continue;
    if (!fs::is_directory(target->parent_path(), ec))
      return Fail(VTCF_E_PATH_NOT_FOUND, "the folder of " + Shown(*target) + " does not exist");
    if (request.failIfExists && fs::exists(fs::symlink_status(*target, ec)))
      return Fail(VTCF_E_FILE_EXISTS, "the file " + Shown(*target) + " exists already");
    if (VTCF_RESULT r = CheckWrite(*target, true); r != VTCF_S_OK) return Fail(r, MediumText(r, *target));
  }
#if VTCF_DECODES
  WavWriter dictation(request.dictation);
  std::unique_ptr<WavWriter> verbal;
  if (separate) verbal = std::make_unique<WavWriter>(request.verbal);
  Progress progress(request.progress, request.context);
  WavResult result = Decode(request, dictation, verbal.get(), progress);
  if (result.result != VTCF_S_OK) return result;  // the writers discard their temporary files
  const bool replace = !request.failIfExists;
  if (VTCF_RESULT r = dictation.Commit(replace); r != VTCF_S_OK)
    return Fail(r, "the WAV file " + Shown(request.dictation) + " cannot be put in place");
  if (verbal) {
    if (VTCF_RESULT r = verbal->Commit(replace); r != VTCF_S_OK) {
      dictation.Uncommit();
      return Fail(r, "the WAV file " + Shown(request.verbal) + " cannot be put in place");
    }
  }
  progress.Report(100);  // the files are in place: an answer of "stop" comes too late to matter
  return result;
#else
  return Fail(VTCF_E_NOT_SUPPORTED, "conversion to WAV is not available in this build");
#endif
}

}  // namespace vtcf
