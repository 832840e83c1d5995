// vtsp mic: a direct-recording microphone's audio control (IVTSPAudioControl2):
// its sensitivity and LED state, as the device reports them now.
#include "cli/cli.h"

namespace vtsp {
namespace {

const char kUsage[] =
    "usage: vtsp mic DEVICE [--json]\n"
    "  the microphone's sensitivity (MicSense, 0 to 3), LED control mode (LEDCtrlMode),\n"
    "  LED switch (LEDSwitch), record LED per colour (LvRecLED[0] to LvRecLED[2], 0 to 3)\n"
    "  and insert LED (LvInsertLED, 0 to 3). A value the device refuses to give shows\n"
    "  its result code.\n";

// One reading: its name and the call that gives it.
struct Reading {
  const char* name;
  HRESULT (*get)(IVTSPAudioControl2* a, ULONG* v);
};

const Reading kReadings[] = {
    {"MicSense", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_MicSense(v); }},
    {"LEDCtrlMode", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LEDCtrlMode(v); }},
    {"LEDSwitch", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LEDSwitch(v); }},
    {"LvRecLED[0]", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LvRecLED(0, v); }},
    {"LvRecLED[1]", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LvRecLED(1, v); }},
    {"LvRecLED[2]", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LvRecLED(2, v); }},
    {"LvInsertLED", [](IVTSPAudioControl2* a, ULONG* v) { return a->get_LvInsertLED(v); }},
};

}  // namespace

int CmdMic(const Options& o) {
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (o.args.size() != 1) return UsageError("mic needs a DEVICE and nothing else", kUsage);
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  if (const int rc = OpenDevice(o.args[0], root, device); rc != kOk) return rc;
  com_ptr<IVTSPAudioControl2> audio;
  const HRESULT hr = device->QueryFunctionInterface(IID_IVTSPAudioControl2, audio.put_void());
  if (FAILED(hr) || !audio)
    return Fail("opening the audio control of " + Cut(o.args[0]) + " (a device without it is no microphone)",
                FAILED(hr) ? hr : E_NOINTERFACE);
  bool failed = false;
  Json out = Json::object();
  for (const Reading& r : kReadings) {
    ULONG v = 0;
    const HRESULT got = r.get(audio.get(), &v);
    out[r.name] = SUCCEEDED(got) ? Json(v) : Json(ResultText(got));
    failed |= FAILED(got);
  }
  if (o.json) {
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    for (const auto& [key, value] : out.items())
      std::printf("%-15s %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
  }
  return failed ? kCallFailed : kOk;
}

}  // namespace vtsp
