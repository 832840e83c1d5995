#!/usr/bin/env python3
"""regsvr32 registers the component under Wine and regsvr32 /u removes it again.

    regsvr32_test.py RUNNER TYPELIB_DUMP MODULE

RUNNER is the build's wine/run, TYPELIB_DUMP the typelib_dump tool and MODULE
vtadsp.dll. The identifiers come from the module's own type library (TYPELIB 1),
so the test needs no copy of them. A few keys are read one by one with
`reg query` (which fails on a missing key); every class is checked in one
export of HKEY_CLASSES_ROOT.
"""
import os
import re
import subprocess
import sys
import tempfile

RUNNER, TYPELIB_DUMP, MODULE = sys.argv[1:4]
failures = []
checks = 0


def check(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def run(*args):
    return subprocess.run([RUNNER, *args], capture_output=True, text=True)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def query(key, name=None):
    """(status, value) of `reg query`; value is None when the key has no such string."""
    result = run("reg", "query", key, *(["/v", name] if name else ["/ve"]))
    value = None
    for line in result.stdout.splitlines():
        match = re.match(r"^    (.*?)    REG_SZ    (.*)$", line)
        if match:
            value = match.group(2)
    return result.returncode, value


def export_classes():
    """HKEY_CLASSES_ROOT as {KEY NAME IN UPPER CASE: {value name or '@': text}}."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "classes.reg")
        result = run("reg", "export", "HKEY_CLASSES_ROOT", windows_path(path), "/y")
        if result.returncode != 0 or not os.path.exists(path):
            raise SystemExit("reg export failed: " + result.stdout + result.stderr)
        with open(path, "rb") as file:
            text = file.read().decode("utf-16")
    keys, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].upper(), {})
            continue
        match = re.match(r'^(@|"(?:[^"\\]|\\.)*")="((?:[^"\\]|\\.)*)"$', line)
        if match and current is not None:
            name = match.group(1)
            name = "@" if name == "@" else re.sub(r"\\(.)", r"\1", name[1:-1])
            current[name] = re.sub(r"\\(.)", r"\1", match.group(2))
    return keys


# The identifiers, from the module's type library.
dump = run(TYPELIB_DUMP, windows_path(MODULE))
if dump.returncode != 0:
    raise SystemExit("typelib_dump failed: " + dump.stderr)
libid = re.search(r"^library vtadsp uuid=(\{[-0-9A-F]+\})", dump.stdout, re.M).group(1)
classes = dict(re.findall(r"^coclass (\w+) uuid=(\{[-0-9A-F]+\})", dump.stdout, re.M))
check(len(classes) == 52, f"the type library has {len(classes)} coclasses, not 52")
root = classes["VTServiceProvider"]
module = windows_path(MODULE)
hkcr = "HKEY_CLASSES_ROOT"

# Nothing left from an earlier run may count.
run("regsvr32", "/u", "/s", module)
check(query(rf"HKCR\CLSID\{root}")[0] == 1, "the root's CLSID key exists before registration")

result = run("regsvr32", "/s", module)
check(result.returncode == 0, f"regsvr32 exited with status {result.returncode}")

# key, value name (None: the default value), expected text
for key, name, expected in [
    (r"HKCR\VeltraServiceProvider.VTServiceProvide", None, "CVTServiceProvider Object"),
    (r"HKCR\VeltraServiceProvider.VTServiceProvide\CLSID", None, root),
    (r"HKCR\VeltraServiceProvider.VTServiceProvide\CurVer", None, "VeltraServiceProvider.VTServiceProvi.1"),
    (r"HKCR\VeltraServiceProvider.VTServiceProvi.1", None, "CVTServiceProvider Object"),
    (r"HKCR\VeltraServiceProvider.VTServiceProvi.1\CLSID", None, root),
    (rf"HKCR\CLSID\{root}", None, "CVTServiceProvider Object"),
    (rf"HKCR\CLSID\{root}", "AppID", libid),
    (rf"HKCR\CLSID\{root}\ProgID", None, "VeltraServiceProvider.VTServiceProvi.1"),
    (rf"HKCR\CLSID\{root}\VersionIndependentProgID", None, "VeltraServiceProvider.VTServiceProvide"),
    (rf"HKCR\CLSID\{root}\InprocServer32", None, module),
    (rf"HKCR\CLSID\{root}\InprocServer32", "ThreadingModel", "both"),
    (rf"HKCR\CLSID\{root}\TypeLib", None, libid),
    (rf"HKCR\AppID\{libid}", None, "VeltraServiceProvider"),
    (r"HKCR\AppID\VeltraServiceProvider.DLL", "AppID", libid),
    (rf"HKCR\TypeLib\{libid}\2.0", None, "VeltraServiceProvider 2.0 Type Library"),
    # Shared ProgIDs name the class registered later.
    (r"HKCR\VeltraServiceProvider.VTSPLivemicC.1\CLSID", None, classes["VTSPLivemicConfigurationEx"]),
    (r"HKCR\VeltraServiceProvider.VTSPLivemicCon\CLSID", None, classes["VTSPLivemicConfigurationEx"]),
    (r"HKCR\VeltraServiceProvider.VTSPOptionItem.1\CLSID", None, classes["VTSPOptionItemNameTable"]),
]:
    status, value = query(key, name)
    check(status == 0 and value == expected, f"{key} {name or '(default)'} is {value!r}, not {expected!r}")
check(query(rf"HKCR\CLSID\{root}\Programmable")[0] == 0, "the root has no Programmable key")

# Every class, in one export.
keys = export_classes()
progids = {}
for name, clsid in classes.items():
    base = rf"{hkcr}\CLSID\{clsid}".upper()
    entry = keys.get(base, {})
    check(entry.get("@") == f"C{name} Object", f"{name}: friendly name {entry.get('@')!r}")
    check(entry.get("AppID") == libid, f"{name}: AppID {entry.get('AppID')!r}")
    server = keys.get(base + r"\INPROCSERVER32", {})
    check(server.get("@") == module and server.get("ThreadingModel") == "both", f"{name}: InprocServer32 {server}")
    check(keys.get(base + r"\TYPELIB", {}).get("@") == libid, f"{name}: TypeLib")
    check(base + r"\PROGRAMMABLE" in keys, f"{name}: no Programmable key")
    progid = keys.get(base + r"\PROGID", {}).get("@", "")
    independent = keys.get(base + r"\VERSIONINDEPENDENTPROGID", {}).get("@", "")
    check(len(progid) in range(1, 40) and len(independent) in range(1, 40),
          f"{name}: ProgIDs {progid!r} and {independent!r}")
    progids[name] = (progid, independent)
for name, (progid, independent) in progids.items():
    # The CLSID a ProgID names belongs to a class registered with that ProgID
    # (itself, or the later class of a pair that shares it).
    for text, which in ((progid, 0), (independent, 1)):
        named = keys.get(rf"{hkcr}\{text}\CLSID".upper(), {}).get("@")
        owners = {classes[other] for other, pair in progids.items() if pair[which] == text}
        check(named in owners, f"{name}: {text}\\CLSID names {named}")
    check(keys.get(rf"{hkcr}\{independent}\CurVer".upper(), {}).get("@") in {p for p, _ in progids.values()},
          f"{name}: {independent}\\CurVer")

result = run("regsvr32", "/u", "/s", module)
check(result.returncode == 0, f"regsvr32 /u exited with status {result.returncode}")
for key in [
    rf"HKCR\CLSID\{root}",
    r"HKCR\VeltraServiceProvider.VTServiceProvide",
    r"HKCR\VeltraServiceProvider.VTServiceProvi.1",
    r"HKCR\VeltraServiceProvider.VTSPLivemicC.1",
    r"HKCR\VeltraServiceProvider.VTSPOptionItem.1",
    rf"HKCR\AppID\{libid}",
    r"HKCR\AppID\VeltraServiceProvider.DLL",
    rf"HKCR\TypeLib\{libid}",
]:
    check(query(key)[0] == 1, f"{key} is still there after regsvr32 /u")
for key in [r"HKCR\CLSID", r"HKCR\AppID"]:
    check(query(key)[0] == 0, f"{key} was removed by regsvr32 /u")
keys = export_classes()
for name, clsid in classes.items():
    check(rf"{hkcr}\CLSID\{clsid}".upper() not in keys, f"{name}: its CLSID key is still there")
    for text in progids.get(name, ()):
        check(rf"{hkcr}\{text}".upper() not in keys, f"{name}: ProgID {text} is still there")

print(f"regsvr32_test: {checks - len(failures)} of {checks} checks passed")
sys.exit(1 if failures else 0)
