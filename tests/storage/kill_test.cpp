// A client process killed (SIGKILL) in the middle of a download leaves the target
// either absent or complete, never partial: 200 rounds, killed at every step of the
// transfer in turn, the last round of each cycle after the target is in place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage_fixture.h"

namespace vtstorage {
namespace {

class KillTest : public vte2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    SetMachinePath(kFirstKey, Folder(VTCFASV_PATH));
  }
};

// Runs the probe until it reports; returns its line, then kills it.
std::string RunAndKill(const fs::path& source, const fs::path& target, unsigned call) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string n = std::to_string(call);
    ::execl(STORAGE_KILL_PROBE, STORAGE_KILL_PROBE, source.c_str(), target.c_str(), n.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return line;
}

TEST_F(KillTest, AKilledDownloadLeavesTheTargetAbsentOrComplete) {
  constexpr unsigned kSteps = 4;  // a file of 4 steps of 1 MiB and a bit
  std::string content((kSteps << 20) + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  const fs::path source = dir_ / "source.dss", folder = dir_ / "pc", target = folder / "target.dss";
  fs::create_directories(folder);
  std::ofstream(source, std::ios::binary) << content;
  unsigned absent = 0, complete = 0;
  for (unsigned round = 0; round < 200; ++round) {
    std::error_code ec;
    fs::remove(target, ec);
    const unsigned call = round % (kSteps + 1) + 1;  // kSteps + 1: the call after the rename
    const std::string line = RunAndKill(source, target, call);
    ASSERT_FALSE(line.empty()) << "round " << round << ": the probe said nothing";
    if (fs::exists(target)) {
      std::ifstream in(target, std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), {});
      ASSERT_EQ(got.size(), content.size()) << "round " << round << " (" << line << ")";
      ASSERT_TRUE(got == content) << "round " << round;
      ++complete;
    } else {
      ++absent;
    }
  }
  // Every cycle killed the process four times mid-transfer and once after it.
  EXPECT_EQ(complete, 40u);
  EXPECT_EQ(absent, 160u);
  // Killed processes leave their temporary files; nothing else is in the folder.
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "target.dss" || name.rfind(".vtcf-", 0) == 0) << name;
  }
}

// A disk that fills up in the middle of a download (the process may write no file
// beyond 1 MiB): the library's "disk full", the older target untouched, nothing
// partial left.
TEST_F(KillTest, AFullDiskLeavesTheTargetAsItWas) {
  const fs::path source = dir_ / "source.dss", folder = dir_ / "pc", target = folder / "target.dss";
  fs::create_directories(folder);
  std::ofstream(source, std::ios::binary) << std::string(3 << 20, 'r');
  std::ofstream(target, std::ios::binary) << "older";
  FILE* out = ::popen(("'" STORAGE_KILL_PROBE "' '" + source.string() + "' '" + target.string() + "' --file-limit 1048576")
                          .c_str(),
                      "r");
  ASSERT_NE(out, nullptr);
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "result 0x80070070\n");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "older");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"target.dss"});
}

}  // namespace
}  // namespace vtstorage
