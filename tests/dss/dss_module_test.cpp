// The DSS module of the file-access library: the header as bytes (refusals,
// round trips, capacities), header edits on files, and the writer, whose files
// FFmpeg (ffprobe, ffmpeg) must read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <random>
#include <thread>

#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/dss/dss_io.h"

namespace {

namespace dss = vtcf::dss;
namespace fs = std::filesystem;

// A complete valid header that the tests bend one field at a time. Its values agree with each
// other: the end is one minute after the start and lengthMs is 60000, and the marks 10, 20 ascend.
// Changing a value here can break the byte edits in ParseRefusesWhatItCannotRead, which rely on
// these marks and on the comment {100, 200}.
dss::Header Sample() {
  dss::Header h;
  h.author = "ALICE";
  h.typist = "BOB";
  h.workType = "MEMO";
  h.notes = "notes";
  h.jobNumber = 7;
  h.recordStart = {2025, 6, 1, 8, 0, 0};
  h.recordEnd = {2025, 6, 1, 8, 1, 0};
  h.lengthMs = 60000;
  h.indexMarks = {10, 20};
  h.verbalComments = {{100, 200}};
  h.optionItems = {{"Client", "ACME"}};
  return h;
}

// Serialize writes into a buffer the caller has sized and filled, so the block is zeroed to
// HeaderSize() first. EXPECT is used because GoogleTest's ASSERT macros cannot return from a
// function that has a result.
std::vector<uint8_t> Bytes(const dss::Header& h) {
  std::vector<uint8_t> b(h.HeaderSize(), 0);
  EXPECT_EQ(dss::Serialize(h, b.data()), VTCF_S_OK);
  return b;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces any earlier content. The temporary stream is flushed and closed at the end of the
// statement, so the file can be read straight afterwards.
void WriteAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Gives a test its own empty directory, so that Names() can prove what an operation left on disk,
// temporary files included.
class DssFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes running side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vt-dss-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Sorted because directory iteration has no defined order, while the callers compare with a
  // fixed list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// Damages a good header in one place per case. Marks start at byte 1096 as 32-bit values, so
// writing 200 there turns 10, 20 into 200, 20, which no longer ascends. The first comment's end is
// at 1160 + 4; setting its low bytes to 1 and 0 makes it 1, before its start of 100. Option names
// take 17 bytes and IDs 21, NUL included, so filling either whole leaves no terminator.
TEST(DssHeader, ParseRefusesWhatItCannotRead) {
  const std::vector<uint8_t> good = Bytes(Sample());
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    VTCF_RESULT expected;
  } cases[] = {
      {"three bytes", [](auto& b) { b.resize(3); }, VTCF_E_DSS_TRUNCATED},
      {"ends inside the header", [](auto& b) { b.resize(1535); }, VTCF_E_DSS_TRUNCATED},
      {"no magic", [](auto& b) { std::memcpy(b.data(), "RIFF", 4); }, VTCF_E_DSS_BAD_MAGIC},
      {"magic in capitals", [](auto& b) { std::memcpy(b.data() + 1, "DSS", 3); }, VTCF_E_DSS_BAD_MAGIC},
      {"DS2", [](auto& b) { std::memcpy(b.data() + 1, "ds2", 3); }, VTCF_E_DSS_UNSUPPORTED},
      {"version 1", [](auto& b) { b[0] = 1; }, VTCF_E_DSS_UNSUPPORTED},
      {"version 4", [](auto& b) { b[0] = 4; }, VTCF_E_DSS_UNSUPPORTED},
      {"codec 1", [](auto& b) { b[0x2a4] = 1; }, VTCF_E_DSS_UNSUPPORTED},
      {"codec 0xFF", [](auto& b) { b[0x2a4] = 0xFF; }, VTCF_E_DSS_UNSUPPORTED},
      {"extension revision 2", [](auto& b) { b[1028] = 2; }, VTCF_E_DSS_UNSUPPORTED},
      {"17 index marks", [](auto& b) { b[1086] = 17; }, VTCF_E_DSS_BAD_DATA},
      {"9 verbal comments", [](auto& b) { b[1087] = 9; }, VTCF_E_DSS_BAD_DATA},
      {"marks out of order", [](auto& b) { b[1096] = 200; }, VTCF_E_DSS_BAD_DATA},
      {"comment ending first", [](auto& b) { b[1160 + 4] = 1; b[1160 + 5] = 0; }, VTCF_E_DSS_BAD_DATA},
      {"option name without NUL", [](auto& b) { std::memset(b.data() + 1224, 'x', 17); }, VTCF_E_DSS_BAD_DATA},
      {"option ID without NUL", [](auto& b) { std::memset(b.data() + 1224 + 17, 'x', 21); }, VTCF_E_DSS_BAD_DATA},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damage does not add up and the result belongs to this
    // change alone.
    std::vector<uint8_t> b = good;
    c.change(b);
    dss::Header out;
    // A marker value: a refused Parse must leave the caller's header alone, not half filled.
    out.author = "untouched";
    std::string why;
    EXPECT_EQ(dss::Parse(b.data(), b.size(), &out, &why), c.expected) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(out.author, "untouched") << c.what;
  }
}

// Tests both sides of several limits: 16 characters pass and 17 fail, and 29 February passes in
// 2024 but not in 2025. 100 hours is 360,000,000 ms, which fits 32 bits, but the header holds the
// length as six digits, hours first, so 99 hours is the most it can show.
TEST(DssHeader, ValidateHoldsEveryFieldToItsRoom) {
  const struct {
    const char* what;
    std::function<void(dss::Header&)> change;
    VTCF_RESULT expected;
  } cases[] = {
      {"author of 16", [](auto& h) { h.author.assign(16, 'a'); }, VTCF_S_OK},
      {"author of 17", [](auto& h) { h.author.assign(17, 'a'); }, VTCF_E_DSS_CAPACITY},
      {"typist of 17", [](auto& h) { h.typist.assign(17, 'a'); }, VTCF_E_DSS_CAPACITY},
      {"work type of 17", [](auto& h) { h.workType.assign(17, 'a'); }, VTCF_E_DSS_CAPACITY},
      {"notes of 100", [](auto& h) { h.notes.assign(100, 'n'); }, VTCF_S_OK},
      {"notes of 101", [](auto& h) { h.notes.assign(101, 'n'); }, VTCF_E_DSS_CAPACITY},
      {"a NUL inside", [](auto& h) { h.author = std::string("a\0b", 3); }, VTCF_E_DSS_CAPACITY},
      {"16 marks", [](auto& h) { h.indexMarks.clear(); for (uint32_t i = 0; i < 16; ++i) h.indexMarks.push_back(i); }, VTCF_S_OK},
      {"17 marks", [](auto& h) { h.indexMarks.clear(); for (uint32_t i = 0; i < 17; ++i) h.indexMarks.push_back(i); }, VTCF_E_DSS_CAPACITY},
      {"equal marks", [](auto& h) { h.indexMarks = {5, 5}; }, VTCF_E_INVALIDARG},
      {"9 comments", [](auto& h) { h.verbalComments.assign(9, {1, 2}); }, VTCF_E_DSS_CAPACITY},
      {"9 option items", [](auto& h) { h.optionItems.assign(9, {"a", "b"}); }, VTCF_E_DSS_CAPACITY},
      {"option name of 17", [](auto& h) { h.optionItems = {{std::string(17, 'n'), "i"}}; }, VTCF_E_DSS_CAPACITY},
      {"option ID of 20", [](auto& h) { h.optionItems = {{"n", std::string(20, 'i')}}; }, VTCF_S_OK},
      {"option ID of 21", [](auto& h) { h.optionItems = {{"n", std::string(21, 'i')}}; }, VTCF_E_DSS_CAPACITY},
      {"1999", [](auto& h) { h.recordEnd.year = 1999; }, VTCF_E_INVALIDARG},
      {"29 February 2025", [](auto& h) { h.recordEnd = {2025, 2, 29, 0, 0, 0}; }, VTCF_E_INVALIDARG},
      {"29 February 2024", [](auto& h) { h.recordEnd = {2024, 2, 29, 0, 0, 0}; }, VTCF_S_OK},
      {"length 100 hours", [](auto& h) { h.lengthMs = 100u * 3600 * 1000; }, VTCF_E_INVALIDARG},
      {"extension field without extension", [](auto& h) { h.extended = false; }, VTCF_E_NOT_SUPPORTED},
      {"extension in version 2", [](auto& h) { h.version = 2; }, VTCF_E_DSS_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    // Starts from the valid sample, so the one changed field decides the answer. The sample's
    // marks, comment and option item are what make clearing `extended` a refusal.
    dss::Header h = Sample();
    c.change(h);
    EXPECT_EQ(dss::Validate(h), c.expected) << c.what;
  }
}

// Every field survives Serialize and Parse; bytes the module does not know are
// carried over; a field holding no date stays as it is until one is set.
TEST(DssHeader, RoundTripKeepsFieldsAndForeignBytes) {
  dss::Header h = Sample();
  h.objectWord = 0xBEEF;
  h.processWord = 1;
  h.statusWord = 2;
  h.attributeFlag = 3;
  h.dssStatus = 4;
  h.priorityStatus = 5;
  h.priorityLevel = 6;
  h.playbackPosition = 8;
  // One item fills both fields to the last character, the other is empty. The empty one must come
  // back as an item too, not be dropped.
  h.optionItems = {{std::string(16, 'n'), std::string(20, 'i')}, {"", ""}};
  std::vector<uint8_t> block(h.HeaderSize());
  // A pattern that differs from byte to byte, so a stray write is noticed where a zeroed block
  // could hide it. Byte 4 holds 31 and byte 11 holds 80, for example.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> foreign = block;
  // Serializes over the pattern, not over zeros: what no field covers must keep its pattern byte,
  // which the comparison with `foreign` checks further down.
  ASSERT_EQ(dss::Serialize(h, block.data()), VTCF_S_OK);
  dss::Header back;
  ASSERT_EQ(dss::Parse(block.data(), block.size(), &back), VTCF_S_OK);
  EXPECT_EQ(back.author, h.author);
  EXPECT_EQ(back.typist, h.typist);
  EXPECT_EQ(back.workType, h.workType);
  EXPECT_EQ(back.notes, h.notes);
  EXPECT_EQ(back.jobNumber, h.jobNumber);
  EXPECT_EQ(back.objectWord, h.objectWord);
  EXPECT_EQ(back.playbackPosition, h.playbackPosition);
  EXPECT_EQ(back.priorityLevel, h.priorityLevel);
  EXPECT_EQ(back.priorityStatus, h.priorityStatus);
  EXPECT_EQ(back.lengthMs, h.lengthMs);
  // Compares the whole date structure at once, all six parts from year to second.
  EXPECT_EQ(std::memcmp(&back.recordStart, &h.recordStart, sizeof h.recordStart), 0);
  EXPECT_EQ(std::memcmp(&back.recordEnd, &h.recordEnd, sizeof h.recordEnd), 0);
  EXPECT_EQ(back.indexMarks, h.indexMarks);
  EXPECT_EQ(back.optionItems, h.optionItems);
  // ASSERT, because the next line indexes the first element.
  ASSERT_EQ(back.verbalComments.size(), 1u);
  EXPECT_EQ(back.verbalComments[0].end, 200u);
  // The FFmpeg- and getID3-documented places hold what they name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[0x26]), 12), "250601080000");
  // The length as hours, minutes, seconds: 60000 ms is one minute, so 000100. It follows directly
  // on the two 12-digit times, at 0x26 and 0x32.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[0x3e]), 6), "000100");
  EXPECT_EQ(block[0x2a4], dss::kCodecG7231);
  // Bytes outside every field: unchanged.
  for (size_t at : {4u, 11u, 28u, 70u, 516u, 700u, 900u, 1020u})
    EXPECT_EQ(block[at], foreign[at]) << at;

  // A start time that is no date: read as none, kept as it was.
  std::memcpy(&block[0x26], "99AB01010101", 12);
  // The letters AB stand where the month belongs. Parse still succeeds and reports the bad date
  // through recordStartValid, so one unreadable date does not make the file unreadable.
  ASSERT_EQ(dss::Parse(block.data(), block.size(), &back), VTCF_S_OK);
  EXPECT_FALSE(back.recordStartValid);
  // Another field is changed before writing back, as in a real edit, to show that the rewrite
  // leaves the twelve date characters alone.
  back.author = "NEW";
  ASSERT_EQ(dss::Serialize(back, block.data()), VTCF_S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[0x26]), 12), "99AB01010101");
}

