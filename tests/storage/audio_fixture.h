// Recordings and WAV files for the conversion tests: a temporary folder, recordings
// made in it, WAV files read back, and the ffmpeg command line as the reference
// decoder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "standins/vtcfasv/dss/dss_file.h"

namespace vtaudio {

namespace fs = std::filesystem;

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
};

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 16-bit PCM WAV file; empty samples when it is not one.
inline Wav ReadWav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav wav;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return wav;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const uint8_t* body = &bytes[at + 8];
    if (at + 8 + size > bytes.size()) break;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      EXPECT_EQ(Le16(body), 1) << path << ": not PCM";
      wav.channels = Le16(body + 2);
      wav.rate = Le32(body + 4);
      EXPECT_EQ(Le16(body + 14), 16) << path << ": not 16-bit";
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      wav.samples.resize(size / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<int16_t>(Le16(body + 2 * i));
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a.size() != b.size()) return 65536;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

inline int Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
inline std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class AudioFolder {
 public:
  AudioFolder() {
    std::string pattern = (fs::temp_directory_path() / "vt-audio-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~AudioFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  AudioFolder(const AudioFolder&) = delete;
  AudioFolder& operator=(const AudioFolder&) = delete;

  // A DSS recording (G.723.1) of `seconds` of changing tones, made by our writer.
  fs::path Recording(const std::string& name, double seconds, vtcf::dss::Header fields = vtcf::dss::NewHeader()) {
    const fs::path out = path / (name + ".dss");
    std::string why;
    EXPECT_EQ(vtcf::dss::CreateFromTone(out, seconds, fields, true, &why), VTCF_S_OK) << why;
    return out;
  }
  // The same recording in a codec no reader knows (the codec byte of the header).
  fs::path UnknownCodec(const std::string& name) {
    const fs::path out = Recording(name, 1.0);
    std::fstream f(out, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0x2a4);
    f.put(static_cast<char>(7));
    return out;
  }

  // What `ffmpeg -i FILE OUT.wav` makes of a recording (at `rate` unless 0).
  Wav FfmpegWav(const fs::path& source, uint32_t rate) {
    const fs::path out = path / ("reference-" + std::to_string(m_references++) + ".wav");
    std::string command = "ffmpeg -nostdin -v error -y -i " + Quoted(source);
    if (rate != 0) command += " -ar " + std::to_string(rate);
    command += " -c:a pcm_s16le " + Quoted(out);
    EXPECT_TRUE(Run(command)) << command;
    Wav wav = ReadWav(out);
    fs::remove(out);
    return wav;
  }

  // Every file and folder below the folder, by relative name.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path)) names.insert(fs::relative(entry.path(), path).string());
    return names;
  }

  fs::path path;

 private:
  int m_references = 0;
};

}  // namespace vtaudio
