// IDispatch::Invoke with arbitrary argument arrays, on every object a client can
// reach: the objects of the dispatch tests' own model and, when the device layer is
// built, every object reachable from the component's root (created through the
// module, with the virtual recorder and test plug-ins behind it).
//
// An input is a sequence of calls. Each picks an object, a member of its dispatch
// table (or any DISPID and flags), an argument count and one VARIANT per argument:
// scalars of every type, BSTRs (among them the text forms of the interface
// identifiers), objects, arrays, references to storage and to other VARIANTs, and
// VARTYPEs no member declares. The VARIANTs are the ones a client may legally pass;
// whatever the component does with them must be memory-safe, must not leak, and a
// failed call must leave the result VARIANT empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/com/dispatch.h"
#include "server/com/traits.h"

#ifdef VT_FUZZ_TEST_MODEL
#  include "tests/server_dispatch/test_objects.h"
#endif
#ifdef VT_FUZZ_COMPONENT
#  include <unistd.h>

#  include <filesystem>

#  include "server/interfaces/vtadsp.h"
#  include "vt_test_plugin_host.h"
#endif

namespace {

using vt::com::dispatch_member;
using vt::com::dispatch_table;
using vt::com::interface_entry;

[[noreturn]] void Fail(const char* what, const char* object, DISPID id) {
  std::fprintf(stderr, "invoke: %s (object %s, DISPID %ld)\n", what, object, static_cast<long>(id));
  std::abort();
}

// ---- the objects ------------------------------------------------------------------

struct Target {
  IDispatch* dispatch;   // one reference held
  IUnknown* identity;    // for telling objects apart (not held)
  std::vector<const dispatch_table*> tables;  // of every dual interface it answers
  std::string name;      // its most derived interface
};

std::vector<std::pair<const interface_entry*, unsigned>> g_interfaces;  // every known dual interface
std::vector<Target> g_targets;
std::vector<std::u16string> g_iidTexts;  // "{...}" of every known interface
std::vector<const IID*> g_iids;          // the same interfaces

void AddInterfaces(const interface_entry* entries, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (!entries[i].dispatch) continue;
    g_interfaces.emplace_back(&entries[i], i);
    OLECHAR text[40] = {};
    StringFromGUID2(*entries[i].iid, text, 40);
    g_iidTexts.emplace_back(reinterpret_cast<const char16_t*>(text));
    g_iids.push_back(entries[i].iid);
  }
}

const dispatch_table* TableOf(const IID& iid) {
  for (const auto& [entry, index] : g_interfaces)
    if (vt::com::same_guid(*entry->iid, iid)) return entry->dispatch;
  return nullptr;
}

// Adds the target for an interface pointer that a call handed out: `known` is the
// interface it is (declared by the member, or asked for by identifier), else the
// dual interfaces it answers are probed. The pointer itself is what is invoked: an
// aggregated object (the enumerator, the hub, every device-information object)
// answers QueryInterface for IDispatch with its controlling object's. False when
// it is not dispatchable or already known.
bool AddTarget(std::vector<Target>& into, IUnknown* object, const IID* known = nullptr) {
  if (!object) return false;
  IDispatch* dispatch = nullptr;
  const dispatch_table* table = known ? TableOf(*known) : nullptr;
  if (table) {
    dispatch = static_cast<IDispatch*>(object);  // a dual interface is an IDispatch
    dispatch->AddRef();
  } else if (FAILED(object->QueryInterface(vt::com::iid_of<IDispatch>, reinterpret_cast<void**>(&dispatch))) ||
             !dispatch) {
    return false;
  }
  for (auto* list : {&g_targets, &into}) {
    for (auto& t : *list) {
      if (t.dispatch != dispatch) continue;
      // The same object under a later version of its interface: keep the larger table.
      if (table && (t.tables.empty() || table->member_count > t.tables.front()->member_count)) {
        t.tables.insert(t.tables.begin(), table);
        t.name = table->interface_name;
      }
      dispatch->Release();
      return false;
    }
  }
  Target target{dispatch, dispatch, {}, "?"};
  if (table) {
    target.tables.push_back(table);
    target.name = table->interface_name;
  } else {
    unsigned most = 0;
    for (const auto& [entry, index] : g_interfaces) {
      IUnknown* p = nullptr;
      if (FAILED(object->QueryInterface(*entry->iid, reinterpret_cast<void**>(&p))) || !p) continue;
      p->Release();
      target.tables.push_back(entry->dispatch);
      if (entry->dispatch->member_count >= most) {
        most = entry->dispatch->member_count;
        target.name = entry->name;
      }
    }
  }
  into.push_back(std::move(target));
  return true;
}

