// recorder_client: a Windows application's use of the component through real COM,
// run under Wine against the registered vtadsp.dll and the virtual recorder.
//
//   recorder_client walk STATE_FOLDER   the root by ProgID, every device with its
//                                       identity, a recorder's playback volume read,
//                                       changed, flushed and read back from a
//                                       second root, early and late bound
//   recorder_client aggregate           CVTSPDevice aggregated into an object of
//                                       this program
//   recorder_client crash STATE_FOLDER  creates the root, then writes through a null
//                                       pointer (the harness must see the crash)
//   recorder_client exit STATE_FOLDER   creates the root and ends the process without
//                                       releasing it, as applications do on their
//                                       way out
//
// Every line of the walk is stable, so tests compare whole lines; "FAIL: ..." lines
// name what went wrong, and the last line is "VT-CLIENT-OK" only when every check
// passed (exit status 0).
#include "tests/wine/clients/client_support.h"

#include <cstring>
#include <string>
#include <vector>

using client::Bstr;
using client::Checks;
using client::Hex;
using client::Ref;

namespace {

struct Identity {
  std::string manufacturer, product, serial;
  ULONG handle = 0, vendor = 0, productId = 0, version = 0, type = 0, mode = 0, supportMode = 0, status = 0;
};

// Identity through the vtable; each getter must succeed.
Identity ReadIdentity(Checks& c, IVTSPDevice* device) {
  Identity id;
  Bstr text;
  c.ok(device->get_DeviceHandle(&id.handle), "IVTSPDevice::get_DeviceHandle");
  if (c.ok(device->get_Manufacture(text.put()), "IVTSPDevice::get_Manufacture")) id.manufacturer = text.utf8();
  if (c.ok(device->get_Product(text.put()), "IVTSPDevice::get_Product")) id.product = text.utf8();
  if (c.ok(device->get_SerialNumber(text.put()), "IVTSPDevice::get_SerialNumber")) id.serial = text.utf8();
  c.ok(device->get_VenderID(&id.vendor), "IVTSPDevice::get_VenderID");
  c.ok(device->get_ProductID(&id.productId), "IVTSPDevice::get_ProductID");
  c.ok(device->get_Version(&id.version), "IVTSPDevice::get_Version");
  c.ok(device->get_DeviceType(&id.type), "IVTSPDevice::get_DeviceType");
  c.ok(device->get_Mode(&id.mode), "IVTSPDevice::get_Mode");
  c.ok(device->get_SupportMode(&id.supportMode), "IVTSPDevice::get_SupportMode");
  c.ok(device->get_status(&id.status), "IVTSPDevice::get_status");
  return id;
}

void PrintIdentity(const Identity& id) {
  std::printf("device %s: %s | %s | vendor %s product %s | serial %s | version %s | type %lu mode %lu "
              "supportMode %s status %lu\n",
              Hex(id.handle).c_str(), id.manufacturer.c_str(), id.product.c_str(), Hex(id.vendor, 4).c_str(),
              Hex(id.productId, 4).c_str(), id.serial.c_str(), Hex(id.version).c_str(), id.type, id.mode,
              Hex(id.supportMode).c_str(), id.status);
}

// The same object: COM identity is the IUnknown pointer.
bool SameObject(IUnknown* a, IUnknown* b) {
  Ref<IUnknown> x, y;
  if (FAILED(a->QueryInterface(IID_IUnknown, x.put_void())) || FAILED(b->QueryInterface(IID_IUnknown, y.put_void())))
    return false;
  return x.get() == y.get();
}

// Reset, then Next until E_NOMORE_DEVICE.
std::vector<IVTSPDevice*> WalkDevices(Checks& c, IVTSPEnumDevice* devices) {
  std::vector<IVTSPDevice*> found;
  c.ok(devices->Reset(), "IVTSPEnumDevice::Reset");
  for (;;) {
    IVTSPDevice* device = nullptr;
    const HRESULT hr = devices->Next(&device);
    if (hr == client::kNoMoreDevice) break;
    if (!c.ok(hr, "IVTSPEnumDevice::Next") || !c.that(device != nullptr, "Next gave S_OK and no device") ||
        !c.that(found.size() < 64, "Next does not end")) {
      if (device) device->Release();
      break;
    }
    found.push_back(device);
  }
  return found;
}

// Late bound: Invoke by name on an IDispatch, as a script host does.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, DISPPARAMS* args, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, args, result, nullptr, nullptr);
}

