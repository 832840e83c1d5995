// The creation function of CVTSPVeltraDeviceInfo, as the module's class table
// calls it (IClassFactory::CreateInstance): only inside an aggregate (without an
// outer unknown the out-pointer is cleared and the answer is E_FAIL).
#pragma once

#include "platform/win32.h"

namespace vt::vdi {

HRESULT CreateVeltraDeviceInfo(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace vt::vdi