void ReleaseTargets(std::vector<Target>& targets) {
  for (auto& t : targets) t.dispatch->Release();
  targets.clear();
}

// ---- arguments --------------------------------------------------------------------

// What a call's arguments own, freed after the call.
struct Arguments {
  std::vector<VARIANT> args;          // rgvarg (last argument first)
  std::deque<VARIANT> variantTargets; // of VT_BYREF|VT_VARIANT
  std::deque<BSTR> bstrTargets;       // of VT_BYREF|VT_BSTR
  std::deque<IUnknown*> objectTargets;
  std::deque<SAFEARRAY*> arrayTargets;
  struct Scalar {
    unsigned char bytes[16];
  };
  std::deque<Scalar> scalarTargets;

  ~Arguments() {
    for (VARIANT& v : args)
      if (!(v.vt & VT_BYREF)) VariantClear(&v);
    for (VARIANT& v : variantTargets) VariantClear(&v);
    for (BSTR b : bstrTargets) SysFreeString(b);
    for (IUnknown* u : objectTargets)
      if (u) u->Release();
    for (SAFEARRAY* a : arrayTargets)
      if (a) SafeArrayDestroy(a);
  }
};

BSTR MakeText(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return nullptr;  // a null BSTR is the empty string
    case 1:
      if (!g_iidTexts.empty()) {
        const auto& t = g_iidTexts[in.ConsumeIntegralInRange<size_t>(0, g_iidTexts.size() - 1)];
        return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t.data()), static_cast<UINT>(t.size()));
      }
      [[fallthrough]];
    case 2: {  // numbers and dates as text, for the coercions
      const std::string s = std::to_string(in.ConsumeIntegral<int64_t>());
      std::u16string w(s.begin(), s.end());
      return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
    }
    default: {  // any UTF-16 units, lone surrogates and embedded zeros included
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, 300);
      std::u16string w;
      for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 3);
        w.push_back(kind == 0 ? static_cast<char16_t>(in.ConsumeIntegral<uint16_t>())
                              : static_cast<char16_t>(in.ConsumeIntegralInRange<int>(0x20, 0x7E)));
      }
      return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
    }
  }
}

SAFEARRAY* MakeArray(FuzzedDataProvider& in, VARTYPE element) {
  const ULONG count = in.ConsumeIntegralInRange<ULONG>(0, 80);
  SAFEARRAY* a = SafeArrayCreateVector(element, in.ConsumeIntegralInRange<LONG>(0, 2) == 2 ? 1 : 0, count);
  if (!a) return nullptr;
  for (LONG i = 0; i < static_cast<LONG>(count) && in.remaining_bytes() > 0; ++i) {
    LONG index = i + a->rgsabound[0].lLbound;
    if (element == VT_BSTR) {
      BSTR b = MakeText(in);
      SafeArrayPutElement(a, &index, b);
      SysFreeString(b);
    } else if (element == VT_VARIANT) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = in.ConsumeIntegral<int32_t>();
      SafeArrayPutElement(a, &index, &v);
    } else {
      uint64_t value = in.ConsumeIntegral<uint64_t>();
      SafeArrayPutElement(a, &index, &value);
    }
  }
  return a;
}

