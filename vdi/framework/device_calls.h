// How VDI objects reach the plug-in: the device context they are bound to and the
// forwarder of each record export, found by the export's name.
#pragma once

#include <string_view>

#include "foundation/result_codes.h"
#include "platform/win32.h"
#include "plugins/plugin_controller.h"

namespace vt::vdi {

// One record export through the device context: ctx.VDI_BasicPlaybackSetting(mode, record).
using record_call = HRESULT (*)(const CDeviceContext& context, DWORD mode, void* record);

struct record_export {
  std::string_view name;  // "VDI_BasicPlaybackSetting"
  record_call call;
};

inline constexpr record_export kRecordExports[] = {
#define VT_VDI_RECORD_EXPORT(unused, n)                                           \
  {#n, [](const CDeviceContext& c, DWORD mode, void* r) -> HRESULT {             \
     return c.n(static_cast<uint32_t>(mode), r);                                 \
   }},
    VTSP_VDI_RECORD_EXPORTS(VT_VDI_RECORD_EXPORT, unused)
#undef VT_VDI_RECORD_EXPORT
};

// Not constexpr: reaching it in a constant evaluation stops the build (lookups.cpp).
void no_record_export_of_that_name();

// The forwarder of a record export. A name that is not a record export stops the
// build when looked up at compile time and gives nullptr at run time.
constexpr record_call find_record_call(std::string_view name) {
  for (const record_export& e : kRecordExports)
    if (e.name == name) return e.call;
  no_record_export_of_that_name();
  return nullptr;
}

// The device context behind the pointer that IVTSPDVRConfiguration::GetServiceProviderCtrl
// hands out, with a reference for the caller; null when the pointer is null (a
// configuration object that was never bound) or is not a live context of this
// module (the controlling unknown is not the component's own).
inline CDeviceContext* acquire_device_context(ULONG* pointer) noexcept {
  return CDeviceContext::AcquireLive(pointer);
}

// One reference to a device context, given back when it goes.
class device_context_ref {
 public:
  device_context_ref() = default;
  device_context_ref(const device_context_ref&) = delete;
  device_context_ref& operator=(const device_context_ref&) = delete;
  ~device_context_ref() { reset(nullptr); }
  // Takes over a reference the caller holds.
  void reset(CDeviceContext* acquired) noexcept {
    if (m_context != nullptr) m_context->Release();
    m_context = acquired;
  }
  const CDeviceContext* get() const noexcept { return m_context; }

 private:
  CDeviceContext* m_context = nullptr;
};

// A call on the bound device; without one the answer is that of a plug-in that
// lacks the export.
template <class F>
HRESULT on_device(const CDeviceContext* context, F&& call) {
  if (context == nullptr) return E_UNSUPPORTED_FUNCTION;
  return call(*context);
}

}  // namespace vt::vdi
