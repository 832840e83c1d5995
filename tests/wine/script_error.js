// An uncaught exception before the sentinel: cscript still exits with status 0,
// so only the missing sentinel shows the failure.
WScript.Echo("script_error.js: before the error");
throw new Error("raised on purpose");
WScript.Echo("VT-SCRIPT-OK");
