// recorder_client.js: the component from JScript, late bound: the root object by
// ProgID, the virtual recorder's devices with their identity, and a recorder's
// playback volume read, changed, flushed and read again in a second session.
//
//   cscript //nologo recorder_client.js STATE CONFIG_IID PLAYBACK_IID [fail]
//
//   STATE          folder for the virtual recorder's state in this run ("StatePath")
//   CONFIG_IID     the identifier of IVTSPDVRConfiguration
//   PLAYBACK_IID   the identifier of IVTSPBasicPlaybackSetting
//   fail           stop at a put of an out-of-range volume outside any try block:
//                  the component's E_INVALIDARG ends the script
//
// JScript passes every argument by value, so a member's [out] parameter never
// reaches a JScript variable (the member runs, its result is dropped). Every way
// to a device and to its settings is such a parameter (EnumDevices, Next,
// QueryFunctionInterface, QueryVeltraDeviceInfo, QueryVDIInterface). The script
// shows that, then takes those five results through small VBScript functions run
// by MSScriptControl.ScriptControl, which Wine provides for 64-bit hosts too (on
// Windows the control exists for 32-bit hosts only); everything else is JScript.
// Volume and Flush are members of IVTSPBasicPlaybackSetting, reached by name on
// the object's default interface IVTSPBasicPlaybackSetting4.
//
// cscript ends with status 0 after an uncaught exception, so the last line,
// VT-SCRIPT-OK, is what tells success.
var E_INVALIDARG = 0x80070057;
var E_NOINTERFACE = 0x80004002;
var E_NOMORE_DEVICE = 0x80050009;
var VB_NOINTERFACE = 430;  // E_NOINTERFACE as VBScript's Err.Number

var failures = 0;
function check(condition, message) {
  if (!condition) {
    WScript.Echo("FAIL: " + message);
    ++failures;
  }
}
function hex(n, digits) {
  var text = (n >>> 0).toString(16).toUpperCase();
  while (text.length < digits) text = "0" + text;
  return "0x" + text;
}
// The HRESULT of a failed call, as an unsigned number.
function resultOf(e) {
  return e.number >>> 0;
}

var args = WScript.Arguments;
if (args.Count() < 3) {
  WScript.Echo("usage: recorder_client.js STATE CONFIG_IID PLAYBACK_IID [fail]");
  WScript.Quit(2);
}
var state = args(0), configIid = args(1), playbackIid = args(2);
var failMode = args.Count() > 3 && args(3) == "fail";

var fso = new ActiveXObject("Scripting.FileSystemObject");
if (!fso.FolderExists(state)) fso.CreateFolder(state);
new ActiveXObject("WScript.Shell").RegWrite("HKCU\\Software\\Veltra\\VirtualRecorder\\StatePath", state, "REG_SZ");

// The [out] results, taken in VBScript: each function returns the object, or the
// error number when the call failed. Each takes one argument, the object to ask
// (Wine's ScriptControl.Run refuses a second one with DISP_E_BADPARAMCOUNT), so
// the interface identifiers are written into the code.
var vbs = new ActiveXObject("MSScriptControl.ScriptControl");
vbs.Language = "VBScript";
vbs.AllowUI = false;
vbs.AddCode([
  "Function EnumDevicesOf(root)",
  "  Dim o : On Error Resume Next : root.EnumDevices o",
  "  If Err.Number <> 0 Then EnumDevicesOf = Err.Number Else Set EnumDevicesOf = o",
  "End Function",
  "Function NextOf(devices)",
  "  Dim o : On Error Resume Next : devices.Next o",
  "  If Err.Number <> 0 Then NextOf = Err.Number Else Set NextOf = o",
  "End Function",
  "Function ConfigurationOf(device)",
  "  Dim o : On Error Resume Next : device.QueryFunctionInterface \"" + configIid + "\", o",
  "  If Err.Number <> 0 Then ConfigurationOf = Err.Number Else Set ConfigurationOf = o",
  "End Function",
  "Function HubOf(config)",
  "  Dim o : On Error Resume Next : config.QueryVeltraDeviceInfo o",
  "  If Err.Number <> 0 Then HubOf = Err.Number Else Set HubOf = o",
  "End Function",
  "Function PlaybackOf(hub)",
  "  Dim o : On Error Resume Next : hub.QueryVDIInterface \"" + playbackIid + "\", o",
  "  If Err.Number <> 0 Then PlaybackOf = Err.Number Else Set PlaybackOf = o",
  "End Function",
  ""].join("\r\n"));
