// Late-bound use of a standard automation object through JScript: creation by
// ProgID, a method, indexed property get and put, and a returned SAFEARRAY.
function check(condition, message) {
  if (!condition) throw new Error("dictionary.js: " + message);
}

var d = new ActiveXObject("Scripting.Dictionary");
d.Add("alpha", 1);
d.Add("beta", 2);
d.Item("alpha") = d.Item("alpha") + 10;
check(d.Count == 2, "Count is " + d.Count);
check(d.Item("alpha") == 11, "alpha is " + d.Item("alpha"));
check(d.Exists("beta") && !d.Exists("gamma"), "Exists is wrong");
WScript.Echo("keys: " + new VBArray(d.Keys()).toArray().join(","));
WScript.Echo("VT-SCRIPT-OK");
