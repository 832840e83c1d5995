// CVTSPJobDatabaseInfo: the job-database defaults (priority, the selected author and
// worktype of their tables, the default worktype ID). The record keeps the author and
// worktype numbers one higher than the properties give them (8-bit: 255 is stored as 0).
#include <vector>

#include "foundation/text.h"
#include "platform/holders.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Keeps job defaults in a settings record plus one text that travels through a separate export.
// UpdateCurrentSetting reads both parts; gets answer from the device copies, puts change the
// pending side, and Flush or Set sends the text and then the record. Author and worktype numbers
// are checked against a fresh read of their own tables.
constexpr record_call kWorkTypeIdCall = find_record_call("VDI_JobDatabaseWorkTypeID");

class CVTSPJobDatabaseInfo final : public setting<CVTSPJobDatabaseInfo, IVTSPJobDatabaseInfo2> {
 public:
  using coclass = idl::VTSPJobDatabaseInfo;
  static constexpr const char* class_name = "CVTSPJobDatabaseInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kJobDatabaseInfo;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {
      {"PriorityLevel", lim(0, 15)},
      {"AuthorIDNumber", special()},
      {"WorkTypeIDNumber", special()},
  };

  HRESULT UpdateCurrentSetting() {
    // The record has to be read first, because its WorkTypeIDSize gives the length of the buffer
    // below.
    HRESULT hr = vdi().update_current_setting();
    if (FAILED(hr)) return hr;
    // WorkTypeIDSize characters, room to spare, and a zero the plug-in cannot take away.
    std::vector<WCHAR> buffer(device().get(field<"WorkTypeIDSize">()) + 3u, 0);
    hr = vdi().call(kWorkTypeIdCall, VDI_MODE_GET, buffer.data());
    if (FAILED(hr)) {
      trace("{class}::UpdateCurrentSetting : VDI_JobDatabaseWorkTypeID Error 0x%08x", {}, hr);
      return hr;
    }
    // Set again after the call, which may have overwritten it. With a size of 16 the buffer has 19
    // elements, so the text ends after 18 characters at the latest.
    buffer.back() = 0;
    const VtStringView text = VtTrimTrailingSpaces(VtStringView(buffer.data()));
    // Two separate copies, so that a later put replaces the pending text and leaves the device
    // text as read.
    m_deviceWorktypeId = unique_bstr::copy_of(text);
    m_pendingWorktypeId = unique_bstr::copy_of(text);
    return m_deviceWorktypeId && m_pendingWorktypeId ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT on(method<"Flush">) { return write(VDI_MODE_FLUSH); }
  HRESULT on(method<"Set">) { return write(VDI_MODE_SET); }

  HRESULT on(method<"get_AuthorIDNumber">, BYTE* out) { return get_number(field<"AuthorIDNumber">(), out); }
  HRESULT on(method<"get_WorkTypeIDNumber">, BYTE* out) { return get_number(field<"WorkTypeIDNumber">(), out); }
  HRESULT on(method<"put_AuthorIDNumber">, BYTE value) {
    return put_number<"AuthorIDNumber">(vtsp::vdi::kAuthorIDTableInfo, "NumOfAuthorEntry", value);
  }
  HRESULT on(method<"put_WorkTypeIDNumber">, BYTE value) {
    return put_number<"WorkTypeIDNumber">(vtsp::vdi::kWorktypeIDTableInfo, "NumOfWorktypeIDEntry", value);
  }

  HRESULT on(method<"get_worktypeId">, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // No text has been read yet: the caller gets S_FALSE and a null string.
    if (!m_deviceWorktypeId) return S_FALSE;
    *out = unique_bstr::copy_of(m_deviceWorktypeId.view()).detach();
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT on(method<"put_worktypeId">, BSTR value) {
    size_t bytes = 0;
    const HRESULT hr = VtAnsiByteLength(value, &bytes);
    if (FAILED(hr)) return hr;
    // The limit counts ANSI bytes, not characters. With a size of 16, eight double-byte characters
    // fit and nine, at 18 bytes, are refused.
    if (bytes > device().get(field<"WorkTypeIDSize">())) {
      trace("{class}::put_WorkTypeID : E_INVALIDARG newVal 0x%08x", {}, static_cast<HRESULT>(bytes));
      return E_INVALIDARG;
    }
    // A null BSTR is taken as the empty text. SysStringLen gives the stored length, so the copy
    // does not depend on a terminating zero.
    unique_bstr copy = unique_bstr::copy_of(value == nullptr ? VtStringView() : VtStringView(value, SysStringLen(value)));
    if (!copy) {
      trace("{class}::put_WorkTypeID : E_OUTOFMEMORY", {}, E_OUTOFMEMORY);
      return E_OUTOFMEMORY;
    }
    // Replaced only once the copy exists, so a refused or failed put keeps the earlier pending
    // text.
    m_pendingWorktypeId = std::move(copy);
    return S_OK;
  }

 private:
  // The worktype ID first, then the record (Flush: and the re-read).
  HRESULT write(DWORD mode) {
    VtString text;
    HRESULT hr = VtRoundTripAnsi(m_pendingWorktypeId.view(), &text);  // a null text goes as the empty text
    if (FAILED(hr)) return hr;
    // The text is sent with VDI_MODE_SET for Flush as well; mode only picks the trace line and the
    // final record call. A failure here returns before the record is written.
    hr = vdi().call(kWorkTypeIdCall, VDI_MODE_SET, const_cast<WCHAR*>(text.c_str()));
    if (FAILED(hr)) {
      trace(mode == VDI_MODE_FLUSH ? "{class}::Flush : VDI_JobDatabaseWorkTypeID Error 0x%08x"
                                   : "{class}::Set : VDI_JobDatabaseWorkTypeID Error 0x%08x",
            {}, hr);
      return hr;
    }
    return mode == VDI_MODE_FLUSH ? vdi().flush() : vdi().set();
  }

  // Undoes the shift by one on the device copy: a stored 3 is returned as 2, and a stored 0 wraps
  // to 255 through the cast.
  HRESULT get_number(const Field& f, BYTE* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<BYTE>(device().get(f) - 1);
    return S_OK;
  }

  // The number of an entry of the author or worktype table, checked against the
  // entries that table has in use now.
  template <member_name P>
  HRESULT put_number(const RecordLayout& table, const char* count_field, BYTE value) {
    // A local record, so the table's current count is used without touching this object's own
    // copies.
    record current(table);
    const HRESULT hr = vdi().read(find_record_call(table.exportName), current);
    if (FAILED(hr)) {
      const std::string line = std::string("{class}::put_") + std::string(P.view()) + " : {export} Error 0x%08x";
      trace(line.c_str(), {.export_name = table.exportName}, hr);
      return hr;
    }
    const uint32_t in_use = current.get(*vtsp::vdi::FindField(table, count_field)) & 0xFF;
    // The check is made on the shifted number. With 5 entries in use, 0 to 4 become 1 to 5 and
    // pass, and 5 becomes 6 and is refused; 255 becomes 0 and passes even when the table is empty.
    return put_by<P>(lim(0, in_use), static_cast<BYTE>(value + 1));
  }

  unique_bstr m_deviceWorktypeId, m_pendingWorktypeId;
};

}  // namespace

HRESULT CreateJobDatabaseInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPJobDatabaseInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