// A version 2 file (two header blocks, no extension): what FFmpeg documents is read,
// the extension's fields are empty with no room, and padding spaces are no text.
TEST(DssHeader, VersionTwoFilesReadTheirDocumentedFields) {
  std::vector<uint8_t> b(1024, 0);
  // The literal is split because a hex escape takes all hex digits that follow: "\x02dss" would
  // read the d as part of the number.
  std::memcpy(b.data(), "\x02" "dss", 4);
  std::memcpy(&b[0x0c], "DS2400 AUTHOR   ", 16);
  std::memcpy(&b[0x26], "240229235959", 12);
  std::memcpy(&b[0x32], "240301000010", 12);
  std::memcpy(&b[0x31e], "dictated notes  ", 16);
  b[0x2a4] = dss::kCodecDssSp;
  // The length in milliseconds, low byte first: 0x2710 is 10000.
  b[0x200] = 0x10;
  b[0x201] = 0x27;  // 10000 ms
  dss::Header h;
  ASSERT_EQ(dss::Parse(b.data(), b.size(), &h), VTCF_S_OK);
  EXPECT_FALSE(h.extended);
  EXPECT_EQ(h.author, "DS2400 AUTHOR");
  EXPECT_EQ(h.notes, "dictated notes");
  EXPECT_EQ(h.recordStart.year, 2024);
  EXPECT_EQ(h.recordStart.day, 29);
  EXPECT_EQ(h.recordEnd.second, 10);
  EXPECT_EQ(h.lengthMs, 10000u);
  // No room at all for marks, so a caller that asks for the capacity first learns that this file
  // cannot take them.
  EXPECT_EQ(dss::Capacity(h, dss::List::IndexMarks), 0u);
  const uint32_t rate = dss::QualityDetail(h).samplesPerSecond;  // a packed field: copied, not referred to
  EXPECT_EQ(rate, 12000u);
  // Readable fields do not mean walkable audio: Parse accepts this header, but the frame walk
  // refuses it.
  EXPECT_EQ(dss::ForEachFrame(b.data(), b.size(), h, [](const uint8_t*, size_t) {}), VTCF_E_DSS_UNSUPPORTED);
}