// The interface name of an object's type information ("IVTSPBasicPlaybackSetting4").
std::string TypeName(IDispatch* object) {
  Ref<ITypeInfo> info;
  if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()))) return "(no type information)";
  Bstr name;
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr))) return "(no name)";
  return name.utf8();
}

// The late-bound path a script takes to the playback setting: the hub's
// QueryVDIInterface through IDispatch::Invoke, with the IID as text and a
// by-reference VARIANT for the object, then Volume by name on what came back.
void LateBoundVolume(Checks& c, IVTSPVeltraDeviceInfo* hub, BYTE expected) {
  wchar_t iid[64] = {};
  StringFromGUID2(IID_IVTSPBasicPlaybackSetting, iid, 64);
  vt::unique_variant out;
  vt::unique_variant args[2];
  args[1].vt = VT_BSTR;  // riid (arguments arrive last first)
  args[1].bstrVal = SysAllocString(iid);
  args[0].vt = VT_BYREF | VT_VARIANT;  // ppObject: a script's variable
  args[0].pvarVal = &out;
  VARIANT byValue[2] = {args[0], args[1]};  // the holders keep ownership
  DISPPARAMS params = {byValue, nullptr, 2, 0};
  HRESULT hr = InvokeByName(hub, L"QueryVDIInterface", DISPATCH_METHOD, &params, nullptr);
  if (c.ok(hr, "late-bound QueryVDIInterface(IVTSPBasicPlaybackSetting)") &&
      c.that(out.vt == VT_DISPATCH && out.pdispVal != nullptr, "QueryVDIInterface gave a VARIANT of type %u", out.vt)) {
    // An aggregated object's IDispatch is its own default interface, not its
    // controlling object's.
    const std::string type = TypeName(out.pdispVal);
    c.that(type == "IVTSPBasicPlaybackSetting4", "the late-bound setting object describes itself as %s", type.c_str());
    vt::unique_variant volume;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (c.ok(InvokeByName(out.pdispVal, L"Volume", DISPATCH_PROPERTYGET, &none, &volume), "late-bound get Volume"))
      c.that(volume.vt == VT_UI1 && volume.bVal == expected, "late-bound Volume is type %u value %u, expected %u",
             volume.vt, volume.bVal, expected);
  }
}

// A recorder's playback volume through the hub: read, put (not visible until
// Flush), an out-of-range put refused, Flush, read back. Returns the value written.
BYTE ChangeVolume(Checks& c, IVTSPDVRConfiguration* config, IVTSPVeltraDeviceInfo* hub) {
  Ref<IVTSPBasicPlaybackSetting> playback;
  if (!c.ok(hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting, playback.put_void()),
            "IVTSPVeltraDeviceInfo::QueryVDIInterface(IVTSPBasicPlaybackSetting)"))
    return 0;
  BYTE before = 0, now = 0;
  c.ok(playback->get_Volume(&before), "get Volume");
  std::printf("playback volume %u\n", before);
  const BYTE wanted = before == 25 ? 24 : 25;
  c.ok(playback->put_Volume(wanted), "put Volume");
  c.ok(playback->get_Volume(&now), "get Volume after put");
  c.that(now == before, "Volume reads %u after the put, before Flush; expected the device value %u", now, before);
  c.result(playback->put_Volume(31), E_INVALIDARG, "put Volume 31");
  c.ok(playback->Flush(), "IVTSPBasicPlaybackSetting::Flush");
  c.ok(playback->get_Volume(&now), "get Volume after Flush");
  c.that(now == wanted, "Volume reads %u after Flush, expected %u", now, wanted);
  std::printf("playback volume after flush %u\n", now);

  // The latest interface version of the same object, and the hub's device-wide
  // Flush. Both come from their query methods: the hub and the setting objects
  // live inside the recorder configuration, whose QueryInterface answers for it.
  Ref<IVTSPBasicPlaybackSetting4> latest;
  if (c.ok(hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting4, latest.put_void()),
           "QueryVDIInterface(IVTSPBasicPlaybackSetting4)") &&
      c.ok(latest->get_Volume(&now), "IVTSPBasicPlaybackSetting4 get Volume"))
    c.that(now == wanted, "IVTSPBasicPlaybackSetting4 reads Volume %u, expected %u", now, wanted);
  Ref<IVTSPDVRConfiguration2> config2;
  Ref<IVTSPVeltraDeviceInfo2> hub2;
  if (c.ok(config->QueryInterface(IID_IVTSPDVRConfiguration2, config2.put_void()),
           "configuration QueryInterface(IVTSPDVRConfiguration2)") &&
      c.ok(config2->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, hub2.put_void()),
           "QueryVeltraDeviceInfoEx(IVTSPVeltraDeviceInfo2)"))
    c.ok(hub2->Flush(), "IVTSPVeltraDeviceInfo2::Flush");
  c.ok(playback->get_Volume(&now), "get Volume after the hub's Flush");
  c.that(now == wanted, "Volume reads %u after the hub's Flush, expected %u", now, wanted);
  return wanted;
}

