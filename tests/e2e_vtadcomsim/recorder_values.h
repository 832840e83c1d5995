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

  // Entries: a playback scene's option, a user recording scene's, an alarm setup's
  // volume and folder path, a timer setup's stop time.
  com_ptr<IVTSPVeltraDeviceInfo2> hub = vttest::HubOf(config.get());
  com_ptr<IVTSPPlaybackSceneSetting> playbackScenes = vttest::VdiObject<IVTSPPlaybackSceneSetting>(hub.get());
  hr = playbackScenes ? playbackScenes->get_RandomMode(2, &byte) : E_NOINTERFACE;
  v["playbackScene2Random"] = hr == S_OK ? std::to_string(byte) : Failure(hr);
  com_ptr<IVTSPRecordingSceneSetting> recordingScenes = vttest::VdiObject<IVTSPRecordingSceneSetting>(hub.get());
  hr = recordingScenes ? recordingScenes->get_WindFilter(1, &byte) : E_NOINTERFACE;
  v["recordingScene1Wind"] = hr == S_OK ? std::to_string(byte) : Failure(hr);
  com_ptr<IVTSPAlarmPlaybackInfo3> alarms = vttest::VdiObject<IVTSPAlarmPlaybackInfo3>(hub.get());
  hr = alarms ? alarms->get_AlarmVolume(0, &byte) : E_NOINTERFACE;
  v["alarm0Volume"] = hr == S_OK ? std::to_string(byte) : Failure(hr);
  hr = alarms ? alarms->get_AlarmPlayFolderPath(0, text.put()) : E_NOINTERFACE;
  v["alarm0FolderPath"] = hr == S_OK ? Utf8(text.get()) : Failure(hr);
  com_ptr<IVTSPTimerRecordingInfo3> timers = vttest::VdiObject<IVTSPTimerRecordingInfo3>(hub.get());
  DATE stop = 0;
  SYSTEMTIME t{};
  hr = timers ? timers->get_RecordStopTime(0, &stop) : E_NOINTERFACE;
  if (hr == S_OK && !VariantTimeToSystemTime(stop, &t)) hr = E_FAIL;
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02u:%02u", t.wHour % 100u, t.wMinute % 100u);
  v["timer0Stop"] = hr == S_OK ? clock : Failure(hr);
  // An entry of a table: the third author ID.
  com_ptr<IVTSPAuthorIDTable> authors = vttest::VdiObject<IVTSPAuthorIDTable>(vttest::HubOf(config.get()).get());
  hr = authors ? authors->get_authorId(2, text.put()) : E_NOINTERFACE;
  v["authorId2"] = hr == S_OK ? Utf8(text.get()) : Failure(hr);
  return v;
}

}  // namespace vte2e
