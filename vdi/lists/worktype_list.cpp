// CVTSPWorktypeList: the worktypes a recorder offers, each with a barcode option
// and ten option items (label, input mode, barcode digits, default), the prompt for a
// worktype and the active one. Set and Flush send every entry, then the list-setting
// record. The option items' texts are read back from what was put (the pending copy).
#include <string>

#include "foundation/text.h"
#include "vdi/entries/entry_rows.h"
#include "vdi/framework/class_creators.h"
#include "vdi/lists/list_rules.h"

namespace vt::vdi {
namespace {

constexpr std::size_t kNameLimit = 16;     // WorkTypeName, OptionItemLabelName
constexpr std::size_t kDefaultLimit = 20;  // OptionItemDefault

// The first byte CheckIdCharacters refuses (for the line), or -1.
int RefusedByte(std::string_view ansi) noexcept {
  for (const char c : ansi)
    if (!CheckIdCharacters(std::string_view(&c, 1))) return static_cast<unsigned char>(c);
  return -1;
}

bool OnlyBlanks(std::string_view ansi) noexcept { return ansi.find_first_not_of(' ') == std::string_view::npos; }

class CVTSPWorktypeList final : public entry_rows<CVTSPWorktypeList, IVTSPWorktypeList2> {
 public:
  using coclass = idl::VTSPWorktypeList;
  static constexpr const char* class_name = "CVTSPWorktypeList";
  static constexpr const RecordLayout& layout = vtsp::vdi::kWorkListSetting;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {
      {"Prompt", lim(0, 1)},
      {"PromptLock", lim(0, 1)},
      {"WorktypeLockSetting", lim(0, 1)},
      {"NumOfWorktypeListEntry", special()},
      {"ActiveWorktypeList", special()},
  };
  static constexpr entry_table entries{
      .entry_export = "VDI_WorktypeListEntry",
      .slots_field = "NumOfMaxWorktypeList",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kWorktypeListEntry,
      .range = write_range::every_slot,
  };
  static constexpr entry_group entry_groups{vtsp::vdi::kOptionItemCount, vtsp::vdi::kOptionItemStride};
  static constexpr entry_row_lines entry_lines{
      .get_bound = "{class}::get_{property} : E_INVALIDARG EntryNo 0x%08x",
      .put_bound = "{class}::put_{property} : E_INVALIDARG EntryNo 0x%08x",
      .get_group_bound = "{class}::get_{property} : E_INVALIDARG OptionItemNo 0x%08x",
      .put_group_bound = "{class}::put_{property} : E_INVALIDARG OptionItemNo 0x%08x",
  };
  static constexpr entry_property entry_properties[] = {
      {.name = "WorkTypeName", .put = special()},
      {.name = "BarcodeOption", .put = lim(0, 1)},
      {.name = "OptionItemLabelName", .put = special(), .get = copy::pending, .field = "OptionItemLabelName0",
       .grouped = true},
      {.name = "OptionItemInput", .put = lim(0, 1), .field = "OptionItemInput0", .grouped = true},
      {.name = "OptionItemInputButtonDefault", .put = lim(0, 2), .field = "OptionItemInputButtonDefault0",
       .grouped = true},
      {.name = "OptionItemBarcordeStartDigits", .put = any_value(), .field = "OptionItemBarcordeStartDigits0",
       .grouped = true},
      {.name = "OptionItemBarcordeStopDigits", .put = any_value(), .field = "OptionItemBarcordeStopDigits0",
       .grouped = true},
      {.name = "OptionItemDefault", .put = special(), .get = copy::pending, .field = "OptionItemDefault0",
       .grouped = true},
  };

  using entry_rows::on;

  // The active worktype is stored one higher than it is given.
  HRESULT on(method<"get_ActiveWorktypeList">, USHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<USHORT>(device().get(field<"ActiveWorktypeList">()) - 1);
    return S_OK;
  }
  HRESULT on(method<"put_ActiveWorktypeList">, USHORT value) {
    const uint32_t most = device().get(field<"NumOfMaxWorktypeList">());
    return put_by<"ActiveWorktypeList">(lim(0, most), static_cast<USHORT>(value + 1));
  }

