/*
 * Runs the life of a settings or descriptor object: binding to a device context, reading records
 * through plug-in exports, checking new values and sending them back. Construction binds first,
 * then reads the capability records, then the object's own record. A setting keeps two copies:
 * puts change the pending one, and flush or set sends it. A successful default reread overwrites
 * both copies with what the device holds, so unsent edits last only until then.
 */
#include "vdi/framework/engine.h"

#include <string>

#include "foundation/text.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "vdi/framework/validation.h"

namespace vt::vdi {

engine::engine(const class_info& info) : m_info(&info), m_DeviceRecord(*info.layout) {
  // Only a setting gets a pending record; a descriptor has none, so the put, flush and set paths
  // must not be reached for it.
  if (info.kind == object_kind::setting) m_PendingRecord.emplace(*info.layout);
  for (std::size_t i = 0; i < info.capabilities.size(); ++i) m_CapabilityRecord[i].emplace(*info.capabilities[i]);
}

void engine::trace(const char* pattern, trace_names names, HRESULT hr) const noexcept {
  names.class_name = m_info->class_name;
  trace_failure(pattern, names, hr);
}

void engine::trace_record_call(const char* pattern, std::string_view op, HRESULT hr) const noexcept {
  trace(pattern, {.op = op, .export_name = m_info->layout->exportName}, hr);
}

HRESULT engine::call(record_call export_call, DWORD mode, void* target) const noexcept {
  return on_device(m_pServiceProvider.get(), [&](const CDeviceContext& c) { return export_call(c, mode, target); });
}

HRESULT engine::read(record_call export_call, record& target) const noexcept {
  target.store_size();
  return call(export_call, VDI_MODE_GET, target.data());
}

HRESULT engine::bind(IUnknown* controlling) noexcept {
  com::com_ptr<IVTSPDVRConfiguration> configuration;
  const HRESULT hr = controlling->QueryInterface(IID_IVTSPDVRConfiguration, configuration.put_void());
  if (FAILED(hr)) {
    trace(m_info->style->bind, {.op = "FinalConstruct"}, hr);
    return hr;
  }
  ULONG* context = nullptr;
  const HRESULT got = configuration->GetServiceProviderCtrl(&context);  // an unbound configuration leaves it null
  // A style without a context line lets an unbound configuration through: bind succeeds, and later
  // device calls answer E_UNSUPPORTED_FUNCTION from on_device.
  if (m_info->style->context != nullptr && (FAILED(got) || context == nullptr)) {
    const HRESULT why = FAILED(got) ? got : E_UNSUPPORTED_FUNCTION;
    trace(m_info->style->context, {.op = "FinalConstruct"}, why);
    return why;
  }
  m_pServiceProvider.reset(acquire_device_context(context));
  return S_OK;
}

HRESULT engine::final_construct(IUnknown* controlling) noexcept {
  HRESULT hr = bind(controlling);
  if (FAILED(hr)) return hr;
  // These records supply the limits that value_of looks up for later puts. Neither reread nor
  // refresh reads them again.
  for (std::size_t i = 0; i < m_info->capabilities.size(); ++i) {
    hr = read(m_info->capability_exports[i], *m_CapabilityRecord[i]);
    if (FAILED(hr)) {
      trace(m_info->style->capability_read,
            {.op = "FinalConstruct", .export_name = m_info->capabilities[i]->exportName}, hr);
      return hr;
    }
  }
  if (m_info->kind == object_kind::descriptor) {
    hr = read(m_info->record_export, m_DeviceRecord);
    if (FAILED(hr)) trace_record_call(m_info->style->first_read, "FinalConstruct", hr);
    return hr;
  }
  return reread("FinalConstruct");
}

HRESULT engine::update_current_setting() noexcept {
  const HRESULT hr = read(m_info->record_export, m_DeviceRecord);
  if (FAILED(hr)) {
    trace_record_call(m_info->style->update, "UpdateCurrentSetting", hr);
    return hr;
  }
  // Reached only after a good read, so a failed one leaves the caller's pending edits in place.
  if (m_PendingRecord) m_PendingRecord->copy_from(m_DeviceRecord);
  return S_OK;
}

HRESULT engine::reread(std::string_view op) noexcept {
  // An owner's m_update hook replaces the default update entirely, including the copy into the
  // pending record.
  const HRESULT hr = m_update != nullptr ? m_update(m_owner) : update_current_setting();
  if (FAILED(hr)) trace(m_info->style->reread, {.op = op}, hr);
  return hr;
}

// The pending record goes out with the class's own size in dwSize, whatever a
// plug-in left there on the last read, so that no plug-in is told to read beyond it.
HRESULT engine::flush() noexcept {
  pending().store_size();
  const HRESULT hr = call(m_info->record_export, VDI_MODE_FLUSH, pending().data());
  if (FAILED(hr)) {
    trace_record_call(m_info->style->flush, "Flush", hr);
    return hr;
  }
  // Reading back shows what the device actually kept, which may differ from what was sent. A
  // failure here is returned although the flush itself succeeded.
  return reread("Flush");
}

// Unlike flush, this does not read back, so the device copy keeps its earlier values until the
// next reread.
HRESULT engine::set() noexcept {
  pending().store_size();
  const HRESULT hr = call(m_info->record_export, VDI_MODE_SET, pending().data());
  if (FAILED(hr)) trace_record_call(m_info->style->set, "Set", hr);
  return hr;
}

HRESULT engine::reset() noexcept {
  const HRESULT hr = call(m_info->record_export, VDI_MODE_RESET, nullptr);
  if (FAILED(hr)) {
    trace_record_call(m_info->style->reset, "Reset", hr);
    return hr;
  }
  return reread("Reset");
}

HRESULT engine::refresh() noexcept {
  // For a setting this also discards pending edits; a descriptor has just the one record to renew.
  if (m_info->kind == object_kind::setting) return reread("Refresh");
  const HRESULT hr = read(m_info->record_export, m_DeviceRecord);
  if (FAILED(hr)) trace_record_call(m_info->style->refresh, "Refresh", hr);
  return hr;
}

uint32_t engine::value_of(const resolved_source& source) const noexcept {
  return source.constant ? source.value : m_CapabilityRecord[source.capability]->get(*source.field);
}

// A since of 0 means no gate. With since 3, version 2 is gated and version 3 is not.
bool engine::gated(const version_gate& gate) const noexcept { return gate.since != 0 && version() < gate.since; }

HRESULT engine::put_integer(const resolved_property& p, uint32_t value) noexcept {
  if (gated(p.gate)) {
    const uint32_t width_mask = vtsp::vdi::MaxValue(*p.field);
    // A changed_only gate lets through a put that changes nothing. The value is cut to the field's
    // width first: with a mask of 0xFF, 0x105 compares as 5. The rule below still gets the uncut
    // value.
    if (!p.gate.changed_only || (value & width_mask) != pending().get(*p.field)) return E_DEVICE_NOT_SUPPORTED;
  }
  HRESULT hr = S_OK;
  const char* routine = nullptr;
  switch (p.kind) {
    case rule_kind::lim:
      routine = "SetVdiDataWithLim";
      hr = SetVdiDataWithLim(pending(), *p.field, value, value_of(p.lower), value_of(p.upper));
      break;
    case rule_kind::lim_ex: {
      routine = "SetVdiDataWithLimEx";
      // Here the lower source is not a bound but the input from which the list of accepted values
      // is built. The list stays a named local because the call works on a view of it.
      const format_list list = RecordingFormatList(value_of(p.lower));
      hr = SetVdiDataWithLimEx(pending(), *p.field, value, list.view());
      break;
    }
    case rule_kind::lim_ex2:
      routine = "SetVdiDataWithLimEx2";
      hr = SetVdiDataWithLimEx2(pending(), *p.field, value, value_of(p.lower), p.bits);
      break;
    case rule_kind::any:
      pending().set(*p.field, value);
      return S_OK;
    default:
      return E_NOTIMPL;  // not an integer rule; the class template refuses such rows
  }
  if (FAILED(hr) && !p.silent)
    trace(p.line != nullptr ? p.line : m_info->style->routine, {.property = p.name, .routine = routine}, hr);
  return hr;
}

HRESULT engine::put_text(const resolved_property& p, BSTR value) noexcept {
  std::string ansi;
  const HRESULT hr = VtBstrToAnsi(value, &ansi);  // the calling thread's ANSI code page
  if (FAILED(hr)) return hr;
  const uint32_t limit = value_of(p.upper);
  // Both tests count ANSI bytes, not characters, and the second keeps room for the closing zero.
  // With a limit of 16, a 16-byte text fits a field of width 17 but is refused at width 16.
  if (ansi.size() > limit || ansi.size() + 1 > p.field->width) {
    trace(p.line != nullptr ? p.line : m_info->style->text_too_long, {.property = p.name}, E_INVALIDARG);
    return E_INVALIDARG;
  }
  // The bytes and their zero; the rest of the field keeps what it held.
  const std::span<BYTE> field = pending().bytes(*p.field);
  std::copy(ansi.begin(), ansi.end(), field.begin());
  field[ansi.size()] = 0;
  return S_OK;
}

HRESULT engine::get_text(record& copy, const Field& field, BSTR* out) noexcept {
  const std::span<BYTE> bytes = copy.bytes(field);
  // The trim works on the record's own bytes, not on a duplicate, hence the non-const record.
  VtTrimFieldBlanks(bytes);
  return VtAnsiFieldToBstr(std::span<const BYTE>(bytes), out);
}

}  // namespace vt::vdi
