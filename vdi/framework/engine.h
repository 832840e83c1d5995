// What every VDI object does at run time, driven by its class's tables: binding to
// the device, the record copies and their reads and writes through the record
// export, the puts and gets of the property rows, and the trace lines.
//
// A setting object keeps two copies of its record: the device copy (as last read;
// the getters read it) and the pending copy (the puts change it; Flush and Set send
// it). A capability descriptor keeps one copy. Both read their capability records,
// if any, once when they are created.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "platform/win32.h"
#include "vdi/framework/device_calls.h"
#include "vdi/framework/properties.h"
#include "vdi/framework/record.h"
#include "vdi/framework/trace_lines.h"

namespace vt::vdi {

enum class object_kind : uint8_t { setting, descriptor };

struct class_info {
  const char* class_name;                         // "CVTSPBasicPlaybackSetting"
  const RecordLayout* layout;                     // the class's record
  record_call record_export;                      // its export's forwarder
  capability_list capabilities;                   // read in FinalConstruct, in this order
  std::span<const record_call> capability_exports;
  const trace_style* style;
  object_kind kind;
};

class engine {
 public:
  explicit engine(const class_info& info);

  const class_info& info() const noexcept { return *m_info; }
  const CDeviceContext* context() const noexcept { return m_pServiceProvider.get(); }

  record& device() noexcept { return m_DeviceRecord; }
  const record& device() const noexcept { return m_DeviceRecord; }
  // The copy the puts change (a descriptor's only copy for a descriptor).
  record& pending() noexcept { return m_PendingRecord ? *m_PendingRecord : m_DeviceRecord; }
  const record& capability(unsigned index) const noexcept { return *m_CapabilityRecord[index]; }

  // The most capability records a class reads (kept inside the object).
  static constexpr std::size_t kMostCapabilities = 2;

  // ---- the operations ----
  // FinalConstruct: bind, read the capability records, then the record.
  HRESULT final_construct(IUnknown* controlling) noexcept;
  // Reads the record into the device copy and, on success, copies it to the
  // pending copy. A class whose records take more than that (text buffers, table
  // entries) gives its own UpdateCurrentSetting, which FinalConstruct, Flush,
  // Reset and Refresh then use instead (see use_update).
  HRESULT update_current_setting() noexcept;
  using update_hook = HRESULT (*)(void* owner) noexcept;
  void use_update(update_hook hook, void* owner) noexcept {
    m_update = hook;
    m_owner = owner;
  }
  HRESULT flush() noexcept;
  HRESULT set() noexcept;
  HRESULT reset() noexcept;
  HRESULT refresh() noexcept;
  ULONG version() const noexcept { return m_DeviceRecord.version(); }

  // One call of a record export on the bound device (mode, record or null).
  HRESULT call(record_call export_call, DWORD mode, void* record) const noexcept;
  // Reads a record with VDI_MODE_GET, dwSize stored first.
  HRESULT read(record_call export_call, record& target) const noexcept;

  // ---- the property rows ----
  uint32_t value_of(const resolved_source& source) const noexcept;
  // The device copy's version is before the gate's.
  bool gated(const version_gate& gate) const noexcept;
  HRESULT put_integer(const resolved_property& p, uint32_t value) noexcept;
  HRESULT put_text(const resolved_property& p, BSTR value) noexcept;
  // The text-field get rule on a copy: trailing blanks of the field become zero
  // bytes in place, then the text is converted (process ANSI code page).
  static HRESULT get_text(record& copy, const Field& field, BSTR* out) noexcept;

  // A failure line of this class (the class name filled in).
  void trace(const char* pattern, trace_names names, HRESULT hr) const noexcept;
  void trace_record_call(const char* pattern, std::string_view op, HRESULT hr) const noexcept;

 private:
  HRESULT bind(IUnknown* controlling) noexcept;
  HRESULT reread(std::string_view op) noexcept;

  const class_info* m_info;
  update_hook m_update = nullptr;
  void* m_owner = nullptr;
  // The device context of the configuration object, with a reference of this
  // object's own, so that an object a client still holds after its device is gone
  // answers E_UNSUPPORTED_FUNCTION instead of reaching a freed context.
  device_context_ref m_pServiceProvider;
  record m_DeviceRecord;
  std::optional<record> m_PendingRecord;
  std::array<std::optional<record>, kMostCapabilities> m_CapabilityRecord;
};

}  // namespace vt::vdi