IUnknown* PickObject(FuzzedDataProvider& in, const std::vector<Target>& local) {
  const size_t n = g_targets.size() + local.size();
  const size_t pick = in.ConsumeIntegralInRange<size_t>(0, n);  // n: null
  if (pick == n) return nullptr;
  IDispatch* d = pick < g_targets.size() ? g_targets[pick].dispatch : local[pick - g_targets.size()].dispatch;
  d->AddRef();
  return d;
}

constexpr VARTYPE kScalars[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
                                VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR};

void FillScalar(FuzzedDataProvider& in, VARTYPE vt, void* where) {
  if (vt == VT_R8 || vt == VT_DATE) {
    const double v = in.ConsumeFloatingPoint<double>();
    std::memcpy(where, &v, sizeof v);
    return;
  }
  if (vt == VT_R4) {
    const float v = in.ConsumeFloatingPoint<float>();
    std::memcpy(where, &v, sizeof v);
    return;
  }
  if (vt == VT_BOOL) {
    const VARIANT_BOOL v = in.ConsumeBool() ? VARIANT_TRUE : (in.ConsumeBool() ? VARIANT_FALSE : 1);
    std::memcpy(where, &v, sizeof v);
    return;
  }
  const uint64_t v = in.ConsumeIntegral<uint64_t>();
  std::memcpy(where, &v, sizeof v);
}

// One argument. `in_out`: the declared parameter at this position reads a value
// (so a reference may point at one); otherwise referenced storage starts empty, as
// a client passes it for an [out] parameter.
void MakeArgument(FuzzedDataProvider& in, VARIANT& v, bool reads, Arguments& store,
                  const std::vector<Target>& local, int depth = 0) {
  VariantInit(&v);
  switch (in.ConsumeIntegralInRange(0, 13)) {
    case 0:
      v.vt = in.ConsumeBool() ? VT_EMPTY : VT_NULL;
      return;
    case 1:
    case 2:
    case 3: {  // a scalar
      const VARTYPE vt = kScalars[in.ConsumeIntegralInRange<size_t>(0, std::size(kScalars) - 1)];
      v.vt = vt;
      FillScalar(in, vt, &v.llVal);
      return;
    }
    case 4:
    case 5:
      v.vt = VT_BSTR;
      v.bstrVal = MakeText(in);
      return;
    case 6:
      v.vt = in.ConsumeBool() ? VT_DISPATCH : VT_UNKNOWN;
      v.punkVal = PickObject(in, local);
      return;
    case 7: {
      static constexpr VARTYPE kElements[] = {VT_UI1, VT_UI4, VT_I2, VT_BSTR, VT_VARIANT};
      const VARTYPE element = kElements[in.ConsumeIntegralInRange<size_t>(0, std::size(kElements) - 1)];
      v.parray = MakeArray(in, element);
      v.vt = v.parray ? static_cast<VARTYPE>(VT_ARRAY | element) : VT_EMPTY;
      return;
    }
    case 8: {  // a reference to a scalar
      const VARTYPE vt = kScalars[in.ConsumeIntegralInRange<size_t>(0, std::size(kScalars) - 1)];
      auto& slot = store.scalarTargets.emplace_back();
      std::memset(slot.bytes, 0, sizeof slot.bytes);
      if (reads) FillScalar(in, vt, slot.bytes);
      v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
      v.byref = slot.bytes;
      return;
    }
    case 9:  // a reference to a BSTR
      store.bstrTargets.push_back(reads ? MakeText(in) : nullptr);
      v.vt = VT_BYREF | VT_BSTR;
      v.pbstrVal = &store.bstrTargets.back();
      return;
    case 10:  // a reference to an object
      store.objectTargets.push_back(reads ? PickObject(in, local) : nullptr);
      v.vt = static_cast<VARTYPE>(VT_BYREF | (in.ConsumeBool() ? VT_DISPATCH : VT_UNKNOWN));
      v.ppunkVal = &store.objectTargets.back();
      return;
    case 11: {  // a script variable: a reference to a VARIANT
      VARIANT& target = store.variantTargets.emplace_back();
      VariantInit(&target);
      if (depth < 2 && reads) MakeArgument(in, target, true, store, local, depth + 1);
      // A reference inside is not a script variable's value; keep it plain.
      if (target.vt & VT_BYREF) VariantInit(&target);
      v.vt = VT_BYREF | VT_VARIANT;
      v.pvarVal = &target;
      return;
    }
    case 12: {  // a reference to an array
      store.arrayTargets.push_back(reads ? MakeArray(in, VT_UI1) : nullptr);
      v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
      v.pparray = &store.arrayTargets.back();
      return;
    }
    default:  // a type no member declares, with nothing to point at
      static constexpr VARTYPE kOdd[] = {VT_ILLEGAL, 0x000F, 0x0020, 0x0048, VT_VOID, VT_HRESULT, VT_LPSTR};
      v.vt = kOdd[in.ConsumeIntegralInRange<size_t>(0, std::size(kOdd) - 1)];
      return;
  }
}