// The hub of a device that has a recorder configuration, or nothing.
bool OpenHub(Checks& c, IVTSPDevice* device, Ref<IVTSPDVRConfiguration>& config, Ref<IVTSPVeltraDeviceInfo>& hub) {
  const HRESULT hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void());
  if (hr == E_NOINTERFACE) return false;
  if (!c.ok(hr, "IVTSPDevice::QueryFunctionInterface(IVTSPDVRConfiguration)")) return false;
  return c.ok(config->QueryVeltraDeviceInfo(hub.put()), "IVTSPDVRConfiguration::QueryVeltraDeviceInfo");
}

int Walk(const std::wstring& state) {
  Checks c("recorder_client walk");
  if (!c.that(client::SetStatePath(state) == ERROR_SUCCESS, "cannot write the StatePath setting")) return c.finish();

  BYTE written = 0;
  std::string recorderSerial;
  {
    Ref<IVTServiceProvider> root;
    if (!c.ok(client::CreateRoot(root), "CoCreateInstance of VeltraServiceProvider.VTServiceProvide"))
      return c.finish();
    ULONG revision = 0, count = 0;
    c.ok(root->get_Revision(&revision), "IVTServiceProvider::get_Revision");
    c.that(revision == 100, "Revision is %lu", revision);
    c.ok(root->get_DeviceCount(&count), "IVTServiceProvider::get_DeviceCount");
    std::printf("revision %lu, %lu devices\n", revision, count);

    Ref<IVTSPEnumDevice> devices;
    if (!c.ok(root->EnumDevices(devices.put()), "IVTServiceProvider::EnumDevices")) return c.finish();
    std::vector<IVTSPDevice*> found = WalkDevices(c, devices.get());
    c.that(found.size() == count, "the walk found %zu devices, DeviceCount is %lu", found.size(), count);
    // The walk ends on the last device: the cursor stays there.
    if (!found.empty()) {
      Ref<IVTSPDevice> current;
      if (c.ok(devices->Current(current.put()), "IVTSPEnumDevice::Current after the walk"))
        c.that(SameObject(current.get(), found.back()), "Current after the walk is not the last device");
    }

    for (IVTSPDevice* raw : found) {
      Ref<IVTSPDevice> device(raw);
      const Identity id = ReadIdentity(c, device.get());
      PrintIdentity(id);
      Ref<IVTSPDevice> again;
      if (c.ok(root->GetDevice(id.handle, again.put()), "IVTServiceProvider::GetDevice"))
        c.that(SameObject(again.get(), device.get()), "GetDevice(%s) gave another object", Hex(id.handle).c_str());

      Ref<IVTSPDVRConfiguration> config;
      Ref<IVTSPVeltraDeviceInfo> hub;
      if (!OpenHub(c, device.get(), config, hub)) {
        std::printf("device %s: no recorder configuration\n", Hex(id.handle).c_str());
        continue;
      }
      Bstr user;
      c.ok(config->get_UserID(user.put()), "IVTSPDVRConfiguration::get_UserID");
      ULONG version = 0;
      c.ok(hub->get_Version(&version), "IVTSPVeltraDeviceInfo::get_Version");
      std::printf("device %s: user %s, device information version %lu\n", Hex(id.handle).c_str(), user.utf8().c_str(),
                  version);
      written = ChangeVolume(c, config.get(), hub.get());
      LateBoundVolume(c, hub.get(), written);
      recorderSerial = id.serial;
    }
  }
  if (!c.that(!recorderSerial.empty(), "no device has a recorder configuration")) return c.finish();

  // A second application session: the recorder kept the flushed value.
  Ref<IVTServiceProvider> root;
  if (!c.ok(client::CreateRoot(root), "CoCreateInstance of the second root")) return c.finish();
  Ref<IVTSPEnumDevice> devices;
  if (!c.ok(root->EnumDevices(devices.put()), "EnumDevices of the second root")) return c.finish();
  for (IVTSPDevice* raw : WalkDevices(c, devices.get())) {
    Ref<IVTSPDevice> device(raw);
    Bstr serial;
    if (FAILED(device->get_SerialNumber(serial.put())) || serial.utf8() != recorderSerial) continue;
    Ref<IVTSPDVRConfiguration> config;
    Ref<IVTSPVeltraDeviceInfo> hub;
    if (!OpenHub(c, device.get(), config, hub)) continue;
    Ref<IVTSPBasicPlaybackSetting> playback;
    BYTE volume = 0;
    if (c.ok(hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting, playback.put_void()),
             "QueryVDIInterface in the second session") &&
        c.ok(playback->get_Volume(&volume), "get Volume in the second session"))
      c.that(volume == written, "the second session reads Volume %u, expected %u", volume, written);
    LateBoundVolume(c, hub.get(), written);
    std::printf("second session: playback volume %u\n", volume);
  }
  return c.finish();
}

