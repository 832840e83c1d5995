// Compile-time facts about COM interfaces: the IID of each interface type and the
// interface it derives from. The interfaces of the object model get their
// specialisations from the generated header (server/interfaces/vtadsp.h); the
// platform's base interfaces get theirs here.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/win32.h"

namespace vt::com {

struct dispatch_table;

// interface_traits<I>:
//   iid        the interface identifier (constexpr GUID)
//   base       the interface I derives from (void for IUnknown)
//   name       "IVTSPDevice"
//   dispatch   (dual interfaces of the object model only) the late-binding table
template <class I>
struct interface_traits;

template <>
struct interface_traits<IUnknown> {
  using base = void;
  static constexpr GUID iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  static constexpr const char* name = "IUnknown";
};
template <>
struct interface_traits<IDispatch> {
  using base = IUnknown;
  static constexpr GUID iid = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  static constexpr const char* name = "IDispatch";
};
template <>
struct interface_traits<IClassFactory> {
  using base = IUnknown;
  static constexpr GUID iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  static constexpr const char* name = "IClassFactory";
};
template <>
struct interface_traits<IProvideClassInfo> {
  using base = IUnknown;
  static constexpr GUID iid = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  static constexpr const char* name = "IProvideClassInfo";
};

// Any type with a specialisation above or in a generated header.
template <class I>
concept com_interface = requires {
  { interface_traits<I>::iid } -> std::convertible_to<GUID>;
};

template <com_interface I>
inline constexpr const GUID& iid_of = interface_traits<I>::iid;

// True when I is IDispatch or derives from it (a dual interface).
template <class I>
constexpr bool derives_from_dispatch() {
  if constexpr (std::is_same_v<I, IDispatch>)
    return true;
  else if constexpr (std::is_void_v<I>)
    return false;
  else
    return derives_from_dispatch<typename interface_traits<I>::base>();
}

// One row per interface / coclass of a type library, in IDL order (generated).
struct interface_entry {
  const char* name;
  const IID* iid;
  const char* base;                // "IDispatch" or the interface it extends
  const dispatch_table* dispatch;  // null for an interface that is not dual
  unsigned method_count;           // members declared by the interface itself
  bool hidden;
};
struct coclass_entry {
  const char* name;
  const CLSID* clsid;
  const IID* default_interface;
  const IID* source_interface;  // null without a [default, source] interface
  const char* helpstring;
  bool aggregatable;
  bool hidden;
};
// A class the module registers, from its coclass's attributes (the generated
// <library>_classes table).
struct class_row {
  const CLSID* clsid;
  const char* class_name;                 // "C" + the coclass name
  const WCHAR* version_independent_progid;  // vi_progid("...")
  const WCHAR* progid;                    // progid("..."), versioned
  bool aggregatable;                      // [aggregatable]
};

static_assert(sizeof(GUID) == 16);

// GUID equality without a library call (QueryInterface compares a lot of them).
inline bool same_guid(const GUID& a, const GUID& b) noexcept {
  unsigned long long x[2], y[2];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

}  // namespace vt::com
