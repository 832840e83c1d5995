// The .reg reader on arbitrary bytes. Besides not crashing, it must agree with the
// writer: whatever the reader keeps of a file, written out and read again, gives
// the same hive without a problem, and writing that gives the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/registry_store.h"

namespace {

const std::vector<vtreg::RootName>& MachineRoots() {
  // As the machine hive reads HKLM.reg: its own root and the classes alias.
  static const std::vector<vtreg::RootName> roots = {{u"HKEY_LOCAL_MACHINE", {}},
                                                     {u"HKEY_CLASSES_ROOT", {u"Software", u"Classes"}}};
  return roots;
}

[[noreturn]] void Fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "registry round trip: %s\n--- first\n%s\n--- second\n%s\n", what, first.c_str(),
               second.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vtreg::ParseResult parsed = vtreg::ParseRegFile(bytes, MachineRoots());
  if (!parsed.root) std::abort();

  const std::string written = vtreg::SerializeRegFile(*parsed.root, u"HKEY_LOCAL_MACHINE");
  const vtreg::ParseResult again = vtreg::ParseRegFile(written, MachineRoots());
  if (!again.root) std::abort();
  if (!again.problems.empty())
    Fail(("the written file has problems, first on line " + std::to_string(again.problems[0].line) + ": " +
          again.problems[0].message)
             .c_str(),
         written, std::string());
  const std::string rewritten = vtreg::SerializeRegFile(*again.root, u"HKEY_LOCAL_MACHINE");
  if (rewritten != written) Fail("writing what was read back changes the file", written, rewritten);
  return 0;
}