// Frames are joined across the blocks' payloads, skipping each block's six bytes.
TEST(DssHeader, FramesRunAcrossBlocks) {
  dss::Header h = Sample();
  std::vector<uint8_t> file = Bytes(h);
  // 22 frames of 24 bytes = 528 bytes: the 22nd runs from the first block into the second.
  std::vector<uint8_t> payload;
  // The two low bits of a frame's first byte give its size. Shifting f left by two keeps them 0,
  // which means 24 bytes; the last frame's 0x02 means 4. The other 23 bytes repeat f, so a frame
  // can be recognised by its content.
  for (int f = 0; f < 22; ++f)
    for (int i = 0; i < 24; ++i) payload.push_back(static_cast<uint8_t>(i == 0 ? (f << 2) : f));
  payload.push_back(0x02);  // a 4-byte silence frame
  payload.insert(payload.end(), {9, 9, 9});
  // Cuts the 532 payload bytes into blocks of 512: six header bytes and up to 506 of payload. The
  // first block holds 21 whole frames (504 bytes) and two bytes of the 22nd, and the second block
  // holds the remaining 26 bytes, without padding.
  for (size_t at = 0; at < payload.size(); at += 506) {
    file.insert(file.end(), {0, 0, 0x15, 0, 0, 0});
    file.insert(file.end(), payload.begin() + static_cast<long>(at),
                payload.begin() + static_cast<long>(std::min(payload.size(), at + 506)));
  }
  std::vector<size_t> sizes;
  std::vector<uint8_t> last;
  size_t frames = 0;
  ASSERT_EQ(dss::ForEachFrame(file.data(), file.size(), h,
                              [&](const uint8_t* p, size_t n) {
                                sizes.push_back(n);
                                // Copied out so that the last frame can still be compared after
                                // the walk.
                                last.assign(p, p + n);
                                // The 22nd frame is the split one, with f = 21. Had the second
                                // block's header not been skipped, its bytes would show up among
                                // the 23 values of 21.
                                if (sizes.size() == 22) {
                                  EXPECT_EQ(std::vector<uint8_t>(p + 1, p + n), std::vector<uint8_t>(23, 21));
                                }
                              },
                              &frames),
            VTCF_S_OK);
  EXPECT_EQ(frames, 23u);
  EXPECT_EQ(sizes.back(), 4u);
  EXPECT_EQ(last, (std::vector<uint8_t>{2, 9, 9, 9}));
  // A file cut inside a frame: that frame is not handed out.
  file.resize(file.size() - 2);
  // Two of the silence frame's four bytes are now gone. The walk still succeeds and counts the 22
  // whole frames, so a cut recording stays usable up to the cut.
  ASSERT_EQ(dss::ForEachFrame(file.data(), file.size(), h, [](const uint8_t*, size_t) {}, &frames), VTCF_S_OK);
  EXPECT_EQ(frames, 22u);
}