function failed(o) {
  return typeof o == "number";
}
// For messages: an object converts to text through its default member, which
// these objects do not have.
function describe(o) {
  return failed(o) ? String(o) : typeof o;
}

var root = new ActiveXObject("VeltraServiceProvider.VTServiceProvide");
check(root.Revision == 100, "Revision is " + root.Revision);
var count = root.DeviceCount;
WScript.Echo("revision " + root.Revision + ", " + count + " devices");

// The limit itself: EnumDevices runs, and its [out] parameter stays undefined.
var direct;
root.EnumDevices(direct);
check(direct === undefined, "an [out] parameter reached JScript: " + typeof direct);
WScript.Echo("jscript: EnumDevices(devices) leaves devices " + typeof direct);

var devices = vbs.Run("EnumDevicesOf", root);
check(!failed(devices), "EnumDevices failed with " + describe(devices));
devices.Reset();
var found = 0, recorderSerial = "", wanted = 0;
for (;;) {
  var device = vbs.Run("NextOf", devices);
  if (failed(device)) {
    check(device >>> 0 == E_NOMORE_DEVICE, "Next failed with " + hex(device, 8));
    break;
  }
  if (++found > 64) break;
  var handle = hex(device.DeviceHandle, 8);
  WScript.Echo("device " + handle + ": " + device.Manufacture + " | " + device.Product +
               " | vendor " + hex(device.VenderID, 4) + " product " + hex(device.ProductID, 4) +
               " | serial " + device.SerialNumber + " | version " + hex(device.Version, 8) +
               " | type " + device.DeviceType + " mode " + device.Mode +
               " supportMode " + hex(device.SupportMode, 8) + " status " + device.status);

  var config = vbs.Run("ConfigurationOf", device);
  if (failed(config)) {
    check(config == VB_NOINTERFACE, "QueryFunctionInterface(IVTSPDVRConfiguration) failed with " + config);
    WScript.Echo("device " + handle + ": no recorder configuration");
    continue;
  }
  var hub = vbs.Run("HubOf", config);
  check(!failed(hub), "QueryVeltraDeviceInfo failed with " + describe(hub));
  WScript.Echo("device " + handle + ": user " + config.UserID + ", device information version " + hub.Version);

  var playback = vbs.Run("PlaybackOf", hub);
  check(!failed(playback), "QueryVDIInterface(IVTSPBasicPlaybackSetting) failed with " + describe(playback));
  var before = playback.Volume;
  WScript.Echo("playback volume " + before);
  wanted = before == 25 ? 24 : 25;
  playback.Volume = wanted;
  check(playback.Volume == before, "Volume reads " + playback.Volume + " before Flush, not the device's " + before);
  try {
    playback.Volume = 31;
    check(false, "put Volume 31 succeeded");
  } catch (e) {
    check(resultOf(e) == E_INVALIDARG, "put Volume 31 gave " + hex(e.number, 8));
  }
  if (failMode) {
    WScript.Echo("recorder_client.js: putting Volume 31 outside a try block");
    playback.Volume = 31;
  }
  playback.Flush();
  check(playback.Volume == wanted, "Volume reads " + playback.Volume + " after Flush, not " + wanted);
  WScript.Echo("playback volume after flush " + playback.Volume);
  check(playback.CueReviewSpeedSetting == 2, "CueReviewSpeedSetting is " + playback.CueReviewSpeedSetting);
  recorderSerial = device.SerialNumber;
}
check(found == count, "the walk found " + found + " devices, DeviceCount is " + count);
check(recorderSerial != "", "no device has a recorder configuration");

// A second session reads the value the recorder kept.
devices = device = config = hub = playback = root = null;
CollectGarbage();
root = new ActiveXObject("VeltraServiceProvider.VTServiceProvide");
devices = vbs.Run("EnumDevicesOf", root);
var volume = -1;
for (var d = vbs.Run("NextOf", devices); !failed(d); d = vbs.Run("NextOf", devices)) {
  if (d.SerialNumber != recorderSerial) continue;
  var setting = vbs.Run("PlaybackOf", vbs.Run("HubOf", vbs.Run("ConfigurationOf", d)));
  if (!failed(setting)) volume = setting.Volume;
}
check(volume == wanted, "the second session reads Volume " + volume + ", not " + wanted);
WScript.Echo("second session: playback volume " + volume);

if (failures == 0) {
  WScript.Echo("VT-SCRIPT-OK");
} else {
  WScript.Echo("recorder_client.js: " + failures + " checks failed");
  WScript.Quit(1);
}
