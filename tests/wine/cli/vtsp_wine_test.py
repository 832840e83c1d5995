#!/usr/bin/env python3
"""vtsp.exe under Wine, as a user runs it: the expectations of the native suite
(tests/cli/vtsp_test.py) for register, list, info, config (a user ID outside
ASCII), settings and sim.

Every case starts from an empty HKEY_CURRENT_USER\\Software\\Veltra and a device
state folder of its own; every vtsp.exe run is a Windows process of its own. ctest
names the prefix's tools (VTSP_WINE_TOOLS), the programs (VTSP, VTSP_MODULE,
VTSP_PLUGINS), the source tree and a work folder.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import unittest

TOOLS = os.environ.get("VTSP_WINE_TOOLS", "")
VTSP = os.environ.get("VTSP", "")
MODULE = os.environ.get("VTSP_MODULE", "")
PLUGINS = os.environ.get("VTSP_PLUGINS", "")
SOURCE_DIR = os.environ.get("VTSP_SOURCE_DIR", "")
WORK = os.environ.get("VTSP_WORK", "")
RUN = os.path.join(TOOLS, "run")
PROFILES = os.path.join(SOURCE_DIR, "standins", "vtadcomsim", "profiles")
TIMEOUT = 60  # seconds for one run under Wine


def load_profile(name):
    with open(os.path.join(PROFILES, name), encoding="utf-8") as f:
        return json.load(f)


def number(value):
    return value if isinstance(value, int) else int(value, 0)


RECORDER = load_profile("dr750-recorder.json")["identity"]
MICROPHONE = load_profile("lm50-microphone.json")["identity"]


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Wine turns the arguments it is given into UTF-16 by the locale: a UTF-8 one.
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")


def wine(*args, timeout=TIMEOUT):
    return subprocess.run([RUN] + list(args), env=ENV, capture_output=True, timeout=timeout)


class Result:
    def __init__(self, args, completed):
        self.args = args
        self.rc = completed.returncode
        self.out = completed.stdout.decode("utf-8")
        self.err = completed.stderr.decode("utf-8")

    def __str__(self):
        shown = " ".join(a if len(a) < 80 else a[:60] + "...(%d characters)" % len(a) for a in self.args)
        return "vtsp.exe %s -> %d\n--- stdout\n%s--- stderr\n%s" % (shown, self.rc, self.out, self.err)

    def json(self):
        return json.loads(self.out)


def table(text):
    lines = text.splitlines()
    starts = [m.start() for m in re.finditer(r"\S+", lines[0])]
    names = lines[0].split()
    return [dict(zip(names, [line[a:b].strip() for a, b in zip(starts, starts[1:] + [None])])) for line in lines[1:]]


def setUpModule():
    r = subprocess.run([os.path.join(TOOLS, "prefix"), "up", "-p600"], env=ENV, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("the Wine prefix did not start: " + r.stdout + r.stderr)


def tearDownModule():
    wine("regsvr32", "/u", "/s", windows(MODULE))
    subprocess.run([os.path.join(TOOLS, "prefix"), "down"], env=ENV, capture_output=True)


class WineCli(unittest.TestCase):
    def setUp(self):
        self.state = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.state, ignore_errors=True)
        os.makedirs(self.state)
        wine("reg", "delete", "HKCU\\Software\\Veltra", "/f")
        self.watcher = None

    def tearDown(self):
        if self.watcher and self.watcher.poll() is None:
            self.watcher.terminate()
            self.watcher.wait(TIMEOUT)

    def vtsp(self, *args):
        return Result(list(args), wine(VTSP, *args))

    def ok(self, *args):
        r = self.vtsp(*args)
        self.assertEqual(r.rc, 0, r)
        return r

    def set_up_user(self):
        r = self.ok("register")
        self.assertRegex(r.out, r"^registered Z:\\.*\\vtadsp\.dll\n$")
        r = self.ok("sim", "setup", "--profiles", windows(PROFILES))
        self.assertIn(windows(PROFILES), r.out)
        self.assertEqual(wine("reg", "add", "HKCU\\Software\\Veltra\\VirtualRecorder", "/v", "StatePath", "/t",
                              "REG_SZ", "/d", windows(self.state), "/f").returncode, 0)

    def test_list_and_info(self):
        self.set_up_user()
        listed = self.ok("list")
        self.assertEqual(listed.err, "")
        rows = table(listed.out)
        self.assertEqual([(row["ID"], row["SERIAL"]) for row in rows],
                         [("0x201", RECORDER["serialNumber"]), ("0x202", MICROPHONE["serialNumber"])])
        for row, profile in zip(rows, (RECORDER, MICROPHONE)):
            self.assertEqual((row["MANUFACTURER"], row["PRODUCT"], int(row["TYPE"]), int(row["MODE"])),
                             (profile["manufacturer"], profile["product"], number(profile["deviceType"]),
                              number(profile["mode"])))
        doc = self.ok("list", "--json").json()
        self.assertEqual(doc["problems"], [])
        self.assertEqual([d["serial"] for d in doc["devices"]], [RECORDER["serialNumber"], MICROPHONE["serialNumber"]])

        by_serial = self.ok("info", RECORDER["serialNumber"], "--json").json()
        for name in ("0x201", "513", "id:513"):
            self.assertEqual(self.ok("info", name, "--json").json(), by_serial, name)
        self.assertEqual((by_serial["vendorId"], by_serial["productId"], by_serial["adminSerial"]),
                         (number(RECORDER["vendorId"]), number(RECORDER["productId"]), RECORDER["adminSerialNumber"]))

    def test_failures_in_words(self):
        self.set_up_user()
        for args, pattern in (
                (["info", "NOSUCH"], r"^vtsp: no connected device has the serial number 'NOSUCH'; connected: 0x201 "
                                     r"DR7501042 \(.*\), 0x202 LM500815 \(.*\)\n$"),
                (["register", "Z:\\nonexistent\\vtadsp.dll"],
                 r"loading Z:\\nonexistent\\vtadsp\.dll failed: ERROR_MOD_NOT_FOUND \(0x8007007E\): the module \(or "
                 r"a library it needs\) was not found\n$"),
                # (a Windows command line holds at most 32767 characters)
                (["config", "DR7501042", "set", "UserID", "B" * 20000],
                 r"^vtsp: UserID=B{64}\.\.\. \(20000 bytes in all\): E_INVALIDARG \(0x80070057\): ")):
            with self.subTest(args=args[:3]):
                r = self.vtsp(*args)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertRegex(r.err, pattern, r)

    def test_config_user_id_outside_ascii(self):
        self.set_up_user()
        # Characters of the ANSI code page (one byte each on the recorder), given and
        # printed as UTF-8: the argument reaches the program as UTF-16, unchanged.
        user_id = "\u00c4rzt\u00e9"
        r = self.ok("config", "DR7501042", "set", "UserID", user_id)
        self.assertEqual(r.out, "UserID set to %s\n" % user_id)
        self.assertEqual(self.ok("config", "DR7501042", "get", "UserID", "--json").json(), {"UserID": user_id})
        self.assertRegex(self.ok("config", "DR7501042", "get", "UserID").out, r"^UserID +%s\n$" % user_id)

    def test_settings_are_written_and_read_back(self):
        self.set_up_user()

        def playback():
            doc = self.ok("settings", "DR7501042", "BasicPlaybackSetting", "--json").json()
            return doc["objects"]["BasicPlaybackSetting"]["properties"]

        self.assertEqual(playback()["Volume"], 18)
        r = self.vtsp("settings", "DR7501042", "set", "BasicPlaybackSetting.CueReviewSpeedSetting=4",
                      "BasicPlaybackSetting.Volume=31")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("BasicPlaybackSetting.Volume=31: E_INVALIDARG (0x80070057): an argument is outside its range",
                      r.err)
        self.assertIn("nothing written", r.err)
        self.ok("settings", "DR7501042", "set", "BasicPlaybackSetting.Volume=12")
        self.assertEqual(playback()["Volume"], 12)
        self.assertEqual(self.vtsp("settings", "DR7501042", "set", "BasicPlaybackSetting.Volume=13", "--set").rc, 2)
        self.assertEqual(playback()["Volume"], 12)
        core = self.ok("capabilities", "DR7501042", "--json").json()["objects"]["RecordCoreInfo"]
        self.assertIsNone(core["properties"]["SupportFolderInfoFile"])
        self.assertIn("SupportFolderInfoFile", core["unsupported"])

    def test_sim_and_a_watching_process(self):
        self.set_up_user()
        # The virtual recorder's devices are the machine's: sim acts with no other process running.
        self.assertEqual(self.ok("sim", "list").out, "2 1:DR7501042 2:LM500815\n")
        self.watcher = subprocess.Popen([RUN, VTSP, "watch"], env=ENV, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        lines, banner = queue.Queue(), threading.Event()

        def read_out():
            for line in self.watcher.stdout:
                lines.put(line.decode("utf-8").rstrip("\n"))

        def read_err():
            for line in self.watcher.stderr:
                if line.startswith(b"watching for device notifications"):
                    banner.set()

        threading.Thread(target=read_out, daemon=True).start()
        threading.Thread(target=read_err, daemon=True).start()
        self.assertTrue(banner.wait(TIMEOUT), "vtsp.exe watch did not start")
        self.ok("sim", "detach", MICROPHONE["serialNumber"])
        self.assertRegex(lines.get(timeout=TIMEOUT), r"^notify 1726 \(device removed\) device 0x202 param 0x")
        self.ok("sim", "attach", windows(os.path.join(PROFILES, "lm50-microphone.json")))
        self.assertEqual(lines.get(timeout=TIMEOUT), "notify 1725 (device arrived) device 0x203 param 0x0")
        self.assertEqual([row["SERIAL"] for row in table(self.ok("list").out)],
                         [RECORDER["serialNumber"], MICROPHONE["serialNumber"]])

    def test_help_names_every_command(self):
        out = self.ok("--help").out
        for sub in re.findall(r"(?m)^(?:usage: |       )vtsp sim (\w+)", self.ok("sim", "--help").out):
            self.assertRegex(out, r"(?m)^  sim %s\b" % sub)


if __name__ == "__main__":
    for name in ("VTSP_WINE_TOOLS", "VTSP", "VTSP_MODULE", "VTSP_PLUGINS", "VTSP_SOURCE_DIR", "VTSP_WORK"):
        if not os.environ.get(name):
            sys.exit("vtsp_wine_test.py: %s is not set (ctest sets it)" % name)
    unittest.main()
