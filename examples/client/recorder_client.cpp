// A small client of the Veltra recorder object model, built against an installed
// SDK only (see README.md beside it):
//
//   recorder_client list             one line per device: identifier, serial number, product
//   recorder_client config DEVICE    the recorder configuration of a device (serial number)
//   recorder_client watch [COUNT]    device notifications as they arrive; stops after COUNT
//                                    of them (0, the default: until interrupted)
//
// Exit status: 0 success, 1 a call failed (its result code is printed by name), 2 bad usage.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"

using vt::unique_bstr;
using vt::unique_variant;
using vt::com::com_ptr;

namespace {

int Failed(const char* what, HRESULT hr) {
  const char* name = VtResultName(hr);
  std::fprintf(stderr, "recorder_client: %s failed: %s (0x%08lX)\n", what, name ? name : "unnamed result",
               static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return 1;
}

std::string Utf8(const unique_bstr& text) { return VtToUtf8(text.view()); }

std::string Serial(IVTSPDevice* device) {
  unique_bstr serial;
  return SUCCEEDED(device->get_SerialNumber(serial.put())) ? Utf8(serial) : std::string();
}

HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
  return CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                          root.put_void());
}

int List(IVTServiceProvider* root) {
  com_ptr<IVTSPEnumDevice> walk;
  HRESULT hr = root->EnumDevices(walk.put());
  if (FAILED(hr)) return Failed("EnumDevices", hr);
  ULONG count = 0;
  hr = walk->get_DeviceCount(&count);
  if (FAILED(hr)) return Failed("DeviceCount", hr);
  walk->Reset();
  for (ULONG i = 0; i < count; ++i) {
    com_ptr<IVTSPDevice> device;
    if (FAILED(walk->Next(device.put()))) break;  // the set changed meanwhile
    ULONG id = 0;
    unique_bstr product;
    device->get_DeviceHandle(&id);
    const std::string name = SUCCEEDED(device->get_Product(product.put())) ? Utf8(product) : std::string("?");
    std::printf("0x%lX  %s  %s\n", static_cast<unsigned long>(id), Serial(device.get()).c_str(), name.c_str());
  }
  return 0;
}

// A property read through late binding (IDispatch), as a script would: the name is
// looked up, the value comes back as a VARIANT and is shown as text.
HRESULT ReadByName(IDispatch* object, const char* name, std::string& text) {
  VtString wide = VtFromUtf8(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  unique_variant value;  // cleared when it goes out of scope
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(), nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_BSTR);
  if (SUCCEEDED(hr)) text = VtToUtf8(VtStringView(V_BSTR(&value), SysStringLen(V_BSTR(&value))));
  return hr;
}

int Config(IVTServiceProvider* root, const std::string& wanted) {
  com_ptr<IVTSPEnumDevice> walk;
  HRESULT hr = root->EnumDevices(walk.put());
  if (FAILED(hr)) return Failed("EnumDevices", hr);
  com_ptr<IVTSPDevice> device;
  for (walk->Reset(); SUCCEEDED(walk->Next(device.put()));)
    if (Serial(device.get()) == wanted) break;
  if (!device) {
    std::fprintf(stderr, "recorder_client: no device has the serial number %s\n", wanted.c_str());
    return 1;
  }
  // The function object of a recorder; a microphone has none.
  com_ptr<IVTSPDVRConfiguration> config;
  hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void());
  if (FAILED(hr)) return Failed("QueryFunctionInterface(IVTSPDVRConfiguration)", hr);

  unique_bstr text;
  hr = config->get_UserID(text.put());
  if (FAILED(hr)) return Failed("UserID", hr);
  std::printf("UserID        %s\n", Utf8(text).c_str());
  std::string serial;
  hr = ReadByName(config.get(), "SerialID", serial);  // the same object through IDispatch
  if (FAILED(hr)) return Failed("SerialID (IDispatch::Invoke)", hr);
  std::printf("SerialID      %s\n", serial.c_str());
  for (unsigned char folder = 0; folder < 26; ++folder) {
    if (FAILED(config->get_FolderName(folder, text.put()))) break;  // past the recorder's last folder
    std::printf("FolderName[%u] %s\n", folder, Utf8(text).c_str());
  }
  ULONG job = 0;
  hr = config->get_JobNumber(&job);
  if (SUCCEEDED(hr))
    std::printf("JobNumber     %lu\n", static_cast<unsigned long>(job));
  else if (hr != E_DEVICE_NOT_SUPPORTED)
    return Failed("JobNumber", hr);
  return 0;
}

std::atomic<bool> g_interrupted{false};

// The notification sink: prints each call; counts them so that `watch COUNT` ends.
class Sink final : public IVTSPDeviceNotification {
 public:
  std::atomic<unsigned long> received{0};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, IID_IVTSPDeviceNotification))
      return E_NOINTERFACE;
    *ppv = static_cast<IVTSPDeviceNotification*>(this);
    AddRef();
    return S_OK;
  }
  // The sink lives on main's stack and outlives its registration.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG code, ULONG device, ULONG param) override {
    return Print("notify", code, device, std::to_string(param));
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG code, ULONG device, BSTR text) override {
    return Print("notify", code, device, text ? VtToUtf8(VtStringView(text, SysStringLen(text))) : std::string());
  }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG code, ULONG device, ULONG param) override {
    return Print("error", code, device, std::to_string(param));
  }

 private:
  HRESULT Print(const char* kind, ULONG code, ULONG device, const std::string& param) {
    std::printf("%s %lu device 0x%lX %s\n", kind, static_cast<unsigned long>(code), static_cast<unsigned long>(device),
                param.c_str());
    std::fflush(stdout);
    ++received;
    return S_OK;
  }
};

int Watch(IVTServiceProvider* root, unsigned long count) {
  Sink sink;
  ULONG cookie = 0;
  const HRESULT hr = root->Advise(&sink, &cookie);
  if (FAILED(hr)) return Failed("Advise", hr);
  std::signal(SIGINT, [](int) { g_interrupted = true; });
  std::signal(SIGTERM, [](int) { g_interrupted = true; });
  std::printf("watching\n");
  std::fflush(stdout);
  while (!g_interrupted && (count == 0 || sink.received < count)) Sleep(50);
  root->UnAdvise(cookie);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: recorder_client list | config DEVICE | watch [COUNT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if ((command == "list" && argc != 2) || (command == "config" && argc != 3) ||
      (command == "watch" && argc > 3) || (command != "list" && command != "config" && command != "watch"))
    return Usage();

  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Failed("CoInitializeEx", hr);
  int status = 0;
  {
    com_ptr<IVTServiceProvider> root;
    hr = CreateRoot(root);
    if (FAILED(hr)) {
      status = Failed("creating VTServiceProvider (is the component registered?)", hr);
    } else if (command == "list") {
      status = List(root.get());
    } else if (command == "config") {
      status = Config(root.get(), argv[2]);
    } else {
      char* end = nullptr;
      const unsigned long count = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
      status = (argc == 3 && (*end != '\0' || end == argv[2])) ? Usage() : Watch(root.get(), count);
    }
  }
  CoUninitialize();
  return status;
}
