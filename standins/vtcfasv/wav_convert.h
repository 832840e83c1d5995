// Conversion of a recording to PCM WAV: the audio is decoded by the audio module
// (audio_codec.h: FFmpeg's libraries, loaded on the first conversion), written
// as 16-bit mono PCM WAV into a temporary file beside each target, and renamed
// onto the target only when everything succeeded: a failed, cancelled or
// refused conversion leaves no partial WAV and no temporary file behind.
//
// Progress is reported in percentages of the input read, each larger than the one
// before, from 0; 100 comes only once every target is in place. The callback's
// VTCF_PROGRESS_STOP cancels (VTCF_E_CANCELLED).
//
// Where there is no audio module (the Windows build has none; a missing file),
// every conversion answers VTCF_E_NOT_SUPPORTED and the message says why and what
// to do; nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "standins/vtcfasv/dss/dss_file.h"  // the result codes of DSS work
#include "storage/include/vtcfasv.h"

namespace vtcf {

// The output rates a client may ask for with newAudioFormat (Hz); 0 keeps the
// recording's own rate.
inline constexpr uint32_t kWavRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
bool IsWavFormat(uint32_t newAudioFormat);

struct WavConversion {
  std::filesystem::path source;
  std::filesystem::path dictation;  // every sample, or those outside the verbal comments
  std::filesystem::path verbal;     // empty: no separation; else the verbal comments' samples
  // Verbal comments as [start, end) in milliseconds of the recording.
  std::vector<VTCF_VERBAL_COMMENT_RANGE> verbalComments;
  uint32_t newAudioFormat = 0;  // 0 or one of kWavRates
  // The container FFmpeg is told to read ("dss"); null lets it recognise the file.
  const char* inputFormat = nullptr;
  bool failIfExists = false;
  VTCF_CONVERT_PROGRESS progress = nullptr;
  void* context = nullptr;
};

struct WavResult {
  VTCF_RESULT result = VTCF_S_OK;
  std::string message;  // for people: what failed and why; empty on success
  uint64_t samples = 0; // samples written to the dictation file
  uint32_t rate = 0;    // its sample rate
};

// True when this library can decode: the audio module is there (it is loaded now).
bool WavConversionAvailable();

WavResult ConvertToWav(const WavConversion& request);

}  // namespace vtcf