// Two threads each change their own field of the same header. If the read, the change and the
// write were not one step, a thread could write back a stale copy of the other's field: read job
// number 39, let the other thread store 40, then put 39 back.
TEST_F(DssFiles, UpdatesNeverLoseAConcurrentChange) {
  const fs::path file = dir_ / "a.dss";
  std::vector<uint8_t> b = Bytes(Sample());
  // Arbitrary bytes behind the header serve as audio; a header update has to carry them over
  // unchanged.
  b.insert(b.end(), 100, 0x5A);
  WriteAll(file, std::string(b.begin(), b.end()));
  const std::string audio = ReadAll(file).substr(1536);
  auto edit = [&](bool job) {
    for (uint32_t i = 1; i <= 40; ++i)
      ASSERT_EQ(dss::UpdateHeaderFile(file, [&](dss::Header& h) {
        (job ? h.jobNumber : h.playbackPosition) = i;
        return VTCF_S_OK;
      }, nullptr), VTCF_S_OK);
  };
  std::thread a(edit, true), c(edit, false);
  a.join();
  c.join();
  dss::Header h;
  ASSERT_EQ(dss::ReadHeaderFile(file, &h), VTCF_S_OK);
  // Both counters must end at the last value written, 40. A lost last update would leave a smaller
  // number.
  EXPECT_EQ(h.jobNumber, 40u);
  EXPECT_EQ(h.playbackPosition, 40u);
  EXPECT_EQ(ReadAll(file).substr(1536), audio);
  // No temporary or lock file may remain beside the recording.
  EXPECT_EQ(Names(), std::vector<std::string>{"a.dss"});
  // A change that fails, or a result that does not validate: the file as it was.
  const std::string before = ReadAll(file);
  EXPECT_EQ(dss::UpdateHeaderFile(file, [](dss::Header&) { return VTCF_E_NOT_FOUND; }, nullptr), VTCF_E_NOT_FOUND);
  EXPECT_EQ(dss::UpdateHeaderFile(file, [](dss::Header& x) { x.author.assign(40, 'x'); return VTCF_S_OK; }, nullptr),
            VTCF_E_DSS_CAPACITY);
  // Changing the version through an update is refused with its own code: Validate alone answers
  // VTCF_E_DSS_UNSUPPORTED for the same change.
  EXPECT_EQ(dss::UpdateHeaderFile(file, [](dss::Header& x) { x.version = 2; return VTCF_S_OK; }, nullptr),
            VTCF_E_INVALIDARG);
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.dss"});
}

