// VDI classes whose data is a header record and N entries read one at a time through
// an indexed export (tables of texts, lists and scenes of fixed records). A class is
// the framework's class (vdi/framework/vdi_object.h) plus one row of entry
// parameters:
//
//   class CVTSPCommentTableInfo final
//       : public vdi::entry_setting<CVTSPCommentTableInfo, IVTSPCommentTableInfo2> {
//    public:
//     using coclass = idl::VTSPCommentTableInfo;
//     static constexpr const char* class_name = "CVTSPCommentTableInfo";
//     static constexpr const RecordLayout& layout = vtsp::vdi::kCommentTableInfo;  // the header
//     static constexpr const trace_style& style = calls_style;
//     static constexpr property properties[] = {{"NumOfCommentEntry", special(), copy::pending}};
//     static constexpr entry_table entries{
//         .entry_export = "VDI_CommentInfo",       // VDI_..., 16- or 8-bit entry numbers
//         .slots_field = "NumOfMaxCommentList",   // N: a field of `layout`
//         .count_field = "NumOfCommentEntry",     // the entries in use (write range, count put)
//         .text = {.property = "CommentList", .size_field = "CommentSize", .get_bound = bound::count},
//         .lines = {.get_bound = "{class}::get_CommentList() : E_INVALIDARG", ...},
//     };
//   };
//
// The record also needs its row of vtsp::vdi::kEntryLists (plugins/include/vtsp_vdi_records.h),
// through which `vtsp settings` shows and sets the entries; the build checks that the two agree.
//
// What the row decides (see entry_table below): where N comes from (any integer field
// of the class's record: a u8 or u16 of the header, or NumOfMaxVoiceFolder when the
// class's record is the core record), the entry number of slot 0 (scenes: 1), the
// payload (264-unit UTF-16 texts with a device and a pending text, or fixed records
// with a device and a pending copy, or one copy), the write range (the entries in
// use or every slot), what goes with the write-back after the entries (the pending
// header, the device header, nothing, the entry export or the record export with a
// null record), and
// where a text getter reads (device text, pending text or a fresh read).
//
// The operations, whatever the row:
//   UpdateCurrentSetting (FinalConstruct, Flush, Reset, Refresh): the header with
//     VDI_MODE_GET (failure: the style's update line, the entries left as they were),
//     then every slot 0..N-1 afresh; an entry whose read fails is left empty (null
//     texts, or a zero-filled record) and the reading goes on.
//   Flush: the write range with VDI_MODE_SET in ascending order (the first failure
//     stops: the style's flush line naming the entry export, nothing more written),
//     then the header with VDI_MODE_FLUSH, then the re-read.
//   Set: the same with VDI_MODE_SET and no re-read. Reset: VDI_MODE_RESET, re-read.
// A count never adds or removes slots; every entry number is bounded by the slots
// that exist, and no entry beyond the export's entry-number range is made.
//
// Record payloads: the class writes the field rules of its entries as its own
// on(method<...>) rules over entry_device(slot) / entry_pending(slot) (find the slot
// with slot_of(EntryNo)); such a class adds `using entry_setting::on;` so that the
// engine's members stay visible beside its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/holders.h"
#include "vdi/entries/entry_calls.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {

enum class entry_payload : uint8_t {
  text,           // a zero-terminated UTF-16 text in a 264-unit buffer; device and pending text
  record_pair,    // a fixed record (entry_layout) with a device and a pending copy
  record_single,  // a fixed record with one copy, which the puts change and the writes send
};
enum class write_range : uint8_t {
  count,       // entries 0 .. count_field of the pending header - 1 (never past the last slot)
  every_slot,  // every slot
};
enum class header_write : uint8_t {
  pending,     // the pending header through the class's record export
  device,      // the device header through the class's record export
  none,        // nothing: Set answers the last entry's result; Flush re-reads
  null_entry,  // the entry export, entry number 0, with a null record
  null_record, // the class's record export with a null record (a header no client writes)
};
enum class text_source : uint8_t {
  device,   // the text as last read: a put shows only after the next read
  pending,  // the text as put
  fresh,    // read from the plug-in at every get
};
enum class bound : uint8_t {
  slots,  // EntryNo < slots
  count,  // EntryNo < the pending count (and < slots)
};
enum class text_rule : uint8_t {
  length,           // at most size_field bytes of the thread's ANSI form
  id_characters,    // and CheckIdCharacters (an empty text is accepted)
  worktype_id,      // and CheckIdCharacters, and not only blanks (empty accepted)
  author_id,        // an unchanged text is accepted at once; then CheckAuthorIdCharacters
};
enum class count_rule : uint8_t {
  at_most_slots_field,  // new <= the slots field of the pending header, else E_INVALIDARG
  lim,                  // SetVdiDataWithLim 0 .. slots field: unchanged S_OK, 0xFAFA not supported
};

