// The indexed properties of entry classes with record entries (scenes, alarm and
// timer setups): get_X(EntryNo, out) and put_X(EntryNo, value) for the fields of
// the entry record, as the property rows of vdi/framework/properties.h are for the
// header. A class lists its entry rows beside its entry row:
//
//   static constexpr scene_property entry_properties[] = {
//       {"RandomMode", lim(0, 1)},
//       {"SlowPlayMode", lim(cap("MinPlaySpeed"), cap("PlaySpeed")), ":::put_..."},  // a line of its own
//       {"PlayMode", special()},  // the class writes on(method<"put_PlayMode">, EntryNo, value)
//   };
//   static constexpr entry_field_lines entry_lines{...};
//
// A getter of a field with a property reads the slot's device copy (integers
// zero-extended, text by the text-field rule); a put applies its row's rule to the
// slot's pending copy. An EntryNo without a slot answers E_INVALIDARG with the
// class's bound line ("0x%08x" takes the EntryNo), out-parameters cleared first. A
// class whose puts need a check before the rule (a preset scene) gives
//   HRESULT entry_put_allowed(std::size_t slot, std::string_view property);
// Rules of its own find the slot with entry_slot(...) and apply a rule chosen at run
// time with put_entry(...).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "vdi/entries/entries.h"

namespace vt::vdi {

// A row's rule may be quiet() (a refusal writes no line) and since(version) (below
// that version of the class's header record the put answers E_DEVICE_NOT_SUPPORTED,
// without a line).
struct scene_property {
  const char* name;
  rule put;
  const char* line = nullptr;        // the failure line of the put's rule, when not the class's
  const char* bound_line = nullptr;  // the put's line for an EntryNo without a slot, when not the class's
  bool quiet_bound = false;          // the put of an EntryNo without a slot writes no line
  bool quiet_get_bound = false;      // nor the get
};

// The lines of the indexed members ({class}, {property}, {routine}; "0x%08x" takes
// the EntryNo in the bound lines, the result in the others). Null: no line.
struct entry_field_lines {
  const char* get_bound;
  const char* put_bound;
  const char* value;          // the put's rule refused the value
  const char* text_too_long;  // a text put longer than its limit
};

// The rule of a put, resolved: kind, limits or mask, the routine it names.
struct entry_rule {
  rule_kind kind;
  uint32_t lower = 0, upper = 0;  // lim: limits; lim_ex, lim_ex2: lower is the mask
  unsigned bits = 0;
};

// Applies the rule to the field of the pending entry copy (the validation routines
// of vdi/framework/validation.h); *routine names the routine for the line.
HRESULT apply_entry_rule(record& pending, const Field& field, const entry_rule& r, uint32_t value,
                         const char** routine) noexcept;
// A text put: at most `limit` bytes of the calling thread's ANSI form, stored with
// its zero and the rest of the field zeroed. E_INVALIDARG when it is longer.
HRESULT put_entry_text(record& pending, const Field& field, uint32_t limit, BSTR value) noexcept;

template <class D, class I>
class entry_fields : public entry_setting<D, I> {
  using base = entry_setting<D, I>;

 private:
  static constexpr capability_list capabilities() noexcept {
    if constexpr (requires { D::capabilities; }) {
      return capability_list(D::capabilities);
    } else {
      return {};
    }
  }
  static constexpr std::span<const scene_property> rows() noexcept { return std::span<const scene_property>(D::entry_properties); }

  static constexpr bool has_property(std::string_view name) noexcept {
    const int i = vtsp::vdi::FieldIndex(entry_layout(), name);
    return i >= 0 && !(entry_layout().fields[i].flags & vtsp::vdi::kNoProperty);
  }
  static constexpr scene_property row_of(std::string_view name) noexcept {
    for (const scene_property& r : rows())
      if (std::string_view(r.name) == name) return r;
    return {nullptr, get_only()};
  }

  template <member_name N>
  static constexpr bool serves_get() noexcept {
    constexpr std::string_view name = N.view();
    return name.starts_with("get_") && has_property(name.substr(4));
  }
  template <member_name N>
  static constexpr bool serves_put() noexcept {
    constexpr std::string_view name = N.view();
    if (!name.starts_with("put_") || !has_property(name.substr(4))) return false;
    const rule_kind k = row_of(name.substr(4)).put.kind;
    return k != rule_kind::special && k != rule_kind::get_only;
  }

 public:
  using base::on;