#ifdef VT_FFPROBE
// What an independent reader makes of a file: ffprobe's fields, and the number
// of samples ffmpeg decodes.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}
// The flat format prints one key="value" per line, which is why the tests search for text such as
// tags.author="ALICE". The quotes keep a path with spaces in one piece.
std::string Probe(const fs::path& file) {
  return RunCommand(std::string(VT_FFPROBE) + " -v error -show_entries stream=codec_name,sample_rate:format_tags -of flat '" +
             file.string() + "'");
}
// The decoder writes 16-bit samples, so half the byte count is the number of samples; this holds
// for mono audio.
size_t DecodedSamples(const fs::path& file) {
  return RunCommand(std::string(VT_FFMPEG) + " -v error -i '" + file.string() + "' -f s16le -").size() / 2;
}

// Writes a minimal PCM WAV file with a sine tone, so that the tests can choose rate, channels and
// sample size freely.
void WriteWav(const fs::path& path, uint32_t rate, uint16_t channels, uint16_t bits, size_t frames) {
  std::string data;
  for (size_t i = 0; i < frames * channels; ++i) {
    // The integer division gives all channels of one frame the same value: with two channels, i =
    // 6 and i = 7 are both frame 3.
    const int16_t v = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / channels) * 0.05));
    if (bits == 16) {
      data.push_back(static_cast<char>(v & 0xFF));
      data.push_back(static_cast<char>(v >> 8));
    } else {
      // 8-bit WAV samples are unsigned with silence at 128. The peak of 8000 becomes 31, so values
      // run from 97 to 159.
      data.push_back(static_cast<char>(128 + v / 256));
    }
  }
  // Writes the low n bytes of a number, lowest first, as RIFF requires.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  // Bytes per frame of all channels: 2 channels of 16 bits give 4. The RIFF size below is 36 plus
  // the data because the 44-byte header's first 8 bytes do not count.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string wav = "RIFF" + le(static_cast<uint32_t>(36 + data.size()), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) +
                    le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2) + "data" +
                    le(static_cast<uint32_t>(data.size()), 4) + data;
  WriteAll(path, wav);
}

