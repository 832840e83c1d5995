#!/usr/bin/env python3
"""vtsp, the command line, as a user runs it.

Every test runs the real binary in separate processes with a private registry
(VTSP_REGISTRY_ROOT), device state (XDG_STATE_HOME), control socket
(XDG_RUNTIME_DIR) and HOME. The environment of ctest names the binary (VTSP), the
build tree (VTSP_BUILD_DIR) and the source tree (VTSP_SOURCE_DIR).
"""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VTSP = os.environ.get("VTSP", "")
BUILD_DIR = os.environ.get("VTSP_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("VTSP_SOURCE_DIR", "")
PROFILES = os.path.join(SOURCE_DIR, "standins", "vtadcomsim", "profiles")
RECORDER_PROFILE = os.path.join(PROFILES, "dr750-recorder.json")
MICROPHONE_PROFILE = os.path.join(PROFILES, "lm50-microphone.json")
TIMEOUT = 20  # seconds for one vtsp run or one awaited line


def load_profile(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def number(value):
    """A profile number: a JSON number or a decimal or 0x text."""
    return value if isinstance(value, int) else int(value, 0)


RECORDER = load_profile(RECORDER_PROFILE)["identity"]
MICROPHONE = load_profile(MICROPHONE_PROFILE)["identity"]


class Result:
    def __init__(self, args, completed):
        self.args = args
        self.rc = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    def __str__(self):
        return "vtsp %s -> %d\n--- stdout\n%s--- stderr\n%s" % (" ".join(self.args), self.rc, self.out, self.err)

    def json(self):
        return json.loads(self.out)


class Watcher:
    """`vtsp watch` running in a process of its own; its output lines are read as they come."""

    def __init__(self, env, json_mode=False):
        args = [VTSP, "watch"] + (["--json"] if json_mode else [])
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = []
        self._banner = threading.Event()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _read_err(self):
        for line in self.process.stderr:
            self.stderr.append(line)
            if line.startswith("watching for device notifications"):
                self._banner.set()

    def wait_ready(self):
        """The banner comes once the sink is registered."""
        if not self._banner.wait(TIMEOUT):
            raise AssertionError("vtsp watch did not start: %s" % "".join(self.stderr))

    def next_line(self, timeout=TIMEOUT):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("vtsp watch printed nothing within %ds (so far: %s; stderr: %s)"
                                 % (timeout, self.seen, "".join(self.stderr)))
        self.seen.append(line)
        return line

    def wait_for(self, pattern, timeout=TIMEOUT):
        """Skips lines until one matches; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("vtsp watch never printed %r (saw %s)" % (pattern, self.seen))
            m = re.search(pattern, self.next_line(left))
            if m:
                return m

    def stop(self):
        """Ctrl-C; returns the exit status and whatever was left unread."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            rc = self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            rc = self.process.wait()
        time.sleep(0.1)  # let the reader threads drain
        rest = []
        while not self.lines.empty():
            rest.append(self.lines.get())
        return rc, rest


class VtspTest(unittest.TestCase):
    """A private user: registry, state, runtime folder and home of its own."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vtsp-cli-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("XDG_") and not k.startswith("VTSP")}
        for name in ("registry", "state", "runtime", "home"):
            os.makedirs(os.path.join(self.root, name))
        self.env.update(VTSP_REGISTRY_ROOT=os.path.join(self.root, "registry"),
                        XDG_STATE_HOME=os.path.join(self.root, "state"),
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                        HOME=os.path.join(self.root, "home"))
        self.watchers = []

    def tearDown(self):
        for w in self.watchers:
            w.stop()

    def vtsp(self, *args, cwd=None):
        completed = subprocess.run([VTSP] + list(args), env=self.env, cwd=cwd, capture_output=True, text=True,
                                   timeout=TIMEOUT)
        return Result(list(args), completed)

    def ok(self, *args, **kw):
        r = self.vtsp(*args, **kw)
        self.assertEqual(r.rc, 0, r)
        return r

    def set_up_user(self, *setup_args):
        self.ok("register")
        self.ok("sim", "setup", *setup_args)

    def watch(self, json_mode=False):
        w = Watcher(self.env, json_mode)
        self.watchers.append(w)
        w.wait_ready()
        return w


def table(text):
    """`vtsp list`'s table: the header's columns, then one dict per row."""
    lines = text.splitlines()
    starts = [m.start() for m in re.finditer(r"\S+", lines[0])]
    names = lines[0].split()
    rows = []
    for line in lines[1:]:
        cells = [line[a:b].strip() for a, b in zip(starts, starts[1:] + [None])]
        rows.append(dict(zip(names, cells)))
    return rows


class MainJob(VtspTest):
    """register, sim setup, list and info: the README's main job."""

    def test_list_shows_the_bundled_recorder_and_microphone(self):
        r = self.ok("register")
        self.assertRegex(r.out, r"^registered /.*vtadsp\.so\n$")
        r = self.ok("sim", "setup")
        self.assertIn(PROFILES, r.out)

        listed = self.ok("list")
        self.assertEqual(listed.err, "")
        rows = table(listed.out)
        self.assertEqual([row["SERIAL"] for row in rows], [RECORDER["serialNumber"], MICROPHONE["serialNumber"]])
        # The enumerator's first identifiers, in the profile folder's order.
        self.assertEqual([row["ID"] for row in rows], ["0x201", "0x202"])
        for row, profile in zip(rows, (RECORDER, MICROPHONE)):
            self.assertEqual(row["MANUFACTURER"], profile["manufacturer"])
            self.assertEqual(row["PRODUCT"], profile["product"])
            self.assertEqual(int(row["TYPE"]), number(profile["deviceType"]))
            self.assertEqual(int(row["MODE"]), number(profile["mode"]))

        # --json: one document with the same devices.
        doc = self.ok("list", "--json").json()
        self.assertEqual(doc["problems"], [])
        self.assertEqual([(d["id"], d["serial"], d["product"], d["type"], d["mode"]) for d in doc["devices"]],
                         [(int(row["ID"], 16), row["SERIAL"], row["PRODUCT"], int(row["TYPE"]), int(row["MODE"]))
                          for row in rows])
        recorder, microphone = doc["devices"]
        # The recorder-configuration object follows the support bits.
        self.assertIn("configuration", recorder["functions"])
        self.assertNotIn("configuration", microphone["functions"])
        self.assertEqual(rows[0]["FUNCTIONS"], ",".join(recorder["functions"]))

    def test_info_by_serial_number_and_by_identifier(self):
        self.set_up_user()
        by_serial = self.ok("info", RECORDER["serialNumber"], "--json").json()
        for name in ("0x201", "513", "0X201"):
            self.assertEqual(self.ok("info", name, "--json").json(), by_serial, name)
        self.assertEqual(self.ok("info", "0x202", "--json").json()["serial"], MICROPHONE["serialNumber"])

        expected = {
            "id": 0x201, "manufacturer": RECORDER["manufacturer"], "product": RECORDER["product"],
            "serial": RECORDER["serialNumber"], "adminSerial": RECORDER["adminSerialNumber"],
            "type": number(RECORDER["deviceType"]), "mode": number(RECORDER["mode"]),
            "vendorId": number(RECORDER["vendorId"]), "productId": number(RECORDER["productId"]),
            "version": number(RECORDER["version"]), "versionSub": number(RECORDER["versionSub"]),
            "status": number(RECORDER["status"]), "supportMode": number(RECORDER["supportMode"]),
        }
        self.assertEqual({k: by_serial[k] for k in expected}, expected)

        # The text form shows the same values, identifiers in hexadecimal.
        text = self.ok("info", RECORDER["serialNumber"]).out
        fields = dict(line.split(None, 1) for line in text.splitlines())
        self.assertEqual(fields["id"], "0x201")
        self.assertEqual(fields["serial"], RECORDER["serialNumber"])
        self.assertEqual(fields["product"], RECORDER["product"])
        self.assertEqual(int(fields["vendorId"], 16), number(RECORDER["vendorId"]))
        self.assertEqual(fields["functions"], ",".join(by_serial["functions"]))

    def test_unregister_and_register_again(self):
        self.set_up_user()
        r = self.ok("register", "--unregister")
        self.assertRegex(r.out, r"^unregistered /.*vtadsp\.so\n$")
        r = self.vtsp("list")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("CO_E_CLASSSTRING (0x800401F3)", r.err)
        self.ok("register")
        self.assertEqual(len(table(self.ok("list").out)), 2)

    def test_version_names_the_registry_in_use(self):
        doc = self.ok("version", "--json").json()
        self.assertEqual(doc["registry"], self.env["VTSP_REGISTRY_ROOT"])
        self.assertRegex(doc["version"], r"^\d+\.\d+\.\d+$")


class Watch(VtspTest):
    """`vtsp watch` in one process, `vtsp sim` in another."""

    def test_arrivals_and_removals_follow_the_identifier_counter(self):
        self.set_up_user()
        support = self.ok("info", MICROPHONE["serialNumber"], "--json").json()["supportInf"]
        w = self.watch()
        self.assertEqual(self.ok("sim", "list").out, "2 1:DR7501042 2:LM500815\n")

        serial = MICROPHONE["serialNumber"]
        self.ok("sim", "detach", serial)
        self.assertEqual(w.next_line(), "notify 1726 (device removed) device 0x202 param 0x%X" % support)
        # A relative profile path is the caller's, not the serving process's.
        self.ok("sim", "attach", os.path.basename(MICROPHONE_PROFILE), cwd=PROFILES)
        self.assertEqual(w.next_line(), "notify 1725 (device arrived) device 0x203 param 0x0")
        self.ok("sim", "changed", RECORDER["serialNumber"], "0x301")
        self.assertEqual(w.next_line(), "notify 1729 (device information changed) device 0x201 param 0x10301")
        self.ok("sim", "error", RECORDER["serialNumber"], "0x42")
        self.assertEqual(w.next_line(), "error 0x42 device 0x201 param 0x0")
        # The device that returns gets a new identifier; the counter never goes back.
        self.ok("sim", "detach", serial)
        self.assertEqual(w.next_line(), "notify 1726 (device removed) device 0x203 param 0x%X" % support)
        self.ok("sim", "attach", MICROPHONE_PROFILE)
        self.assertEqual(w.next_line(), "notify 1725 (device arrived) device 0x204 param 0x0")

        rc, rest = w.stop()
        self.assertEqual(rc, 0)
        self.assertEqual(rest, [], "notifications nobody asked for")

    def test_json_lines(self):
        self.set_up_user()
        w = self.watch(json_mode=True)
        self.ok("sim", "detach", MICROPHONE["serialNumber"])
        self.ok("sim", "attach", MICROPHONE_PROFILE)
        removed, arrived = json.loads(w.next_line()), json.loads(w.next_line())
        self.assertEqual((removed["kind"], removed["code"], removed["device"], removed["name"]),
                         ("notify", 1726, 0x202, "device removed"))
        self.assertEqual((arrived["kind"], arrived["code"], arrived["device"], arrived["param"], arrived["name"]),
                         ("notify", 1725, 0x203, 0, "device arrived"))
        # The sim command's own answer, as JSON: inner handle and serial number.
        answer = self.ok("sim", "detach", MICROPHONE["serialNumber"], "--json").json()
        self.assertEqual(answer, {"ok": True, "answer": "3 " + MICROPHONE["serialNumber"]})
        self.assertEqual(json.loads(w.next_line())["device"], 0x203)
        self.assertEqual(w.stop()[0], 0)


class SimRecord(VtspTest):
    """`vtsp sim record` in one process: `vtsp watch` in another hears of the new recording,
    and a third lists it on the recorder's volume."""

    def setUp(self):
        super().setUp()
        self.set_up_user()
        self.ok("files", "setup")

    def test_a_recording_is_announced_once_and_listed_by_another_process(self):
        serial = RECORDER["serialNumber"]
        words, objects = self.watch(), self.watch(json_mode=True)
        for args, rc, message in [
            (["NOSUCH"], 1, 'no device "NOSUCH"'),
            ([MICROPHONE["serialNumber"]], 1, "has no volume to record to"),
            ([serial, "--seconds", "0"], 1, "--seconds takes"),
            ([serial, "--seconds", "1", "--from", "x.wav"], 1, "exclude each other"),
            ([serial, "--from", os.path.join(self.root, "missing.wav")], 1, "missing.wav"),
            ([serial, "--job"], 1, "usage: record DEVICE"),
        ]:
            with self.subTest(args=args):
                r = self.vtsp("sim", "record", *args)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(message, r.err)
                self.assertEqual(r.out, "", r)
        r = self.ok("sim", "record", serial, "--seconds", "1", "--author", "ALICE", "--job", "42", "--priority", "255")
        self.assertTrue(r.out.strip().endswith(os.path.join("Folder A", "DS0001.DSS")), r)
        # A change of another object afterwards: whatever was announced before it has been printed.
        self.ok("sim", "changed", serial, "0x301")

        def until_the_marker(w, marker):
            lines = []
            while True:
                line = w.next_line()
                if marker in line:
                    return lines
                lines.append(line)

        self.assertEqual(until_the_marker(words, "param 0x10301"),
                         ["notify 1729 (device information changed) device 0x201 param 0x10001"],
                         "the refused recordings announce nothing, the made one once")
        self.assertEqual([json.loads(line) for line in until_the_marker(objects, "66305")],
                         [{"kind": "notify", "code": 1729, "device": 0x201, "param": 0x10001,
                           "name": "device information changed"}])
        listed = self.ok("--json", "files", serial, "0/Folder A").json()
        self.assertEqual([e["name"] for e in listed], ["0/Folder A/DS0001.DSS"])
        info = self.ok("--json", "dss", "info", "serial:%s:0/Folder A/DS0001.DSS" % serial).json()
        self.assertEqual((info["author"], info["jobNumber"], info["priority"]), ("ALICE", 42, 255))


class SimFail(VtspTest):
    """`vtsp sim fail` from one process makes the next process's call fail, as often as asked."""

    def test_a_failure_reaches_another_process_and_ends(self):
        self.set_up_user()
        serial = RECORDER["serialNumber"]
        r = self.ok("sim", "fail", serial, "DVR_SetUserID", "E_WRITE_FAULT", "--times", "1")
        self.assertIn("VTSP_DVR_SetUserID fails with 0x8007001D, 1 more time", r.out)
        self.assertIn("1 more time", self.ok("sim", "fail", "--list").out)
        r = self.vtsp("config", serial, "set", "UserID", "DRFAIL")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("0x8007001D", r.err)
        self.ok("config", serial, "set", "UserID", "DRFAIL")  # once only
        self.assertEqual(self.ok("sim", "fail", "--list").out.strip(), "[]")
        r = self.vtsp("sim", "fail", "NOSUCH", "DVR_SetUserID", "E_FAIL")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("no device NOSUCH is attached (attached: %s, %s)" % (serial, MICROPHONE["serialNumber"]),
                      r.err)
        self.assertEqual(self.vtsp("sim", "fail").rc, 2)

    def test_a_failure_at_one_entry_stops_the_write_back_there_as_the_call_log_shows(self):
        self.set_up_user()
        serial = RECORDER["serialNumber"]
        self.ok("sim", "fail", serial, "VDI_AuthorIDInfoRecord", "set", "E_WRITE_FAULT", "--entry", "1", "--times", "1")
        log = os.path.join(self.root, "state", "veltra", "vtadcomsim", "calls.log")
        self.assertIn(log, self.ok("sim", "calls", "on").out)
        r = self.vtsp("settings", serial, "set", "AuthorIDTable[0].authorId=DRNEW")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("0x8007001D", r.err)
        with open(log, encoding="utf-8") as f:
            writes = [line.split()[1:5] for line in f if line.split()[2] != "get"]
        self.assertEqual(writes, [["VDI_AuthorIDInfoRecord", "set", "0", "0x00000000"],
                                  ["VDI_AuthorIDInfoRecord", "set", "1", "0x8007001D"]])
        self.ok("sim", "calls", "off")
        self.assertFalse(os.path.exists(log))
        self.assertEqual(self.vtsp("sim", "calls").rc, 2)


class ExitCodes(VtspTest):
    """0 success, 1 a failed call (with the result code's name and value), 2 bad usage."""

    def check(self, rows):
        for args, rc, pattern in rows:
            with self.subTest(args=args):
                r = self.vtsp(*args)
                self.assertEqual(r.rc, rc, r)
                if pattern:
                    self.assertRegex(r.err, pattern, r)
                if rc != 0:
                    self.assertEqual(r.out, "", "a failure prints nothing on stdout: %s" % r)

    def test_with_the_component_running(self):
        self.set_up_user()
        self.watch()  # the component running meanwhile
        usage = r"usage: vtsp"
        self.check([
            (["version"], 0, None),
            (["info", RECORDER["serialNumber"]], 0, None),
            (["sim", "list"], 0, None),
            (["info", "0x999"], 1, r"no connected device has the identifier or serial number '0x999'; connected: "),
            (["info", "NOSUCHSERIAL"], 1, r"no connected device has the serial number 'NOSUCHSERIAL'"),
            (["info", "0"], 1, r"no connected device has the identifier or serial number '0'"),
            (["info", "id:DR7501042"], 1, r"no connected device has the identifier 'DR7501042'"),
            (["register", "/nonexistent/vtadsp.so"], 1, r"loading /nonexistent/vtadsp\.so failed: ERROR_MOD_NOT_FOUND "
                                                      r"\(0x8007007E\): the module \(or a library it needs\) was not "
                                                      r"found\n$"),
            (["sim", "detach", "NOSUCH"], 1, r"^vtsp: sim detach: \S"),
            (["sim", "changed", "NOSUCH", "0x301"], 1, r"^vtsp: sim changed: \S"),
            (["sim", "attach", "/nonexistent/x.json"], 1, r"/nonexistent/x\.json: \(file\)"),
            (["sim", "setup", "--plugins", "/nonexistent"], 1, r"vtadcomsim\.so is not in /nonexistent"),
            ([], 2, usage),
            (["frobnicate"], 2, r"unknown command 'frobnicate'"),
            (["info"], 2, r"usage: vtsp info"),
            (["info", "a", "b"], 2, r"usage: vtsp info"),
            (["list", "extra"], 2, r"usage: vtsp list"),
            (["watch", "extra"], 2, r"usage: vtsp watch"),
            (["version", "extra"], 2, r"usage: vtsp version"),
            (["register", "--bogus"], 2, r"usage: vtsp register"),
            (["register", "a.so", "b.so"], 2, r"usage: vtsp register"),
            (["sim"], 2, r"usage: vtsp sim"),
            (["sim", "bogus"], 2, r"unknown sim subcommand 'bogus'"),
            (["sim", "attach"], 2, r"usage: vtsp sim"),
            (["sim", "changed", RECORDER["serialNumber"]], 2, r"usage: vtsp sim"),
            (["sim", "setup", "--bogus"], 2, r"usage: vtsp sim"),
        ])
        # The failed set-up changed nothing.
        self.assertEqual(len(self.ok("list", "--json").json()["devices"]), 2)

    def test_before_set_up(self):
        self.check([
            (["list"], 1, r"creating the service provider failed: CO_E_CLASSSTRING \(0x800401F3\): the program "
                          r"identifier is not registered\n.*`vtsp register`"),
            (["info", "0x201"], 1, r"CO_E_CLASSSTRING \(0x800401F3\)"),
            # The virtual recorder needs no running process: it answers, with no devices yet.
            (["sim", "list"], 0, None),
        ])


class Help(VtspTest):
    """--help on every command prints its usage and does nothing else."""

    def test_every_command(self):
        for args, shows in [
            (["--help"], "usage: vtsp [--json] <command>"),
            (["-h"], "usage: vtsp [--json] <command>"),
            (["help"], "usage: vtsp [--json] <command>"),
            (["register", "--help"], "usage: vtsp register"),
            (["register", "--unregister", "--help"], "usage: vtsp register"),
            (["list", "--help"], "usage: vtsp list"),
            (["info", "--help"], "usage: vtsp info"),
            (["info", "0x201", "--help"], "usage: vtsp info"),
            (["watch", "--help"], "usage: vtsp watch"),
            (["sim", "--help"], "usage: vtsp sim attach"),
            (["sim", "setup", "--help"], "vtsp sim setup"),
            (["sim", "detach", "LM500815", "--help"], "vtsp sim detach"),
            (["version", "--help"], "usage: vtsp version"),
            (["config", "--help"], "usage: vtsp config"),
            (["config", "0x201", "set", "UserID", "X", "--help"], "usage: vtsp config"),
            (["settings", "--help"], "usage: vtsp settings"),
            (["settings", "0x201", "set", "BasicPlaybackSetting.Volume=1", "--help"], "usage: vtsp settings"),
            (["capabilities", "--help"], "usage: vtsp capabilities"),
        ]:
            with self.subTest(args=args):
                r = self.vtsp(*args)
                self.assertEqual((r.rc, r.err), (0, ""), r)
                self.assertIn(shows, r.out)
        # Nothing was registered or configured (a registry that was written has hive files).
        self.assertEqual(os.listdir(self.env["VTSP_REGISTRY_ROOT"]), [])
        self.assertEqual(os.listdir(self.env["XDG_RUNTIME_DIR"]), [])

    def test_the_overview_names_every_command(self):
        out = self.ok("--help").out
        for command in ("register", "list", "info", "watch", "config", "settings", "capabilities", "version"):
            self.assertRegex(out, r"(?m)^  %s\b" % command)
        # Every subcommand that `vtsp sim --help` shows.
        subcommands = re.findall(r"(?m)^(?:usage: |       )vtsp sim (\w+)", self.ok("sim", "--help").out)
        self.assertGreaterEqual(len(subcommands), 6)
        for sub in subcommands:
            self.assertRegex(out, r"(?m)^  sim %s\b" % sub)


class Messages(VtspTest):
    """What a user is told when something is wrong: the value at fault (cut when long), the
    devices there are, and a next step that works in that situation."""

    def test_a_name_that_is_an_identifier_and_a_serial_number_is_refused(self):
        folder = os.path.join(self.root, "profiles")
        os.makedirs(folder)
        for p in (RECORDER_PROFILE, MICROPHONE_PROFILE):
            shutil.copy(p, folder)
        numbered = load_profile(MICROPHONE_PROFILE)
        numbered["identity"]["serialNumber"] = "514"  # 0x202 is the microphone's identifier
        with open(os.path.join(folder, "z-numbered.json"), "w") as f:
            json.dump(numbered, f)
        self.set_up_user("--profiles", folder)
        r = self.vtsp("info", "514")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertIn("'514' names two devices: identifier 514 is 0x202 %s (%s), serial number 514 is 0x203 514 (%s);"
                      " say which with id:514 or serial:514" % (MICROPHONE["serialNumber"], MICROPHONE["product"],
                                                                MICROPHONE["product"]), r.err)
        self.assertEqual(self.ok("info", "id:514", "--json").json()["serial"], MICROPHONE["serialNumber"])
        self.assertEqual(self.ok("info", "serial:514", "--json").json()["id"], 0x203)
        self.assertEqual(self.ok("info", "0x203", "--json").json()["serial"], "514")

    def test_bad_values_are_refused_by_name_and_shown_cut(self):
        self.set_up_user()
        user_id = self.ok("config", "DR7501042", "get", "UserID", "--json").json()["UserID"]
        # Not UTF-8: refused before anything is done, the argument named and shown escaped.
        r = subprocess.run([VTSP.encode(), b"config", b"DR7501042", b"set", b"UserID", b"ab\xff\xfeC"], env=self.env,
                           capture_output=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 2, r)
        self.assertIn(b"argument 5 is not valid UTF-8 text (from byte 2): 'ab\\xFF\\xFEC'", r.stderr)
        # A 100 KB value: the message shows its start and its length.
        r = self.vtsp("config", "DR7501042", "set", "UserID", "A" * 100000)
        self.assertEqual(r.rc, 1, r)
        self.assertLess(len(r.err), 600, r.err[:600])
        self.assertIn("UserID=%s... (100000 bytes in all): E_INVALIDARG (0x80070057): " % ("A" * 64), r.err)
        self.assertEqual(self.ok("config", "DR7501042", "get", "UserID", "--json").json()["UserID"], user_id)
        r = self.vtsp("settings", "DR7501042", "set", "BasicPlaybackSetting.Volume=" + "9" * 100000)
        self.assertEqual(r.rc, 1, r)
        self.assertLess(len(r.err), 600, r.err[:600])
        self.assertIn("=%s... (100000 bytes in all)" % ("9" * 64), r.err)

    def test_a_damaged_registry_gets_a_hint_that_works(self):
        self.set_up_user()
        registry = self.env["VTSP_REGISTRY_ROOT"]
        for hive, failing, hint_fails in (("HKLM.reg", ["list"], ["register"]),
                                          ("HKCU.reg", ["list"], ["sim", "setup"])):
            with self.subTest(hive=hive):
                path = os.path.join(registry, hive)
                os.rename(path, path + ".good")
                with open(path, "w") as f:
                    f.write("garbage\n")
                r = self.vtsp(*failing)
                self.assertEqual(r.rc, 1, r)
                self.assertIn("registry file %s, line 1" % path, r.err)
                self.assertIn("move that file aside", r.err)
                r = self.vtsp(*hint_fails)  # what the plain hint would have said fails
                self.assertIn("ERROR_BADDB (0x800703F1)", r.err)
                self.assertIn("move that file aside", r.err)
                # What the hint says works.
                os.rename(path, os.path.join(self.root, hive + ".damaged"))
                self.set_up_user()
                self.assertEqual(self.ok("list", "--json").json()["devices"][0]["serial"], RECORDER["serialNumber"])
                os.remove(path + ".good")

    def test_a_plugin_path_too_long_is_named(self):
        self.set_up_user()
        deep = os.path.join(self.root, *(["d" * 50] * 5))
        os.makedirs(deep)
        shutil.copy(os.path.join(BUILD_DIR, "standins", "plugins", "vtadcomsim.so"), deep)
        r = self.vtsp("sim", "setup", "--plugins", deep)
        self.assertEqual(r.rc, 1, r)
        self.assertRegex(r.err, r"the plug-in path .*\(\d+ bytes in all\)/vtadcomsim\.so is \d+ characters long, "
                                r"more than the 259")
        self.assertEqual(len(self.ok("list", "--json").json()["devices"]), 2, "the failed set-up changed nothing")
        # A value put there by other means: the component ignores it, vtsp says so.
        hkcu = os.path.join(self.env["VTSP_REGISTRY_ROOT"], "HKCU.reg")
        with open(hkcu) as f:
            text = f.read()
        with open(hkcu, "w") as f:
            f.write(re.sub(r'"PluginPath"="[^"]*"', '"PluginPath"="%s"' % deep, text))
        r = self.vtsp("list")
        self.assertEqual(r.rc, 1, r)
        self.assertIn('HKCU\\Software\\Veltra\\RecorderHub "PluginPath" is %d characters long, more than the 259'
                      % len(deep), r.err)
        self.assertIn("`vtsp sim setup --plugins DIR`", r.err)


class Mistakes(VtspTest):
    """Typical mistakes: each message names what failed, why (result codes by name and value) and
    what to do next; bad usage exits with 2, a refused call with 1, and stdout stays empty."""

    def test_each_mistake_is_explained(self):
        self.set_up_user()
        self.ok("files", "setup")
        rec, mic = RECORDER["serialNumber"], MICROPHONE["serialNumber"]
        not_dss = os.path.join(self.root, "text.dss")
        with open(not_dss, "w") as f:
            f.write("not a dictation")
        attached = 'is attached (attached: %s (1), %s (2))' % (rec, mic)
        volumes = ["names no volume of %s" % rec, "it has volumes 0 to 1", "`vtsp files %s` lists them" % rec]
        offers = "`vtsp info %s` lists the function objects the device offers"
        # args, exit status, what the message says, what it must not say
        rows = [
            (["dss", "info", os.path.join(self.root, "none.dss")], 1,
             ["ERROR_FILE_NOT_FOUND (0x80070002): the file was not found", "none.dss"], []),
            (["dss", "info", not_dss], 1, ["ERROR_BAD_FORMAT (0x8007000B)", "no DSS file"], []),
            (["dss", "info", rec + ":9/Folder A/DS0001.DSS"], 2, volumes, ["system error"]),
            (["dss", "info", mic + ":0/Folder A/DS0001.DSS"], 1, ["has no storage for DSS files", offers % mic], []),
            (["dss", "convert", not_dss, "out.wav", "--rate", "5"], 2, ["found '5'", "16000, 22050"], []),
            (["files", rec, "9/Folder A"], 2, volumes, []),
            (["files", rec, "get", "0/Folder A/none.dss"], 1,
             ["ERROR_FILE_NOT_FOUND (0x80070002)", '`vtsp files %s "0/Folder A"` lists what is there' % rec], []),
            (["files", rec, "0/No Such"], 1,
             ["ERROR_PATH_NOT_FOUND (0x80070003)", "`vtsp files %s 0` lists what is there" % rec], []),
            (["files", rec, "rm", "0/Folder B/none.dss"], 1, ['`vtsp files %s "0/Folder B"`' % rec], []),
            (["files", mic], 1, ["has no storage (E_NOINTERFACE (0x80004002)", offers % mic], []),
            (["config", mic, "get"], 1, ["E_NOINTERFACE (0x80004002)", offers % mic], []),
            (["config", rec, "set", "FolderName[99]", "X"], 1,
             ["E_INVALIDARG (0x80070057)", "the recorder has no folder FolderName[99]",
              "`vtsp config %s get FolderNameEx`" % rec], ["refused the text"]),
            (["config", rec, "set", "FolderName[1]", "X" * 40], 1, ["the recorder refused the text: too long"],
             ["has no folder"]),
            (["config", rec, "set", "JobNumber", "99999999999"], 2, ["1 to 99999999", "found '99999999999'"], []),
            (["mic", mic, "set", "BeepSound", "abc"], 2, ["found 'abc'", "`vtsp mic --help`"], ["4294967295"]),
            (["mic", mic, "set", "CustomButtonID[2]", "300"], 2, ["from 0 to 255, found '300'"], []),
            (["mic", mic, "set", "CustomButtonID[99]", "3"], 1, ["the index or the value is out of range"], []),
            (["mic", rec, "get"], 1, ["E_NOINTERFACE (0x80004002)", offers % rec], []),
            (["sim", "record", "NOSUCH"], 1, ['no device "NOSUCH" ' + attached], []),
            (["sim", "press", "NOSUCH", "PLAY"], 1, ['no device "NOSUCH" ' + attached], []),
            (["sim", "changed", "NOSUCH", "0x301"], 1, ['no device "NOSUCH" ' + attached], []),
            (["sim", "record", rec, "--priority", "300"], 1,
             ['--priority takes a number from 0 to 255, found "300"'], []),
            (["sim", "record", rec, "--seconds", "x"], 1, ['--seconds takes', 'found "x"'], []),
            (["sim", "accelerator", mic, "1", "x", "2"], 1, ['P2 must be a number, found "x"'], []),
            (["files", "setup", os.path.join(self.root, "nothing")], 1,
             ["vtcfasv.so is not in %s/" % os.path.join(self.root, "nothing"), "nothing was changed"], []),
        ]
        for args, rc, says, never in rows:
            with self.subTest(args=args):
                r = self.vtsp(*args, cwd=self.root)
                self.assertEqual((r.rc, r.out), (rc, ""), r)
                for text in says:
                    self.assertIn(text, r.err)
                for text in never:
                    self.assertNotIn(text, r.err)
        # The refused set-up left the library's folder as it was.
        self.ok("files", rec)
        self.assertEqual(self.ok("sim", "fail", "--clear", "NOSUCH").out, "0 failures cleared (of NOSUCH)\n")
        # None of the refused recordings was made.
        folder = os.path.join(self.root, "state", "veltra", "vtadcomsim", rec, "volumes", "internal", "Folder A")
        self.assertEqual(os.listdir(folder) if os.path.isdir(folder) else [], [])


class BrokenProfile(VtspTest):
    """A profile that does not parse, or has a field of the wrong type: the user is told the
    file, the field and the reason; the other devices work on."""

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.root, "profiles")
        os.makedirs(self.folder)
        for p in (RECORDER_PROFILE, MICROPHONE_PROFILE):
            shutil.copy(p, self.folder)
        self.syntax = os.path.join(self.folder, "a-syntax.json")
        with open(self.syntax, "w") as f:
            f.write('{\n  "identity": {\n    "serialNumber": "X1",\n')
        self.wrong_type = os.path.join(self.folder, "b-wrong-type.json")
        profile = load_profile(MICROPHONE_PROFILE)
        profile["identity"]["serialNumber"] = "X2"
        profile["identity"]["vendorId"] = True
        with open(self.wrong_type, "w") as f:
            json.dump(profile, f)
        self.set_up_user("--profiles", self.folder)

    def assert_explains(self, text, syntax=True, wrong_type=True):
        if syntax:
            self.assertRegex(text, re.escape(self.syntax) + r": \(document\): parse error at line \d+, column \d+")
        if wrong_type:
            self.assertRegex(text, re.escape(self.wrong_type) + r": identity\.vendorId: expected a whole number")

    def test_list_names_the_refused_files_and_fields(self):
        r = self.ok("list")
        self.assertEqual([row["SERIAL"] for row in table(r.out)], ["DR7501042", "LM500815"])
        self.assert_explains(r.err)
        self.assertEqual(len(r.err.splitlines()), 2, r.err)

        doc = self.ok("list", "--json").json()
        self.assertEqual([d["serial"] for d in doc["devices"]], ["DR7501042", "LM500815"])
        self.assertEqual(len(doc["problems"]), 2)
        self.assert_explains("\n".join(doc["problems"]))

        # Asking for the missing device says why it is missing.
        r = self.vtsp("info", "X2")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("no connected device has the serial number 'X2'; connected: 0x201 DR7501042", r.err)
        self.assert_explains(r.err)

    def test_attach_names_the_file_and_field_and_the_others_work_on(self):
        w = self.watch()
        r = self.vtsp("sim", "attach", self.wrong_type)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "")
        self.assert_explains(r.err, syntax=False)
        r = self.vtsp("sim", "attach", self.syntax)
        self.assertEqual(r.rc, 1, r)
        self.assert_explains(r.err, wrong_type=False)
        # The refusals reach the client as error reports: problems 3 and 4 of this
        # plug-in instance (1 and 2 were the folder's at start).
        w.wait_for(r"^error 0xA0DA0001 \(virtual recorder problem.*\) device 0x0 param 0x3$")
        w.wait_for(r"^error 0xA0DA0001 \(virtual recorder problem.*\) device 0x0 param 0x4$")

        problems = self.ok("sim", "problems").out.splitlines()
        self.assertEqual(len(problems), 4, problems)
        self.assert_explains("\n".join(problems[:2]))
        self.assert_explains(problems[2], syntax=False)
        self.assert_explains(problems[3], wrong_type=False)
        self.assertEqual(self.ok("sim", "problems", "--json").json()["problems"], problems)

        # Later commands report the folder's refused profiles, each once, and not the
        # refusals of sim attach (a file outside the folder).
        outside = os.path.join(self.root, "outside.json")
        shutil.copy(self.wrong_type, outside)
        r = self.vtsp("sim", "attach", outside)
        self.assertEqual(r.rc, 1, r)
        self.assertIn(outside, r.err)
        self.assertIn(outside, self.ok("sim", "problems").out)
        for args in (["list"], ["info", "X2"]):
            r = self.vtsp(*args)
            self.assert_explains(r.err)
            self.assertNotIn(outside, r.err, r)
            self.assertEqual(len([line for line in r.err.splitlines() if "virtual recorder:" in line]), 2, r)

        # Everything else works on.
        self.assertEqual(self.ok("sim", "list").out, "2 1:DR7501042 2:LM500815\n")
        self.ok("sim", "detach", "LM500815")
        w.wait_for(r"^notify 1726 \(device removed\) device 0x202 ")
        self.ok("sim", "attach", MICROPHONE_PROFILE)
        w.wait_for(r"^notify 1725 \(device arrived\) device 0x203 ")
        self.assertEqual(w.stop()[0], 0)


