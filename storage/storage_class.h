// The creation function of CVTSPStorageOperation, as the module's class table calls
// it (IClassFactory::CreateInstance): standalone or aggregated.
#pragma once

#include "platform/win32.h"

namespace vt::storage {

HRESULT CreateStorageOperation(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace vt::storage
