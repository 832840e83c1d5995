// CVTSPFolderPropertyList: per recorder folder its property, name, assigned
// worktype, delete lock and encryption. There is no list record: the number of
// folders is NumOfMaxVoiceFolder of the recorder-core record, read with every
// re-read. Set sends every folder; Flush then commits them with a flush of entry 0
// and no record.
//
// The encryption password is written, never returned: no getter, trace line or
// message carries it, and the copies of it this object makes are wiped.
#include <string>

#include "foundation/text.h"
#include "vdi/entries/entry_rows.h"
#include "vdi/framework/class_creators.h"
#include "vdi/lists/list_rules.h"

namespace vt::vdi {
namespace {

constexpr std::size_t kFolderNameLimit = 16;

// Zeroes a text on every way out (the password's ANSI form).
struct wiped_text {
  std::string text;
  wiped_text() = default;
  wiped_text(const wiped_text&) = delete;
  wiped_text& operator=(const wiped_text&) = delete;
  ~wiped_text() {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

// Lines of the calls style; the object is not created without a device context.
constexpr trace_style folder_property_style = [] {
  trace_style s = calls_style;
  s.context = "{class}::FinalConstruct() pIInterface->GetServiceProviderCtrl() : failed 0x%08x";
  return s;
}();

class CVTSPFolderPropertyList final : public entry_rows<CVTSPFolderPropertyList, IVTSPFolderPropertyList3> {
 public:
  using coclass = idl::VTSPFolderPropertyList;
  static constexpr const char* class_name = "CVTSPFolderPropertyList";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecordCoreInfo;  // only for the number of folders
  static constexpr const trace_style& style = folder_property_style;
  static constexpr entry_table entries{
      .entry_export = "VDI_FolderProperty",
      .slots_field = "NumOfMaxVoiceFolder",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kFolderProperty,
      .range = write_range::every_slot,
      .flush_header = header_write::null_entry,
      .set_header = header_write::none,
      .reset_through_entry = true,
  };
  static constexpr entry_row_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
  };
  static constexpr entry_property entry_properties[] = {
      {.name = "FolderProperty", .put = lim(0, 1), .quiet_get_bound = true},
      {.name = "FolderPropertyLockSetting", .put = lim(0, 1)},
      {.name = "AssignedWorkType", .put = special()},
      {.name = "DeleteLockFlg", .put = lim(0, 1)},
      {.name = "EncryptionFormat", .put = lim(0, 1)},
  };

  using entry_rows::on;

  HRESULT on(method<"get_NumOfEntry">, USHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<USHORT>(slot_count());
    return S_OK;
  }

  // The version of the first folder's record; without folders there is none.
  HRESULT on(method<"get_Version"> m, ULONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (slot_count() == 0) return refuse(m.name, {}, E_NOINTERFACE, "E_NOINTERFACE");
    *pVal = entry_device(0).version();
    return S_OK;
  }

  HRESULT on(method<"Refresh">) {
    const HRESULT hr = vdi().refresh();
    if (FAILED(hr)) trace("{class}::Refresh() UpdateCurrentSetting() : failed 0x%08x", {}, hr);
    return hr;
  }

  // The name as the recorder holds it now.
  HRESULT on(method<"get_FolderName">, USHORT EntryNo, BSTR* pVal) {
    return get_text_afresh<"FolderName">(EntryNo, pVal, "get_FolderName");
  }

  // 1 to 16 bytes of the thread's ANSI form, any characters.
  HRESULT on(method<"put_FolderName">, USHORT EntryNo, BSTR newVal) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse("put_FolderName", "1");
    std::string ansi;
    const HRESULT hr = VtBstrToAnsi(newVal, &ansi);  // a null text is the empty text
    if (FAILED(hr)) return hr;
    if (ansi.empty() || ansi.size() > kFolderNameLimit) return refuse("put_FolderName", "2");
    return VtCopyToField(ansi, entry_pending(*slot).bytes(entry_field<"FolderName">()));
  }