// ---- one call -----------------------------------------------------------------------

void Call(FuzzedDataProvider& in, std::vector<Target>& local) {
  const size_t n = g_targets.size() + local.size();
  if (n == 0) return;
  const size_t pick = in.ConsumeIntegralInRange<size_t>(0, n - 1);
  Target target = pick < g_targets.size() ? g_targets[pick] : local[pick - g_targets.size()];  // (local grows)

  // The member: usually one the object declares, sometimes anything.
  const dispatch_member* member = nullptr;
  DISPID id;
  WORD flags;
  if (!target.tables.empty() && in.ConsumeIntegralInRange(0, 7) != 0) {
    const dispatch_table* table = target.tables[in.ConsumeIntegralInRange<size_t>(0, target.tables.size() - 1)];
    member = &table->members[in.ConsumeIntegralInRange<unsigned>(0, table->member_count - 1)];
    id = member->id;
    flags = member->invoke_kind;
    if (in.ConsumeIntegralInRange(0, 15) == 0) flags |= in.ConsumeIntegral<WORD>() & 0x0F;
  } else {
    id = in.ConsumeIntegralInRange<DISPID>(-8, 400);
    flags = static_cast<WORD>(in.ConsumeIntegralInRange(0, 15));
  }

  UINT count = member ? member->arg_count : 0;
  if (!member || in.ConsumeIntegralInRange(0, 15) == 0) count = in.ConsumeIntegralInRange<UINT>(0, 8);
  Arguments store;
  store.args.resize(count);
  for (UINT i = 0; i < count; ++i) {
    // rgvarg[i] is declared parameter count-1-i
    bool reads = true;
    if (member && count == member->arg_count) {
      const unsigned declared = count - 1 - i;
      if (declared < member->param_count) {
        const auto& p = member->params[declared];
        reads = (p.flags & vt::com::param_in) != 0;
      }
    }
    MakeArgument(in, store.args[i], reads, store, local);
  }

  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{count ? store.args.data() : nullptr, nullptr, count, 0};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && count > 0 && in.ConsumeIntegralInRange(0, 7) != 0) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  } else if (in.ConsumeIntegralInRange(0, 31) == 0) {
    named = in.ConsumeIntegral<DISPID>();
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = count > 0 ? 1 : 0;
  }

  VARIANT result;
  VariantInit(&result);
  result.vt = VT_I4;  // Invoke must overwrite whatever the caller left there
  EXCEPINFO excep;
  UINT argErr = 0xFFFFFFFFu;
  const bool wantResult = in.ConsumeIntegralInRange(0, 7) != 0;
  const HRESULT hr = target.dispatch->Invoke(id, IID_NULL, 0, flags, &params, wantResult ? &result : nullptr,
                                             in.ConsumeBool() ? &excep : nullptr, &argErr);
  if (wantResult && FAILED(hr) && result.vt != VT_EMPTY) Fail("a failed call left a result", target.name.c_str(), id);
  if (argErr != 0xFFFFFFFFu && (hr != DISP_E_TYPEMISMATCH || argErr >= count))
    Fail("puArgErr names no argument of a type mismatch", target.name.c_str(), id);

  // Objects handed out join this input's objects.
  auto keep = [&](IUnknown* object, const IID* known = nullptr) {
    if (object && local.size() < 48) AddTarget(local, object, known);
  };
  const IID* declared = nullptr;  // of the member's retval object
  if (member && SUCCEEDED(hr))
    for (unsigned p = 0; p < member->param_count; ++p)
      if ((member->params[p].flags & vt::com::param_retval) && member->params[p].kind == vt::com::param_kind::object)
        declared = member->params[p].iid;
  if (wantResult && result.vt == VT_DISPATCH) keep(result.punkVal, declared);
  if (wantResult && result.vt == VT_UNKNOWN) keep(result.punkVal);
  for (IUnknown* u : store.objectTargets) keep(u);
  for (VARIANT& v : store.variantTargets)
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) keep(v.punkVal);
  if (wantResult) VariantClear(&result);
}

