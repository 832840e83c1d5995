// The DSS header reader on arbitrary bytes. Besides not crashing: a header it
// accepts is one the writer could have written (it validates), writing it over the
// same bytes succeeds, and reading that again gives the same fields; the frame
// walker never reads outside the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standins/vtcfasv/dss/dss_file.h"

namespace {

namespace dss = vtcf::dss;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dss header: %s\n", what);
  std::abort();
}

bool Same(const dss::Header& a, const dss::Header& b) {
  return a.version == b.version && a.codec == b.codec && a.author == b.author && a.typist == b.typist &&
         a.workType == b.workType && a.notes == b.notes && a.jobNumber == b.jobNumber && a.licenseId == b.licenseId &&
         a.playbackPosition == b.playbackPosition && a.objectWord == b.objectWord && a.processWord == b.processWord &&
         a.statusWord == b.statusWord && a.attributeFlag == b.attributeFlag && a.dssStatus == b.dssStatus &&
         a.priorityStatus == b.priorityStatus && a.priorityLevel == b.priorityLevel &&
         a.encryptStatus == b.encryptStatus && a.lengthMs == b.lengthMs && a.extended == b.extended &&
         a.recordStartValid == b.recordStartValid && a.recordEndValid == b.recordEndValid &&
         std::memcmp(&a.recordStart, &b.recordStart, sizeof a.recordStart) == 0 &&
         std::memcmp(&a.recordEnd, &b.recordEnd, sizeof a.recordEnd) == 0 && a.indexMarks == b.indexMarks &&
         a.optionItems == b.optionItems && std::equal(a.verbalComments.begin(), a.verbalComments.end(),
                                                      b.verbalComments.begin(), b.verbalComments.end(),
                                                      [](const auto& x, const auto& y) {
                                                        return x.start == y.start && x.end == y.end;
                                                      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input in a buffer of its own size exactly, so that AddressSanitizer sees
  // any read past its end.
  std::vector<uint8_t> bytes(data, data + size);
  dss::Header h;
  std::string why;
  const VTCF_RESULT r = dss::Parse(bytes.data(), bytes.size(), &h, &why);
  if (r != VTCF_S_OK) {
    if (r >= 0) Fail("a failure that is no negative code");
    if (why.empty()) Fail("a refusal without a reason");
    return 0;
  }
  if (dss::Validate(h) != VTCF_S_OK) Fail("an accepted header does not validate");
  size_t frames = 0;
  if (dss::ForEachFrame(bytes.data(), bytes.size(), h, [](const uint8_t*, size_t n) {
        if (n != 24 && n != 20 && n != 4 && n != 1) Fail("a frame of no G.723.1 size");
      }, &frames) == VTCF_S_OK &&
      frames > size)
    Fail("more frames than the input holds");
  std::vector<uint8_t> block(bytes.begin(), bytes.begin() + static_cast<long>(h.HeaderSize()));
  if (dss::Serialize(h, block.data()) != VTCF_S_OK) Fail("an accepted header does not write");
  dss::Header again;
  if (dss::Parse(block.data(), block.size(), &again) != VTCF_S_OK) Fail("a written header does not read");
  if (!Same(h, again)) Fail("a written header reads back different");
  return 0;
}
