// Late binding from generated tables: one engine serves GetIDsOfNames and Invoke
// of every dual interface. The generator (tools/idlgen) writes, per interface, a
// table of its members (including those it inherits) with a small thunk each that
// makes the vtable call with typed arguments; this file reads those tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/win32.h"
#include "server/com/traits.h"

namespace vt::com {

// The most parameters a dispatchable member may declare (the engine keeps its
// argument frame on the stack).
inline constexpr unsigned max_dispatch_params = 16;

// How an argument travels between its VARIANT and the vtable call.
enum class param_kind : unsigned char {
  value,       // a scalar or BSTR; vt is its VARTYPE (handles travel as VT_I8)
  variant,     // VARIANT, passed as it is
  object,      // an interface pointer; iid is the declared interface, vt VT_DISPATCH or VT_UNKNOWN
  iid,         // [in] REFIID, given as the text form "{...}"
  iid_object,  // [out, iid_is(riid)] void**; delivered as VT_DISPATCH when the object has IDispatch
  unsupported, // a process address ([in] unsigned long*, [out] unsigned long**): vtable only
};

enum : unsigned char {
  param_in = 1,
  param_out = 2,
  param_retval = 4,
  param_by_pointer = 8,  // [in] T*: the member reads the value through a pointer
};

struct dispatch_param {
  const char* name;
  param_kind kind;
  unsigned char flags;  // param_in / param_out / param_retval / param_by_pointer
  VARTYPE vt;
  const IID* iid;  // object parameters: the declared interface
};

// The thunk makes the vtable call. args[i] corresponds to declared parameter i:
//   [in]        the value in the VARIANT field of its type (ulVal, bstrVal, ...), the
//               whole VARIANT for a VARIANT parameter, byref = the interface pointer
//               (QueryInterface'd to the declared IID) or = the const IID* for REFIID;
//   out, in/out byref = the storage the member writes to (of the parameter's C++
//               type; for interfaces an IDispatch* / IUnknown* / void* slot).
using dispatch_thunk = HRESULT (*)(IDispatch* self, VARIANT* args);

struct dispatch_member {
  const char* name;        // IDL name ("VenderID" for get_VenderID)
  DISPID id;
  WORD invoke_kind;        // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF
  unsigned short vtable_slot;  // index in the vtable (QueryInterface is 0)
  unsigned char param_count;   // declared parameters
  unsigned char arg_count;     // parameters the caller supplies (all but the retval)
  const dispatch_param* params;
  dispatch_thunk thunk;  // null when a parameter is unsupported
};

// A member the caller gives no argument to and that gives back at most its retval
// (a property get, a method without parameters or with a retval only): Invoke
// calls it without an argument frame. Invoke prepares *result as the general path
// does (empty, then of the retval's type), the thunk calls the member with `out`
// as its retval's storage, and when the member fails *result is left empty.
using dispatch_direct_thunk = HRESULT (*)(IDispatch* self, void* out);

struct dispatch_direct {
  WORD invoke_kind;        // the member's invoke kind; 0: no such member for this DISPID
  VARTYPE vt;              // the result's type before the call (VT_EMPTY without a typed retval)
  unsigned offset;         // where in the result VARIANT `out` points (the retval VARIANT: 0)
  dispatch_direct_thunk call;
};

// The direct thunk of a member, made from its general thunk.
template <dispatch_thunk Thunk>
HRESULT direct_thunk(IDispatch* self, void* out) {
  VARIANT slot;
  slot.byref = out;
  return Thunk(self, &slot);
}

// A name GetIDsOfNames knows: a member name, a property's "get_"/"put_"/"putref_"
// name, stored in lower case. kinds: the invoke kinds of the members it names
// (their parameters are searched for the parameter names of the same call).
struct dispatch_name {
  const char* name;
  DISPID id;
  WORD kinds;
};

struct dispatch_table {
  const char* interface_name;
  const IID* iid;
  const dispatch_member* members;  // sorted by (id, invoke_kind)
  unsigned member_count;
  const dispatch_name* names;      // sorted by name
  unsigned name_count;
  // Direct lookup for a compact DISPID range: index[id - index_base] is the first
  // member with that id, or -1 (null when the DISPIDs are spread too far).
  const short* index;
  DISPID index_base;
  unsigned index_count;
  // Parallel to index: the member of that DISPID that the caller gives no argument
  // to, when it is the first of its DISPID (the one lookup finds for its kind).
  const dispatch_direct* direct;
  // Every interface of the type library the table comes from. An [out, iid_is]
  // object asked for by one of its dual interfaces is handed out as that very
  // pointer, an IDispatch of the object's own: asking an aggregated object for
  // IDispatch would give its controlling object's.
  const interface_entry* library;
  unsigned library_count;
};

// IDispatch::GetIDsOfNames over a table: rgszNames[0] is the member, the rest are
// parameter names resolved to their zero-based positions. ASCII case is ignored.
HRESULT get_ids_of_names(const dispatch_table& table, LPOLESTR* names, UINT count, DISPID* ids) noexcept;

// IDispatch::Invoke over a table; self is the object's pointer for table's interface.
HRESULT invoke(const dispatch_table& table, IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept;

// The member that Invoke with these flags would call, or nullptr.
const dispatch_member* find_member(const dispatch_table& table, DISPID id, WORD flags) noexcept;

// Whether Invoke calls table.direct[id - table.index_base] for this call: one that
// passes nothing (no arguments, a result VARIANT, no EXCEPINFO to clear) to a
// member of the table's direct entries. invoke() gives the same outcome for every
// call.
inline bool is_direct(const dispatch_table& table, DISPID id, WORD flags, const DISPPARAMS* dp,
                      const VARIANT* result, const EXCEPINFO* excep) noexcept {
  const unsigned slot = static_cast<unsigned>(id) - static_cast<unsigned>(table.index_base);
  if (slot >= table.index_count || (table.direct[slot].invoke_kind & flags) == 0) return false;
  if (dp == nullptr || result == nullptr) return false;
  // cArgs and cNamedArgs are adjacent: both zero in one test.
  static_assert(offsetof(DISPPARAMS, cNamedArgs) == offsetof(DISPPARAMS, cArgs) + sizeof(UINT));
  unsigned long long counts;
  std::memcpy(&counts, &dp->cArgs, sizeof counts);
  return (counts | reinterpret_cast<std::uintptr_t>(excep)) == 0;
}

// The answer of a direct call whose member threw (inside its catch handler): the
// code of the exception, as invoke() gives it, with *result empty.
HRESULT direct_exception(VARIANT* result) noexcept;
// The answer of a direct call whose member failed with hr: *result empty.
HRESULT direct_failure(VARIANT* result, HRESULT hr) noexcept;

// The direct call of table.direct[slot] (is_direct said yes).
inline HRESULT direct_call(const dispatch_table& table, unsigned slot, IDispatch* self, VARIANT* result) noexcept {
  const dispatch_direct& d = table.direct[slot];
  std::memset(result, 0, sizeof *result);
  result->vt = d.vt;
  HRESULT hr;
  try {
    hr = d.call(self, reinterpret_cast<unsigned char*>(result) + d.offset);
  } catch (...) {
    return direct_exception(result);
  }
  if (FAILED(hr)) [[unlikely]]
    return direct_failure(result, hr);
  return hr;
}

}  // namespace vt::com
