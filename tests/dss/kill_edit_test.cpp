// A process killed (SIGKILL) in the middle of a header edit leaves the file with
// the header of one whole edit, the audio as it was, and FFmpeg reading it; a full
// disk fails the edit and leaves the file as it was. VT_DSS_KILL_ROUNDS sets the
// rounds (20 here; tests/dss/kill_rounds.sh runs 200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "standins/vtcfasv/dss/dss_file.h"

namespace {

namespace dss = vtcf::dss;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the probe on `file`, waits for `edits` completed edits, kills it.
std::string EditAndKill(const fs::path& file, unsigned edits) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(VT_DSS_EDIT_PROBE, VT_DSS_EDIT_PROBE, file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string last, line;
  char c;
  for (unsigned seen = 0; seen < edits && ::read(out[0], &c, 1) == 1;) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    last = line;
    line.clear();
    ++seen;
  }
  ::kill(pid, SIGKILL);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return last;
}

bool FfmpegDecodes(const fs::path& file) {
  const std::string command = std::string(VT_FFMPEG) + " -v error -i '" + file.string() + "' -f null - 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char buffer[256];
  std::string errors;
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) errors += buffer;
  return ::pclose(p) == 0 && errors.empty();
}

class KillEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt-dss-kill-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    file_ = dir_ / "DS0001.DSS";
    dss::Header h = dss::NewHeader();
    h.author = "START";
    ASSERT_EQ(dss::CreateFromTone(file_, 20, h, true), VTCF_S_OK);
    audio_ = ReadAll(file_).substr(1536);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, file_;
  std::string audio_;
};

TEST_F(KillEdit, AKilledEditLeavesOneWholeHeader) {
  const char* env = std::getenv("VT_DSS_KILL_ROUNDS");
  const unsigned rounds = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20;
  uint32_t lastJob = 0;
  for (unsigned round = 0; round < rounds; ++round) {
    const std::string said = EditAndKill(file_, round % 4 + 1);
    ASSERT_EQ(said.rfind("edited ", 0), 0u) << "round " << round << ": " << said;
    dss::Header h;
    std::string why;
    ASSERT_EQ(dss::ReadHeaderFile(file_, &h, &why), VTCF_S_OK) << "round " << round << ": " << why;
    // Every field from the same edit: the probe's edit n sets them all from n.
    const uint32_t n = h.jobNumber;
    ASSERT_GE(n, 1u) << "round " << round;
    const std::string tag = std::to_string(n);
    ASSERT_EQ(h.author, "A" + tag) << "round " << round;
    ASSERT_EQ(h.typist, "T" + tag) << "round " << round;
    ASSERT_EQ(h.notes, std::string(90, static_cast<char>('a' + n % 26)) + tag) << "round " << round;
    ASSERT_EQ(h.indexMarks, (std::vector<uint32_t>{n, n + 1, n + 2})) << "round " << round;
    // At least the edits the probe reported are in the file (each probe starts
    // from 1 again, so only its own count is known).
    ASSERT_GE(n, round % 4 + 1) << "round " << round;
    ASSERT_EQ(ReadAll(file_).substr(1536), audio_) << "round " << round;
    ASSERT_TRUE(FfmpegDecodes(file_)) << "round " << round;
    lastJob = n;
  }
  EXPECT_GE(lastJob, 1u);
  // Killed edits leave their temporary files; nothing else is beside the file.
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "DS0001.DSS" || name.rfind(".vtcf-", 0) == 0) << name;
  }
}

// The disk fills while the new file is written: "disk full", the file as it was.
TEST_F(KillEdit, AFullDiskLeavesTheFileAsItWas) {
  const std::string before = ReadAll(file_);
  const std::string command = std::string("'") + VT_DSS_EDIT_PROBE + "' '" + file_.string() + "' --file-limit 4096";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "result 0x80070070\n");
  EXPECT_EQ(ReadAll(file_), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"DS0001.DSS"});
}

}  // namespace
