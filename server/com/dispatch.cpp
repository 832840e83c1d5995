#include "server/com/dispatch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/holders.h"
#include "platform/value_sizes.h"
#include "server/com/traits.h"

namespace vt::com {
namespace {

// ---- names ------------------------------------------------------------------------

inline unsigned fold(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Compares a caller's name with a table name already in lower case (ASCII case ignored).
int compare_lower(const char* lower, const OLECHAR* name) {
  for (;; ++lower, ++name) {
    unsigned a = static_cast<unsigned char>(*lower);
    unsigned b = fold(static_cast<unsigned>(*name));
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

bool equal_ignoring_case(const char* a, const OLECHAR* b) {
  for (;; ++a, ++b) {
    unsigned x = fold(static_cast<unsigned char>(*a));
    unsigned y = fold(static_cast<unsigned>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

const dispatch_name* find_name(const dispatch_table& t, const OLECHAR* name) {
  const dispatch_name* lo = t.names;
  const dispatch_name* hi = t.names + t.name_count;
  while (lo < hi) {
    const dispatch_name* mid = lo + (hi - lo) / 2;
    int c = compare_lower(mid->name, name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// ---- arguments ----------------------------------------------------------------------

// What the frame must do with parameter i after the call.
enum class slot_state : unsigned char {
  borrowed,       // [in] value read from the caller's VARIANT: nothing to free
  owned_value,    // [in] value made by coercion: VariantClear
  owned_object,   // [in] interface obtained by QueryInterface: Release
  pass_through,   // out: the member writes to the caller's typed storage directly
  retval,         // out: the member writes into pVarResult directly
  discard_retval, // out: no pVarResult; temp is freed
  to_variant_ref, // out: temp goes to the caller's VT_BYREF|VT_VARIANT
  discard,        // out, but the caller passed a value: temp is freed
};

struct frame_entry {
  VARIANT temp;
  VARIANT* target;
  GUID iid;
  slot_state state;
};

// The bytes a by-reference base value copies into a slot (a VARIANT does not fit).
unsigned value_size(VARTYPE vt) { return vt == VT_VARIANT ? 0 : VtValueSize(vt); }

inline void clear_to(VARIANT& v, VARTYPE vt) {
  std::memset(&v, 0, sizeof v);
  v.vt = vt;
}

// The SDK declares the source of these two non-const; neither changes it.
inline HRESULT change_type(VARIANT* dst, const VARIANT* src, VARTYPE vt) {
  return VariantChangeType(dst, const_cast<VARIANT*>(src), 0, vt);
}
inline HRESULT copy_variant(VARIANT* dst, const VARIANT* src) { return VariantCopy(dst, const_cast<VARIANT*>(src)); }

inline HRESULT coercion_failure(HRESULT hr) { return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH; }

// A VT_BYREF|VT_VARIANT argument stands for the VARIANT it points to.
inline const VARIANT* deref(const VARIANT* a) {
  return a->vt == (VT_BYREF | VT_VARIANT) ? a->pvarVal : a;
}

// Integer to integer, the coercion scripts need on nearly every call (their literals
// are VT_I2 / VT_I4): done here with VariantChangeType's range rule.
struct integer {
  bool negative;
  unsigned long long magnitude;
};

template <class T>
integer integer_of(T value) {
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) return {true, 0ull - static_cast<unsigned long long>(static_cast<long long>(value))};
  }
  return {false, static_cast<unsigned long long>(value)};
}

bool read_integer(const VARIANT& v, integer& out) {
  switch (v.vt) {
    case VT_I1: out = integer_of(v.cVal); return true;
    case VT_UI1: out = integer_of(v.bVal); return true;
    case VT_I2: out = integer_of(v.iVal); return true;
    case VT_UI2: out = integer_of(v.uiVal); return true;
    case VT_I4: out = integer_of(v.lVal); return true;
    case VT_UI4: out = integer_of(v.ulVal); return true;
    case VT_INT: out = integer_of(v.intVal); return true;
    case VT_UINT: out = integer_of(v.uintVal); return true;
    case VT_I8: out = integer_of(v.llVal); return true;
    case VT_UI8: out = integer_of(v.ullVal); return true;
    default: return false;
  }
}

template <class T>
bool store_integer(integer x, T& field) {
  using limits = std::numeric_limits<T>;
  if (x.negative) {
    if constexpr (!std::is_signed_v<T>) {
      return false;
    } else {
      if (x.magnitude > static_cast<unsigned long long>(limits::max()) + 1) return false;
      field = static_cast<T>(-static_cast<long long>(x.magnitude - 1) - 1);
      return true;
    }
  }
  if (x.magnitude > static_cast<unsigned long long>(limits::max())) return false;
  field = static_cast<T>(x.magnitude);
  return true;
}

enum class fast { no, done, overflow };

fast coerce_integer(const VARIANT& s, VARTYPE vt, VARIANT& slot) {
  integer x;
  if (!read_integer(s, x)) return fast::no;
  bool ok;
  switch (vt) {
    case VT_I1: ok = store_integer(x, slot.cVal); break;
    case VT_UI1: ok = store_integer(x, slot.bVal); break;
    case VT_I2: ok = store_integer(x, slot.iVal); break;
    case VT_UI2: ok = store_integer(x, slot.uiVal); break;
    case VT_I4: ok = store_integer(x, slot.lVal); break;
    case VT_UI4: ok = store_integer(x, slot.ulVal); break;
    case VT_INT: ok = store_integer(x, slot.intVal); break;
    case VT_UINT: ok = store_integer(x, slot.uintVal); break;
    case VT_I8: ok = store_integer(x, slot.llVal); break;
    case VT_UI8: ok = store_integer(x, slot.ullVal); break;
    default: return fast::no;
  }
  if (!ok) return fast::overflow;
  slot.vt = vt;
  return fast::done;
}

HRESULT prepare_in_value(const dispatch_param& p, const VARIANT* s, VARIANT& slot, frame_entry& e) {
  if (s->vt == p.vt) {
    slot = *s;
    e.state = slot_state::borrowed;
    return S_OK;
  }
  if (s->vt == (VT_BYREF | p.vt) && value_size(p.vt) != 0) {
    if (!s->byref) return DISP_E_TYPEMISMATCH;
    clear_to(slot, p.vt);
    std::memcpy(&slot.llVal, s->byref, value_size(p.vt));
    e.state = slot_state::borrowed;
    return S_OK;
  }
  switch (coerce_integer(*s, p.vt, slot)) {
    case fast::done:
      e.state = slot_state::borrowed;
      return S_OK;
    case fast::overflow:
      return DISP_E_TYPEMISMATCH;
    case fast::no:
      break;
  }
  VariantInit(&slot);
  HRESULT hr = change_type(&slot, s, p.vt);
  if (FAILED(hr)) return coercion_failure(hr);
  e.state = slot_state::owned_value;
  return S_OK;
}

HRESULT prepare_in_object(const dispatch_param& p, const VARIANT* s, VARIANT& slot, frame_entry& e) {
  IUnknown* unk = nullptr;
  IDispatch* disp = nullptr;
  switch (s->vt) {
    case VT_DISPATCH:
      disp = s->pdispVal;
      unk = disp;
      break;
    case VT_UNKNOWN:
      unk = s->punkVal;
      break;
    case VT_BYREF | VT_DISPATCH:
      if (!s->ppdispVal) return DISP_E_TYPEMISMATCH;
      disp = *s->ppdispVal;
      unk = disp;
      break;
    case VT_BYREF | VT_UNKNOWN:
      if (!s->ppunkVal) return DISP_E_TYPEMISMATCH;
      unk = *s->ppunkVal;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  e.state = slot_state::borrowed;
  if (!unk) {
    slot.byref = nullptr;
  } else if (same_guid(*p.iid, iid_of<IUnknown>)) {
    slot.byref = static_cast<void*>(unk);
  } else if (disp && same_guid(*p.iid, iid_of<IDispatch>)) {
    slot.byref = static_cast<void*>(disp);
  } else {
    void* q = nullptr;
    if (FAILED(unk->QueryInterface(*p.iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
    slot.byref = q;
    e.state = slot_state::owned_object;
  }
  return S_OK;
}

HRESULT prepare_in_iid(const VARIANT* s, VARIANT& slot, frame_entry& e) {
  vt::unique_variant text;
  BSTR str = nullptr;
  if (s->vt == VT_BSTR) {
    str = s->bstrVal;
  } else if (s->vt == (VT_BYREF | VT_BSTR)) {
    if (!s->pbstrVal) return DISP_E_TYPEMISMATCH;
    str = *s->pbstrVal;
  } else {
    HRESULT hr = change_type(&text, s, VT_BSTR);
    if (FAILED(hr)) return coercion_failure(hr);
    str = text.bstrVal;
  }
  const HRESULT hr = str ? IIDFromString(str, &e.iid) : E_INVALIDARG;
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  slot.byref = &e.iid;
  e.state = slot_state::borrowed;
  return S_OK;
}

HRESULT prepare_in(const dispatch_param& p, const VARIANT* arg, VARIANT& slot, frame_entry& e) {
  const VARIANT* s = deref(arg);
  if (!s) return DISP_E_TYPEMISMATCH;
  switch (p.kind) {
    case param_kind::value:
      return prepare_in_value(p, s, slot, e);
    case param_kind::variant:
      slot = *s;
      e.state = slot_state::borrowed;
      return S_OK;
    case param_kind::object:
      return prepare_in_object(p, s, slot, e);
    case param_kind::iid:
      return prepare_in_iid(s, slot, e);
    case param_kind::iid_object:
    case param_kind::unsupported:
      break;
  }
  return DISP_E_TYPEMISMATCH;
}

// Storage for an out parameter in e.temp; slot.byref points at it.
void prepare_temp(const dispatch_param& p, VARIANT& slot, frame_entry& e) {
  if (p.kind == param_kind::variant) {
    VariantInit(&e.temp);
    slot.byref = &e.temp;
  } else {
    clear_to(e.temp, p.vt);
    slot.byref = &e.temp.llVal;
  }
}

// [in, out] by temp: the temp starts as a coerced copy of the caller's value.
HRESULT fill_temp(const dispatch_param& p, const VARIANT* s, frame_entry& e) {
  if (p.kind == param_kind::variant) {
    HRESULT hr = copy_variant(&e.temp, s);
    if (FAILED(hr)) VariantInit(&e.temp);
    return hr;
  }
  VariantInit(&e.temp);
  HRESULT hr = change_type(&e.temp, s, p.vt);
  if (FAILED(hr)) {
    VariantInit(&e.temp);
    clear_to(e.temp, p.vt);
    return coercion_failure(hr);
  }
  return S_OK;
}

HRESULT prepare_out(const dispatch_param& p, VARIANT* arg, VARIANT& slot, frame_entry& e) {
  if (p.kind == param_kind::unsupported) return DISP_E_TYPEMISMATCH;
  const bool in = (p.flags & param_in) != 0;
  // VT_BYREF|VT_VARIANT is a script's variable: the result replaces its value.
  if (arg->vt == (VT_BYREF | VT_VARIANT) && !(p.kind == param_kind::variant && in)) {
    if (!arg->pvarVal) return DISP_E_TYPEMISMATCH;
    e.target = arg->pvarVal;
    e.state = slot_state::to_variant_ref;
    prepare_temp(p, slot, e);
    return in ? fill_temp(p, e.target, e) : S_OK;
  }
  // The caller's storage of the declared type is used as it is.
  if (arg->vt == (VT_BYREF | p.vt)) {
    if (!arg->byref) return DISP_E_TYPEMISMATCH;
    slot.byref = arg->byref;
    e.state = slot_state::pass_through;
    return S_OK;
  }
  if (arg->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  // A value where a reference belongs (all a JScript caller can pass): the member
  // still runs; what it gives back is freed.
  e.state = slot_state::discard;
  prepare_temp(p, slot, e);
  return in ? fill_temp(p, arg, e) : S_OK;
}

// Whether riid names IDispatch or a dual interface of the table's library.
bool is_dispatch_iid(const dispatch_table& t, const GUID& riid) {
  if (same_guid(riid, iid_of<IDispatch>)) return true;
  for (unsigned i = 0; i < t.library_count; ++i)
    if (t.library[i].dispatch && same_guid(*t.library[i].iid, riid)) return true;
  return false;
}

// An [out, iid_is(riid)] object travels as IDispatch when it has one: the pointer
// itself when riid is a dual interface, else the object's answer for IDispatch.
void finish_iid_object(VARIANT& v, const dispatch_table& t, const GUID* riid) {
  void* object = v.byref;
  IUnknown* unk = static_cast<IUnknown*>(object);
  v.vt = VT_UNKNOWN;
  v.punkVal = unk;
  if (!unk) return;
  if (riid && is_dispatch_iid(t, *riid)) {
    v.vt = VT_DISPATCH;
    v.pdispVal = static_cast<IDispatch*>(object);
    return;
  }
  void* disp = nullptr;
  if (SUCCEEDED(unk->QueryInterface(iid_of<IDispatch>, &disp)) && disp) {
    unk->Release();
    v.vt = VT_DISPATCH;
    v.pdispVal = static_cast<IDispatch*>(disp);
  }
}

void release_entry(const dispatch_param& p, VARIANT& slot, frame_entry& e, bool succeeded, VARIANT* result,
                   const dispatch_table& t, const GUID* riid) {
  switch (e.state) {
    case slot_state::borrowed:
    case slot_state::pass_through:
      return;
    case slot_state::owned_value:
      VariantClear(&slot);
      return;
    case slot_state::owned_object:
      static_cast<IUnknown*>(slot.byref)->Release();
      return;
    case slot_state::retval:
      if (p.kind == param_kind::iid_object) finish_iid_object(*result, t, riid);
      if (!succeeded) {
        VariantClear(result);
        clear_to(*result, VT_EMPTY);
      }
      return;
    case slot_state::discard_retval:
    case slot_state::to_variant_ref:
    case slot_state::discard:
      break;
  }
  if (p.kind == param_kind::iid_object) finish_iid_object(e.temp, t, riid);
  if (succeeded && e.state == slot_state::to_variant_ref) {
    VariantClear(e.target);
    *e.target = e.temp;
  } else {
    VariantClear(&e.temp);
  }
}

inline const dispatch_member* lookup(const dispatch_table& t, DISPID id, WORD flags) {
  const dispatch_member* end = t.members + t.member_count;
  const dispatch_member* m;
  if (t.index) {
    const unsigned slot = static_cast<unsigned>(id) - static_cast<unsigned>(t.index_base);
    if (slot >= t.index_count || t.index[slot] < 0) return nullptr;
    m = t.members + t.index[slot];
  } else {
    m = std::lower_bound(t.members, end, id, [](const dispatch_member& a, DISPID b) { return a.id < b; });
  }
  for (; m != end && m->id == id; ++m)
    if (m->invoke_kind & flags) return m;
  return nullptr;
}

}  // namespace

HRESULT direct_failure(VARIANT* result, HRESULT hr) noexcept {
  VariantClear(result);
  clear_to(*result, VT_EMPTY);
  return hr;
}

HRESULT direct_exception(VARIANT* result) noexcept {
  HRESULT hr = E_FAIL;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
  }
  return direct_failure(result, hr);
}

const dispatch_member* find_member(const dispatch_table& t, DISPID id, WORD flags) noexcept {
  return lookup(t, id, flags);
}

HRESULT get_ids_of_names(const dispatch_table& table, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  if (count == 0) return E_INVALIDARG;
  if (!names || !ids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const dispatch_name* entry = names[0] ? find_name(table, names[0]) : nullptr;
  if (!entry) return DISP_E_UNKNOWNNAME;
  ids[0] = entry->id;
  HRESULT hr = S_OK;
  for (UINT k = 1; k < count; ++k) {
    if (names[k]) {
      for (unsigned i = 0; i < table.member_count && ids[k] == DISPID_UNKNOWN; ++i) {
        const dispatch_member& m = table.members[i];
        if (m.id != entry->id || !(m.invoke_kind & entry->kinds)) continue;
        for (unsigned j = 0; j < m.param_count; ++j) {
          if (equal_ignoring_case(m.params[j].name, names[k])) {
            ids[k] = static_cast<DISPID>(j);
            break;
          }
        }
      }
    }
    if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT invoke(const dispatch_table& table, IDispatch* self, DISPID id, WORD flags, DISPPARAMS* dp, VARIANT* result,
               EXCEPINFO* excep, UINT* arg_err) noexcept {
  if (result) clear_to(*result, VT_EMPTY);
  if (excep) std::memset(excep, 0, sizeof *excep);
  if (!dp) return DISP_E_BADVARTYPE;
  const dispatch_member* m = lookup(table, id, flags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (dp->cNamedArgs != 0) {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (!put || dp->cNamedArgs != 1 || !dp->rgdispidNamedArgs || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
  }
  if (dp->cArgs != m->arg_count) return DISP_E_BADPARAMCOUNT;
  if (dp->cArgs != 0 && !dp->rgvarg) return E_INVALIDARG;

  // Arguments arrive last first: declared parameter i is rgvarg[cArgs - 1 - i]; a
  // property put's value (the named DISPID_PROPERTYPUT argument) is rgvarg[0] and is
  // the last declared parameter, so the same rule holds.
  VARIANT slots[max_dispatch_params];
  frame_entry frame[max_dispatch_params];
  const unsigned n = m->param_count;
  HRESULT hr = S_OK;
  unsigned ready = 0;  // entries prepared (including a failed one, which holds nothing to free but a temp)
  while (ready < n) {
    const dispatch_param& p = m->params[ready];
    frame_entry& e = frame[ready++];
    e.state = slot_state::borrowed;
    if (p.flags & param_retval) {
      if (result) {
        // The result VARIANT is the storage: nothing to copy afterwards.
        e.state = slot_state::retval;

        if (p.kind == param_kind::variant) {
          slots[ready - 1].byref = result;
        } else {
          clear_to(*result, p.vt);
          slots[ready - 1].byref = &result->llVal;
        }
      } else {
        e.state = slot_state::discard_retval;
        prepare_temp(p, slots[ready - 1], e);
      }
      continue;
    }
    const UINT position = dp->cArgs - ready;
    VARIANT* arg = &dp->rgvarg[position];
    hr = (p.flags & param_out) ? prepare_out(p, arg, slots[ready - 1], e) : prepare_in(p, arg, slots[ready - 1], e);
    if (FAILED(hr)) {
      if (arg_err && hr == DISP_E_TYPEMISMATCH) *arg_err = position;
      break;
    }
  }
  if (SUCCEEDED(hr) && !m->thunk) hr = DISP_E_TYPEMISMATCH;  // (a parameter above has already failed)
  if (SUCCEEDED(hr)) {
    try {
      hr = m->thunk(self, slots);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_FAIL;
    }
  }
  const bool succeeded = SUCCEEDED(hr);
  const GUID* riid = nullptr;  // the [in] REFIID an [out, iid_is] object follows
  for (unsigned i = 0; i < ready; ++i) {
    if (m->params[i].kind == param_kind::iid) riid = &frame[i].iid;
    release_entry(m->params[i], slots[i], frame[i], succeeded, result, table, riid);
  }
  return hr;
}

}  // namespace vt::com
