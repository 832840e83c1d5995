/*
 * Turns a caller's raw pointer into a referenced CDeviceContext and publishes it in the slot once.
 */
#include "microphone/device_binding.h"

#include "plugins/plugin_controller.h"

namespace vt::microphone {

HRESULT BindDeviceContext(std::atomic<CDeviceContext*>& slot, const void* candidate, const trace_site& at) noexcept {
  // Only a shortcut: two calls may both read null here, and the compare-exchange then decides
  // between them.
  if (slot.load() != nullptr) return trace_return(at, "S_FALSE", S_FALSE);
  CDeviceContext* context = CDeviceContext::AcquireLive(candidate);
  if (context == nullptr) return trace_return(at, "E_INVALIDARG", E_INVALIDARG);
  CDeviceContext* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, context)) {
    context->Release();  // a racing call bound the object first
    return trace_return(at, "S_FALSE", S_FALSE);
  }
  return S_OK;
}

}  // namespace vt::microphone
