// The module's lock count: every live object of the component and every
// IClassFactory::LockServer(TRUE) holds one count; DllCanUnloadNow answers S_OK
// only at 0. One process-wide atomic counter per module.
#pragma once

#include "platform/win32.h"

namespace vt::com {

void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
LONG ModuleLockCount() noexcept;

}  // namespace vt::com