  // At most the slots the recorder has, and every worktype in use has a name (an
  // entry number past the slots read has none).
  HRESULT on(method<"put_NumOfWorktypeListEntry">, USHORT value) {
    if (value > device().get(field<"NumOfMaxWorktypeList">())) {
      trace("{class}::put_NumOfWorktypeListEntry : E_INVALIDARG newVal 0x%08x", {}, value);
      return E_INVALIDARG;
    }
    const Field& name = entry_field<"WorkTypeName">();
    const bool named = lists::EveryEntryNamed(value, slot_count(), [&](std::size_t i) {
      return lists::FieldTextLength(entry_pending(i).bytes(name).data(), name.width) != 0;
    });
    if (!named) {
      trace("{class}::put_NumOfWorktypeListEntry : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    pending().set(field<"NumOfWorktypeListEntry">(), value);
    return S_OK;
  }

  HRESULT on(method<"put_WorkTypeName">, USHORT EntryNo, BSTR newVal) {
    const std::optional<std::size_t> slot = bounded_slot(EntryNo, entry_lines.put_bound, "WorkTypeName");
    if (!slot) return E_INVALIDARG;
    return put_text(entry_pending(*slot).bytes(entry_field<"WorkTypeName">()), newVal, "WorkTypeName", 1, kNameLimit,
                    "{class}::put_WorkTypeName : E_INVALIDARG nLength 0x%08x", true);
  }
  HRESULT on(method<"put_OptionItemLabelName">, USHORT EntryNo, USHORT OptionItemNo, BSTR newVal) {
    return put_option_text<"OptionItemLabelName0">(EntryNo, OptionItemNo, newVal, "OptionItemLabelName", kNameLimit);
  }
  HRESULT on(method<"put_OptionItemDefault">, USHORT EntryNo, USHORT OptionItemNo, BSTR newVal) {
    return put_option_text<"OptionItemDefault0">(EntryNo, OptionItemNo, newVal, "OptionItemDefault", kDefaultLimit);
  }

 private:
  template <member_name F>
  HRESULT put_option_text(USHORT EntryNo, USHORT OptionItemNo, BSTR newVal, std::string_view property,
                          std::size_t limit) {
    const std::optional<std::size_t> slot = bounded_slot(EntryNo, entry_lines.put_bound, property);
    if (!slot) return E_INVALIDARG;
    if (OptionItemNo >= entry_groups.count) {
      trace(entry_lines.put_group_bound, {.property = property}, OptionItemNo);
      return E_INVALIDARG;
    }
    const Field f = group_field(entry_field<F>(), OptionItemNo);
    return put_text(entry_pending(*slot).bytes(f), newVal, property, 0, limit, "{class}::put_{property} : E_INVALIDARG",
                    false);
  }

  // A text of min..limit bytes of the thread's ANSI form whose bytes pass
  // CheckIdCharacters, copied into the field with its zero (the rest zeroed).
  HRESULT put_text(std::span<BYTE> field, BSTR newVal, std::string_view property, std::size_t min, std::size_t limit,
                   const char* length_line, bool named) {
    std::string ansi;
    const HRESULT hr = VtBstrToAnsi(newVal, &ansi);  // a null text is the empty text
    if (FAILED(hr)) return hr;
    if (ansi.size() < min || ansi.size() > limit || ansi.size() >= field.size()) {
      trace(length_line, {.property = property}, static_cast<HRESULT>(ansi.size()));
      return E_INVALIDARG;
    }
    if (const int refused = RefusedByte(ansi); refused >= 0) {
      trace("{class}::put_{property} : E_INVALIDARG byBuf 0x%08x", {.property = property}, refused);
      return E_INVALIDARG;
    }
    if (named && OnlyBlanks(ansi)) return E_INVALIDARG;  // no line
    return VtCopyToField(ansi, field);
  }
};

}  // namespace

HRESULT CreateWorktypeList(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPWorktypeList>(outer, riid, ppv);
}

}  // namespace vt::vdi
