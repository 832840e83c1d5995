' tables_client.vbs: an administrator's script that edits a recorder's author-ID
' table through the component, late bound: it lists the authors in use, adds one
' (an entry text and the count), sees that a refused ID and an entry beyond the
' table are errors, that the table still reads the recorder's entries until Flush,
' flushes and reads back; a second session (a new root object) then reads what the
' recorder kept.
'
'   cscript //nologo tables_client.vbs STATE CONFIG_IID AUTHOR_IID
'
'   STATE        folder for the virtual recorder's state in this run ("StatePath")
'   CONFIG_IID   the identifier of IVTSPDVRConfiguration
'   AUTHOR_IID   the identifier of IVTSPAuthorIDTable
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
  WScript.Echo "usage: tables_client.vbs STATE CONFIG_IID AUTHOR_IID"
  WScript.Quit 2
End If
Dim state, configIid, authorIid
state = args(0) : configIid = args(1) : authorIid = args(2)

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
If Not fso.FolderExists(state) Then fso.CreateFolder state
CreateObject("WScript.Shell").RegWrite "HKCU\Software\Veltra\VirtualRecorder\StatePath", state, "REG_SZ"

Function OpenTable(root)
  Dim devices, device, config, hub, table, hr
  Set OpenTable = Nothing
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
      hub.QueryVDIInterface authorIid, table
      Set OpenTable = table
      Exit Function
    End If
  Loop
End Function

Function Authors(table)
  Dim i, list
  list = ""
  For i = 0 To table.NumOfAuthorEntry - 1
    If i > 0 Then list = list & ","
    list = list & table.authorId(i)
  Next
  Authors = list
End Function

' A put that must fail with E_INVALIDARG.
Sub Refused(table, entry, text)
  Dim hr
  On Error Resume Next
  table.authorId(entry) = text
  hr = Err.Number
  On Error GoTo 0
  Check hr = ERR_INVALIDARG, "author " & entry & " = " & text & " gave " & hr
End Sub

Dim root, table, n
Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set table = OpenTable(root)
Check Not (table Is Nothing), "no device has an author-ID table"
If Not (table Is Nothing) Then
  n = table.NumOfAuthorEntry
  WScript.Echo "authors " & n & " of " & table.NumOfMaxAuthorID & ": " & Authors(table)
  Refused table, n, "DR-BROWN"
  Refused table, table.NumOfMaxAuthorID, "DRBROWN"
  table.authorId(n) = "DRBROWN"
  table.NumOfAuthorEntry = n + 1
  WScript.Echo "before flush: " & Authors(table)
  table.Flush
  WScript.Echo "after flush: " & Authors(table)
End If
Set table = Nothing
Set root = Nothing

Set root = CreateObject("VeltraServiceProvider.VTServiceProvide")
Set table = OpenTable(root)
If Not (table Is Nothing) Then WScript.Echo "second session: " & Authors(table)
Set table = Nothing
Set root = Nothing

If failures = 0 Then WScript.Echo "VT-SCRIPT-OK"