  template <member_name N, class E, class T>
    requires(serves_get<N>())
  HRESULT on(method<N>, E entry_no, T* out) noexcept {
    constexpr std::string_view property = N.view().substr(4);
    constexpr const Field& f = field_of(entry_layout(), property);
    if (out == nullptr) return E_POINTER;
    *out = T{};
    constexpr bool quiet = row_of(property).quiet_get_bound;
    const std::optional<std::size_t> slot = entry_slot(property, entry_no, quiet ? nullptr : D::entry_lines.get_bound);
    if (!slot) return E_INVALIDARG;
    record& copy = this->entry_device(*slot);
    if constexpr (std::is_same_v<T, BSTR>) {
      static_assert(f.kind == FieldKind::Text, "a BSTR property reads a text field");
      return engine::get_text(copy, f, out);
    } else {
      static_assert(std::is_integral_v<T> && vtsp::vdi::IsInteger(f), "an integer property reads an integer field");
      static_assert(sizeof(T) >= f.width, "the property is narrower than its field");
      *out = static_cast<T>(copy.get(f));
      return S_OK;
    }
  }

  template <member_name N, class E, class T>
    requires(serves_put<N>())
  HRESULT on(method<N>, E entry_no, T value) noexcept {
    constexpr std::string_view property = N.view().substr(4);
    constexpr scene_property row = row_of(property);
    constexpr const Field& f = field_of(entry_layout(), property);
    constexpr const char* bound_line =
        row.quiet_bound ? nullptr : row.bound_line != nullptr ? row.bound_line : D::entry_lines.put_bound;
    const std::optional<std::size_t> slot = entry_slot(property, entry_no, bound_line);
    if (!slot) return E_INVALIDARG;
    if (this->vdi().gated(row.put.gate)) return E_DEVICE_NOT_SUPPORTED;
    if constexpr (requires(D& d) { d.entry_put_allowed(std::size_t{}, property); }) {
      const HRESULT hr = static_cast<D*>(this)->entry_put_allowed(*slot, property);
      if (FAILED(hr)) return hr;
    }
    if constexpr (row.put.kind == rule_kind::text) {
      static_assert(std::is_same_v<T, BSTR> && f.kind == FieldKind::Text, "a text rule takes a BSTR for a text field");
      static_assert(row.put.upper.constant && row.put.upper.constant < f.width, "the limit leaves room for the zero byte");
      return com::guarded([&] {
        const HRESULT hr = put_entry_text(this->entry_pending(*slot), f, row.put.upper.constant, value);
        if (FAILED(hr) && !row.put.silent)
          this->trace(row.line != nullptr ? row.line : D::entry_lines.text_too_long, {.property = property}, hr);
        return hr;
      });
    } else {
      static_assert(std::is_integral_v<T> && vtsp::vdi::IsInteger(f), "an integer rule writes an integer field");
      return put_entry(*slot, property, f, resolve(row.put), static_cast<uint32_t>(value),
                       row.put.silent ? kQuiet : row.line);
    }
  }

 protected:
  static constexpr const RecordLayout& entry_layout() noexcept { return *D::entries.entry_layout; }

  // The slot of EntryNo; without one the line (if any) with the EntryNo, and nullopt.
  std::optional<std::size_t> entry_slot(std::string_view property, uint32_t entry_no, const char* line) noexcept {
    const std::optional<std::size_t> slot = this->slot_of(entry_no);
    if (!slot) this->trace(line, {.property = property}, static_cast<HRESULT>(entry_no));
    return slot;
  }

  // The line argument of put_entry that writes no line.
  static constexpr const char* kQuiet = "";

  // A put of a rule chosen at run time, traced with the class's value line (or
  // `line`; kQuiet: none).
  HRESULT put_entry(std::size_t slot, std::string_view property, const Field& f, const entry_rule& r, uint32_t value,
                    const char* line = nullptr) noexcept {
    const char* routine = "";
    const HRESULT hr = apply_entry_rule(this->entry_pending(slot), f, r, value, &routine);
    if (FAILED(hr) && line != kQuiet)
      this->trace(line != nullptr ? line : D::entry_lines.value, {.property = property, .routine = routine}, hr);
    return hr;
  }
  template <member_name P>
  HRESULT put_entry(std::size_t slot, const entry_rule& r, uint32_t value, const char* line = nullptr) noexcept {
    return put_entry(slot, P.view(), field_of(entry_layout(), P.view()), r, value, line);
  }

  // A capability field's value (the class's capability records, by name).
  template <member_name F, int Capability = -1>
  uint32_t capability_value() noexcept {
    constexpr resolved_source s = resolve_source(cap(F.text, Capability), capabilities());
    return this->vdi().value_of(s);
  }

  // The rule of a row, its limits and mask taken from the capability records now.
  entry_rule resolve(const rule& r) noexcept {
    return {r.kind, this->vdi().value_of(resolve_source(r.lower, capabilities())),
            this->vdi().value_of(resolve_source(r.upper, capabilities())), r.bits};
  }

};

}  // namespace vt::vdi