// ---- aggregation -----------------------------------------------------------------

// An object of this program that aggregates a component class: its own IUnknown
// (the identity and the one reference count), every other interface is the inner
// object's.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!m_inner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return m_inner->QueryInterface(riid, ppv);  // the inner's non-delegating unknown
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
      m_refs = 1;  // the inner's final release must not bring this object back to 0
      if (m_inner) m_inner->Release();
      m_inner = nullptr;
      *m_destroyed = true;
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  explicit Outer(bool* destroyed) : m_destroyed(destroyed) {}
  IUnknown** inner() { return &m_inner; }
  LONG refs() const { return m_refs; }

 private:
  ~Outer() = default;
  LONG m_refs = 1;
  IUnknown* m_inner = nullptr;
  bool* m_destroyed;
};

using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

int Aggregate() {
  Checks c("recorder_client aggregate");
  bool destroyed = false;
  Outer* outer = new Outer(&destroyed);

  IUnknown* refused = nullptr;
  c.result(CoCreateInstance(CLSID_VTSPDevice, outer, CLSCTX_INPROC_SERVER, IID_IVTSPDevice,
                            reinterpret_cast<void**>(&refused)),
           CLASS_E_NOAGGREGATION, "CoCreateInstance(CVTSPDevice) aggregated, asking for IVTSPDevice");
  c.that(refused == nullptr, "a refused aggregation handed out an object");
  c.result(CoCreateInstance(CLSID_VTSPEnumDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&refused)),
           E_FAIL, "CoCreateInstance(CVTSPEnumDevice) standalone (a class that exists only aggregated)");

  if (!c.ok(CoCreateInstance(CLSID_VTSPDevice, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(outer->inner())),
            "CoCreateInstance(CVTSPDevice) aggregated, asking for IUnknown") ||
      !c.that(*outer->inner() != nullptr && *outer->inner() != outer, "no inner unknown of its own")) {
    outer->Release();
    return c.finish();
  }
  c.that(outer->refs() == 1, "creating the inner object changed the outer count to %ld", outer->refs());
  HMODULE module = GetModuleHandleW(L"vtadsp.dll");
  auto canUnload = module ? reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(
                                GetProcAddress(module, "DllCanUnloadNow")))
                          : nullptr;
  if (c.that(canUnload != nullptr, "vtadsp.dll is not loaded or has no DllCanUnloadNow"))
    c.result(canUnload(), S_FALSE, "DllCanUnloadNow while the aggregate lives");

  {
    // The inner's interfaces, reached through the outer.
    IVTSPDevice* device = nullptr;
    if (c.ok(outer->QueryInterface(IID_IVTSPDevice, reinterpret_cast<void**>(&device)), "outer QueryInterface(IVTSPDevice)")) {
      c.that(outer->refs() == 2, "the inner's interface holds %ld references on the outer, expected 2", outer->refs());
      device->AddRef();
      c.that(outer->refs() == 3, "AddRef on the inner's interface: outer count %ld, expected 3", outer->refs());
      device->Release();
      IUnknown* identity = nullptr;
      c.ok(device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), "device QueryInterface(IUnknown)");
      c.that(identity == outer, "the inner's IUnknown is not the outer object (identity)");
      if (identity) identity->Release();
      IUnknown* other = nullptr;
      c.result(device->QueryInterface(IID_IVTServiceProvider, reinterpret_cast<void**>(&other)), E_NOINTERFACE,
               "device QueryInterface(IVTServiceProvider)");

      IDispatch* dispatch = nullptr;
      if (c.ok(device->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), "device QueryInterface(IDispatch)")) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"devicehandle")};
        c.ok(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames(devicehandle)");
        c.that(id == 14, "DeviceHandle has DISPID %ld", id);
        const std::string type = TypeName(dispatch);
        c.that(type == "IVTSPDevice", "the aggregated object's IDispatch describes %s", type.c_str());
        dispatch->Release();
      }
      IProvideClassInfo* classInfo = nullptr;
      if (c.ok(device->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo)),
               "device QueryInterface(IProvideClassInfo)")) {
        Ref<ITypeInfo> info;
        Bstr name;
        if (c.ok(classInfo->GetClassInfo(info.put()), "IProvideClassInfo::GetClassInfo") &&
            c.ok(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), "GetDocumentation"))
          c.that(name.utf8() == "VTSPDevice", "the class information names %s", name.utf8().c_str());
        classInfo->Release();
      }
      device->Release();
      c.that(outer->refs() == 1, "after releasing the inner's interfaces the outer count is %ld", outer->refs());
    }
  }
  c.that(!destroyed, "the outer object went away early");
  outer->Release();
  c.that(destroyed, "the outer object was not destroyed by its last Release");
  if (canUnload) c.result(canUnload(), S_OK, "DllCanUnloadNow after the aggregate's release");
  std::printf("aggregate: CVTSPDevice inside an object of this program\n");
  return c.finish();
}

