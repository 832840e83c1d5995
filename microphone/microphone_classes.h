// The creation functions of the microphone function objects, as the module's class
// table calls them (IClassFactory::CreateInstance): standalone or aggregated.
#pragma once

#include "platform/win32.h"

namespace vt::microphone {

HRESULT CreateAudioControl(IUnknown* outer, REFIID riid, void** ppv) noexcept;
HRESULT CreateHIDOperation(IUnknown* outer, REFIID riid, void** ppv) noexcept;
HRESULT CreateLivemicConfiguration(IUnknown* outer, REFIID riid, void** ppv) noexcept;
HRESULT CreateLivemicConfigurationEx(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace vt::microphone