// The lines the entry members write ({class}, {op}, {export}, {property} as in
// vdi/framework/trace_lines.h; "0x%08x" takes the number the field names). Null: no line.
struct entry_lines {
  const char* get_bound = nullptr;       // get_ of an entry number out of bound
  const char* put_bound = nullptr;       // put_: entry number out of bound or text too long (0x%08x: EntryNo)
  const char* put_characters = nullptr;  // put_: the text rule refused the text
  const char* put_memory = nullptr;      // put_: no memory for the copy
  const char* count_refused = nullptr;   // put of the count refused (0x%08x: the new value)
};

// Text payloads.
struct text_entries {
  const char* property = nullptr;    // "CommentList": get_/put_(EntryNo, BSTR)
  const char* size_field = nullptr;  // the longest text in bytes of the ANSI form (a field of the pending header)
  bool trim_blanks = true;           // trailing blanks of a read text are removed
  text_source get = text_source::device;
  bound get_bound = bound::slots;
  text_rule rule = text_rule::length;
};

struct entry_table {
  const char* entry_export;            // "VDI_CommentInfo"
  const char* slots_field;             // the field of the class's record holding N
  const char* count_field = nullptr;   // the entries in use (write_range::count and its put); null: none
  uint32_t first_entry = 0;            // the entry number of slot 0 (scenes: 1)
  entry_payload payload = entry_payload::text;
  const RecordLayout* entry_layout = nullptr;  // record payloads: the entry record (dwSize first)
  write_range range = write_range::count;
  header_write flush_header = header_write::pending;
  header_write set_header = header_write::pending;
  bool reset_through_entry = false;    // Reset calls the entry export (entry 0, null record)
  count_rule count = count_rule::at_most_slots_field;
  text_entries text{};
  entry_lines lines{};
};

// The row resolved against the class's record (while the class is compiled).
struct entry_info {
  const entry_table* table;
  const entry_export* entry;
  const Field* slots;
  const Field* count;  // null: none
  const Field* size;   // null: none
  // The receive buffer of one text: the longest text an entry export may write, with
  // its zero (read at run time, so that zeroing it is the library's wide memset, not
  // an inline string instruction per 8 bytes).
  std::size_t text_units;
};

// The class's row of vtsp::vdi::kEntryLists (the public table the command line shows and
// sets entries by) says the same as its entry_table: the slots field, the first entry,
// the text property or entry record, and the count and stride of a second index
// (0, 0: none). A class whose record is not its own (the folder properties count their
// entries by the core record) is the row that names its object. Compared by name, so
// that the check folds in every build.
constexpr bool same_name(const char* a, const char* b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || std::string_view(a) == b);
}
constexpr bool listed_alike(const RecordLayout& layout, const entry_table& t, const char* object_name,
                            uint16_t group_count, uint16_t group_stride) {
  for (const vtsp::vdi::EntryList& e : vtsp::vdi::kEntryLists) {
    if (!same_name(e.header->name, layout.name)) continue;
    const char* own = layout.objectName != nullptr && same_name(layout.objectName, object_name) ? nullptr : object_name;
    if (!same_name(e.objectName, own)) continue;
    const char* text = t.payload == entry_payload::text ? t.text.property : nullptr;
    const char* record = t.entry_layout == nullptr ? nullptr : t.entry_layout->name;
    return same_name(e.slotsField, t.slots_field) && e.firstEntry == t.first_entry &&
           same_name(e.textProperty, text) && same_name(e.entryLayout ? e.entryLayout->name : nullptr, record) &&
           e.group.count == group_count && e.group.stride == group_stride;
  }
  return false;
}

constexpr const Field* optional_field(const RecordLayout& layout, const char* name) {
  return name == nullptr ? nullptr : &field_of(layout, name);
}

// The maker's own USB vendor identifier (the author-ID underscore rule).
inline constexpr uint32_t kMakerVendorId = 0x2B1A;
// The model whose firmware before 0x10009 takes no underscore in an author ID.
inline constexpr uint32_t kNoUnderscoreProduct = 0x020B;
inline constexpr uint32_t kUnderscoreSinceVersion = 0x10009;

