// e2e_vtadcomsim_probe SERIAL: a new client process. It creates the root as an
// application does (the registry comes from the environment), finds the device
// with this serial number and prints "id=0x..." and every value of ReadRecorder as
// "name=value" lines. Exit status 1 when there is no root or no such device.
#include <cstdio>

#include "recorder_values.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_vtadcomsim_probe SERIAL\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 1;
  {
    vte2e::com_ptr<IVTServiceProvider> root;
    const HRESULT hr = vte2e::CreateRoot(root);
    if (FAILED(hr)) {
      std::fprintf(stderr, "creating the root: %s\n", vte2e::Failure(hr).c_str());
    } else if (vte2e::com_ptr<IVTSPDevice> device = vte2e::DeviceBySerial(root.get(), argv[1]); !device) {
      std::fprintf(stderr, "no device %s\n", argv[1]);
    } else {
      ULONG id = 0;
      device->get_DeviceHandle(&id);
      std::printf("id=0x%X\n", static_cast<unsigned>(id));
      for (const auto& [name, value] : vte2e::ReadRecorder(device.get())) std::printf("%s=%s\n", name.c_str(), value.c_str());
      status = 0;
    }
  }
  CoUninitialize();
  return status;
}
