// vtsp sim: drives the virtual recorder through its control channel.
#include "cli/cli.h"

namespace vtsp {

int CmdSim(const Options& o) {
  static const char kUsage[] =
      "usage: vtsp sim attach PROFILE | detach DEVICE | changed DEVICE CODE | error DEVICE CODE\n";
  if (o.help) return std::printf("%s", kUsage), kOk;
  return UsageError("the virtual recorder's control channel is not available in this build", kUsage);
}

}  // namespace vtsp
