// Indexed properties of record entries as rows: the integer fields of a list's entry
// records (the worktype list, the author profiles, the folder properties, the button
// lists) read and changed one entry at a time, get_X(EntryNo, T*) and
// put_X(EntryNo, T), or with a second index for the repeated groups of an entry
// (the ten option items of a worktype: get_X(EntryNo, OptionItemNo, T*)).
//
//   class CVTSPFunctionButtonSetting final
//       : public vdi::entry_rows<CVTSPFunctionButtonSetting, IVTSPFunctionButtonSetting2> {
//     ...the entry_setting members (layout, entries with a record payload)...
//     static constexpr entry_row_lines entry_lines{.get_bound = "{class}::get_{property}() : E_INVALIDARG", ...};
//     static constexpr entry_property entry_properties[] = {
//         {"ButtonID", lim(1, 32)},
//         {"FunctionAtNewMode", special()},          // the class writes on(method<"put_FunctionAtNewMode">, ...)
//         {"FunctionAtRecMode", special(), copy::device, nullptr, false, /*quiet_get_bound*/ true},
//     };
//     using entry_rows::on;
//   };
//
// A row's get reads the field of the entry's device copy (pending copy where the row
// says so; text fields by the text-field rule); its put applies the rule (lim,
// any_value) to the pending copy. An entry number (or group number) out of bound
// answers E_INVALIDARG with the class's line (none where the row is quiet). A special() put is the class's own; it
// finds the entry with entry_field<"Name">(EntryNo) and friends.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>

#include "vdi/entries/entries.h"
#include "vdi/framework/validation.h"

namespace vt::vdi {

// The lines of the entry rows ({class}, {property}; "0x%08x" takes the entry number,
// or the group number where the group number is at fault). Null: no line.
struct entry_row_lines {
  const char* get_bound = nullptr;        // get_: entry number out of bound
  const char* put_bound = nullptr;        // put_: entry number out of bound
  const char* get_group_bound = nullptr;  // get_: group number out of bound
  const char* put_group_bound = nullptr;  // put_: group number out of bound
};

// A repeated group of an entry record: `count` groups of `stride` bytes; a row of a
// group names the field of group 0.
struct entry_group {
  uint16_t count = 0;
  uint16_t stride = 0;
};

struct entry_property {
  const char* name;
  rule put;
  copy get = copy::device;
  const char* field = nullptr;  // the entry record's field, when it is not named like the property
  bool grouped = false;         // the field is one of a group's (the class's entry_groups)
  bool quiet_get_bound = false;  // a get of an entry number out of bound writes no line
  bool quiet_put_bound = false;  // a put of an entry number out of bound writes no line
};

template <class D, class I>
class entry_rows : public entry_setting<D, I> {
  using base = entry_setting<D, I>;

  static constexpr int row_index(std::string_view name) noexcept {
    for (std::size_t i = 0; i < std::size(D::entry_properties); ++i)
      if (std::string_view(D::entry_properties[i].name) == name) return static_cast<int>(i);
    return -1;
  }
  template <member_name N>
  static constexpr int row_of() noexcept {
    constexpr std::string_view name = N.view();
    if (!name.starts_with("get_") && !name.starts_with("put_")) return -1;
    return row_index(name.substr(4));
  }
  template <member_name N>
  static constexpr bool serves() noexcept {
    constexpr int i = row_of<N>();
    if constexpr (i < 0) {
      return false;
    } else {
      constexpr rule_kind k = D::entry_properties[i].put.kind;
      return N.view().starts_with("get_") || (k != rule_kind::special && k != rule_kind::get_only);
    }
  }

 public:
  using base::on;

  template <member_name N, class... A>
    requires(serves<N>())
  HRESULT on(method<N>, A... args) noexcept {
    constexpr int i = row_of<N>();
    if constexpr (N.view().starts_with("get_")) {
      return get_row<i>(args...);
    } else {
      return put_row<i>(args...);
    }
  }

 protected:
  // The slots read (the class's own `entries` row hides the engine's accessor).
  std::size_t slot_count() noexcept { return base::entries().slots(); }

