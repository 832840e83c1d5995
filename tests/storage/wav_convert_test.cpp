// Conversion of recordings to WAV in the file-access library, checked against the
// ffmpeg command line as an independent decoder: the same number of samples and
// sample values within the decoder's rounding; and its failures: each leaves no
// WAV and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standins/vtcfasv/wav_convert.h"
#include "tests/storage/audio_fixture.h"

namespace fs = std::filesystem;
using vtaudio::AudioFolder;
using vtaudio::ReadWav;
using vtaudio::Wav;

namespace {

class WavConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test below needs to check for the
    // decoder itself.
    if (!vtcf::WavConversionAvailable()) GTEST_SKIP() << "this build has no FFmpeg";
  }
  // Serves tests that need neither progress nor a second output. A format of 0 keeps the
  // recording's own rate, and FfmpegWav is given the same value for the reference.
  vtcf::WavResult Convert(const fs::path& source, const fs::path& out, uint32_t format = 0) {
    vtcf::WavConversion c;
    c.source = source;
    c.dictation = out;
    c.newAudioFormat = format;
    return vtcf::ConvertToWav(c);
  }
  AudioFolder dir_;
};

// Logs every progress call and can answer one of them with "stop". It must outlive the conversion,
// which holds only a raw pointer to it as context.
struct Recorded {
  std::vector<uint32_t> percentages;
  // The default of -1 matches no call, because the index compared with it starts at 0.
  int stopAt = -1;  // index of the call that answers "stop"
  // Static so that it fits a plain function pointer; the object comes back through context. The
  // percentage is stored before the answer is chosen, so the stopping call is logged too: stopAt 2
  // leaves three entries.
  static uint32_t Callback(uint32_t percentage, void* context) {
    auto* self = static_cast<Recorded*>(context);
    self->percentages.push_back(percentage);
    return static_cast<int>(self->percentages.size()) - 1 == self->stopAt ? VTCF_PROGRESS_STOP
                                                                          : VTCF_PROGRESS_CONTINUE;
  }
};

TEST_F(WavConvertTest, MatchesTheFfmpegCommandLineSampleForSample) {
  struct Case {
    const char* name;
    fs::path source;
    uint32_t format;
    // 0 demands identical samples where no resampling takes place; 1 allows for rounding
    // differences between two resamplers.
    int tolerance;  // largest sample difference allowed
  };
  const std::vector<Case> cases = {
      {"recording at its own rate", dir_.Recording("own", 4.0), 0, 0},
      {"resampled to 16 kHz", dir_.Recording("up", 3.0), 16000, 1},
      {"resampled to 44.1 kHz", dir_.Recording("cd", 2.0), 44100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes part of the file name, so it must be unique and free of slashes.
    const fs::path ours = dir_.path / (std::string(c.name) + ".ours.wav");
    const vtcf::WavResult r = Convert(c.source, ours, c.format);
    ASSERT_EQ(r.result, VTCF_S_OK) << r.message;
    const Wav got = ReadWav(ours);
    const Wav want = dir_.FfmpegWav(c.source, c.format);
    ASSERT_FALSE(want.samples.empty());
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.samples.size(), want.samples.size());
    EXPECT_EQ(r.samples, got.samples.size());
    EXPECT_LE(vtaudio::MaxDifference(got.samples, want.samples), c.tolerance);
    // Two silent files would also agree sample for sample; the peak rules that out.
    EXPECT_GT(vtaudio::Peak(got.samples), 1000) << "the recording's tones are in the WAV";
  }
}

