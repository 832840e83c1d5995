// invoke_bench: the cost of a late-bound property get under Wine, three ways, in
// one run and side by side:
//
//   vtable              the interface's get_ method called directly
//   generated Invoke    IDispatch::Invoke of the object (the generated tables)
//   ITypeInfo::Invoke   Wine's oleaut32 on the embedded type library (TYPELIB 1
//                       of vtadsp.dll, loaded with REGKIND_NONE), called with the
//                       object's interface pointer: what a server that answers
//                       Invoke through its type information would pay
//
// and the name lookup a script host makes before a call (GetIDsOfNames through
// the generated name table against ITypeInfo::GetIDsOfNames).
//
//   invoke_bench STATE_FOLDER [CALLS]
//
// The component must be registered and the virtual recorder configured (run.sh
// beside this file does both in the client tests' prefix). Rounds of the three
// paths alternate, and each figure is the best round, so that a slow moment of the
// machine does not count against one path alone. Every path's result is compared
// with the vtable's before timing. This is a measurement, not a test: it prints
// figures and fails only when a call fails.
#include "tests/wine/clients/client_support.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using client::Bstr;
using client::Ref;

namespace {

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double Frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart);
}

// Nanoseconds per call of one round.
template <class F>
double Round(F& path, int calls, double frequency) {
  const LONGLONG start = Now();
  for (int i = 0; i < calls; ++i) path();
  return static_cast<double>(Now() - start) * 1e9 / frequency / calls;
}

// Nanoseconds per call of each path: the best of `rounds` rounds of `calls` calls,
// the paths taking turns within each round. The paths are called directly (no
// std::function), so that the vtable figure is the call itself.
template <class... F>
std::vector<double> Measure(int calls, int rounds, F... paths) {
  const double frequency = Frequency();
  std::vector<double> best(sizeof...(F), 1e30);
  (Round(paths, calls / 10, frequency), ...);  // warm up
  for (int round = 0; round < rounds; ++round) {
    size_t p = 0;
    ((best[p] = std::min(best[p], Round(paths, calls, frequency)), ++p), ...);
  }
  return best;
}

bool Fail(const char* what, HRESULT hr) {
  std::printf("invoke_bench: %s failed 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return false;
}

// The vtable half of a dual interface's type information: ITypeInfo::Invoke calls
// through the vtable described by the typeinfo it is given.
HRESULT InterfaceTypeInfo(ITypeLib* library, REFIID iid, Ref<ITypeInfo>& out) {
  Ref<ITypeInfo> info;
  HRESULT hr = library->GetTypeInfoOfGuid(iid, info.put());
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  const bool dispatch = attr->typekind == TKIND_DISPATCH;
  info->ReleaseTypeAttr(attr);
  if (!dispatch) {
    out = std::move(info);
    return S_OK;
  }
  HREFTYPE ref = 0;
  hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
  if (FAILED(hr)) return hr;
  return info->GetRefTypeInfo(ref, out.put());
}

struct Case {
  std::string name;       // "IVTServiceProvider.Revision"
  const wchar_t* member;  // "Revision"
  IDispatch* object;      // the interface pointer (a dual interface)
  Ref<ITypeInfo> info;    // its vtable type information from TYPELIB 1
};

// vtable(VARIANT*): the get_ call, its result stored as a VARIANT.
template <class V>
bool Run(Case& c, V vtable, int calls, int rounds) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(c.member)};
  HRESULT hr = c.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return Fail("GetIDsOfNames", hr);
  MEMBERID typeinfoId = MEMBERID_NIL;
  hr = c.info->GetIDsOfNames(names, 1, &typeinfoId);
  if (FAILED(hr)) return Fail("ITypeInfo::GetIDsOfNames", hr);
  if (typeinfoId != id) {
    std::printf("invoke_bench: %s has DISPID %ld in the tables and %ld in the type library\n", c.name.c_str(), id,
                typeinfoId);
    return false;
  }

  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT expected, viaInvoke, viaTypeInfo;
  VariantInit(&expected);
  VariantInit(&viaInvoke);
  VariantInit(&viaTypeInfo);
  if (FAILED(hr = vtable(&expected))) return Fail("the vtable get", hr);
  hr = c.object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &viaInvoke, nullptr, nullptr);
  if (FAILED(hr)) return Fail("IDispatch::Invoke", hr);
  hr = c.info->Invoke(c.object, id, DISPATCH_PROPERTYGET, &none, &viaTypeInfo, nullptr, nullptr);
  if (FAILED(hr)) return Fail("ITypeInfo::Invoke", hr);
  if (viaInvoke.vt != expected.vt || viaTypeInfo.vt != expected.vt || viaInvoke.llVal != expected.llVal ||
      viaTypeInfo.llVal != expected.llVal) {
    std::printf("invoke_bench: %s differs: vtable type %u, Invoke type %u, ITypeInfo::Invoke type %u\n", c.name.c_str(),
                expected.vt, viaInvoke.vt, viaTypeInfo.vt);
    return false;
  }

  VARIANT result;
  VariantInit(&result);
  const std::vector<double> ns = Measure(
      calls, rounds, [&] { vtable(&result); },
      [&] {
        c.object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
      },
      [&] { c.info->Invoke(c.object, id, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr); });
  std::printf("%-36s %8.1f %10.1f %12.1f %10.2f %10.2f %10.2f\n", c.name.c_str(), ns[0], ns[1], ns[2], ns[1] / ns[0],
              ns[2] / ns[0], ns[2] / ns[1]);

  // The name lookup before a call.
  DISPID scratch = 0;
  MEMBERID scratchMember = 0;
  const std::vector<double> lookup = Measure(
      calls / 4, rounds, [&] { c.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &scratch); },
      [&] { c.info->GetIDsOfNames(names, 1, &scratchMember); });
  std::printf("%-36s %8s %10.1f %12.1f %10s %10s %10.2f\n", ("  GetIDsOfNames(\"" + client::Utf8(c.member) + "\")").c_str(),
              "", lookup[0], lookup[1], "", "", lookup[1] / lookup[0]);
  return true;
}