  // The field F of the entry record.
  template <member_name F>
  static constexpr const Field& entry_field() noexcept {
    return field_of(*D::entries.entry_layout, F.view());
  }
  // Field f of group g (g < the group count; f one of group 0's fields).
  static Field group_field(const Field& f, unsigned g) noexcept {
    Field out = f;
    out.offset = static_cast<uint16_t>(f.offset + g * D::entry_groups.stride);
    return out;
  }

  // The slot of an entry number, or nullopt after the line of an entry number out of
  // bound (pattern: the put's or get's line; {property} is `property`).
  std::optional<std::size_t> bounded_slot(uint32_t entry_no, const char* pattern, std::string_view property) noexcept {
    std::optional<std::size_t> slot = this->slot_of(entry_no);
    if (!slot) this->trace(pattern, {.property = property}, static_cast<HRESULT>(entry_no));
    return slot;
  }

  // The line "{class}::<member><suffix> <step> : <name>" (no step: "... : <name>"),
  // and the code to return. The member is the one the line names ("put_AuthorID").
  HRESULT refuse(std::string_view member, std::string_view step = {}, HRESULT hr = E_INVALIDARG,
                 std::string_view name = "E_INVALIDARG") noexcept {
    try {
      std::string line = "{class}::";
      line.append(member).append(D::style.member_suffix);
      if (!step.empty()) line.append(" ").append(step);
      line.append(" : ").append(name);
      this->trace(line.c_str(), {}, hr);
    } catch (...) {
      // no memory for the line: the code is still returned
    }
    return hr;
  }

  // Entry EntryNo as the recorder holds it now, read into `target` (dwSize stored first).
  HRESULT read_entry(uint32_t entry_no, record& target) noexcept {
    static constexpr const entry_export& e = find_entry_export(D::entries.entry_export);
    target.store_size();
    return on_device(this->device_context(),
                     [&](const CDeviceContext& c) { return e.call(c, VDI_MODE_GET, entry_no, target.data()); });
  }