TEST_F(DssFiles, FfmpegReadsWhatTheWriterMakes) {
  ASSERT_TRUE(dss::CanCreate());
  dss::Header fields = Sample();
  // Length and end time are given as nothing on purpose: the writer has to work them out from the
  // audio, which the loop below checks.
  fields.lengthMs = 0;
  fields.recordEnd = fields.recordStart;  // from the audio
  const fs::path tone = dir_ / "tone.dss", wav = dir_ / "in.wav", fromWav = dir_ / "wav.dss";
  ASSERT_EQ(dss::CreateFromTone(tone, 2.5, fields, true), VTCF_S_OK);
  // 66150 stereo frames at 44100 Hz, 1.5 seconds. The DSS file is 8000 Hz mono, so this input
  // needs both resampling and mixing down.
  WriteWav(wav, 44100, 2, 16, 44100 * 3 / 2);
  ASSERT_EQ(dss::CreateFromWav(fromWav, wav, fields, true), VTCF_S_OK);
  for (const auto& [file, seconds] : {std::pair{tone, 2.5}, std::pair{fromWav, 1.5}}) {
    const std::string probe = Probe(file);
    EXPECT_NE(probe.find("codec_name=\"g723_1\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=\"8000\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("tags.author=\"ALICE\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("tags.comment=\"notes\""), std::string::npos) << probe;
    dss::Header h;
    ASSERT_EQ(dss::ReadHeaderFile(file, &h), VTCF_S_OK);
    const std::string bytes = ReadAll(file);
    size_t frames = 0;
    ASSERT_EQ(dss::ForEachFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h,
                                [](const uint8_t*, size_t n) { EXPECT_EQ(n, 24u); }, &frames),
              VTCF_S_OK);
    // A frame covers 240 samples at 8000 Hz, or 30 ms, and a partial one is filled up. 2.5 s is
    // 83.3 frames, so 84 and a length of 2520 ms; 1.5 s is exactly 50 frames and 1500 ms.
    EXPECT_EQ(frames, static_cast<size_t>(std::ceil(seconds * 8000 / 240))) << file;
    EXPECT_EQ(h.lengthMs, frames * 30) << file;
    EXPECT_EQ(DecodedSamples(file), frames * 240) << file;
    // The end time: start plus the length, rounded up to the second.
    EXPECT_EQ(h.recordEnd.second, static_cast<uint16_t>(std::ceil(frames * 0.03))) << file;
    // The last digit of the seconds is left open so that one pattern fits both files.
    EXPECT_NE(probe.find("tags.date=\"2025-06-01T08:00:0"), std::string::npos) << probe;
  }
  // A header edit: FFmpeg still reads the file, sees the new fields, and decodes
  // the same samples.
  const std::string before = RunCommand(std::string(VT_FFMPEG) + " -v error -i '" + tone.string() + "' -f s16le -");
  dss::Header h;
  ASSERT_EQ(dss::ReadHeaderFile(tone, &h), VTCF_S_OK);
  h.author = "ZED";
  h.notes = std::string(100, 'q');
  h.indexMarks = {1, 2, 3};
  ASSERT_EQ(dss::WriteHeaderFile(tone, h), VTCF_S_OK);
  const std::string probe = Probe(tone);
  EXPECT_NE(probe.find("tags.author=\"ZED\""), std::string::npos) << probe;
  // The header holds all 100 characters of the notes, but FFmpeg reads 64 of them as the comment.
  EXPECT_NE(probe.find("tags.comment=\"" + std::string(64, 'q') + "\""), std::string::npos) << probe;
  EXPECT_EQ(RunCommand(std::string(VT_FFMPEG) + " -v error -i '" + tone.string() + "' -f s16le -"), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"in.wav", "tone.dss", "wav.dss"}));
}

