' An unhandled run-time error before the sentinel: cscript still exits with
' status 0, so only the missing sentinel shows the failure.
WScript.Echo "script_error.vbs: before the error"
Err.Raise 5
WScript.Echo "VT-SCRIPT-OK"
