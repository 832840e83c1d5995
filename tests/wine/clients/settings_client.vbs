' settings_client.vbs: an administrator's script that changes three of a recorder's
' settings through the component, late bound: a basic one (the general setting's
' PriorityLevel), an advanced one (the advanced general setting's
' SlideSwitchGuideSetting) and a menu one (the general menu's Volume). Each is read,
' put, still reads the recorder's value until Flush, is flushed and read back; a
' second session (a new root object) then reads the values the recorder kept.
'
'   cscript //nologo settings_client.vbs STATE CONFIG_IID BASIC_IID ADVANCED_IID MENU_IID
'
'   STATE         folder for the virtual recorder's state in this run ("StatePath")
'   CONFIG_IID    the identifier of IVTSPDVRConfiguration
'   BASIC_IID     the identifier of IVTSPBasicGeneralSetting
'   ADVANCED_IID  the identifier of IVTSPAdvancedGeneralSetting
'   MENU_IID      the identifier of IVTSPGeneralMenuInfo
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
If args.Count < 5 Then
  WScript.Echo "usage: settings_client.vbs STATE CONFIG_IID BASIC_IID ADVANCED_IID MENU_IID"
  WScript.Quit 2
End If
Dim state, configIid
state = args(0) : configIid = args(1)

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
If Not fso.FolderExists(state) Then fso.CreateFolder state
CreateObject("WScript.Shell").RegWrite "HKCU\Software\Veltra\VirtualRecorder\StatePath", state, "REG_SZ"

' The three settings: label, interface identifier, property, the value to put
' and a value outside the property's limits.
Dim settings(2)
settings(0) = Array("basic", args(2), "PriorityLevel", 7, 16)
settings(1) = Array("advanced", args(3), "SlideSwitchGuideSetting", 0, 2)
settings(2) = Array("menu", args(4), "Volume", 21, 31)

' The recorder's hub in a new session (the root is kept alive by the caller).
Function OpenHub(root)
  Dim devices, device, config, hub, hr
  Set OpenHub = Nothing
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
      Set OpenHub = hub
      Exit Function
    End If
  Loop
End Function

' The property of setting i by name, late bound. (Wine's VBScript cannot Eval or
' Execute a member call inside a procedure: error 445.)
Function GetValue(object, i)
  Select Case i
    Case 0 : GetValue = object.PriorityLevel
    Case 1 : GetValue = object.SlideSwitchGuideSetting
    Case 2 : GetValue = object.Volume
  End Select
End Function
Sub PutValue(object, i, value)
  Select Case i
    Case 0 : object.PriorityLevel = value
    Case 1 : object.SlideSwitchGuideSetting = value
    Case 2 : object.Volume = value
  End Select
End Sub

Dim root, hub, object, i, name, before, hr
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set hub = OpenHub(root)
Check Not (hub Is Nothing), "no device has a recorder configuration"
If Not (hub Is Nothing) Then
  For i = 0 To 2
    name = settings(i)(2)
    hub.QueryVDIInterface settings(i)(1), object
    before = GetValue(object, i)
    WScript.Echo settings(i)(0) & " " & name & " " & before
    Check before <> settings(i)(3), name & " already holds " & settings(i)(3)
    PutValue object, i, settings(i)(3)
    Check GetValue(object, i) = before, name & " reads " & GetValue(object, i) & " before Flush"
    On Error Resume Next
    PutValue object, i, settings(i)(4)
    hr = Err.Number
    On Error GoTo 0
    Check hr = ERR_INVALIDARG, "put " & name & " " & settings(i)(4) & " gave " & hr
    object.Flush
    WScript.Echo settings(i)(0) & " " & name & " after flush " & GetValue(object, i)
    Set object = Nothing
  Next
End If
Set hub = Nothing
Set root = Nothing

' A new session reads what the recorder kept.
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set hub = OpenHub(root)
If Not (hub Is Nothing) Then
  For i = 0 To 2
    hub.QueryVDIInterface settings(i)(1), object
    WScript.Echo "second session: " & settings(i)(0) & " " & settings(i)(2) & " " & GetValue(object, i)
    Set object = Nothing
  Next
End If
Set hub = Nothing
Set root = Nothing

If failures = 0 Then WScript.Echo "VT-SCRIPT-OK"
