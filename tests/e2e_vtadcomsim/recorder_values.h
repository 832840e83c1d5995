// The values a client can change on the virtual recorder, read through the object
// model only: by the suites in their own process and by e2e_vtadcomsim_probe in a
// new one, so that both compare the same thing.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "platform/holders.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "tests/support/object_model.h"

namespace vte2e {

using vt::com::com_ptr;
using Values = std::map<std::string, std::string>;

// The recorder folder whose name the suites change (0-based position of volume 0).
inline constexpr BYTE kFolder = 1;

inline std::string Utf8(BSTR text) { return text ? VtToUtf8(VtStringView(text, SysStringLen(text))) : "(null)"; }

inline std::string Failure(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "failed 0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The root as an application creates it, by its ProgID.
inline HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(W("VeltraServiceProvider.VTServiceProvide"), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, root.put_void());
}

using vttest::DeviceBySerial;

// The recorder's basic playback setting object, through its configuration object
// and device-information hub.
inline com_ptr<IVTSPBasicPlaybackSetting> PlaybackOf(IVTSPDVRConfiguration2* config) {
  return vttest::VdiObject<IVTSPBasicPlaybackSetting>(vttest::HubOf(config).get());
}

// Every changeable value, as text ("failed 0x..." where a read fails).
inline Values ReadRecorder(IVTSPDevice* device) {
  Values v;
  ULONG number = 0;
  HRESULT hr = device->get_Mode(&number);
  v["mode"] = hr == S_OK ? std::to_string(number) : Failure(hr);

  com_ptr<IVTSPDVRConfiguration4> config;
  hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, config.put_void());
  if (hr != S_OK || !config) {
    v["configuration"] = Failure(FAILED(hr) ? hr : E_FAIL);
    return v;
  }
  vt::unique_bstr text;
  hr = config->get_UserID(text.put());
  v["userId"] = hr == S_OK ? Utf8(text.get()) : Failure(hr);
  hr = config->get_FolderName(kFolder, text.put());
  v["folderName"] = hr == S_OK ? Utf8(text.get()) : Failure(hr);
  hr = config->get_JobNumber(&number);
  v["jobNumber"] = hr == S_OK ? std::to_string(number) : Failure(hr);
  BYTE byte = 0;
  hr = config->get_ContrastOffset(&byte);
  v["contrastOffset"] = hr == S_OK ? std::to_string(static_cast<signed char>(byte)) : Failure(hr);

  com_ptr<IVTSPBasicPlaybackSetting> playback = PlaybackOf(config.get());
  hr = playback ? playback->get_Volume(&byte) : E_NOINTERFACE;
  v["playbackVolume"] = hr == S_OK ? std::to_string(byte) : Failure(hr);

  // An entry of a table: the third author ID.
  com_ptr<IVTSPAuthorIDTable> authors = vttest::VdiObject<IVTSPAuthorIDTable>(vttest::HubOf(config.get()).get());
  hr = authors ? authors->get_authorId(2, text.put()) : E_NOINTERFACE;
  v["authorId2"] = hr == S_OK ? Utf8(text.get()) : Failure(hr);
  return v;
}

}  // namespace vte2e