TEST_F(WavConvertTest, ProgressRisesFromZeroAndReachesHundredOnlyWhenTheFileIsThere) {
  const fs::path source = dir_.Recording("p", 6.0);
  Recorded seen;
  vtcf::WavConversion c;
  c.source = source;
  c.dictation = dir_.path / "p-out.wav";
  c.progress = &Recorded::Callback;
  c.context = &seen;
  ASSERT_EQ(vtcf::ConvertToWav(c).result, VTCF_S_OK);
  // Fatal because front() and back() below need a non-empty list. Four calls mean at least two
  // steps between 0 and 100.
  ASSERT_GE(seen.percentages.size(), 4u) << ::testing::PrintToString(seen.percentages);
  EXPECT_EQ(seen.percentages.front(), 0u);
  EXPECT_EQ(seen.percentages.back(), 100u);
  // Strictly rising values mean that no percentage is reported twice, so 100 comes exactly once,
  // as the last call.
  for (size_t i = 1; i < seen.percentages.size(); ++i) EXPECT_GT(seen.percentages[i], seen.percentages[i - 1]);
  EXPECT_TRUE(fs::exists(c.dictation));
}

// Each row is one conversion that must fail with its own code, and the folder listing must be the
// same before and after. All rows share one folder, so a leftover from one could disturb the next.
TEST_F(WavConvertTest, FailuresLeaveNothingBehind) {
  const fs::path source = dir_.Recording("f", 5.0);
  const fs::path garbage = dir_.path / "garbage.dss";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a conversion opens it.
  std::ofstream(garbage) << std::string(3000, 'x');
  const fs::path existing = dir_.path / "existing.wav";
  std::ofstream(existing) << "keep me";

  struct Case {
    const char* name;
    fs::path source, dictation, verbal;
    bool failIfExists;
    uint32_t format;
    // Zero-based index of the progress call to stop at, or -1 to let the conversion run into its
    // own error.
    int stopAt;
    VTCF_RESULT expected;
  };
  const fs::path out = dir_.path / "out.wav";
  const std::vector<Case> cases = {
      {"cancelled at the first progress call", source, out, {}, false, 0, 0, VTCF_E_CANCELLED},
      {"cancelled at a later progress call", source, out, {}, false, 0, 3, VTCF_E_CANCELLED},
      {"cancelled while separating", source, out, dir_.path / "v.wav", false, 0, 2, VTCF_E_CANCELLED},
      {"not a recording", garbage, out, {}, false, 0, -1, VTCF_E_DSS_BAD_DATA},
      {"a codec no one decodes", dir_.UnknownCodec("unknown"), out, {}, false, 0, -1, VTCF_E_DSS_UNSUPPORTED},
      {"no such recording", dir_.path / "none.dss", out, {}, false, 0, -1, VTCF_E_FILE_NOT_FOUND},
      {"an audio format it does not write", source, out, {}, false, 12345, -1, VTCF_E_INVALIDARG},
      {"the target is the recording", source, source, {}, false, 0, -1, VTCF_E_INVALIDARG},
      {"the verbal comments onto the recording", source, out, source, false, 0, -1, VTCF_E_INVALIDARG},
      {"both outputs one file", source, out, out, false, 0, -1, VTCF_E_INVALIDARG},
      {"both outputs one file by another spelling", source, out, dir_.path / "." / "out.wav", false, 0, -1,
       VTCF_E_INVALIDARG},
      {"the target exists", source, existing, {}, true, 0, -1, VTCF_E_FILE_EXISTS},
      {"the folder does not exist", source, dir_.path / "no" / "out.wav", {}, false, 0, -1, VTCF_E_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = dir_.Listing();
    Recorded seen;
    seen.stopAt = c.stopAt;
    vtcf::WavConversion w;
    w.source = c.source;
    w.dictation = c.dictation;
    w.verbal = c.verbal;
    // Set for every row, though most name no verbal file. The range is in milliseconds and lies
    // within the 5 s recording.
    w.verbalComments = {{500, 1500}};
    w.failIfExists = c.failIfExists;
    w.newAudioFormat = c.format;
    w.progress = &Recorded::Callback;
    w.context = &seen;
    const vtcf::WavResult r = vtcf::ConvertToWav(w);
    EXPECT_EQ(r.result, c.expected) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(dir_.Listing(), before) << "a file was left behind or removed";
    for (uint32_t p : seen.percentages) EXPECT_LT(p, 100u) << "100 is reported only on success";
    if (c.stopAt >= 0) {
      // The conversion must make no further call once told to stop: stopAt 3 gives exactly four
      // entries. This also proves that the run got as far as the stopping call.
      EXPECT_EQ(seen.percentages.size(), static_cast<size_t>(c.stopAt) + 1);
    }
  }
  // An unchanged listing need not mean unchanged contents, so the file that blocked the "target
  // exists" row is read back.
  std::ifstream in(existing);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST_F(WavConvertTest, DiskFullLeavesNoPartialWav) {
  // Long enough to hit the limit: at 16 bits a sample, 20 s exceeds 65,536 bytes at any rate above
  // about 1,640 samples per second.
  const fs::path source = dir_.Recording("big", 20.0);
  const fs::path out = dir_.path / "full.wav";
  const auto before = dir_.Listing();
  // A child whose files may not grow beyond 64 KiB: writes fail as on a full disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The limit is set in the child alone, so the test process and later tests can still write
  // larger files.
  if (child == 0) {
    // The signal's default action would kill the child at the limit. Ignored, it lets the write
    // fail with an error that the conversion can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    vtcf::WavConversion c;
    c.source = source;
    c.dictation = out;
    const vtcf::WavResult r = vtcf::ConvertToWav(c);
    // The verdict travels as the exit code, since a failed expectation in the child would not
    // reach the parent. _exit skips destructors and exit handlers, so the child neither tears down
    // the folder it shares with the parent nor returns into the test runner.
    _exit(r.result == VTCF_E_DISK_FULL && r.message.find("disk is full") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  // Waiting also ensures that the child has finished before the folder is listed again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code is meaningful only after a normal exit, not after death by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the conversion did not report VTCF_E_DISK_FULL";
  EXPECT_EQ(dir_.Listing(), before);
}

TEST_F(WavConvertTest, VerbalCommentsGoToTheirOwnFile) {
  const fs::path source = dir_.Recording("v", 4.0);
  vtcf::WavConversion c;
  c.source = source;
  c.dictation = dir_.path / "dictation.wav";
  c.verbal = dir_.path / "comments.wav";
  // Milliseconds: 500 plus 1000 makes 1.5 s of comments and leaves 2.5 s of the 4 s recording as
  // dictation.
  c.verbalComments = {{1000, 1500}, {2000, 3000}};
  const vtcf::WavResult r = vtcf::ConvertToWav(c);
  ASSERT_EQ(r.result, VTCF_S_OK) << r.message;
  const Wav whole = dir_.FfmpegWav(source, 0);
  const Wav dictation = ReadWav(c.dictation);
  const Wav comments = ReadWav(c.verbal);
  const size_t rate = whole.rate;
  // Multiplying first keeps the integer arithmetic right, as 3 / 2 alone would be 1. At 16,000
  // samples per second this gives 24,000.
  EXPECT_EQ(comments.samples.size(), rate * 3 / 2);  // 1.5 s of comments
  // Together the two files account for the whole recording, with no sample dropped or written
  // twice at the cuts.
  EXPECT_EQ(dictation.samples.size() + comments.samples.size(), whole.samples.size());
  // The comments are the recording's samples from 1.0 s to 1.5 s, then 2.0 s to 3.0 s.
  const std::vector<int16_t> expected = [&] {
    // The end of each range is exclusive, so the sample at exactly 1.5 s belongs to the dictation.
    // The reference must hold at least 3 s for these iterators to be valid.
    std::vector<int16_t> v(whole.samples.begin() + rate, whole.samples.begin() + rate * 3 / 2);
    v.insert(v.end(), whole.samples.begin() + rate * 2, whole.samples.begin() + rate * 3);
    return v;
  }();
  EXPECT_EQ(vtaudio::MaxDifference(comments.samples, expected), 0);
}

}  // namespace
