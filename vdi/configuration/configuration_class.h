// The creation function of CVTSPDVRConfiguration, as the module's class table
// calls it (IClassFactory::CreateInstance): standalone or aggregated.
#pragma once

#include "platform/win32.h"

namespace vt::vdi {

HRESULT CreateDVRConfiguration(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace vt::vdi
