#!/usr/bin/env python3
"""vtsp config, settings and capabilities on the bundled recorder, as a user runs them.

Every test has a private registry, device state, runtime folder and HOME; every
vtsp run is a process of its own, so a value read back comes from the recorder's
saved state. ctest names the binary (VTSP) and the source tree (VTSP_SOURCE_DIR).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

VTSP = os.environ.get("VTSP", "")
SOURCE_DIR = os.environ.get("VTSP_SOURCE_DIR", "")
PROFILE = os.path.join(SOURCE_DIR, "standins", "vtadcomsim", "profiles", "dr750-recorder.json")
DEV = "DR7501042"
TIMEOUT = 20


class VtspCase(unittest.TestCase):
    """A private registry, device state, runtime folder and HOME, the component
    registered and the virtual recorder set up; vtsp runs as a process of its own."""

    def setUp(self):
        root = tempfile.mkdtemp(prefix="vtsp-settings-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not k.startswith("VTSP")}
        for name in ("registry", "state", "runtime", "home"):
            os.makedirs(os.path.join(root, name))
        self.env.update(VTSP_REGISTRY_ROOT=os.path.join(root, "registry"), XDG_STATE_HOME=os.path.join(root, "state"),
                        XDG_RUNTIME_DIR=os.path.join(root, "runtime"), HOME=os.path.join(root, "home"))
        self.ok("register")
        self.ok("sim", "setup")

    def vtsp(self, *args):
        r = subprocess.run([VTSP] + list(args), env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        r.text = "vtsp %s -> %d\n--- stdout\n%s--- stderr\n%s" % (" ".join(args), r.returncode, r.stdout, r.stderr)
        return r

    def ok(self, *args):
        r = self.vtsp(*args)
        self.assertEqual(r.returncode, 0, r.text)
        return r


class Settings(VtspCase):
    def playback(self):
        doc = json.loads(self.ok("settings", DEV, "BasicPlaybackSetting", "--json").stdout)
        return doc["objects"]["BasicPlaybackSetting"]["properties"]

    def test_settings_print_the_profiles_playback_record(self):
        with open(PROFILE, encoding="utf-8") as f:
            given = json.load(f)["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"]
        props = self.playback()
        # every field of the profile, by the same names, and nothing but properties
        self.assertEqual({k: props[k] for k in given}, given)
        self.assertNotIn("dwSize", props)
        self.assertEqual(props["Version"], 311)
        text = self.ok("settings", DEV).stdout
        self.assertRegex(text, r"(?m)^BasicPlaybackSetting \(IVTSP\w+\)$")
        self.assertRegex(text, r"(?m)^  Volume +18$")

    def test_failed_put_flushes_nothing_and_a_good_one_persists(self):
        # the good put of the same command is not written either
        r = self.vtsp("settings", DEV, "set", "BasicPlaybackSetting.CueReviewSpeedSetting=4",
                      "BasicPlaybackSetting.Volume=31")
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("BasicPlaybackSetting.Volume=31: E_INVALIDARG (0x80070057)", r.stderr)
        self.assertIn("nothing written", r.stderr)
        self.assertNotIn("CueReviewSpeedSetting=4:", r.stderr)
        props = self.playback()
        self.assertEqual((props["Volume"], props["CueReviewSpeedSetting"]), (18, 2))

        self.ok("settings", DEV, "set", "BasicPlaybackSetting.Volume=12")
        self.assertEqual(self.playback()["Volume"], 12)  # a new process, the recorder's saved state

        # Set would stage the value in this process only: refused, and nothing is written
        r = self.vtsp("settings", DEV, "set", "BasicPlaybackSetting.Volume=13", "--set")
        self.assertEqual(r.returncode, 2, r.text)
        self.assertIn("--set is not offered", r.stderr)
        self.assertEqual(self.playback()["Volume"], 12)
        r = json.loads(self.ok("settings", DEV, "set", "BasicPlaybackSetting.Volume=14", "--flush", "--json").stdout)
        self.assertEqual(r["writes"], [{"object": "BasicPlaybackSetting", "call": "Flush",
                                        "result": "S_OK (0x00000000): success"}])
        self.assertEqual(self.playback()["Volume"], 14)

    def test_capability_limits_reach_the_command_line(self):
        # slow speeds run from MinPlaySpeed (1) to PlaySpeed (5)
        r = self.vtsp("settings", DEV, "set", "BasicPlaybackSetting.SlowPlaybackSpeedSetting=6", "--json")
        self.assertEqual(r.returncode, 1, r.text)
        doc = json.loads(r.stdout)
        self.assertFalse(doc["applied"])
        self.assertEqual(doc["writes"], [])
        self.assertRegex(doc["puts"][0]["result"], r"^E_\w+ \(0x8\w+\): \w")
        self.ok("settings", DEV, "set", "BasicPlaybackSetting.SlowPlaybackSpeedSetting=5")
        self.assertEqual(self.playback()["SlowPlaybackSpeedSetting"], 5)

    def test_bad_names_are_usage_errors(self):
        for args in (["BasicPlaybackSetting.Volumen=1"], ["Nonsense.Volume=1"], ["PlaybackSupportInfo.PlaySpeed=1"],
                     ["BasicPlaybackSetting.Volume"], ["BasicPlaybackSetting.Volume=x"]):
            r = self.vtsp("settings", DEV, "set", *args)
            self.assertIn(r.returncode, (1, 2), r.text)
            self.assertEqual(self.playback()["Volume"], 18)
        self.assertEqual(self.vtsp("settings", DEV, "set", "Nonsense.Volume=1").returncode, 2)
        self.assertIn("flush", self.ok("settings", "--help").stdout.lower())

    def test_capabilities(self):
        doc = json.loads(self.ok("capabilities", DEV, "--json").stdout)
        playback = doc["objects"]["PlaybackSupportInfo"]["properties"]
        self.assertEqual((playback["MinPlaySpeed"], playback["PlaySpeed"], playback["MaxPlaySpeed"]), (1, 5, 10))
        self.assertEqual(playback["PlayOptionArbiterInfo"], [0] * 8)
        core = doc["objects"]["RecordCoreInfo"]["properties"]
        self.assertEqual((core["ModelName"], core["MaxVolume"], core["VenderID"]), ("DR-750", 30, 0x2B1A))
        # 250, the recorder's marker: null, and named among the unsupported
        self.assertIsNone(core["SupportFolderInfoFile"])
        self.assertIn("SupportFolderInfoFile", doc["objects"]["RecordCoreInfo"]["unsupported"])
        self.assertNotIn("ModelName", doc["objects"]["RecordCoreInfo"]["unsupported"])
        self.assertEqual(doc["objects"]["RecordCoreInfo"]["errors"], {})
        self.assertNotIn("not supported", json.dumps(doc))
        # every capability record is in the bundled profile
        self.assertEqual(doc["absent"], [])
        folders = doc["objects"]["RecorderFolderStructure"]["properties"]
        self.assertEqual((folders["SystemFolderPath"], folders["VoiceFolderNameFormat"]), ("\\SYSTEM", "DSS_FLD%c"))
        self.assertEqual(doc["objects"]["RecorderIconDataInfo"]["properties"]["IconDataSize"], 512)
        self.assertRegex(self.ok("capabilities", DEV).stdout, r"(?m)^  SupportFolderInfoFile +not supported$")

    def test_config_user_id_limit_and_other_properties(self):
        def get(name):
            return json.loads(self.ok("config", DEV, "get", name, "--json").stdout)[name]
        self.assertEqual(get("UserID"), "DRSMITH")
        self.ok("config", DEV, "set", "UserID", "A" * 16)
        r = self.vtsp("config", DEV, "set", "UserID", "B" * 17)
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("E_INVALIDARG", r.stderr)
        self.assertEqual(get("UserID"), "A" * 16)
        self.ok("config", DEV, "set", "userid", "\u00c4" * 8)  # 8 characters of one ANSI byte each
        self.assertEqual(get("UserID"), "\u00c4" * 8)

        all_ = json.loads(self.ok("config", DEV, "--json").stdout)
        self.assertEqual(all_["SerialID"], DEV)
        self.assertEqual(all_["FolderNameEx"], [["Folder A", "Folder B", "Folder C", "Folder D", "Folder E"],
                                                ["Card A", "Card B"]])
        self.ok("config", DEV, "set", "FolderNameEx[1][1]", "Dictations")
        self.assertEqual(get("FolderNameEx[1][1]"), "Dictations")
        for value, rc in (("-5", 0), ("6", 1)):
            self.assertEqual(self.vtsp("config", DEV, "set", "ContrastOffset", value).returncode, rc)
        self.assertEqual(get("ContrastOffset"), -5)
        for value, rc in (("99999999", 0), ("100000000", 1), ("0", 1)):
            self.assertEqual(self.vtsp("config", DEV, "set", "JobNumber", value).returncode, rc, value)
        self.assertEqual(get("JobNumber"), 99999999)
        self.ok("config", DEV, "set", "clock", "now")
        self.ok("config", DEV, "set", "DateAndTime", "2024-02-29 13:14:15")
        self.assertEqual(self.vtsp("config", DEV, "set", "clock", "2023-02-29 13:14:15").returncode, 2)
        self.assertEqual(self.vtsp("config", DEV, "set", "SerialID", "X").returncode, 2)


class Entries(VtspCase):
    """A table's entries as rows, one entry set by its number, and export and apply
    carrying them."""

    def table(self):
        doc = json.loads(self.ok("settings", DEV, "AuthorIDTable", "--json").stdout)
        return doc["objects"]["AuthorIDTableInfo"]

    def test_entries_are_rows_and_one_entry_is_set_by_its_number(self):
        rows = self.table()["entries"]
        self.assertEqual(len(rows), 10)
        self.assertEqual(rows[:3], [{"entry": 0, "authorId": "DRSMITH"}, {"entry": 1, "authorId": "DRJONES"},
                                    {"entry": 2, "authorId": ""}])
        text = self.ok("settings", DEV, "AuthorIDTable").stdout
        self.assertRegex(text, r"(?m)^  \[1\] DRJONES$")

        self.ok("settings", DEV, "set", "AuthorIDTable[2].authorId=DRBROWN", "AuthorIDTable.NumOfAuthorEntry=3")
        table = self.table()  # a new process: the recorder's saved state
        self.assertEqual(table["entries"][2]["authorId"], "DRBROWN")
        self.assertEqual(table["properties"]["NumOfAuthorEntry"], 3)

        # refused by the object (characters, an entry past the slots): nothing written
        for put in ("AuthorIDTable[3].authorId=DR-X", "AuthorIDTable[10].authorId=DRX"):
            r = self.vtsp("settings", DEV, "set", put, "AuthorIDTable[4].authorId=DRGOOD")
            self.assertEqual(r.returncode, 1, r.text)
            self.assertIn(put.replace("AuthorIDTable[", "AuthorIDTableInfo[") + ": E_INVALIDARG (0x80070057)", r.stderr)
            self.assertIn("nothing written", r.stderr)
        self.assertEqual(self.table()["entries"][4]["authorId"], "")
        # not an entry property, not an entry number, an object without entries: usage errors
        for put in ("AuthorIDTable[1].Version=1", "AuthorIDTable[x].authorId=A", "BasicPlaybackSetting[0].Volume=1"):
            r = self.vtsp("settings", DEV, "set", put)
            self.assertEqual(r.returncode, 2, r.text)

    def test_export_and_apply_carry_the_entries(self):
        exported = json.loads(self.ok("settings", DEV, "export").stdout)["settings"]
        self.assertEqual(exported["CommentTableInfo"]["CommentList[1]"], "Please call the patient")
        self.assertEqual(exported["WorktypeIDTableInfo"]["worktypeId[2]"], "REPORT")
        exported = {"WorktypeIDTableInfo": {"worktypeId[3]": "MINUTES", "NumOfWorktypeIDEntry": 4}}
        path = os.path.join(self.env["HOME"], "tables.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"format": 1, "settings": exported}, f)
        self.ok("settings", DEV, "apply", path)
        doc = json.loads(self.ok("settings", DEV, "WorktypeIDTable", "--json").stdout)["objects"]["WorktypeIDTableInfo"]
        self.assertEqual(doc["entries"][3]["worktypeId"], "MINUTES")
        self.assertEqual(doc["properties"]["NumOfWorktypeIDEntry"], 4)


if __name__ == "__main__":
    for name, value in (("VTSP", VTSP), ("VTSP_SOURCE_DIR", SOURCE_DIR)):
        if not value:
            sys.exit("settings_test.py: %s is not set (ctest sets it)" % name)
    unittest.main()
