// The creation functions of the classes of this folder, as the module's class
// table calls them (IClassFactory::CreateInstance).
#pragma once

#include "platform/win32.h"

namespace vt::core {

// CVTServiceProvider: standalone or aggregated.
HRESULT CreateServiceProvider(IUnknown* outer, REFIID riid, void** ppv) noexcept;
// CVTSPEnumDevice: only inside an aggregate (without an outer unknown: E_FAIL).
HRESULT CreateEnumDevice(IUnknown* outer, REFIID riid, void** ppv) noexcept;
// CVTSPDevice: standalone or aggregated.
HRESULT CreateDevice(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace vt::core