  // At most the worktypes in use (0: none assigned), as the worktype list says now.
  HRESULT on(method<"put_AssignedWorkType">, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = bounded_slot(EntryNo, entry_lines.put_bound, "AssignedWorkType");
    if (!slot) return E_INVALIDARG;
    record list(vtsp::vdi::kWorkListSetting);
    const HRESULT hr = vdi().read(find_record_call("VDI_WorkListSetting"), list);
    if (FAILED(hr)) {
      trace("{class}::put_AssignedWorkType() m_pServiceProvider->VDI_WorkListSetting() : failed 0x%08x", {}, hr);
      return hr;
    }
    const uint32_t in_use = list.get(*vtsp::vdi::FindField(vtsp::vdi::kWorkListSetting, "NumOfWorktypeListEntry")) & 0xFF;
    return put_entry_lim(entry_pending(*slot), entry_field<"AssignedWorkType">(), v, 0, in_use, "AssignedWorkType");
  }

  // A recorder in its non-DSS mode encrypts nothing, whatever a folder says.
  HRESULT on(method<"get_EncryptionFlg">, USHORT EntryNo, BYTE* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    const std::optional<std::size_t> slot = bounded_slot(EntryNo, entry_lines.get_bound, "EncryptionFlg");
    if (!slot) return E_INVALIDARG;
    const BYTE stored = static_cast<BYTE>(entry_device(*slot).get(entry_field<"EncryptionFlg">()));
    *pVal = stored != VDI_NOT_SUPPORTED && dss_mode_off() ? 0 : stored;
    return S_OK;
  }

  HRESULT on(method<"put_EncryptionFlg">, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse("put_EncryptionFlg", "1");
    record& entry = entry_pending(*slot);
    const Field& flag = entry_field<"EncryptionFlg">();
    if (v == 1) {
      if (dss_mode_off()) return refuse("put_EncryptionFlg", "2");
      const Field& password = entry_field<"EncryptionPassward">();
      if (entry.get(flag) != 1 &&
          lists::FieldTextLength(entry.bytes(password).data(), password.width) < lists::kPasswordMinimum)
        return refuse("put_EncryptionFlg", "3");
    }
    return put_entry_lim(entry, flag, v, 0, 1, "EncryptionFlg");
  }

  HRESULT on(method<"put_EncryptionPassward">, USHORT EntryNo, BSTR newVal) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse("put_EncryptionPassward", "1");
    wiped_text ansi;
    const HRESULT hr = VtBstrToAnsi(newVal, &ansi.text);  // a null text is the empty text
    if (FAILED(hr)) return hr;
    record& entry = entry_pending(*slot);
    switch (lists::CheckPassword(ansi.text, entry.get(entry_field<"EncryptionFlg">()) == 1)) {
      case lists::password_check::too_long: return refuse("put_EncryptionPassward", "2");
      case lists::password_check::not_ascii: return refuse("put_EncryptionPassward", "3");
      case lists::password_check::too_short: return refuse("put_EncryptionPassward", "4");
      case lists::password_check::ok: break;
    }
    return VtCopyToField(ansi.text, entry.bytes(entry_field<"EncryptionPassward">()));
  }

 private:
  // The dictation record reads, and its DSS mode is 0.
  bool dss_mode_off() noexcept {
    record dictation(vtsp::vdi::kDictationSetting);
    const HRESULT hr = vdi().read(find_record_call("VDI_DictationSetting"), dictation);
    return SUCCEEDED(hr) && dictation.get(*vtsp::vdi::FindField(vtsp::vdi::kDictationSetting, "DSSModeSetting")) == 0;
  }
};

}  // namespace

HRESULT CreateFolderPropertyList(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFolderPropertyList>(outer, riid, ppv);
}

}  // namespace vt::vdi
