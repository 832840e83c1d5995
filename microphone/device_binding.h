// The hidden DeviceInitialize of the microphone's function objects: the object
// is bound once to a live device context of this module, which it holds with a
// reference of its own; the slot is set by compare-exchange, so a racing second
// bind can neither leak nor swap the context.
#pragma once

#include <atomic>

#include "foundation/trace_return.h"
#include "platform/win32.h"

class CDeviceContext;

namespace vt::microphone {

// S_OK when bound now; S_FALSE (traced at `at`) when bound already; E_INVALIDARG
// (traced) when `candidate` is no live device context.
HRESULT BindDeviceContext(std::atomic<CDeviceContext*>& slot, const void* candidate, const trace_site& at) noexcept;

}  // namespace vt::microphone
