// vt_dss_bench FILE...: the time to read a DSS file's header (open, read, parse,
// close), per file, as the file-access library does it when a client opens or
// selects a recording. Prints one JSON object: {"files": N, "header_read_us": median
// over all files and rounds, "header_read_us_max": the slowest file's median}.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "standins/vtcfasv/dss/dss_file.h"

int main(int argc, char** argv) {
  namespace dss = vtcf::dss;
  constexpr int kRounds = 200;
  std::vector<double> all, medians;
  for (int i = 1; i < argc; ++i) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
      dss::Header h;
      const auto start = std::chrono::steady_clock::now();
      const VTCF_RESULT r = dss::ReadHeaderFile(argv[i], &h);
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (r != VTCF_S_OK) {
        std::fprintf(stderr, "vt_dss_bench: %s: not read (0x%08x)\n", argv[i], static_cast<unsigned>(r));
        return 2;
      }
    }
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
    all.insert(all.end(), times.begin(), times.end());
  }
  if (all.empty()) return 2;
  std::sort(all.begin(), all.end());
  std::printf("{\"files\": %d, \"header_read_us\": %.2f, \"header_read_us_max\": %.2f}\n", argc - 1,
              all[all.size() / 2], *std::max_element(medians.begin(), medians.end()));
  return 0;
}