TEST_F(DssFiles, CreationRefusalsLeaveNothingBehind) {
  const fs::path out = dir_ / "out.dss", wav8 = dir_ / "eight.wav", notWav = dir_ / "text.wav";
  // A well-formed file at the right rate and in mono, so its 8-bit samples are the one thing to
  // refuse.
  WriteWav(wav8, 8000, 1, 8, 800);
  WriteAll(notWav, "hello");
  dss::Header fields = Sample();
  EXPECT_EQ(dss::CreateFromWav(out, wav8, fields, true), VTCF_E_DSS_BAD_DATA);
  EXPECT_EQ(dss::CreateFromWav(out, notWav, fields, true), VTCF_E_DSS_BAD_DATA);
  EXPECT_EQ(dss::CreateFromWav(out, dir_ / "missing.wav", fields, true), VTCF_E_FILE_NOT_FOUND);
  EXPECT_EQ(dss::CreateFromTone(out, 0, fields, true), VTCF_E_INVALIDARG);
  fields.author.assign(17, 'a');
  EXPECT_EQ(dss::CreateFromTone(out, 1, fields, true), VTCF_E_DSS_CAPACITY);
  // The two inputs are all there is: no refused creation left an output or a temporary file,
  // whether it failed on the input, the duration or the header.
  EXPECT_EQ(Names(), (std::vector<std::string>{"eight.wav", "text.wav"}));
  // An existing file: kept unless replacing is asked for.
  WriteAll(out, "keep me");
  // Back to valid fields, as the 17-character author would otherwise cause a refusal of its own
  // and hide the one for the existing file.
  fields = Sample();
  std::string why;
  EXPECT_EQ(dss::CreateFromTone(out, 1, fields, true, &why), VTCF_E_FILE_EXISTS);
  EXPECT_NE(why.find("exists"), std::string::npos) << why;
  EXPECT_EQ(ReadAll(out), "keep me");
  // The fourth argument decides about an existing file: true keeps it and answers
  // VTCF_E_FILE_EXISTS, false replaces it.
  EXPECT_EQ(dss::CreateFromTone(out, 1, fields, false), VTCF_S_OK);
  EXPECT_NE(Probe(out).find("g723_1"), std::string::npos);
  EXPECT_EQ(Names(), (std::vector<std::string>{"eight.wav", "out.dss", "text.wav"}));
}
// Every DSS file kept in the source tree (the virtual recorder's recordings): our
// reader and FFmpeg read it, and ffmpeg decodes as many samples as it has frames.
TEST(DssTree, FfmpegReadsEveryDssFileInTheTree) {
  size_t seen = 0;
  const fs::path root(VT_SOURCE_DIR);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // Skips repository data and any directory whose name begins with "build", such as
    // "build-tsan", so copies there are not tested. The recursion has to be switched off before
    // the loop's ++it, which would otherwise step inside.
    if (it->is_directory() && (name == ".git" || name == ".xdg" || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = it->path().extension().string();
    // Lower-cased so that .DSS is found as well. The unsigned char matters because tolower is
    // undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!it->is_regular_file() || ext != ".dss") continue;
    ++seen;
    dss::Header h;
    std::string why;
    ASSERT_EQ(dss::ReadHeaderFile(it->path(), &h, &why), VTCF_S_OK) << it->path() << ": " << why;
    const std::string bytes = ReadAll(it->path());
    size_t frames = 0;
    ASSERT_EQ(dss::ForEachFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h,
                                [](const uint8_t*, size_t) {}, &frames),
              VTCF_S_OK);
    EXPECT_GT(frames, 0u) << it->path();
    // Ties three sources together: the stored length, our own frame count at 30 ms each, and, two
    // lines on, FFmpeg's sample count at 240 per frame.
    EXPECT_EQ(h.lengthMs, frames * 30) << it->path();
    EXPECT_NE(Probe(it->path()).find("g723_1"), std::string::npos) << it->path();
    EXPECT_EQ(DecodedSamples(it->path()), frames * 240) << it->path();
  }
  // Guards against passing without testing anything, for instance when the root path is wrong and
  // the walk finds no recordings.
  EXPECT_GE(seen, 3u);
}
#else
// Without FFmpeg: creation answers "not supported" and says why; reading works.
TEST_F(DssFiles, WithoutFfmpegCreationIsNotSupported) {
  // CanCreate must agree with what creation does, so a caller can ask first.
  EXPECT_FALSE(dss::CanCreate());
  std::string why;
  // Everything in this request is valid, a one-second tone with the sample header, so the missing
  // FFmpeg is the only ground for refusal.
  EXPECT_EQ(dss::CreateFromTone(dir_ / "t.dss", 1, Sample(), true, &why), VTCF_E_NOT_SUPPORTED);
  EXPECT_NE(why.find("FFmpeg"), std::string::npos) << why;
  // The refusal must come without an empty or partial t.dss on disk.
  EXPECT_TRUE(Names().empty());
}
#endif

}  // namespace
