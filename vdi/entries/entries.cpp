/*
 * Keeps a table of numbered entries in step with the plug-in and holds client changes until they
 * are written back. An update reads the header record first, because its device copy gives the
 * number of slots, and then reads the slots through the entry export. Device texts lie one after
 * another in a shared buffer, while records lie in a vector, slot by slot. Flush and Set send the
 * pending entries and then deal with the header in the way the class's row chooses. A re-read
 * rebuilds the slots from the plug-in, so a put that was not sent by then is lost.
 */
#include "vdi/entries/entries.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "foundation/text.h"
#include "vdi/framework/validation.h"

namespace vt::vdi {

void no_entry_export_of_that_name() {}

namespace {

// The receive buffer of one text entry: 264 units, the last always a zero.
using text_buffer = std::array<WCHAR, vtsp::vdi::kVdiTextUnits>;
// Room made for each text of a table before its entries are read, beside the one
// receive buffer (longer texts grow it).
constexpr std::size_t kTypicalTextUnits = 16;

// True for an empty text as well, so a caller that accepts empty texts has to test for them first.
bool all_blanks(std::string_view ansi) noexcept {
  return std::all_of(ansi.begin(), ansi.end(), [](char c) { return c == ' '; });
}

}  // namespace

bool CheckIdCharacters(std::string_view ansi) noexcept {
  constexpr std::string_view kRefused = "\"*./:<>?\\|";
  for (const char c : ansi) {
    // Where char is signed, byte 0x80 would compare as -128 and the range test below would not
    // match it. The scan goes byte by byte without regard to double-byte characters, so such a
    // character is refused when either of its bytes is.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0xBF) return false;
    if (kRefused.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Only blanks at the end are forgiven: "AB12  " passes, "AB 12" does not. The view is shortened,
// not the caller's text, so the blanks stay in what is stored.
bool CheckAuthorIdCharacters(std::string_view ansi, bool underscore) noexcept {
  while (!ansi.empty() && ansi.back() == ' ') ansi.remove_suffix(1);
  for (const char c : ansi) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && !(underscore && c == '_')) return false;
  }
  return true;
}

bool AuthorIdUnderscoreAllowed(const CDeviceContext* context) noexcept {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  record.dwSize = VTSP_DEVICE_INFO_SIZE;
  if (context != nullptr) (void)context->GetDeviceInfo(&record);  // a failure leaves the zero-filled record
  // All three conditions must hold to forbid the underscore: on that model version 0x10008 forbids
  // it and 0x10009 allows it. With a null context the vendor is zero, so it is allowed.
  return !(record.dwVendorID == kMakerVendorId && record.dwProductID == kNoUnderscoreProduct &&
           record.dwVersion < kUnderscoreSinceVersion);
}

void entry_engine::trace(const char* pattern, std::string_view op, HRESULT value) const noexcept {
  m_vdi.trace(pattern, {.op = op, .export_name = m_info.entry->name, .property = {}}, value);
}

HRESULT entry_engine::call_entry(DWORD mode, uint32_t entry_no, void* payload) const noexcept {
  return on_device(m_vdi.context(),
                   [&](const CDeviceContext& c) { return m_info.entry->call(c, mode, entry_no, payload); });
}

// Turns an entry number into a slot index. With first_entry 1 and three slots, numbers 1 to 3 give
// slots 0 to 2, while 0 and 4 give none.
std::optional<std::size_t> entry_engine::slot_of(uint32_t entry_no) const noexcept {
  if (entry_no < m_info.table->first_entry) return std::nullopt;
  const std::size_t slot = entry_no - m_info.table->first_entry;
  if (slot >= m_slots.size()) return std::nullopt;
  return slot;
}

// Takes the count from the pending header, so a count just put already governs the next write. It
// is capped because the header may name more entries than there are slots: a count of 5 with 3
// slots sends 3.
std::size_t entry_engine::write_count() const noexcept {
  if (m_info.table->range == write_range::every_slot || m_info.count == nullptr) return m_slots.size();
  return std::min<std::size_t>(m_vdi.pending().get(*m_info.count), m_slots.size());
}

// ---- reading ----------------------------------------------------------------------

HRESULT entry_engine::read_text(uint32_t entry_no, unique_bstr* out, bool trim) const noexcept {
  out->reset();
  text_buffer buffer{};
  const HRESULT hr = call_entry(VDI_MODE_GET, entry_no, buffer.data());
  if (FAILED(hr)) return hr;
  buffer.back() = 0;  // whatever the plug-in left there
  VtStringView text(buffer.data());
  if (trim) text = VtTrimTrailingSpaces(text);
  *out = unique_bstr::copy_of(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Fills one slot that read_slots has just appended. E_OUTOFMEMORY is the one failure it returns; a
// failed plug-in call, whatever its code, leaves the slot empty and answers S_OK so that the
// table's reading goes on.
HRESULT entry_engine::read_slot(uint32_t entry_no, std::size_t slot) noexcept {
  if (m_info.table->payload == entry_payload::text) {
    entry_slot& s = m_slots[slot];
    // The receive buffer is the room after the texts read so far: the limit's 264
    // units, zeroed, the last one forced to zero after the call; what is kept of it
    // is the text up to its first zero.
    const std::size_t at = m_texts.size();
    try {
      m_texts.resize(at + m_info.text_units);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    WCHAR* buffer = m_texts.data() + at;
    if (FAILED(call_entry(VDI_MODE_GET, entry_no, buffer))) {
      // Gives the room back so that the next text starts at the same place; text_at stays kNoText,
      // which marks the failed read.
      m_texts.resize(at);
      return S_OK;  // the slot stays empty
    }
    buffer[m_info.text_units - 1] = 0;  // whatever the plug-in left there
    VtStringView text(buffer);
    if (m_info.table->text.trim_blanks) text = VtTrimTrailingSpaces(text);
    // Cuts the buffer to the kept text, so the next entry is read right behind it. With at = 5 and
    // "AB  " trimmed to "AB", the next one starts at 7. Slots hold offsets rather than pointers
    // because a later resize may move the buffer.
    m_texts.resize(at + text.size());
    s.text_at = static_cast<uint32_t>(at);
    s.text_length = static_cast<uint32_t>(text.size());
    return S_OK;
  }
  record& device = entry_device(slot);
  const RecordLayout& layout = device.layout();
  if (layout.readSize > layout.size) {
    // Read with a larger dwSize than the record (the customize-button entries): the
    // answer lands in a zeroed buffer of that size, of which the record's bytes are kept.
    std::vector<BYTE> buffer;
    try {
      buffer.assign(layout.readSize, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The first field must state the size of this buffer, not that of the smaller record.
    vtsp::vdi::WriteUnsigned(buffer.data(), layout.fields[0], layout.readSize);
    if (FAILED(call_entry(VDI_MODE_GET, entry_no, buffer.data()))) buffer.assign(buffer.size(), 0);
    std::memcpy(device.data(), buffer.data(), device.size());
  } else {
    device.store_size();
    if (FAILED(call_entry(VDI_MODE_GET, entry_no, device.data()))) std::memset(device.data(), 0, device.size());
  }
  // The pending copy starts out equal to the device copy, also after a failed read, when both are
  // zero. With a single copy both accessors return the same record, so there is nothing to copy.
  if (copies() == 2) entry_pending(slot).copy_from(device);
  return S_OK;
}

HRESULT entry_engine::read_slots() noexcept {
  m_slots.clear();
  m_records.clear();
  m_texts.clear();
  const uint32_t wanted = m_vdi.device().get(*m_info.slots);
  // No slot whose entry number the export's argument cannot hold.
  const uint32_t first = m_info.table->first_entry;
  // Computed in 64 bits because last_entry - first + 1 can be one more than 32 bits hold. For an
  // export ending at 255 with first entry 1 the room is 255, so a header asking for 300 gets 255
  // slots.
  const uint64_t room = first > m_info.entry->last_entry ? 0 : uint64_t{m_info.entry->last_entry} - first + 1;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(wanted, room));
  try {
    const bool text = m_info.table->payload == entry_payload::text;
    m_slots.reserve(count);
    if (text)
      m_texts.reserve(std::size_t{count} * kTypicalTextUnits + m_info.text_units);
    else
      m_records.reserve(std::size_t{count} * copies());
    for (uint32_t i = 0; i < count; ++i) {  // 32-bit: ends for every N
      m_slots.emplace_back();
      // The slot's records must exist before read_slot runs, since it finds them by slot *
      // copies().
      if (!text)
        for (std::size_t c = 0; c < copies(); ++c) m_records.emplace_back(*m_info.table->entry_layout);
      if (read_slot(first + i, i) == E_OUTOFMEMORY) throw std::bad_alloc();
    }
  } catch (const std::bad_alloc&) {
    m_vdi.trace(m_vdi.info().style->member_suffix[0] != '\0' ? "{class}::UpdateCurrentSetting() : E_OUTOFMEMORY"
                                                              : "{class}::UpdateCurrentSetting : E_OUTOFMEMORY",
                {}, E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The order matters: read_slots takes the number of slots from the device header that the first
// call refreshes. When that call fails, the slots and their pending values remain.
HRESULT entry_engine::update() noexcept {
  const HRESULT hr = m_vdi.update_current_setting();  // the header; its own line on failure
  if (FAILED(hr)) return hr;
  return read_slots();
}

// ---- writing ----------------------------------------------------------------------

HRESULT entry_engine::write_slot(uint32_t entry_no, std::size_t slot) noexcept {
  if (m_info.table->payload != entry_payload::text) {
    record& r = entry_pending(slot);
    // Needed before every write, because a failed read zeroes the whole record, its size field
    // included.
    r.store_size();
    return call_entry(VDI_MODE_SET, entry_no, r.data());
  }
  // The text as the recorder will hold it (system ANSI code page and back); a null
  // text goes as the empty text.
  VtString text;
  // A slot whose read failed and that has had no put is also sent as an empty text.
  const HRESULT hr = VtRoundTripAnsi(pending_text_of(m_slots[slot]).value_or(VtStringView()), &text);
  if (FAILED(hr)) return hr;
  return call_entry(VDI_MODE_SET, entry_no, const_cast<WCHAR*>(text.c_str()));
}

// Used by Flush as well as Set; either way the entries go out with VDI_MODE_SET, and op and line
// only choose the trace. Entries sent before a failure stay written. With no entries it answers
// S_OK and the header step still follows.
HRESULT entry_engine::write_entries(std::string_view op, const char* line) noexcept {
  const std::size_t n = write_count();
  for (std::size_t i = 0; i < n; ++i) {
    const HRESULT hr = write_slot(number_of(i), i);
    if (FAILED(hr)) {
      trace(line, op, hr);
      return hr;
    }
  }
  return S_OK;
}

// Adds the operation's own line to whatever update has already traced.
HRESULT entry_engine::reread(std::string_view op) noexcept {
  const HRESULT hr = update();
  if (FAILED(hr)) m_vdi.trace(m_vdi.info().style->reread, {.op = op}, hr);
  return hr;
}

// Any mode other than VDI_MODE_FLUSH is treated as Set. With header_write::none nothing is called
// and hr stays S_OK, so Set succeeds at once and Flush goes straight to the re-read.
HRESULT entry_engine::write_header(header_write how, DWORD mode, std::string_view op) noexcept {
  const trace_style& style = *m_vdi.info().style;
  const char* line = mode == VDI_MODE_FLUSH ? style.flush : style.set;
  // The framework's own flush or set sends the pending header and its result is returned as it is;
  // the re-read at the end of this method is not reached.
  if (how == header_write::pending) return mode == VDI_MODE_FLUSH ? m_vdi.flush() : m_vdi.set();
  HRESULT hr = S_OK;
  if (how == header_write::device) {
    m_vdi.device().store_size();
    hr = m_vdi.call(m_vdi.info().record_export, mode, m_vdi.device().data());
    if (FAILED(hr)) m_vdi.trace_record_call(line, op, hr);
  } else if (how == header_write::null_record) {
    hr = m_vdi.call(m_vdi.info().record_export, mode, nullptr);
    if (FAILED(hr)) m_vdi.trace_record_call(line, op, hr);
  } else if (how == header_write::null_entry) {
    hr = call_entry(mode, 0, nullptr);
    if (FAILED(hr)) trace(line, op, hr);
  } else if (how == header_write::null_record) {
    hr = m_vdi.call(m_vdi.info().record_export, mode, nullptr);
    if (FAILED(hr)) m_vdi.trace_record_call(line, op, hr);
  }
  if (FAILED(hr) || mode != VDI_MODE_FLUSH) return hr;
  return reread(op);
}

HRESULT entry_engine::flush() noexcept {
  const HRESULT hr = write_entries("Flush", m_vdi.info().style->flush);
  if (FAILED(hr)) return hr;
  return write_header(m_info.table->flush_header, VDI_MODE_FLUSH, "Flush");
}

HRESULT entry_engine::set() noexcept {
  const HRESULT hr = write_entries("Set", m_vdi.info().style->set);
  if (FAILED(hr)) return hr;
  return write_header(m_info.table->set_header, VDI_MODE_SET, "Set");
}

// Unless the row asks for the entry export, the framework's reset does all the work. Pending
// values are replaced only once the plug-in has accepted the reset.
HRESULT entry_engine::reset() noexcept {
  if (!m_info.table->reset_through_entry) return m_vdi.reset();
  const HRESULT hr = call_entry(VDI_MODE_RESET, 0, nullptr);
  if (FAILED(hr)) {
    trace(m_vdi.info().style->reset, "Reset", hr);
    return hr;
  }
  return reread("Reset");
}

// ---- text members -----------------------------------------------------------------

HRESULT entry_engine::get_text(uint32_t entry_no, BSTR* out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const text_entries& t = m_info.table->text;
  std::optional<std::size_t> slot = slot_of(entry_no);
  // The count is compared with the slot index, not the entry number: with first_entry 1 and a
  // count of 3, entry 3 is slot 2 and passes, while entry 4 is refused even if its slot exists.
  if (slot && t.get_bound == bound::count && m_info.count != nullptr &&
      *slot >= m_vdi.pending().get(*m_info.count))
    slot.reset();
  if (!slot) {
    // The entry number travels in the HRESULT argument only to be printed by the line's 0x%08x.
    m_vdi.trace(m_info.table->lines.get_bound, {}, static_cast<HRESULT>(entry_no));
    return E_INVALIDARG;
  }
  if (t.get == text_source::fresh) {
    unique_bstr text;
    // A fresh read passes over both stored texts, so a put does not show here until it is written.
    // Unlike a failed table read, its failure is returned to the caller.
    const HRESULT hr = read_text(entry_no, &text);
    if (FAILED(hr)) return hr;
    *out = text.detach();
    return S_OK;
  }
  const entry_slot& s = m_slots[*slot];
  const std::optional<VtStringView> text = t.get == text_source::device ? device_text_of(s) : pending_text_of(s);
  // The caller gets S_OK with a null string, which tells an unread entry from an empty text.
  if (!text) return S_OK;  // an entry that could not be read
  *out = unique_bstr::copy_of(*text).detach();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT entry_engine::put_text(uint32_t entry_no, BSTR value) noexcept {
  const text_entries& t = m_info.table->text;
  const entry_lines& lines = m_info.table->lines;
  std::string ansi;
  HRESULT hr = VtBstrToAnsi(value, &ansi);  // the calling thread's ANSI code page
  if (FAILED(hr)) return hr;
  const std::optional<std::size_t> slot = slot_of(entry_no);
  // The limit counts ANSI bytes, not characters: ten double-byte characters need 20. The bound is
  // the slots, not the count in use, so a client may fill an entry first and raise the count
  // afterwards.
  if (!slot || ansi.size() > m_vdi.pending().get(*m_info.size)) {
    m_vdi.trace(lines.put_bound, {}, static_cast<HRESULT>(entry_no));
    return E_INVALIDARG;
  }
  entry_slot& s = m_slots[*slot];
  bool accepted = true;
  switch (t.rule) {
    case text_rule::length:
      break;
    case text_rule::id_characters:
      accepted = ansi.empty() || CheckIdCharacters(ansi);
      break;
    case text_rule::worktype_id:
      // Needs its own test because CheckIdCharacters accepts blanks.
      if (!ansi.empty() && all_blanks(ansi)) return E_INVALIDARG;  // no line
      accepted = ansi.empty() || CheckIdCharacters(ansi);
      break;
    case text_rule::author_id: {
      std::string pending;
      hr = s.put ? VtBstrToAnsi(s.own_pending_text.get(), &pending)
                 : VtWideToAnsi(device_text_of(s).value_or(VtStringView()), &pending);
      if (FAILED(hr)) return hr;
      // Comes before the character check so that an ID already held can be put back even if it
      // breaks the rule. The slot is left untouched.
      if (pending == ansi) return S_OK;
      accepted = CheckAuthorIdCharacters(ansi, AuthorIdUnderscoreAllowed(m_vdi.context()));
      break;
    }
  }
  if (!accepted) {
    m_vdi.trace(lines.put_characters, {}, static_cast<HRESULT>(entry_no));
    return E_INVALIDARG;
  }
  // SysStringLen keeps any embedded zeros in the copy. A null string becomes an empty pending
  // text, which is not the same as having no put.
  unique_bstr copy = unique_bstr::copy_of(value == nullptr ? VtStringView() : VtStringView(value, SysStringLen(value)));
  // An earlier successful put is given up here too, not just the new value.
  if (!copy) {
    s.own_pending_text.reset();  // the device text again
    s.put = false;
    m_vdi.trace(lines.put_memory, {}, E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  s.own_pending_text = std::move(copy);
  s.put = true;
  return S_OK;
}

// Changes only the pending header; the slots stay as they are. The limit is the pending slots
// field: with 10 there, 10 is stored and 11 is refused.
HRESULT entry_engine::put_count(uint32_t value) noexcept {
  record& pending = m_vdi.pending();
  const uint32_t most = pending.get(*m_info.slots);
  if (m_info.table->count == count_rule::lim) return SetVdiDataWithLim(pending, *m_info.count, value, 0, most);
  if (value > most) {
    m_vdi.trace(m_info.table->lines.count_refused, {}, static_cast<HRESULT>(value));
    return E_INVALIDARG;
  }
  pending.set(*m_info.count, value);
  return S_OK;
}

}  // namespace vt::vdi