// ---- the component ------------------------------------------------------------------

#ifdef VT_FUZZ_COMPONENT
namespace fs = std::filesystem;

void SetDword(HKEY root, const WCHAR* key, const WCHAR* name, DWORD value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS) std::abort();
  RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
}
void SetString(HKEY root, const WCHAR* key, const WCHAR* name, const std::string& utf8) {
  const VtString value = VtFromUtf8(utf8);
  HKEY h = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS) std::abort();
  RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(h);
}

// Walks the object graph from one object: members that take nothing (or an
// interface identifier) and hand out objects are called, and what they give joins
// the targets.
void Walk(size_t from) {
  for (size_t t = from; t < g_targets.size() && g_targets.size() < 200; ++t) {
    for (const dispatch_table* table : g_targets[t].tables) {
      for (unsigned m = 0; m < table->member_count; ++m) {
        const dispatch_member& member = table->members[m];
        if (!member.thunk || member.param_count == 0) continue;
        // (REFIID, [out] object) members: every known interface.
        const bool byIid = member.param_count == 2 && member.params[0].kind == vt::com::param_kind::iid &&
                           member.params[1].kind == vt::com::param_kind::iid_object;
        bool onlyOut = true, givesObject = false;
        for (unsigned p = 0; p < member.param_count; ++p) {
          onlyOut = onlyOut && !(member.params[p].flags & vt::com::param_in);
          givesObject = givesObject || member.params[p].kind == vt::com::param_kind::object ||
                        member.params[p].kind == vt::com::param_kind::iid_object;
        }
        if (!byIid && !(onlyOut && givesObject)) continue;
        const size_t rounds = byIid ? g_iidTexts.size() : 4;  // Next: a few devices
        for (size_t r = 0; r < rounds; ++r) {
          std::vector<VARIANT> args(member.arg_count);
          std::vector<VARIANT> outs(member.arg_count);
          for (unsigned a = 0; a < member.arg_count; ++a) {
            VariantInit(&args[a]);
            VariantInit(&outs[a]);
            args[a].vt = VT_BYREF | VT_VARIANT;
            args[a].pvarVal = &outs[a];
          }
          if (byIid) {
            VariantClear(&args[1]);
            args[1].vt = VT_BSTR;
            args[1].bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(g_iidTexts[r].data()),
                                                static_cast<UINT>(g_iidTexts[r].size()));
          }
          VARIANT result;
          VariantInit(&result);
          DISPPARAMS params{args.data(), nullptr, member.arg_count, 0};
          g_targets[t].dispatch->Invoke(member.id, IID_NULL, 0, member.invoke_kind, &params, &result, nullptr,
                                        nullptr);
          std::vector<Target> found;
          auto take = [&](VARIANT& v, const vt::com::dispatch_param* p) {
            const IID* known = nullptr;
            if (p && p->kind == vt::com::param_kind::object) known = p->iid;
            if (p && p->kind == vt::com::param_kind::iid_object) known = g_iids[r];
            if (v.vt == VT_DISPATCH && v.punkVal) AddTarget(found, v.punkVal, known);
            if (v.vt == VT_UNKNOWN && v.punkVal) AddTarget(found, v.punkVal);
            VariantClear(&v);
          };
          // rgvarg[a] is the declared parameter arg_count-1-a; the retval goes to result.
          const vt::com::dispatch_param* retval = nullptr;
          std::vector<const vt::com::dispatch_param*> declared;
          for (unsigned p = 0; p < member.param_count; ++p) {
            if (member.params[p].flags & vt::com::param_retval)
              retval = &member.params[p];
            else
              declared.push_back(&member.params[p]);
          }
          take(result, retval);
          for (unsigned a = 0; a < member.arg_count; ++a)
            take(outs[a], a < declared.size() ? declared[member.arg_count - 1 - a] : nullptr);
          for (auto& v : args) VariantClear(&v);
          for (auto& f : found) g_targets.push_back(std::move(f));
        }
      }
    }
  }
}

