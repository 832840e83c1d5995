// The virtual recorder's state file (what clients changed on a device, read back
// when the device attaches) on arbitrary text, for a device of a bundled profile.
// A refused file must come back as a ProfileError and leave the factory values;
// an accepted one must keep the profile's limits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>

#include "standins/vtadcomsim/device.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "state reader: %s\n", what);
  std::abort();
}

struct Fixture {
  fs::path root;
  std::unique_ptr<vtsim::Device> device;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vt-fuzz-state-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("no temporary folder");
    root = pattern;
    device = std::make_unique<vtsim::Device>(vtsim::LoadProfile(VT_FUZZ_PROFILE), 1, root);
    device->PrepareFolders();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void CheckState(const vtsim::Device& d) {
  const vtsim::Profile& p = d.profile();
  const vtsim::DeviceState& s = d.state();
  if (s.userId.size() > p.userIdLimit) Fail("accepted a user ID over its limit");
  for (const auto& volume : s.folderNames)
    for (const auto& name : volume)
      if (name.size() > p.folderNameLimit) Fail("accepted a folder name over its limit");
  if (s.mode < VTSP_MODE_MIN || s.mode > VTSP_MODE_MAX) Fail("accepted a mode outside 1 to 4");
  if (s.jobNumber < vtsim::kJobNumberMin || s.jobNumber > vtsim::kJobNumberMax)
    Fail("accepted a job number outside its range");
  if (!vtsim::ContrastOffsetValid(s.contrastOffset)) Fail("accepted a contrast offset outside -5 to 5");
  for (const auto& [key, bytes] : s.vdi)
    if (p.records.find(key) == p.records.end()) Fail("a record the profile does not have");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = TheFixture();
  {
    std::ofstream out(f.device->folder() / "state.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    f.device->LoadState();
  } catch (const vtsim::ProfileError& e) {
    if (e.reason.empty()) Fail("a refusal that gives no reason");
    // The factory values stay.
    if (f.device->state().userId != f.device->profile().userId) Fail("a refused file changed the user ID");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "state reader: %s escaped: %s\n", typeid(e).name(), e.what());
    std::abort();
  }
  CheckState(*f.device);
  return 0;
}
