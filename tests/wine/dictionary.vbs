' Late-bound use of a standard automation object through VBScript: creation by
' ProgID, a method, indexed property get and put, and a returned SAFEARRAY.
Option Explicit

Sub Check(condition, message)
  If Not condition Then Err.Raise vbObjectError + 1, "dictionary.vbs", message
End Sub

Dim d
Set d = CreateObject("Scripting.Dictionary")
d.Add "alpha", 1
d.Add "beta", 2
d("alpha") = d("alpha") + 10
Check d.Count = 2, "Count is " & d.Count
Check d("alpha") = 11, "alpha is " & d("alpha")
Check d.Exists("beta") And Not d.Exists("gamma"), "Exists is wrong"
' Wine's VBScript has no Join (it raises an error), so the keys are joined here.
Dim keys, key, list
keys = d.Keys
Check UBound(keys) = 1, "UBound of Keys is " & UBound(keys)
For Each key In keys
  If list <> "" Then list = list & ","
  list = list & key
Next
WScript.Echo "keys: " & list
WScript.Echo "VT-SCRIPT-OK"