// Every byte outside 0x80..0xBF and none of " * . / : < > ? \ |.
bool CheckIdCharacters(std::string_view ansi) noexcept;
// Trailing blanks ignored; empty accepted; ASCII letters and digits, and '_' where
// allowed. Bytes from 0x80 are refused.
bool CheckAuthorIdCharacters(std::string_view ansi, bool underscore) noexcept;
// The underscore rule of the device's model and firmware (VTSP_GetDeviceInfo; a
// failed query leaves the zero-filled record, which allows it).
bool AuthorIdUnderscoreAllowed(const CDeviceContext* context) noexcept;

// The run-time half: the slots and the operations over them.
class entry_engine {
 public:
  entry_engine(engine& framework, const entry_info& info) noexcept : m_vdi(framework), m_info(info) {}

  // The header, then every slot afresh.
  HRESULT update() noexcept;
  HRESULT flush() noexcept;
  HRESULT set() noexcept;
  HRESULT reset() noexcept;

  std::size_t slots() const noexcept { return m_slots.size(); }
  // The slot of an entry number, when it exists.
  std::optional<std::size_t> slot_of(uint32_t entry_no) const noexcept;
  // The entries a write-back sends (slots 0 .. write_count() - 1).
  std::size_t write_count() const noexcept;

  // Record payloads.
  record& entry_device(std::size_t slot) noexcept { return m_records[slot * copies()]; }
  record& entry_pending(std::size_t slot) noexcept { return m_records[slot * copies() + copies() - 1]; }

  // Text payloads: the members of text_entries.property and of the count.
  HRESULT get_text(uint32_t entry_no, BSTR* out) noexcept;
  HRESULT put_text(uint32_t entry_no, BSTR value) noexcept;
  HRESULT put_count(uint32_t value) noexcept;
  // One text read from the plug-in (VDI_MODE_GET), trailing blanks removed when `trim`.
  HRESULT read_text(uint32_t entry_no, unique_bstr* out, bool trim = true) const noexcept;
  // The device and pending text of a slot (none: a failed read).
  std::optional<VtStringView> device_text(std::size_t slot) const noexcept { return device_text_of(m_slots[slot]); }
  std::optional<VtStringView> pending_text(std::size_t slot) const noexcept {
    return pending_text_of(m_slots[slot]);
  }

 private:
  static constexpr uint32_t kNoText = 0xFFFFFFFFu;
  struct entry_slot {
    // The device text: m_texts[text_at, text_at + text_length), or none (a failed read)
    // when text_at is kNoText. All the slots' texts share that one buffer, so that
    // reading a table allocates once, not once per entry.
    uint32_t text_at = kNoText;
    uint32_t text_length = 0;
    // The pending text is the device text until a put gives the slot one of its own.
    bool put = false;
    unique_bstr own_pending_text;
  };
  // Record payloads: the copies of one slot in m_records (device, then pending).
  std::size_t copies() const noexcept { return m_info.table->payload == entry_payload::record_pair ? 2 : 1; }
  std::optional<VtStringView> device_text_of(const entry_slot& s) const noexcept {
    if (s.text_at == kNoText) return std::nullopt;
    return VtStringView(m_texts.data() + s.text_at, s.text_length);
  }
  std::optional<VtStringView> pending_text_of(const entry_slot& s) const noexcept {
    if (s.put) return s.own_pending_text.view();
    return device_text_of(s);
  }
  HRESULT read_slots() noexcept;
  HRESULT read_slot(uint32_t entry_no, std::size_t slot) noexcept;
  HRESULT write_entries(std::string_view op, const char* line) noexcept;
  HRESULT write_slot(uint32_t entry_no, std::size_t slot) noexcept;
  HRESULT call_entry(DWORD mode, uint32_t entry_no, void* payload) const noexcept;
  HRESULT write_header(header_write how, DWORD mode, std::string_view op) noexcept;
  HRESULT reread(std::string_view op) noexcept;
  uint32_t number_of(std::size_t slot) const noexcept { return m_info.table->first_entry + static_cast<uint32_t>(slot); }
  void trace(const char* pattern, std::string_view op, HRESULT value) const noexcept;

  engine& m_vdi;
  const entry_info& m_info;
  std::vector<entry_slot> m_slots;
  std::vector<record> m_records;  // record payloads: copies() per slot, in slot order
  VtString m_texts;  // the device texts of the slots, one after another
};

