// Conversion to PCM WAV (see wav_convert.h).
#include "standins/vtcfasv/wav_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "standins/vtcfasv/audio_codec.h"
#include "standins/vtcfasv/os_file.h"
#include "standins/vtcfasv/paths.h"

namespace fs = std::filesystem;

namespace vtcf {

bool IsWavFormat(uint32_t newAudioFormat) {
  return newAudioFormat == 0 || std::find(std::begin(kWavRates), std::end(kWavRates), newAudioFormat) != std::end(kWavRates);
}

bool WavConversionAvailable() { return AudioCodec() != nullptr; }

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
  // equivalent() needs files that exist. For a target not yet written the normalized paths are
  // compared instead, so "/r/x/../a.wav" still equals "/r/a.wav". If neither can be resolved, both
  // come back empty and count as the same file.
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// A 16-bit mono PCM WAV being written to a temporary file beside its target.
class WavWriter {
 public:
  // The calls go in the order Open, Put as often as needed, Finish, Commit. Until Commit succeeds,
  // destroying the writer deletes the temporary file, so an early return needs no cleanup of its
  // own.
  explicit WavWriter(fs::path target) : m_target(std::move(target)) {}
  ~WavWriter() { Discard(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  VTCF_RESULT Open(uint32_t rate) {
    m_rate = rate;
    // The temporary file lies in the target's own folder, so Commit can be a plain rename within
    // one file system rather than a copy.
    const VTCF_RESULT r = m_file.CreateTemporary(m_target.parent_path(), m_target.filename(), &m_temporary);
    if (r != VTCF_S_OK) return r;
    // Set before the header is written, so that a failure of that write still lets Discard remove
    // the file.
    m_open = true;
    // 44 zero bytes hold the place of the header, because its sizes are known only at the end; the
    // samples start right behind them.
    uint8_t header[kHeaderBytes] = {};
    return WriteBytes(header, sizeof header);
  }
  VTCF_RESULT Put(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // WAV samples are little-endian whatever the machine: -2 becomes 0xFFFE and is stored as FE
      // FF.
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
    // The RIFF size field is 32 bits wide and must hold the data plus 36. With two bytes a sample
    // the limit is 2147483625 samples, a little over 12 hours at 48000 Hz.
    if (dataBytes > 0xFFFFFFFFull - kHeaderBytes) return VTCF_E_DISK_FULL;  // beyond what RIFF can hold
    uint8_t header[kHeaderBytes];
    FillHeader(header, static_cast<uint32_t>(dataBytes));
    uint64_t position = 0;
    if (VTCF_RESULT r = m_file.Seek(0, VTCF_FILE_BEGIN, &position); r != VTCF_S_OK) return r;
    if (VTCF_RESULT r = WriteBytes(header, sizeof header); r != VTCF_S_OK) return r;
    // The contents reach the disk before the rename gives them the target's name, and the file is
    // closed because Windows can refuse to rename an open one.
    if (VTCF_RESULT r = m_file.Flush(); r != VTCF_S_OK) return r;
    m_file.Close();
    return VTCF_S_OK;
  }
  VTCF_RESULT Commit(bool replace) {
    const VTCF_RESULT r = RenameFile(m_temporary, m_target, replace);
    // After a failed rename m_open stays true, so the temporary file is still removed by Discard.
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
    // A short write without an error is taken as a full disk.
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
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. One second at
    // 8000 Hz has 16000 data bytes and gives 16036.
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
  // True while a temporary file exists that this object must delete. It does not follow the file
  // handle: after Finish the handle is closed and m_open is still true.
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
    // Without a callback nothing cancels. A percentage that does not rise is swallowed: 0, 5, 5,
    // 3, 7 reaches the client as 0, 5, 7. m_reported lets the very first 0 through although m_last
    // starts at 0.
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

// Routes each output sample to the dictation or the verbal-comment file by its time.
class Router {
 public:
  Router(WavWriter& dictation, WavWriter* verbal, const std::vector<VTCF_VERBAL_COMMENT_RANGE>& comments,
         uint32_t rate)
      : m_dictation(dictation), m_verbal(verbal), m_comments(comments), m_rate(rate) {}
  VTCF_RESULT Put(const int16_t* samples, size_t count) {
    // Without a verbal file the comments stay in the dictation; without comments the verbal file,
    // if asked for, holds a header and no samples.
    if (m_verbal == nullptr || m_comments.empty()) {
      m_index += count;
      return m_dictation.Put(samples, count);
    }
    size_t i = 0;
    while (i < count) {
      const bool inComment = InComment(m_index);
      // Neighbouring samples with the same destination go out in one Put instead of one each.
      size_t run = 1;
      while (i + run < count && InComment(m_index + run) == inComment) ++run;
      const VTCF_RESULT r = (inComment ? m_verbal : &m_dictation)->Put(samples + i, run);
      if (r != VTCF_S_OK) return r;
      i += run;
      m_index += run;
    }
    return VTCF_S_OK;
  }
  uint32_t Rate() const { return m_rate; }

 private:
  bool InComment(uint64_t sample) const {
    // Whole milliseconds, rounded down. At 16000 Hz a comment [1000, 2000) takes samples 16000 to
    // 31999: sample 15999 is at 999 ms and stays in the dictation, sample 32000 is at 2000 ms and
    // returns to it.
    const uint64_t ms = sample * 1000 / m_rate;
    for (const auto& c : m_comments)
      if (ms >= c.start && ms < c.end) return true;
    return false;
  }
  WavWriter& m_dictation;
  WavWriter* m_verbal;
  // A reference into the request, which therefore has to outlive the router.
  const std::vector<VTCF_VERBAL_COMMENT_RANGE>& m_comments;
  uint32_t m_rate;
  // Counts output samples over all Put calls, since the decoder's blocks need not end where a
  // comment does.
  uint64_t m_index = 0;
};

// What the module's decoder gives to the writers, and why they stopped it.
struct DecodeSinks {
  const WavConversion& request;
  WavWriter& dictation;
  WavWriter* verbal;
  Progress& progress;
  // Null until StartSink has run; Decode reads this as a sign that no audio ever came.
  std::unique_ptr<Router> router;
  std::string stop;  // for people: why the writers stopped the decoder; empty while they did not
};

VTCF_RESULT Stopped(DecodeSinks& s, VTCF_RESULT r, std::string why) {
  s.stop = std::move(why);
  return r;
}

// A failed write: the medium that refused it, or the disk.
std::string WriteFailure(const DecodeSinks& s, VTCF_RESULT r) {
  // The result code does not say which medium refused, so both are asked again. If neither gives
  // the same code now, the general text is used.
  if (CheckWrite(s.request.dictation, true) == r) return MediumText(r, s.request.dictation);
  if (s.verbal != nullptr && CheckWrite(s.request.verbal, true) == r) return MediumText(r, s.request.verbal);
  return r == VTCF_E_DISK_FULL ? "the disk is full: the WAV file was not written" : "the WAV file cannot be written";
}

// The sinks run inside the module: no exception leaves them.
template <typename Work>
VTCF_RESULT Sheltered(DecodeSinks& s, Work work) {
  try {
    return work();
  } catch (...) {
    // Whatever is thrown, not only a failed allocation, is reported under this code.
    return Stopped(s, VTCF_E_OUTOFMEMORY, "out of memory for the WAV file");
  }
}

VTCF_RESULT StartSink(uint32_t rate, void* context) {
  auto& s = *static_cast<DecodeSinks*>(context);
  return Sheltered(s, [&] {
    // The writers open only here, once the decoder knows its output rate, so a source that it
    // rejects earlier creates no temporary file.
    if (VTCF_RESULT r = s.dictation.Open(rate); r != VTCF_S_OK)
      return Stopped(s, r, "the WAV file " + Shown(s.request.dictation) + " cannot be created");
    if (s.verbal != nullptr)
      if (VTCF_RESULT r = s.verbal->Open(rate); r != VTCF_S_OK)
        return Stopped(s, r, "the WAV file " + Shown(s.request.verbal) + " cannot be created");
    s.router = std::make_unique<Router>(s.dictation, s.verbal, s.request.verbalComments, rate);
    if (!s.progress.Report(0)) return Stopped(s, VTCF_E_CANCELLED, "the conversion was cancelled");
    return VTCF_S_OK;
  });
}

VTCF_RESULT SamplesSink(const int16_t* samples, size_t count, void* context) {
  auto& s = *static_cast<DecodeSinks*>(context);
  return Sheltered(s, [&] {
    const VTCF_RESULT r = s.router->Put(samples, count);
    return r == VTCF_S_OK ? r : Stopped(s, r, WriteFailure(s, r));
  });
}

VTCF_RESULT ProgressSink(uint32_t percent, void* context) {
  auto& s = *static_cast<DecodeSinks*>(context);
  return Sheltered(s, [&] {
    return s.progress.Report(percent) ? VTCF_S_OK : Stopped(s, VTCF_E_CANCELLED, "the conversion was cancelled");
  });
}

WavResult Decode(const VtcfAudioCodec& codec, const WavConversion& request, WavWriter& dictation, WavWriter* verbal,
                 Progress& progress) {
  DecodeSinks s{request, dictation, verbal, progress, nullptr, {}};
  const VtcfDecodeSinks sinks{&StartSink, &SamplesSink, &ProgressSink, &s};
  char message[kAudioMessageBytes] = {};
  const VTCF_RESULT r = codec.decode(request.source.string().c_str(), request.inputFormat, request.newAudioFormat,
                                     &sinks, message, sizeof message);
  // A reason left by the sinks goes before the module's own message, because the module saw only
  // the code they returned.
  if (r != VTCF_S_OK) return Fail(r, s.stop.empty() ? std::string(message) : s.stop);
  if (s.router == nullptr) return Fail(VTCF_E_DSS_BAD_DATA, "the recording's audio cannot be decoded");
  // Both files are finished before either is renamed, so a failure here leaves both targets as
  // they were.
  if (VTCF_RESULT f = dictation.Finish(); f != VTCF_S_OK) return Fail(f, WriteFailure(s, f));
  if (verbal != nullptr)
    if (VTCF_RESULT f = verbal->Finish(); f != VTCF_S_OK) return Fail(f, WriteFailure(s, f));
  WavResult ok;
  ok.samples = dictation.Samples();
  ok.rate = s.router->Rate();
  return ok;
}


}  // namespace

WavResult ConvertToWav(const WavConversion& request) {
  std::string missing;
  const VtcfAudioCodec* codec = AudioCodec(&missing);
  if (codec == nullptr) return Fail(VTCF_E_NOT_SUPPORTED, "conversion to WAV is not available: " + missing);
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
    // The link itself is examined, so a link that leads nowhere also counts as an existing file.
    // This is an early answer only; Commit checks again through its rename without replacing.
    if (request.failIfExists && fs::exists(fs::symlink_status(*target, ec)))
      return Fail(VTCF_E_FILE_EXISTS, "the file " + Shown(*target) + " exists already");
    if (VTCF_RESULT r = CheckWrite(*target, true); r != VTCF_S_OK) return Fail(r, MediumText(r, *target));
  }
  WavWriter dictation(request.dictation);
  std::unique_ptr<WavWriter> verbal;
  if (separate) verbal = std::make_unique<WavWriter>(request.verbal);
  Progress progress(request.progress, request.context);
  WavResult result = Decode(*codec, request, dictation, verbal.get(), progress);
  if (result.result != VTCF_S_OK) return result;  // the writers discard their temporary files
  const bool replace = !request.failIfExists;
  if (VTCF_RESULT r = dictation.Commit(replace); r != VTCF_S_OK)
    return Fail(r, "the WAV file " + Shown(request.dictation) + " cannot be put in place");
  if (verbal) {
    if (VTCF_RESULT r = verbal->Commit(replace); r != VTCF_S_OK) {
      // The dictation is already in place by now; it is removed so that the client does not get
      // one file of the pair.
      dictation.Uncommit();
      return Fail(r, "the WAV file " + Shown(request.verbal) + " cannot be put in place");
    }
  }
  progress.Report(100);  // the files are in place: an answer of "stop" comes too late to matter
  return result;
}

}  // namespace vtcf