struct Component {
  fs::path root;
  HMODULE module = nullptr;
  vttest::TestPlugin* plugin = nullptr;

  size_t from = 0;  // the component's objects are g_targets[from...]

  ~Component() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // The test plug-in keeps a record of every call; before it grows too large the
  // component's objects are let go (the plug-ins terminate), the plug-in starts
  // afresh and the objects are made again.
  void RenewWhenDue() {
    if (!plugin || (*plugin)->CallCount(nullptr) < 100000) return;
    while (g_targets.size() > from) {
      g_targets.back().dispatch->Release();
      g_targets.pop_back();
    }
    (*plugin)->WaitIdle();
    (*plugin)->Reset();
    (*plugin)->AddDevice(vttest::DeviceRecord(1, 0x1F));
    Connect();
  }

  void Start() {
    std::string pattern = (fs::temp_directory_path() / "vt-fuzz-invoke-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "registry");
    fs::create_directories(root / "plugins");
    fs::create_directories(root / "state");
    setenv("VTSP_REGISTRY_ROOT", (root / "registry").c_str(), 1);

    // The plug-in folder: the virtual recorder, a test plug-in with every export
    // and one with only the required four.
    const std::string suffix = VtToUtf8(VT_MODULE_SUFFIX);
    fs::create_symlink(fs::path(VT_FUZZ_SIM_DIR) / ("vtadcomsim" + suffix), root / "plugins" / ("vtadcomsim" + suffix));
    for (const char* variant : {"vtadcom_test_full", "vtadcom_test_required"})
      fs::create_symlink(VtToUtf8(vttest::TestPluginPath(variant)), root / "plugins" / (variant + suffix));
    // The harness holds every plug-in module too: the component unloads them when
    // a root goes, and libFuzzer cannot lose the coverage counters of a module.
    for (const auto& entry : fs::directory_iterator(root / "plugins"))
      if (!LoadLibraryW(VtFromUtf8(entry.path().string()).c_str())) std::abort();
    const WCHAR* hub = W("Software\\Veltra\\RecorderHub");
    SetDword(HKEY_LOCAL_MACHINE, hub, W("AutoSelect"), 0);
    SetDword(HKEY_LOCAL_MACHINE, hub, W("PluginEnable"), 0);
    SetString(HKEY_LOCAL_MACHINE, hub, W("PluginPath"), (root / "plugins").string());
    const WCHAR* sim = W("Software\\Veltra\\VirtualRecorder");
    SetString(HKEY_CURRENT_USER, sim, W("ProfilePath"), VT_FUZZ_SIM_PROFILE);
    SetString(HKEY_CURRENT_USER, sim, W("StatePath"), (root / "state").string());
    SetString(HKEY_CURRENT_USER, sim, W("ControlPath"), "");

    // A test-plug-in device with every function object.
    plugin = new vttest::TestPlugin(vttest::TestPluginPath("vtadcom_test_full"));
    if (!*plugin) std::abort();
    (*plugin)->AddDevice(vttest::DeviceRecord(1, 0x1F));

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    module = LoadLibraryW(VtFromUtf8(VT_FUZZ_MODULE_PATH).c_str());
    auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    if (!reg || FAILED(reg())) std::abort();

    Connect();
  }

  // The component's objects: the root, everything reachable from it, and every
  // class created alone.
  void Connect() {
    from = g_targets.size();
    IUnknown* provider = nullptr;
    const HRESULT hr = CoCreateInstance(vt::idl::VTServiceProvider::clsid, nullptr, CLSCTX_INPROC_SERVER,
                                        vt::com::iid_of<IUnknown>, reinterpret_cast<void**>(&provider));
    if (hr == CLASS_E_CLASSNOTAVAILABLE) {
      std::fprintf(stderr, "invoke: the root class is not part of the module yet; its objects are left out\n");
      return;
    }
    if (FAILED(hr)) {
      std::fprintf(stderr, "invoke: the root object cannot be created: 0x%08x\n", static_cast<unsigned>(hr));
      std::abort();
    }
    std::vector<Target> found;
    AddTarget(found, provider);
    provider->Release();
    for (auto& f : found) g_targets.push_back(std::move(f));
    Walk(from);

    // Every class a client can create by itself, as it comes from its class
    // object: never bound to a device.
    for (const auto& coclass : vt::idl::vtadsp_coclasses) {
      IUnknown* object = nullptr;
      if (FAILED(CoCreateInstance(*coclass.clsid, nullptr, CLSCTX_INPROC_SERVER, vt::com::iid_of<IUnknown>,
                                  reinterpret_cast<void**>(&object))) ||
          !object)
        continue;
      IUnknown* typed = nullptr;
      if (SUCCEEDED(object->QueryInterface(*coclass.default_interface, reinterpret_cast<void**>(&typed))) && typed) {
        std::vector<Target> alone;
        AddTarget(alone, typed, coclass.default_interface);
        for (auto& f : alone) g_targets.push_back(std::move(f));
        typed->Release();
      }
      object->Release();
    }
  }
};

Component g_component;
#endif

}  // namespace