  // Text field F of entry EntryNo read afresh: E_INVALIDARG with "{class}::<member>() : E_INVALIDARG"
  // for an entry number out of bound; a failed read answers its code with
  // "{class}::<member>() m_pServiceProvider->{export}() : failed 0x%08x". The entry's
  // secrets are cleared from the copy read.
  template <member_name F>
  HRESULT get_text_afresh(uint32_t entry_no, BSTR* out, std::string_view member) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!this->slot_of(entry_no)) return refuse(member);
    record fresh(*D::entries.entry_layout);
    const HRESULT hr = read_entry(entry_no, fresh);
    for (const Field& f : *D::entries.entry_layout)
      if (f.flags & vtsp::vdi::kSecret) std::fill_n(fresh.bytes(f).begin(), f.width, BYTE{0});
    if (FAILED(hr)) {
      try {
        const std::string line = "{class}::" + std::string(member) + "() m_pServiceProvider->{export}() : failed 0x%08x";
        this->trace(line.c_str(), {.export_name = D::entries.entry_export}, hr);
      } catch (...) {
        // no memory for the line: the code is still returned
      }
      return hr;
    }
    return engine::get_text(fresh, entry_field<F>(), out);
  }

  // SetVdiDataWithLim on a field of an entry's pending copy, with the style's line.
  HRESULT put_entry_lim(record& entry, const Field& f, uint32_t value, uint32_t lower, uint32_t upper,
                        std::string_view property, const char* line = nullptr) noexcept {
    const HRESULT hr = SetVdiDataWithLim(entry, f, value, lower, upper);
    if (FAILED(hr))
      this->trace(line != nullptr ? line : D::style.routine, {.property = property, .routine = "SetVdiDataWithLim"}, hr);
    return hr;
  }

 private:
  template <int R>
  static constexpr const Field& row_field() noexcept {
    return field_of(*D::entries.entry_layout, D::entry_properties[R].field != nullptr ? D::entry_properties[R].field : D::entry_properties[R].name);
  }
  template <int R>
  static constexpr const char* get_line() noexcept {
    return D::entry_properties[R].quiet_get_bound ? nullptr : D::entry_lines.get_bound;
  }
  template <int R>
  static constexpr const char* put_line() noexcept {
    return D::entry_properties[R].quiet_put_bound ? nullptr : D::entry_lines.put_bound;
  }

  // The field of the row for group g, after the group bound; nullopt after its line.
  template <int R>
  std::optional<Field> grouped_field(unsigned g, const char* line) noexcept {
    if constexpr (D::entry_properties[R].grouped) {
      if (g >= D::entry_groups.count) {
        this->trace(line, {.property = D::entry_properties[R].name}, static_cast<HRESULT>(g));
        return std::nullopt;
      }
      return group_field(row_field<R>(), g);
    } else {
      return row_field<R>();
    }
  }

  template <int R, class T>
  HRESULT read_row(std::size_t slot, const Field& f, T* out) noexcept {
    record& copy = D::entry_properties[R].get == copy::pending ? this->entry_pending(slot) : this->entry_device(slot);
    if constexpr (std::is_same_v<T, BSTR>) {
      return engine::get_text(copy, f, out);
    } else {
      static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>, "an unsigned integer property");
      *out = static_cast<T>(copy.get(f));
      return S_OK;
    }
  }

  template <int R, class T>
  HRESULT get_row(USHORT EntryNo, T* out) noexcept {
    static_assert(!D::entry_properties[R].grouped, "a grouped row takes the group number");
    if (out == nullptr) return E_POINTER;
    *out = T{};
    const auto slot = bounded_slot(EntryNo, get_line<R>(), D::entry_properties[R].name);
    if (!slot) return E_INVALIDARG;
    return read_row<R>(*slot, row_field<R>(), out);
  }
  template <int R, class T>
  HRESULT get_row(USHORT EntryNo, USHORT Group, T* out) noexcept {
    static_assert(D::entry_properties[R].grouped, "a row of a group");
    if (out == nullptr) return E_POINTER;
    *out = T{};
    const auto slot = bounded_slot(EntryNo, get_line<R>(), D::entry_properties[R].name);
    if (!slot) return E_INVALIDARG;
    const std::optional<Field> f = grouped_field<R>(Group, D::entry_lines.get_group_bound);
    if (!f) return E_INVALIDARG;
    return read_row<R>(*slot, *f, out);
  }

  template <int R>
  HRESULT write_row(std::size_t slot, const Field& f, uint32_t value) noexcept {
    static_assert(vtsp::vdi::IsInteger(row_field<R>()), "a put row writes an integer field");
    record& entry = this->entry_pending(slot);
    if constexpr (D::entry_properties[R].put.kind == rule_kind::any) {
      entry.set(f, value);
      return S_OK;
    } else {
      static_assert(D::entry_properties[R].put.kind == rule_kind::lim, "an entry row's put is lim, any_value or special");
      static_assert(D::entry_properties[R].put.lower.capability_field == nullptr && D::entry_properties[R].put.upper.capability_field == nullptr,
                    "an entry row's limits are constants");
      return put_entry_lim(entry, f, value, D::entry_properties[R].put.lower.constant, D::entry_properties[R].put.upper.constant, D::entry_properties[R].name);
    }
  }
  template <int R, class T>
  HRESULT put_row(USHORT EntryNo, T value) noexcept {
    static_assert(!D::entry_properties[R].grouped, "a grouped row takes the group number");
    const auto slot = bounded_slot(EntryNo, put_line<R>(), D::entry_properties[R].name);
    if (!slot) return E_INVALIDARG;
    return write_row<R>(*slot, row_field<R>(), static_cast<uint32_t>(value));
  }
  template <int R, class T>
  HRESULT put_row(USHORT EntryNo, USHORT Group, T value) noexcept {
    static_assert(D::entry_properties[R].grouped, "a row of a group");
    const auto slot = bounded_slot(EntryNo, put_line<R>(), D::entry_properties[R].name);
    if (!slot) return E_INVALIDARG;
    const std::optional<Field> f = grouped_field<R>(Group, D::entry_lines.put_group_bound);
    if (!f) return E_INVALIDARG;
    return write_row<R>(*slot, *f, static_cast<uint32_t>(value));
  }
};

}  // namespace vt::vdi
