// The virtual recorder's profile reader on arbitrary text. A profile it refuses
// must be refused with a ProfileError (never another exception, never a crash);
// a profile it accepts must keep the limits the plug-in relies on later.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <string>

#include "standins/vtadcomsim/profile.h"

namespace {

// Aborts instead of throwing: CheckAccepted runs inside the try block below, where a thrown
// failure would land in the handlers and be taken for something the reader threw.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "profile reader: %s\n", what);
  std::abort();
}

void CheckAccepted(const vtsim::Profile& p) {
  if (!vtsim::IsPlainName(p.serialFolder)) Fail("accepted a serial number that is not a plain file name");
  for (const std::u16string* text : {&p.manufacturer, &p.product, &p.serialNumber, &p.adminSerialNumber, &p.serialId})
    if (text->size() > vtsim::kMaxTextLength) Fail("accepted an identity text over the limit");
  // The profile carries its own limits, so these are capped first; the user ID and the folder
  // names are then measured against them. With a userIdLimit of 8, an ID of size 9 fails whatever
  // kMaxTextLength is.
  if (p.userIdLimit > vtsim::kMaxTextLength || p.folderNameLimit > vtsim::kMaxTextLength)
    Fail("accepted a text limit over the maximum");
  if (p.userId.size() > p.userIdLimit) Fail("accepted a user ID over its limit");
  for (const auto& volume : p.folderNames)
    for (const auto& name : volume)
      if (name.size() > p.folderNameLimit) Fail("accepted a folder name over its limit");
  if (p.mode < VTSP_MODE_MIN || p.mode > VTSP_MODE_MAX) Fail("accepted a mode outside 1 to 4");
  if (p.jobNumber < vtsim::kJobNumberMin || p.jobNumber > vtsim::kJobNumberMax)
    Fail("accepted a job number outside its range");
  if (!vtsim::ContrastOffsetValid(p.contrastOffset)) Fail("accepted a contrast offset outside -5 to 5");
  for (const auto& volume : p.volumes)
    if (!vtsim::IsPlainName(volume.folder)) Fail("accepted a volume folder that is not a plain name");
  for (const auto& [key, bytes] : p.records) {
    if (bytes.size() > vtsim::kMaxRecordSize) Fail("accepted a record over the size limit");
    // The highest entry number that passes is kMaxEntries - 1.
    if (key.entry >= static_cast<int32_t>(vtsim::kMaxEntries)) Fail("accepted an entry number over the limit");
    // Checked in one direction: each record key needs an entry in readOnly, while a readOnly key
    // without a record passes.
    if (p.readOnly.find(key) == p.readOnly.end()) Fail("a record without its read-only flag");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with the explicit size, so zero bytes inside the input reach the parser too.
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    CheckAccepted(vtsim::ParseProfile(text, "fuzz.json"));
  } catch (const vtsim::ProfileError& e) {
    if (e.reason.empty()) Fail("a refusal that gives no reason");
  } catch (const std::exception& e) {
    // typeid on the caught reference names the type that was really thrown, not std::exception.
    std::fprintf(stderr, "profile reader: %s escaped: %s\n", typeid(e).name(), e.what());
    std::abort();
  }
  return 0;
}
