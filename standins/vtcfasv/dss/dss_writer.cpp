// New DSS files from PCM audio: G.723.1 frames from the audio module's encoder
// (audio_codec.h), packed into DSS audio blocks behind a full header. Without the
// module (the Windows build has none) creation answers VTCF_E_NOT_SUPPORTED.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>

#include "standins/vtcfasv/audio_codec.h"
#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/dss/dss_io.h"
#include "standins/vtcfasv/os_file.h"

namespace fs = std::filesystem;

namespace vtcf::dss {
namespace {

// Turns sound into a complete DSS file, built in memory before anything is written. A WAV file and
// a generated tone both become 16-bit samples and end in CreateFromPcm, which resamples them to
// 8000 Hz mono, encodes them and packs the frames into blocks. The header is finished only after
// encoding, because its length, and often its end time, come from the number of frames. Each step
// returns a result code, and the first failure ends the work before WriteFileAtomically is
// reached.
constexpr uint32_t kRate = 8000;
constexpr size_t kBlockHeader = 6;
constexpr size_t kPayload = kBlockSize - kBlockHeader;

// Replaces whatever text *why already holds and hands r back, so a failing step can report and
// return in one statement. A null why is allowed.
VTCF_RESULT WriterError(std::string* why, VTCF_RESULT r, const std::string& text) {
  if (why != nullptr) *why = text;
  return r;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end: January and February
  // belong to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Goes through a count of seconds since 1970, so that a carry past midnight, a month's end or a
// leap day needs no case of its own: 23:59:58 plus 3 seconds is 00:00:01 on the next day.
DateTime AddSeconds(const DateTime& d, uint32_t seconds) {
  int64_t t = DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second + seconds;
  const int64_t days = t / 86400, rest = t % 86400;
  // civil_from_days
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days counted so far, so that the division by 365 cannot run over into the
  // next year on a leap year's last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month number counted from March. With doy 306, mp is 1532 / 153 = 10, the day is 306 - 306 + 1
  // = 1 and the month is 10 - 9 = 1: the first of January, which also moves the year on by one.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
  return {static_cast<uint16_t>(year),      static_cast<uint16_t>(month),          static_cast<uint16_t>(day),
          static_cast<uint16_t>(rest / 3600), static_cast<uint16_t>(rest / 60 % 60), static_cast<uint16_t>(rest % 60)};
}

// The audio blocks: frames one after the other in the blocks' payloads, a frame
// running on into the next block where a block ends inside it.
class BlockPacker {
 public:
  void Add(const uint8_t* frame, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // The block is opened before the frame is counted, so a frame that begins exactly where a
      // block filled up belongs to the new one. The empty test is needed for the very first byte,
      // when m_used is still 0.
      if (m_used == kPayload || m_bytes.empty()) StartBlock();
      if (i == 0) {
        uint8_t* header = &m_bytes[m_block];
        if (header[3] == 0) {  // the first frame that starts in this block
          // Offset of that first frame within the payload, low byte first, not counting the block
          // header. If a 24-byte frame leaves 14 bytes to this block, the next frame starts at 14.
          header[0] = static_cast<uint8_t>(m_used);
          header[1] = static_cast<uint8_t>(m_used >> 8);
        }
        // Counts frames that start here; the tail of a frame from the block before is not counted.
        ++header[3];
      }
      m_bytes.push_back(frame[i]);
      ++m_used;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  void StartBlock() {
    m_block = m_bytes.size();
    // No frame starts here yet: 0xFFFF; 0x15 is the mode byte of 8000 Hz audio.
    const uint8_t header[kBlockHeader] = {0xFF, 0xFF, 0x15, 0, 0, 0};
    m_bytes.insert(m_bytes.end(), header, header + kBlockHeader);
    m_used = 0;
  }
  std::vector<uint8_t> m_bytes;
  // An index into m_bytes, not a pointer, because the vector moves its storage as it grows.
  size_t m_block = 0;
  size_t m_used = 0;
};

// 8000 Hz mono 16-bit samples -> G.723.1 frames, packed.
VTCF_RESULT Encode(const VtcfAudioCodec& codec, const std::vector<int16_t>& pcm, BlockPacker* packer, size_t* frames,
                   std::string* why) {
  // The callback captures nothing, so its state travels through the context pointer.
  struct Sink {
    BlockPacker* packer;
    size_t* frames;
  } sink{packer, frames};
  *frames = 0;
  char message[kAudioMessageBytes] = {};
  const VTCF_RESULT r = codec.encode(
      pcm.data(), pcm.size(),
      [](const uint8_t* frame, size_t size, void* context) -> VTCF_RESULT {
        auto& s = *static_cast<Sink*>(context);
        try {
          s.packer->Add(frame, size);
        } catch (...) {
          // Adding to the vector can throw; the exception becomes a result code here and does not
          // pass through the codec's code.
          return VTCF_E_OUTOFMEMORY;
        }
        ++*s.frames;
        return VTCF_S_OK;
      },
      &sink, message, sizeof message);
  // Running out of memory without a message from the codec gets a text here, so the caller is not
  // left with an empty reason.
  if (r == VTCF_E_OUTOFMEMORY && message[0] == '\0') return WriterError(why, r, "out of memory for the audio blocks");
  return r == VTCF_S_OK ? r : WriterError(why, r, message);
}

// Any rate, one or two channels -> 8000 Hz mono.
VTCF_RESULT Resample(const VtcfAudioCodec& codec, const int16_t* samples, size_t frames, uint32_t rate,
                     uint32_t channels, std::vector<int16_t>* out, std::string* why) {
  char message[kAudioMessageBytes] = {};
  const VTCF_RESULT r = codec.resample(
      samples, frames, rate, channels,
      [](const int16_t* converted, size_t count, void* context) -> VTCF_RESULT {
        try {
          // Replaces the contents instead of appending, so the converter has to deliver all its
          // samples in one call.
          static_cast<std::vector<int16_t>*>(context)->assign(converted, converted + count);
        } catch (...) {
          return VTCF_E_OUTOFMEMORY;
        }
        return VTCF_S_OK;
      },
      out, message, sizeof message);
  if (r == VTCF_E_OUTOFMEMORY && message[0] == '\0') return WriterError(why, r, "out of memory for the audio");
  return r == VTCF_S_OK ? r : WriterError(why, r, message);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before the shift: a top byte of 0x80 or more would otherwise
// reach the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool CanCreate() {
  const VtcfAudioCodec* codec = AudioCodec();
  return codec != nullptr && codec->canEncode() != 0;
}

// `frames` counts samples per channel. Version, codec and the extended flag are set here whatever
// `fields` says, and the header is validated before the costly audio work.
VTCF_RESULT CreateFromPcm(const fs::path& out, const int16_t* samples, size_t frames, uint32_t sampleRate,
                          uint32_t channels, const Header& fields, bool failIfExists, std::string* why) {
  std::string missing;
  const VtcfAudioCodec* codec = AudioCodec(&missing);
  if (codec == nullptr)
    return WriterError(why, VTCF_E_NOT_SUPPORTED, "the G.723.1 encoder is not available: " + missing);
  if (channels < 1 || channels > 2 || sampleRate < 1000 || sampleRate > 192000)
    return WriterError(why, VTCF_E_INVALIDARG,
                   "audio of " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                       " Hz (1 or 2 channels, 1000 to 192000 Hz)");
  if (frames == 0) return WriterError(why, VTCF_E_INVALIDARG, "no audio samples");
  Header h = fields;
  h.version = kWriterVersion;
  h.codec = kCodecG7231;
  h.extended = true;
  if (VTCF_RESULT r = Validate(h, why); r != VTCF_S_OK) return r;
  std::vector<int16_t> pcm;
  if (VTCF_RESULT r = Resample(*codec, samples, frames, sampleRate, channels, &pcm, why); r != VTCF_S_OK) return r;
  BlockPacker packer;
  size_t encoded = 0;
  if (VTCF_RESULT r = Encode(*codec, pcm, &packer, &encoded, why); r != VTCF_S_OK) return r;
  // Each encoded frame stands for 30 ms. The product is taken in 64 bits so that the limit below
  // sees the true value.
  const uint64_t lengthMs = static_cast<uint64_t>(encoded) * 30;
  if (lengthMs > UINT32_MAX) return WriterError(why, VTCF_E_INVALIDARG, "the recording is too long");
  h.lengthMs = static_cast<uint32_t>(lengthMs);
  // An end with year 0, or identical to the start, counts as not given. It is then start plus
  // length, rounded up to whole seconds: 67 frames are 2010 ms, so 3 seconds. Any other end is
  // kept as the caller set it.
  const bool endFromAudio = h.recordEnd.year == 0 || std::memcmp(&h.recordEnd, &h.recordStart, sizeof h.recordEnd) == 0;
  if (h.recordStartValid && endFromAudio) {
    h.recordEnd = AddSeconds(h.recordStart, (h.lengthMs + 999) / 1000);
    h.recordEndValid = IsValidDate(h.recordEnd);
  }
  std::vector<uint8_t> header(h.HeaderSize(), 0);
  static constexpr uint8_t kMarker[6] = {0xFE, 0xFF, 0xFE, 0xFF, 0xF7, 0xFF};  // seen in recorders' files
  // Goes in before Serialize, so the header's own fields win wherever the two might overlap.
  std::memcpy(header.data() + 32, kMarker, sizeof kMarker);
  if (VTCF_RESULT r = Serialize(h, header.data(), why); r != VTCF_S_OK) return r;
  const std::vector<uint8_t>& audio = packer.Bytes();
  return WriteFileAtomically(out, !failIfExists, [&](const ChunkSink& sink) {
    if (VTCF_RESULT r = sink(header.data(), header.size()); r != VTCF_S_OK) return r;
    return sink(audio.data(), audio.size());
  }, why);
}

VTCF_RESULT CreateFromWav(const fs::path& out, const fs::path& wav, const Header& h, bool failIfExists,
                          std::string* why) {
  OsFile in;
  if (VTCF_RESULT r = in.Open(wav, VTCF_GENERIC_READ, VTCF_OPEN_EXISTING); r != VTCF_S_OK)
    return WriterError(why, r, "cannot open " + wav.string());
  uint64_t size = 0;
  if (VTCF_RESULT r = in.Size(&size); r != VTCF_S_OK) return WriterError(why, r, "cannot read " + wav.string());
  // Besides bounding the memory, this keeps the size within the 32 bits that Read takes.
  if (size > (1u << 30)) return WriterError(why, VTCF_E_INVALIDARG, wav.string() + " is larger than 1 GB");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t read = 0;
  if (VTCF_RESULT r = in.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &read); r != VTCF_S_OK)
    return WriterError(why, r, "cannot read " + wav.string());
  bytes.resize(read);
  const auto bad = [&](const std::string& what) {
    return WriterError(why, VTCF_E_DSS_BAD_DATA, wav.string() + ": " + what + " (a 16-bit PCM WAV file is expected)");
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return bad("no RIFF WAVE header");
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t chunk = Le32(&bytes[at + 4]);
    const size_t body = at + 8;
    const size_t room = bytes.size() - body;
    // At least 16 bytes are needed because the sample width sits at offsets 14 and 15; the
    // sub-format at 24 needs 26.
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && chunk >= 16 && chunk <= room) {
      format = Le16(&bytes[body]);
      channels = Le16(&bytes[body + 2]);
      rate = Le32(&bytes[body + 4]);
      bits = Le16(&bytes[body + 14]);
      if (format == 0xFFFE && chunk >= 26) format = Le16(&bytes[body + 24]);  // WAVE_FORMAT_EXTENSIBLE: sub-format
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      // The walk ends at the audio, so a format chunk has to come before it to be seen.
      data = &bytes[body];
      // With a stated size of 0xFFFFFFFF and 1000 bytes left, 1000 are used.
      dataSize = std::min<size_t>(chunk, room);  // a writer that never filled in the size
      break;
    }
    if (chunk > room) break;
    // Chunks start on even offsets: a body of 7 bytes is followed by one byte of padding.
    at = body + chunk + (chunk & 1);
  }
  if (format == 0) return bad("no format chunk");
  if (format != 1 || bits != 16) return bad("format " + std::to_string(format) + " with " + std::to_string(bits) + " bits");
  if (data == nullptr) return bad("no data chunk");
  if (channels < 1 || channels > 2) return bad(std::to_string(channels) + " channels");
  // An odd last byte is dropped, and the division by channels below drops a left sample without
  // its right one. No samples at all is refused by CreateFromPcm.
  std::vector<int16_t> samples(dataSize / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(Le16(data + 2 * i));
  return CreateFromPcm(out, samples.data(), samples.size() / channels, rate, channels, h, failIfExists, why);
}

VTCF_RESULT CreateFromTone(const fs::path& out, double seconds, const Header& h, bool failIfExists,
                           std::string* why) {
  // Written as a negated comparison so that NaN is refused too. A duration shorter than one sample
  // passes here but gives n = 0, which CreateFromPcm rejects.
  if (!(seconds > 0) || seconds > 4 * 3600.0)
    return WriterError(why, VTCF_E_INVALIDARG, "a tone of " + std::to_string(seconds) + " seconds (0 to 4 hours)");
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> pcm(n);
  static constexpr double kTones[4] = {300.0, 520.0, 740.0, 1100.0};
  constexpr double kPi = 3.14159265358979323846;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The pitch changes every second and repeats after four.
    const double tone = kTones[(i / kRate) % 4];
    // The phase is accumulated instead of computed from t, so the wave runs on without a jump when
    // the pitch changes.
    phase += 2 * kPi * tone / kRate;
    // A syllable-like envelope of four beats a second.
    const double envelope = 0.55 + 0.45 * std::sin(2 * kPi * 4 * t);
    // The envelope stays between 0.10 and 1.00, so the peak is 9000, well inside 16 bits.
    pcm[i] = static_cast<int16_t>(9000 * envelope * std::sin(phase));
  }
  return CreateFromPcm(out, pcm.data(), pcm.size(), kRate, 1, h, failIfExists, why);
}

}  // namespace vtcf::dss
