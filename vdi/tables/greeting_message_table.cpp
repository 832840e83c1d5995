// CVTSPGreetingMessageTable: the greeting messages; every slot is written back.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Describes a table of message texts that entry_setting reads and writes, with no methods added
// here. The record supplies the slot count, the count in use and the text size, and the entries
// description links these fields to the export that carries the messages.
class CVTSPGreetingMessageTable final
    : public entry_setting<CVTSPGreetingMessageTable, IVTSPGreetingMessageTable2> {
 public:
  using coclass = idl::VTSPGreetingMessageTable;
  static constexpr const char* class_name = "CVTSPGreetingMessageTable";
  static constexpr const RecordLayout& layout = vtsp::vdi::kGreetingMessageTableInfo;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {{"RegisteredCount", special(), copy::pending}};
  // The write range goes by MaxCount rather than RegisteredCount: with 10 slots and 3 messages
  // registered, 10 entries are written, so the unused slots are sent as well.
  static constexpr entry_table entries{
      .entry_export = "VDI_GreetingMessageInfoRecord",
      .slots_field = "MaxCount",
      .count_field = "RegisteredCount",
      .range = write_range::every_slot,
      .text = {.property = "GreetingMessage", .size_field = "GreetingMessageSize"},
      .lines = {.get_bound = "{class}::get_GreetingMessage : E_INVALIDARG EntryNo 0x%08x",
                .put_bound = "{class}::put_GreetingMessage : E_INVALIDARG EntryNo 0x%08x",
                .put_memory = "{class}::put_GreetingMessage : E_OUTOFMEMORY",
                .count_refused = "{class}::put_RegisteredCount : E_INVALIDARG newVal 0x%08x"},
  };
};

}  // namespace

HRESULT CreateGreetingMessageTable(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPGreetingMessageTable>(outer, riid, ppv);
}

}  // namespace vt::vdi
