' scene_client.vbs: an administrator's script that changes a recorder's playback
' scene through the component, late bound: scene 2's slow playback speed is read,
' put, still reads the recorder's value until Flush, a speed beyond the recorder's
' slowest and a scene number 0 are refused, then it is flushed and read back; a
' second session (a new root object) reads the value the recorder kept.
'
'   cscript //nologo scene_client.vbs STATE CONFIG_IID SCENE_IID
'
'   STATE       folder for the virtual recorder's state in this run ("StatePath")
'   CONFIG_IID  the identifier of IVTSPDVRConfiguration
'   SCENE_IID   the identifier of IVTSPPlaybackSceneSetting
'
' cscript ends with status 0 after an unhandled error, so the last line,
' VT-SCRIPT-OK, is what tells success.
Option Explicit

Const ERR_INVALIDARG = 5

Dim failures : failures = 0
Sub Check(condition, message)
  If Not condition Then
    WScript.Echo "FAIL: " & message
    failures = failures + 1
  End If
End Sub

Dim args : Set args = WScript.Arguments
If args.Count < 3 Then
  WScript.Echo "usage: scene_client.vbs STATE CONFIG_IID SCENE_IID"
  WScript.Quit 2
End If
Dim state, configIid, sceneIid
state = args(0) : configIid = args(1) : sceneIid = args(2)

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
If Not fso.FolderExists(state) Then fso.CreateFolder state
CreateObject("WScript.Shell").RegWrite "HKCU\Software\Veltra\VirtualRecorder\StatePath", state, "REG_SZ"

' The playback scenes of the first device with a recorder configuration.
Function OpenScenes(root)
  Dim devices, device, config, hub, scenes, hr
  Set OpenScenes = Nothing
  root.EnumDevices devices
  devices.Reset
  Do
    On Error Resume Next
    devices.Next device
    hr = Err.Number
    On Error GoTo 0
    If hr <> 0 Then Exit Do
    config = Empty
    On Error Resume Next
    device.QueryFunctionInterface configIid, config
    hr = Err.Number
    On Error GoTo 0
    If hr = 0 Then
      config.QueryVeltraDeviceInfo hub
      hub.QueryVDIInterface sceneIid, scenes
      Set OpenScenes = scenes
      Exit Function
    End If
  Loop
End Function

Function Refused(scenes, scene, value)
  On Error Resume Next
  scenes.SlowPlayMode(scene) = value
  Refused = Err.Number
  On Error GoTo 0
End Function

Dim root, scenes, before
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set scenes = OpenScenes(root)
Check Not (scenes Is Nothing), "no device has playback scenes"
If Not (scenes Is Nothing) Then
  WScript.Echo "scenes " & scenes.NumOfPlaybackSceneUserSetting
  before = scenes.SlowPlayMode(2)
  WScript.Echo "scene 2 SlowPlayMode " & before
  scenes.SlowPlayMode(2) = 5
  Check scenes.SlowPlayMode(2) = before, "scene 2 reads " & scenes.SlowPlayMode(2) & " before Flush"
  Check Refused(scenes, 2, 6) = ERR_INVALIDARG, "a speed above PlaySpeed was not refused"
  Check Refused(scenes, 0, 5) = ERR_INVALIDARG, "scene 0 was not refused"
  scenes.Flush
  WScript.Echo "scene 2 SlowPlayMode after flush " & scenes.SlowPlayMode(2)
End If
Set scenes = Nothing
Set root = Nothing

' A new session reads what the recorder kept.
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set scenes = OpenScenes(root)
If Not (scenes Is Nothing) Then
  WScript.Echo "second session: scene 2 SlowPlayMode " & scenes.SlowPlayMode(2)
End If
Set scenes = Nothing
Set root = Nothing

If failures = 0 Then WScript.Echo "VT-SCRIPT-OK"