// At exit every object goes as a client would let it go: the root last, so that
// its final release (plug-ins terminated and unloaded) runs too.
void ReleaseAll() {
  while (!g_targets.empty()) {
    g_targets.back().dispatch->Release();
    g_targets.pop_back();
  }
#ifdef VT_FUZZ_COMPONENT
  CoUninitialize();
#endif
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef VT_FUZZ_TEST_MODEL
  AddInterfaces(vt::idl::vttest_interfaces, static_cast<unsigned>(std::size(vt::idl::vttest_interfaces)));
  {
    vt::com::com_ptr<vt_test::CTest> test;
    if (FAILED(vt::com::make(test))) std::abort();
    std::vector<Target> found;
    AddTarget(found, static_cast<IVTTest*>(test.get()));
    vt::com::com_ptr<vt_test::COuter> outer;
    if (FAILED(vt::com::make(outer))) std::abort();
    AddTarget(found, static_cast<IVTTestExtra*>(outer.get()));
    for (auto& f : found) g_targets.push_back(std::move(f));
  }
#endif
#ifdef VT_FUZZ_COMPONENT
  AddInterfaces(vt::idl::vtadsp_interfaces, static_cast<unsigned>(std::size(vt::idl::vtadsp_interfaces)));
  g_component.Start();
  std::fprintf(stderr, "invoke: %zu objects reachable\n", g_targets.size());
  for (const auto& t : g_targets) std::fprintf(stderr, "invoke:   %s\n", t.name.c_str());
#endif
  std::atexit(ReleaseAll);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef VT_FUZZ_COMPONENT
  g_component.RenewWhenDue();
#endif
  FuzzedDataProvider in(data, size);
  std::vector<Target> local;  // objects handed out during this input
  for (int calls = 0; calls < 24 && in.remaining_bytes() > 0; ++calls) Call(in, local);
  ReleaseTargets(local);
  return 0;
}
