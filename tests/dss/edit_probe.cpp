// A process that edits one DSS file's header without end, for the kill tests:
// edit n sets the job number to n and the author, typist, notes and index marks to
// values made from n, so that a header mixed from two edits shows. It prints
// "edited n" after each edit; with --file-limit BYTES it may write no file larger
// than that (a full disk) and prints the first edit's result instead.
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/vtcfasv/dss/dss_io.h"

namespace dss = vtcf::dss;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc == 4 && std::strcmp(argv[2], "--file-limit") == 0) {
    const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
    struct rlimit rl = {limit, limit};
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    std::string why;
    const VTCF_RESULT r = dss::UpdateHeaderFile(argv[1], [](dss::Header& h) {
      h.author = "FULL";
      return VTCF_S_OK;
    }, nullptr, &why);
    std::printf("result 0x%08x\n", static_cast<unsigned>(r));
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (uint32_t n = 1;; ++n) {
    const VTCF_RESULT r = dss::UpdateHeaderFile(argv[1], [n](dss::Header& h) {
      const std::string tag = std::to_string(n);
      h.jobNumber = n;
      h.author = "A" + tag;
      h.typist = "T" + tag;
      h.notes = std::string(90, static_cast<char>('a' + n % 26)) + tag;
      h.indexMarks = {n, n + 1, n + 2};
      return VTCF_S_OK;
    }, nullptr);
    if (r != VTCF_S_OK) {
      std::printf("failed 0x%08x\n", static_cast<unsigned>(r));
      return 1;
    }
    std::printf("edited %u\n", n);
  }
}