int Bench(const std::wstring& state, int calls) {
  if (client::SetStatePath(state) != ERROR_SUCCESS) return Fail("writing StatePath", E_FAIL), 1;
  Ref<IVTServiceProvider> root;
  HRESULT hr = client::CreateRoot(root);
  if (FAILED(hr)) return Fail("creating the root", hr), 1;

  // The module's own file: its TYPELIB 1, loaded without registering anything.
  wchar_t module[MAX_PATH] = {};
  HMODULE handle = GetModuleHandleW(L"vtadsp.dll");
  if (!handle || !GetModuleFileNameW(handle, module, MAX_PATH)) return Fail("finding vtadsp.dll", E_FAIL), 1;
  Ref<ITypeLib> library;
  if (FAILED(hr = LoadTypeLibEx(module, REGKIND_NONE, library.put()))) return Fail("LoadTypeLibEx", hr), 1;

  // A recorder's basic playback setting, through the hub.
  Ref<IVTSPEnumDevice> devices;
  if (FAILED(hr = root->EnumDevices(devices.put()))) return Fail("EnumDevices", hr), 1;
  Ref<IVTSPBasicPlaybackSetting4> playback;
  for (;;) {
    Ref<IVTSPDevice> device;
    if (FAILED(devices->Next(device.put()))) break;
    Ref<IVTSPDVRConfiguration> config;
    Ref<IVTSPVeltraDeviceInfo> hub;
    if (SUCCEEDED(device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void())) &&
        SUCCEEDED(config->QueryVeltraDeviceInfo(hub.put())) &&
        SUCCEEDED(hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting4, playback.put_void())))
      break;
  }
  if (!playback) return Fail("finding a recorder with a basic playback setting", E_NOINTERFACE), 1;

  Case revision{"IVTServiceProvider.Revision", L"Revision", root.get(), {}};
  if (FAILED(hr = InterfaceTypeInfo(library.get(), IID_IVTServiceProvider, revision.info)))
    return Fail("the type information of IVTServiceProvider", hr), 1;
  // Volume is declared by IVTSPBasicPlaybackSetting and reached on version 4.
  Case volume{"IVTSPBasicPlaybackSetting4.Volume", L"Volume", playback.get(), {}};
  if (FAILED(hr = InterfaceTypeInfo(library.get(), IID_IVTSPBasicPlaybackSetting4, volume.info)))
    return Fail("the type information of IVTSPBasicPlaybackSetting4", hr), 1;

  const int rounds = 5;
  std::printf("invoke_bench: property get, nanoseconds per call (best of %d rounds of %d calls), under Wine\n", rounds,
              calls);
  std::printf("%-36s %8s %10s %12s %10s %10s %10s\n", "", "vtable", "Invoke", "TypeInfo", "Inv/vtbl", "TI/vtbl",
              "TI/Inv");
  IVTServiceProvider* rootPointer = root.get();
  IVTSPBasicPlaybackSetting4* playbackPointer = playback.get();
  const bool ok = Run(
                      revision,
                      [rootPointer](VARIANT* v) {
                        v->vt = VT_UI4;
                        return rootPointer->get_Revision(&v->ulVal);
                      },
                      calls, rounds) &&
                  Run(
                      volume,
                      [playbackPointer](VARIANT* v) {
                        v->vt = VT_UI1;
                        v->llVal = 0;
                        return playbackPointer->get_Volume(&v->bVal);
                      },
                      calls, rounds);
  if (!ok) return 1;
  std::printf("Invoke: the generated tables; TypeInfo: ITypeInfo::Invoke on TYPELIB 1 with the same interface pointer.\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: invoke_bench STATE_FOLDER [CALLS]\n");
    return 2;
  }
  const int calls = argc > 2 ? _wtoi(argv[2]) : 1000000;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int status = Bench(argv[1], calls > 0 ? calls : 1000000);
  CoUninitialize();
  return status;
}
