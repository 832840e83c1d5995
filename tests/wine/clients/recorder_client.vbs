' recorder_client.vbs: the component from VBScript, late bound throughout, as a
' script of an office or an administrator would use it: the root object by ProgID,
' the virtual recorder's devices with their identity, and a recorder's playback
' volume read, changed, flushed and read again in a second session.
'
'   cscript //nologo recorder_client.vbs STATE CONFIG_IID PLAYBACK_IID [fail]
'
'   STATE          folder for the virtual recorder's state in this run ("StatePath")
'   CONFIG_IID     the identifier of IVTSPDVRConfiguration
'   PLAYBACK_IID   the identifier of IVTSPBasicPlaybackSetting
'   fail           stop at a put of an out-of-range volume that has no error
'                  handler: the component's E_INVALIDARG ends the script
'
' The objects' default interfaces are the latest versions (IVTSPDVRConfiguration4,
' IVTSPBasicPlaybackSetting4); QueryVeltraDeviceInfo, Volume and Flush are members
' of their first versions, reached here by name.
'
' Host limits (Wine 8's VBScript): a byte array cannot be measured or indexed
' (UBound and LenB fail with error 445), so byte-array members are left to the C++
' client. An unsigned long (VT_UI4: Revision, DeviceCount, the identity numbers) is
' no VBScript type: it prints, converts with CLng and formats with Hex, but a
' comparison fails with "Type mismatch" (13), arithmetic with error 458 and
' TypeName with error 445; so the script compares CLng(...). cscript ends with
' status 0 after an unhandled error, so the last line, VT-SCRIPT-OK, is what tells
' success.
Option Explicit

' Err.Number of the component's results: VBScript reports the standard ones as
' its own error numbers (E_NOINTERFACE as 430, E_INVALIDARG as 5) and the others
' as the HRESULT itself.
Const ERR_NOINTERFACE = 430
Const ERR_INVALIDARG = 5
Const E_NOMORE_DEVICE = &H80050009

Dim failures : failures = 0
Sub Check(condition, message)
  If Not condition Then
    WScript.Echo "FAIL: " & message
    failures = failures + 1
  End If
End Sub

Function Hex8(n)
  Hex8 = "0x" & Right("0000000" & Hex(n), 8)
End Function
Function Hex4(n)
  Hex4 = "0x" & Right("000" & Hex(n), 4)
End Function

Dim args : Set args = WScript.Arguments
If args.Count < 3 Then
  WScript.Echo "usage: recorder_client.vbs STATE CONFIG_IID PLAYBACK_IID [fail]"
  WScript.Quit 2
End If
Dim state, configIid, playbackIid, failMode
state = args(0) : configIid = args(1) : playbackIid = args(2)
failMode = args.Count > 3
If failMode Then failMode = (args(3) = "fail")

' The virtual recorder keeps this run's state in a folder of its own.
Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
If Not fso.FolderExists(state) Then fso.CreateFolder state
CreateObject("WScript.Shell").RegWrite "HKCU\Software\Veltra\VirtualRecorder\StatePath", state, "REG_SZ"

Dim root, devices, device, config, hub, playback, hr, count, found
Dim recorderSerial, before, wanted, volume

Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Check TypeName(root) = "IVTServiceProvider", "the root is a " & TypeName(root)
Check CLng(root.Revision) = 100, "Revision is " & root.Revision
count = CLng(root.DeviceCount)
WScript.Echo "revision " & root.Revision & ", " & count & " devices"

root.EnumDevices devices
devices.Reset
found = 0
Do
  On Error Resume Next
  devices.Next device
  hr = Err.Number
  On Error GoTo 0
  If hr = E_NOMORE_DEVICE Then Exit Do
  Check hr = 0, "Next failed with " & Hex8(hr)
  If hr <> 0 Or found > 64 Then Exit Do
  found = found + 1
  WScript.Echo "device " & Hex8(device.DeviceHandle) & ": " & device.Manufacture & " | " & device.Product & _
    " | vendor " & Hex4(device.VenderID) & " product " & Hex4(device.ProductID) & _
    " | serial " & device.SerialNumber & " | version " & Hex8(device.Version) & _
    " | type " & device.DeviceType & " mode " & device.Mode & " supportMode " & Hex8(device.SupportMode) & _
    " status " & device.status

  config = Empty
  On Error Resume Next
  device.QueryFunctionInterface configIid, config
  hr = Err.Number
  On Error GoTo 0
  If hr = ERR_NOINTERFACE Then
    WScript.Echo "device " & Hex8(device.DeviceHandle) & ": no recorder configuration"
  ElseIf hr <> 0 Then
    Check False, "QueryFunctionInterface(IVTSPDVRConfiguration) failed with " & Hex8(hr)
  Else
    Check TypeName(config) = "IVTSPDVRConfiguration4", "the configuration is a " & TypeName(config)
    config.QueryVeltraDeviceInfo hub
    WScript.Echo "device " & Hex8(device.DeviceHandle) & ": user " & config.UserID & _
      ", device information version " & hub.Version

    hub.QueryVDIInterface playbackIid, playback
    Check TypeName(playback) = "IVTSPBasicPlaybackSetting4", "the playback setting is a " & TypeName(playback)
    before = playback.Volume
    WScript.Echo "playback volume " & before
    If before = 25 Then wanted = 24 Else wanted = 25
    playback.Volume = wanted
    Check playback.Volume = before, "Volume reads " & playback.Volume & " before Flush, not the device's " & before

    On Error Resume Next
    playback.Volume = 31
    hr = Err.Number
    On Error GoTo 0
    Check hr = ERR_INVALIDARG, "put Volume 31 gave " & hr
    If failMode Then
      WScript.Echo "recorder_client.vbs: putting Volume 31 with no error handler"
      playback.Volume = 31
    End If

    playback.Flush
    Check playback.Volume = wanted, "Volume reads " & playback.Volume & " after Flush, not " & wanted
    WScript.Echo "playback volume after flush " & playback.Volume
    Check playback.CueReviewSpeedSetting = 2, "CueReviewSpeedSetting is " & playback.CueReviewSpeedSetting
    recorderSerial = device.SerialNumber
  End If
Loop
Check found = count, "the walk found " & found & " devices, DeviceCount is " & count
Check recorderSerial <> "", "no device has a recorder configuration"

' A second session reads the value the recorder kept.
Set playback = Nothing : Set hub = Nothing : config = Empty : Set device = Nothing
Set devices = Nothing : Set root = Nothing
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
root.EnumDevices devices
volume = Empty
Do
  On Error Resume Next
  devices.Next device
  hr = Err.Number
  On Error GoTo 0
  If hr <> 0 Then Exit Do
  If device.SerialNumber = recorderSerial Then
    device.QueryFunctionInterface configIid, config
    config.QueryVeltraDeviceInfo hub
    hub.QueryVDIInterface playbackIid, playback
    volume = playback.Volume
  End If
Loop
Check volume = wanted, "the second session reads Volume " & volume & ", not " & wanted
WScript.Echo "second session: playback volume " & volume

If failures = 0 Then
  WScript.Echo "VT-SCRIPT-OK"
Else
  WScript.Echo "recorder_client.vbs: " & failures & " checks failed"
  WScript.Quit 1
End If
