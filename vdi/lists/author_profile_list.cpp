// CVTSPAuthorProfileList: the authors a recorder offers, each with a priority, the
// prompt for an author and the active profile. Set and Flush send every entry,
// then the list-setting record.
#include <string>

#include "foundation/text.h"
#include "vdi/entries/entry_rows.h"
#include "vdi/framework/class_creators.h"
#include "vdi/lists/list_rules.h"

namespace vt::vdi {
namespace {

constexpr std::size_t kAuthorIdLimit = 16;

class CVTSPAuthorProfileList final : public entry_rows<CVTSPAuthorProfileList, IVTSPAuthorProfileList2> {
 public:
  using coclass = idl::VTSPAuthorProfileList;
  static constexpr const char* class_name = "CVTSPAuthorProfileList";
  static constexpr const RecordLayout& layout = vtsp::vdi::kAuthorProfileListSetting;
  static constexpr const trace_style& style = calls_style;
  static constexpr property properties[] = {
      {"PromptSetting", lim(0, 1)},
      {"PromptLockSetting", lim(0, 1)},
      {"AuthorProfileLockSetting", lim(0, 1)},
      {"NumOfAuthorProfileListEntry", special()},
      {"ActiveAuthorProfileListEntry", special()},
  };
  static constexpr entry_table entries{
      .entry_export = "VDI_AuthorProfileEntry",
      .slots_field = "NumOfMaxAuthorProfileList",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kAuthorProfileEntry,
      .range = write_range::every_slot,
  };
  static constexpr entry_row_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
  };
  static constexpr entry_property entry_properties[] = {
      {.name = "PriorityLevel", .put = lim(0, 15)},
  };

  using entry_rows::on;

  // The active profile is stored one higher than it is given.
  HRESULT on(method<"get_ActiveAuthorProfileListEntry">, USHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<USHORT>(device().get(field<"ActiveAuthorProfileListEntry">()) - 1);
    return S_OK;
  }
  HRESULT on(method<"put_ActiveAuthorProfileListEntry">, USHORT value) {
    const uint32_t entries_in_use = pending().get(field<"NumOfAuthorProfileListEntry">());
    return put_by<"ActiveAuthorProfileListEntry">(lim(0, entries_in_use), static_cast<USHORT>(value + 1));
  }

  HRESULT on(method<"put_NumOfAuthorProfileListEntry"> m, USHORT value) {
    const Field& count = field<"NumOfAuthorProfileListEntry">();
    const uint32_t previous = pending().get(count);
    if (value != previous) {
      const uint32_t most = device().get(field<"NumOfMaxAuthorProfileList">());
      const HRESULT hr = put_by<"NumOfAuthorProfileListEntry">(lim(0, most), value);
      if (FAILED(hr)) return hr;
    }
    // Every profile in use has an author; an entry number past the slots has none.
    const Field& id = entry_field<"AuthorID">();
    const bool named = lists::EveryEntryNamed(value, slot_count(), [&](std::size_t i) {
      return lists::FieldTextLength(entry_pending(i).bytes(id).data(), id.width) != 0;
    });
    if (!named) {
      pending().set(count, previous);
      return refuse(m.name);
    }
    return S_OK;
  }

  // The author ID as the recorder holds it now.
  HRESULT on(method<"get_authorId">, USHORT EntryNo, BSTR* pVal) {
    return get_text_afresh<"AuthorID">(EntryNo, pVal, "get_AuthorID");
  }

  // 1 to 16 bytes; letters, digits and '_' before any trailing blanks; stored in upper case.
  HRESULT on(method<"put_authorId">, USHORT EntryNo, BSTR newVal) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse("put_AuthorID", "1");
    std::string ansi;
    const HRESULT hr = VtBstrToAnsi(newVal, &ansi);  // a null text is the empty text
    if (FAILED(hr)) return hr;
    if (ansi.empty() || ansi.size() > kAuthorIdLimit) return refuse("put_AuthorID", "2");
    if (!lists::IsProfileAuthorId(ansi)) return refuse("put_AuthorID", "4");
    return VtCopyToField(lists::StoredProfileAuthorId(ansi), entry_pending(*slot).bytes(entry_field<"AuthorID">()));
  }
};

}  // namespace

HRESULT CreateAuthorProfileList(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPAuthorProfileList>(outer, riid, ppv);
}

}  // namespace vt::vdi