class SetupScript(VtspTest):
    """scripts/setup.sh after its installing and building steps, on this build: a first run on a
    fresh account and a second run on the same account."""

    def test_runs_twice_on_a_fresh_account(self):
        # A checkout more than 200 characters deep, with the programs of this build in
        # its build folder (copied: the paths the programs find for themselves are the
        # checkout's), and a home folder as deep.
        deep = os.path.join(self.root, "c" * (200 - len(self.root) - len("//tree")))
        tree = os.path.join(deep, "tree")
        self.assertEqual(len(tree), 200)
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "setup.sh"), os.path.join(tree, "scripts"))
        calls = os.path.join(self.root, "calls")
        for step in ("deps.sh", "build.sh"):  # what cannot run here: apt-get and the build of build/
            with open(os.path.join(tree, "scripts", step), "w") as f:
                f.write('echo "%s $*" >> %s\n' % (step, calls))
        for program in ("cli/vtsp", "server/vtadsp.so", "standins/plugins/vtadcomsim.so"):
            os.makedirs(os.path.dirname(os.path.join(tree, "build", program)), exist_ok=True)
            shutil.copy2(os.path.join(BUILD_DIR, program), os.path.join(tree, "build", program))
        # A fresh account: the registry and the device state in their default places.
        del self.env["VTSP_REGISTRY_ROOT"]
        del self.env["XDG_STATE_HOME"]
        self.env["HOME"] = os.path.join(deep, "home")
        registry = os.path.join(self.env["HOME"], ".config", "veltra", "registry")

        outputs, hives = [], []
        for run in (1, 2):
            r = subprocess.run(["bash", os.path.join(tree, "scripts", "setup.sh")], env=self.env,
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, "run %d\n%s\n%s" % (run, r.stdout, r.stderr))
            outputs.append(r.stdout)
            hives.append({name: open(os.path.join(registry, name)).read()
                          for name in ("HKLM.reg", "HKCU.reg")})
        with open(calls) as f:
            self.assertEqual(f.read().split("\n")[:4],
                             ["deps.sh ", "build.sh native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF"] * 2)

        # It ends by listing the bundled recorder and microphone, then showing the recorder.
        listing = outputs[0].split("$ vtsp list\n")[1].split("\n\n$ vtsp info")[0]
        self.assertEqual([(row["ID"], row["SERIAL"]) for row in table(listing)],
                         [("0x201", "DR7501042"), ("0x202", "LM500815")])
        self.assertRegex(outputs[0], r"\$ vtsp info DR7501042\n(.*\n)*serial +DR7501042\n")
        # The second run does and shows the same, and leaves the registry as the first did.
        self.assertEqual(outputs[1], outputs[0])
        self.assertEqual(hives[1], hives[0])
        self.assertIn('"ProfilePath"="%s"' % PROFILES, hives[0]["HKCU.reg"])
        self.assertIn('"PluginPath"="%s"' % os.path.join(tree, "build", "standins", "plugins"), hives[0]["HKCU.reg"])
        self.assertIn("VeltraServiceProvider.VTServiceProvide", hives[0]["HKLM.reg"])


if __name__ == "__main__":
    for name, value in (("VTSP", VTSP), ("VTSP_BUILD_DIR", BUILD_DIR), ("VTSP_SOURCE_DIR", SOURCE_DIR)):
        if not value:
            sys.exit("vtsp_test.py: %s is not set (ctest sets it)" % name)
    unittest.main()