// ---- ends ----------------------------------------------------------------------

int Crash(const std::wstring& state) {
  client::SetStatePath(state);
  Ref<IVTServiceProvider> root;
  const HRESULT hr = client::CreateRoot(root);
  std::printf("recorder_client crash: root created 0x%08lX, writing through a null pointer\n", static_cast<unsigned long>(hr));
  std::fflush(stdout);
  volatile int* volatile target = nullptr;
  *target = 1;
  std::printf("VT-CLIENT-OK\n");
  return 0;
}

int ExitWithLiveRoot(const std::wstring& state) {
  client::SetStatePath(state);
  IVTServiceProvider* root = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(client::kRootProgId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, reinterpret_cast<void**>(&root));
  ULONG count = 0;
  if (SUCCEEDED(hr)) hr = root->get_DeviceCount(&count);
  std::printf("recorder_client exit: 0x%08lX, %lu devices, ending the process with the root alive\n",
              static_cast<unsigned long>(hr), count);
  std::printf("VT-CLIENT-OK\n");
  std::fflush(stdout);
  ExitProcess(SUCCEEDED(hr) ? 0 : 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const std::wstring state = argc > 2 ? argv[2] : L"";
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  int status = 2;
  if (mode == L"walk" && !state.empty())
    status = Walk(state);
  else if (mode == L"aggregate")
    status = Aggregate();
  else if (mode == L"crash" && !state.empty())
    status = Crash(state);
  else if (mode == L"exit" && !state.empty())
    status = ExitWithLiveRoot(state);
  else
    std::fprintf(stderr, "usage: recorder_client walk STATE_FOLDER | aggregate | crash STATE_FOLDER | exit STATE_FOLDER\n");
  CoUninitialize();
  return status;
}