// The base of an entry class: the framework's class with the entry engine beside it.
template <class D, class I>
class entry_setting : public setting<D, I> {
  using base = setting<D, I>;

  // (if constexpr: no string_view is ever made of a null name, which the compiler warns of)
  static constexpr std::string_view text_property() noexcept {
    if constexpr (D::entries.text.property == nullptr) return {};
    else return D::entries.text.property;
  }
  static constexpr std::string_view count_property() noexcept {
    if constexpr (D::entries.count_field == nullptr) return {};
    else return D::entries.count_field;
  }
  template <member_name N>
  static constexpr bool serves() noexcept {
    constexpr std::string_view name = N.view();
    if (name == "Flush" || name == "Set" || name == "Reset") return true;
    if (D::entries.payload != entry_payload::text || name.size() < 4) return false;
    const std::string_view rest = name.substr(4);
    if ((name.starts_with("get_") || name.starts_with("put_")) && rest == text_property()) return true;
    return name.starts_with("put_") && D::entries.count_field != nullptr && rest == count_property();
  }


 public:
  HRESULT UpdateCurrentSetting() noexcept { return m_entries.update(); }

  // The members the engine serves: Flush, Set, Reset, and for texts the get_/put_
  // of the text property and the put of the count.
  template <member_name N, class... A>
    requires(serves<N>())
  HRESULT on(method<N>, A... args) noexcept {
    constexpr std::string_view name = N.view();
    if constexpr (name == "Flush") {
      return m_entries.flush();
    } else if constexpr (name == "Set") {
      return m_entries.set();
    } else if constexpr (name == "Reset") {
      return m_entries.reset();
    } else if constexpr (name.starts_with("get_") && name.substr(4) == text_property()) {
      return get_text(args...);
    } else {
      return put_member<N>(args...);
    }
  }

 protected:
  entry_setting() : m_entries(this->vdi(), info()) {}

  entry_engine& entries() noexcept { return m_entries; }
  std::optional<std::size_t> slot_of(uint32_t entry_no) const noexcept { return m_entries.slot_of(entry_no); }
  record& entry_device(std::size_t slot) noexcept { return m_entries.entry_device(slot); }
  record& entry_pending(std::size_t slot) noexcept { return m_entries.entry_pending(slot); }

 private:
  template <member_name N, class... A>
  HRESULT put_member(A... args) noexcept {
    constexpr std::string_view name = N.view();
    if constexpr (name.substr(4) == text_property()) {
      return put_text(args...);
    } else {
      return put_count(args...);
    }
  }
  HRESULT get_text(uint32_t entry_no, BSTR* out) noexcept { return m_entries.get_text(entry_no, out); }
  HRESULT put_text(uint32_t entry_no, BSTR value) noexcept { return m_entries.put_text(entry_no, value); }
  HRESULT put_count(uint32_t value) noexcept { return m_entries.put_count(value); }

  // The object's name as the interfaces give it: the class name without "CVTSP".
  static constexpr const char* object_name() noexcept {
    constexpr std::string_view name = D::class_name;
    static_assert(name.starts_with("CVTSP"), "a class name starts with CVTSP");
    return D::class_name + 5;
  }
  // The count and stride of the entries' second index (the class's entry_groups), or 0, 0.
  static constexpr std::pair<uint16_t, uint16_t> group_shape() noexcept {
    if constexpr (requires { D::entry_groups.count; }) return {D::entry_groups.count, D::entry_groups.stride};
    else return {0, 0};
  }

  static const entry_info& info() noexcept {
    static constexpr entry_info k{
        .table = &D::entries,
        .entry = &find_entry_export(D::entries.entry_export),
        .slots = &field_of(D::layout, D::entries.slots_field),
        .count = optional_field(D::layout, D::entries.count_field),
        .size = optional_field(D::layout, D::entries.text.size_field),
        .text_units = vtsp::vdi::kVdiTextUnits,
    };
    static_assert(D::entries.payload == entry_payload::text || D::entries.entry_layout != nullptr,
                  "a record payload names its entry record");
    static_assert(D::entries.payload != entry_payload::text || D::entries.text.size_field != nullptr,
                  "a text payload names the field of its longest text");
    static_assert(listed_alike(D::layout, D::entries, object_name(), group_shape().first, group_shape().second),
                  "the class's record needs its row in vtsp::vdi::kEntryLists, saying what its entry_table says");
    return k;
  }

  entry_engine m_entries;
};

}  // namespace vt::vdi
