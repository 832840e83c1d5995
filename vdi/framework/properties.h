// The property rows of a VDI class: for each property, the rule of its put and the
// copy its get reads. A class lists them as
//
//   static constexpr vdi::property properties[] = {
//       {"Volume", vdi::lim(0, 30)},
//       {"PlaybackModeSetting", vdi::lim_ex2(vdi::cap("VoicePlayMode"), 6)},
//       {"SlowPlaybackSpeedSetting", vdi::lim(vdi::cap("MinPlaySpeed"), vdi::cap("PlaySpeed"))},
//       {"ForwardSkipSetting", vdi::any_value()},
//       ...
//   };
//
// The row's name is the property's and, unless .field says otherwise, the name of
// the record field it reads and writes. Limits and masks are constants or fields of
// the class's capability records (cap). Names are resolved while the class is
// compiled: a name that is not in the record stops the build.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/win32.h"
#include "plugins/include/vtsp_vdi_records.h"

namespace vt::vdi {

using vtsp::vdi::Field;
using vtsp::vdi::FieldKind;
using vtsp::vdi::RecordLayout;

// A limit or mask: a constant, or a field of one of the class's capability records.
struct value_source {
  uint32_t constant = 0;
  const char* capability_field = nullptr;
  int capability = -1;  // index into the class's capabilities; -1: the first that has the field
  constexpr value_source(uint32_t value) : constant(value) {}
  constexpr value_source(const char* field, int index) : capability_field(field), capability(index) {}
};
constexpr value_source cap(const char* field, int capability = -1) { return value_source(field, capability); }

enum class rule_kind : uint8_t {
  lim,       // SetVdiDataWithLim from lower to upper
  lim_ex,    // SetVdiDataWithLimEx over the RecordingFormatTable codes of a mask
  lim_ex2,   // SetVdiDataWithLimEx2 over the lowest bits of a mask
  any,       // stored unchanged, S_OK
  text,      // text field: at most limit bytes of the thread's ANSI form
  get_only,  // the property has no put
  special,   // the class writes the put: on(method<"put_Name">, value)
};

// A record version before which the recorder lacks the setting: its puts (and, with
// on_get, its getter, which then gives the not-supported marker) answer
// E_DEVICE_NOT_SUPPORTED without a trace line.
struct version_gate {
  ULONG since = 0;            // 0: no gate
  bool changed_only = false;  // a put of the pending value still succeeds
  bool on_get = false;
};

struct rule {
  rule_kind kind;
  value_source lower = 0;  // lim: lower limit; lim_ex, lim_ex2: the mask
  value_source upper = 0;  // lim: upper limit; text: the byte limit
  unsigned bits = 0;       // lim_ex2: how many of the mask's bits count
  version_gate gate{};
  bool silent = false;  // a refusal writes no trace line

  // lim(0, 3).since(201): the gate of a setting that older recorders lack.
  constexpr rule since(ULONG version) const {
    rule r = *this;
    r.gate.since = version;
    return r;
  }
  // ...where only a change is refused: the pending value can still be put.
  constexpr rule changes_since(ULONG version) const {
    rule r = since(version);
    r.gate.changed_only = true;
    return r;
  }
  // ...and where the getter is gated too.
  constexpr rule gets_since(ULONG version) const {
    rule r = since(version);
    r.gate.on_get = true;
    return r;
  }
  constexpr rule quiet() const {
    rule r = *this;
    r.silent = true;
    return r;
  }
};

constexpr rule lim(value_source lower, value_source upper) { return {rule_kind::lim, lower, upper}; }
constexpr rule lim_ex(value_source mask) { return {rule_kind::lim_ex, mask}; }
constexpr rule lim_ex2(value_source mask, unsigned bits) { return {rule_kind::lim_ex2, mask, 0, bits}; }
constexpr rule any_value() { return {rule_kind::any}; }
constexpr rule text(uint32_t byte_limit) { return {rule_kind::text, 0, byte_limit}; }
constexpr rule get_only() { return {rule_kind::get_only}; }
constexpr rule special() { return {rule_kind::special}; }

// Which copy a getter reads.
enum class copy : uint8_t { device, pending };

struct property {
  const char* name;
  rule put;
  copy get = copy::device;
  const char* field = nullptr;  // the record field, when it is not named like the property
  const char* line = nullptr;   // the put's failure line, when it is not the style's
};

// The capability records a class reads once when it is created, in this order:
//   static constexpr auto capabilities = vdi::reads(vtsp::vdi::kPlaybackSupportInfo);
template <class... L>
constexpr std::array<const RecordLayout*, sizeof...(L)> reads(const L&... layouts) {
  return {&layouts...};
}

// ---- resolution (while the class is compiled) ----------------------------------------

// Reached only in a failed constant evaluation: the build stops with the name of the
// function in the message.
void no_field_of_that_name_in_the_record();
void no_capability_record_has_that_field();

struct resolved_source {
  bool constant = true;
  uint32_t value = 0;
  unsigned capability = 0;
  const Field* field = nullptr;
};

struct resolved_property {
  std::string_view name;  // the property's
  const Field* field = nullptr;
  rule_kind kind = rule_kind::get_only;
  resolved_source lower, upper;
  unsigned bits = 0;
  copy get = copy::device;
  const char* line = nullptr;
  version_gate gate{};
  bool silent = false;
};

// (Positions, not pointers, are tested here: a compiler that instruments pointer
// checks may not fold a comparison of an array element's address with null.)
constexpr const Field& field_of(const RecordLayout& layout, std::string_view name) {
  const int i = vtsp::vdi::FieldIndex(layout, name);
  if (i < 0) no_field_of_that_name_in_the_record();
  return layout.fields[i < 0 ? 0 : i];
}

using capability_list = std::span<const RecordLayout* const>;

constexpr resolved_source resolve_source(const value_source& s, capability_list caps) {
  resolved_source r;
  if (s.capability_field == nullptr) {
    r.value = s.constant;
    return r;
  }
  r.constant = false;
  for (unsigned i = 0; i < caps.size(); ++i) {
    if (s.capability >= 0 && static_cast<unsigned>(s.capability) != i) continue;
    const int f = vtsp::vdi::FieldIndex(*caps[i], s.capability_field);
    if (f >= 0) {
      r.capability = i;
      r.field = &caps[i]->fields[f];
      return r;
    }
  }
  no_capability_record_has_that_field();
  return r;
}

// The row of that name (the record field of that name as a get-only row when the
// class has no row for it).
constexpr resolved_property resolve_property(std::string_view name, const RecordLayout& layout,
                                             std::span<const property> rows, capability_list caps) {
  for (const property& row : rows) {
    if (std::string_view(row.name) != name) continue;
    resolved_property r;
    r.name = name;
    r.field = &field_of(layout, row.field != nullptr ? row.field : row.name);
    r.kind = row.put.kind;
    r.lower = resolve_source(row.put.lower, caps);
    r.upper = resolve_source(row.put.upper, caps);
    r.bits = row.put.bits;
    r.get = row.get;
    r.line = row.line;
    r.gate = row.put.gate;
    r.silent = row.put.silent;
    return r;
  }
  resolved_property r;
  r.name = name;
  r.field = &field_of(layout, name);
  return r;
}

}  // namespace vt::vdi
