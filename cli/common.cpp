#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "foundation/result_codes.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace vtsp {

std::string ResultText(HRESULT hr) {
  char value[16];
  std::snprintf(value, sizeof(value), "0x%08X", static_cast<unsigned>(hr));
  const char* name = VtResultName(hr);
  return name ? std::string(name) + " (" + value + ")" : std::string(value);
}

int Fail(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "vtsp: %s failed: %s\n", what.c_str(), ResultText(hr).c_str());
  return kCallFailed;
}

int FailCreatingRoot(HRESULT hr) {
  Fail("creating the service provider", hr);
  if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG)
    std::fprintf(stderr, "vtsp: the component is not registered in this registry; `vtsp register` registers it\n");
  else if (hr == E_HANDLE)
    std::fprintf(stderr,
                 "vtsp: the device plug-in folder could not be searched; `vtsp sim setup` makes the virtual "
                 "recorder this user's device plug-in\n");
  return kCallFailed;
}

void PrintSimProblems() {
  for (const std::string& p : SimProblems()) std::fprintf(stderr, "vtsp: virtual recorder: %s\n", p.c_str());
}

int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "vtsp: %s\n%s", message.c_str(), usage);
  return kBadUsage;
}

std::string Utf8(BSTR text) { return text ? VtToUtf8(VtStringView(text, SysStringLen(text))) : std::string(); }

HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(W("VeltraServiceProvider.VTServiceProvide"), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, root.put_void());
}

HRESULT AllDevices(IVTServiceProvider* root, std::vector<com_ptr<IVTSPDevice>>& devices) {
  com_ptr<IVTSPEnumDevice> walk;
  HRESULT hr = root->EnumDevices(walk.put());
  if (FAILED(hr)) return hr;
  walk->Reset();
  ULONG count = 0;
  hr = walk->get_DeviceCount(&count);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) {
    com_ptr<IVTSPDevice> device;
    if (FAILED(walk->Next(device.put()))) break;  // the set changed under us
    devices.push_back(device);
  }
  return S_OK;
}

HRESULT FindDevice(IVTServiceProvider* root, const std::string& name, com_ptr<IVTSPDevice>& device) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(name.c_str(), &end, 0);
  if (!name.empty() && end && *end == '\0') {
    const HRESULT hr = root->GetDevice(static_cast<ULONG>(id), device.put());
    if (SUCCEEDED(hr) && device) return S_OK;
  }
  std::vector<com_ptr<IVTSPDevice>> devices;
  HRESULT hr = AllDevices(root, devices);
  if (FAILED(hr)) return hr;
  for (auto& d : devices) {
    vt::unique_bstr serial;
    if (SUCCEEDED(d->get_SerialNumber(serial.put())) && Utf8(serial.get()) == name) {
      device = d;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

std::vector<std::string> FunctionObjects(IVTSPDevice* device) {
  static const struct {
    const IID* iid;
    const char* name;
  } kMain[] = {
      {&IID_IVTSPStorageOperation, "storage"},
      {&IID_IVTSPHIDOperation, "buttons"},
      {&IID_IVTSPDVRConfiguration, "configuration"},
      {&IID_IVTSPLivemicConfiguration, "microphone"},
      {&IID_IVTSPLivemicConfigurationEx, "microphone-ex"},
      {&IID_IVTSPAudioControl, "audio"},
  };
  std::vector<std::string> offered;
  for (const auto& m : kMain) {
    com_ptr<IUnknown> object;
    if (SUCCEEDED(device->QueryFunctionInterface(*m.iid, object.put_void())) && object) offered.push_back(m.name);
  }
  return offered;
}

const char* NotificationName(ULONG code) {
  switch (code) {
    case 1725: return "device arrived";
    case 1726: return "device removed";
    case 1729: return "device information changed";
    default: return nullptr;
  }
}

const char* ErrorName(ULONG code) {
  switch (code) {
    case VTSIM_ERROR_PROFILE: return "virtual recorder problem, see `vtsp sim problems`";
    default: return nullptr;
  }
}

int OpenDevice(const std::string& name, com_ptr<IVTServiceProvider>& root, com_ptr<IVTSPDevice>& device) {
  HRESULT hr = CreateRoot(root);
  if (FAILED(hr)) return FailCreatingRoot(hr);
  hr = FindDevice(root.get(), name, device);
  if (FAILED(hr)) {
    Fail("finding device " + name, hr);
    PrintSimProblems();
    return kCallFailed;
  }
  return kOk;
}

}  // namespace vtsp
