// The audio work of the DSS module (decoding recordings, the G.723.1 encoder, the
// resampler) lives in a module of its own, libvtcfcodec.so, the one part of the
// library that links FFmpeg. The library loads it on first use of audio, so a
// process that only lists, reads or edits files never maps FFmpeg's libraries.
//
// The module sits in the folder of libvtplatform.so (in the build tree and where
// it is installed) and exports one C function, kAudioCodecEntry, returning a table
// of plain functions whose first field is its version. Every function reports
// failures as a VTCF_RESULT and, for people, a NUL-terminated message in the
// caller's buffer. Callbacks answer VTCF_S_OK to go on; any other result stops the
// work, and the function returns that result.
//
// Where there is no module (the Windows build, a missing or mismatched file),
// AudioCodec answers null and says why; the callers then answer
// VTCF_E_NOT_SUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/include/vtcfasv.h"

extern "C" {

// Decoded or resampled 16-bit samples.
typedef VTCF_RESULT (*VtcfSamplesSink)(const int16_t* samples, size_t count, void* context);
// One encoded frame.
typedef VTCF_RESULT (*VtcfFrameSink)(const uint8_t* frame, size_t size, void* context);

struct VtcfDecodeSinks {
  // Once, before the first samples: their rate (Hz).
  VTCF_RESULT (*start)(uint32_t rate, void* context);
  VtcfSamplesSink samples;
  // How much of the input was read, 0 to 99 per cent.
  VTCF_RESULT (*progress)(uint32_t percent, void* context);
  void* context;
};

struct VtcfAudioCodec {
  uint32_t version;  // kAudioCodecVersion
  // Decodes the recording at `source` (a file path) to 16-bit mono samples at
  // `rate` (0: the recording's own). `container` names the format to read ("dss"),
  // null lets FFmpeg recognise it.
  VTCF_RESULT (*decode)(const char* source, const char* container, uint32_t rate, const VtcfDecodeSinks* sinks,
                        char* message, size_t capacity);
  // Nonzero when the G.723.1 encoder is there.
  int (*canEncode)(void);
  // 8000 Hz mono samples to G.723.1 frames (6.3 kbit/s, 24 bytes, 30 ms each); the
  // last frame is filled up with silence.
  VTCF_RESULT (*encode)(const int16_t* samples, size_t count, VtcfFrameSink sink, void* context, char* message,
                        size_t capacity);
  // `frames` frames of `channels` (1 or 2) interleaved channels at `rate` Hz to
  // 8000 Hz mono, given to `sink` at once.
  VTCF_RESULT (*resample)(const int16_t* samples, size_t frames, uint32_t rate, uint32_t channels,
                          VtcfSamplesSink sink, void* context, char* message, size_t capacity);
};

typedef const VtcfAudioCodec* (*VtcfAudioCodecEntry)(void);

}  // extern "C"

namespace vtcf {

inline constexpr uint32_t kAudioCodecVersion = 1;
inline constexpr char kAudioCodecEntry[] = "VtcfAudioCodecTable";
inline constexpr char kAudioCodecFile[] = "libvtcfcodec.so";
// Room for a message of the module.
inline constexpr size_t kAudioMessageBytes = 1024;

// The module's functions, loaded once, on the first call; null where there is no
// module, with *why (if given) telling people what was looked for and what to do.
const VtcfAudioCodec* AudioCodec(std::string* why = nullptr);

}  // namespace vtcf
