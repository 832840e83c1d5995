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
        self.assertEqual(playback["PlayOptionArbiterInfo"], [6, 1, 1, 0, 0, 0, 0, 0])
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

    def test_scene_entries_start_at_one_and_presets_do_not_change(self):
        def scenes(name):
            r = self.ok("settings", DEV, name, "--json")
            return json.loads(r.stdout)["objects"][name]["entries"]
        recording = scenes("RecordingSceneSetting")
        self.assertEqual([e["entry"] for e in recording], [1, 2, 3, 4, 5])
        self.assertEqual(recording[1]["WindFilter"], 1)
        self.ok("settings", DEV, "set", "RecordingSceneSetting[2].WindFilter=0")
        self.assertEqual(scenes("RecordingSceneSetting")[1]["WindFilter"], 0)
        r = self.vtsp("settings", DEV, "set", "RecordingSceneSetting[3].WindFilter=1")  # a preset of the recorder
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("RecordingSceneSetting[3].WindFilter=1: E_INVALIDARG (0x80070057)", r.stderr)
        # the DR-750 skips by intervals: its scenes' skip modes are no values, and no failure
        playback = scenes("PlaybackSceneSetting")
        self.assertEqual(playback[0]["entry"], 1)
        self.assertEqual(playback[0]["BackSkipInterval"], 1)
        self.assertIsNone(playback[0]["RewMode"])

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


class IndexedEntries(VtspCase):
    """The worktype list's option items (a second index), the folder properties (counted
    by the core record, their password write-only) and the properties beyond the
    records (the job database's worktype ID, the alarm and timer dates)."""

    SECRET = "Secret42"

    def objects(self, *names, device=DEV, rc=0):
        r = self.vtsp("settings", device, *names, "--json")
        self.assertEqual(r.returncode, rc, r.text)
        return json.loads(r.stdout)["objects"]

    def test_rows_of_every_kind(self):
        objects = self.objects("WorktypeList")
        worktypes = objects["WorkListSetting"]["entries"]
        self.assertEqual([w["WorkTypeName"] for w in worktypes], ["LETTER", "MEMO", "REPORT", "", ""])
        items = worktypes[0]["OptionItem"]
        self.assertEqual([i["item"] for i in items], list(range(10)))
        self.assertEqual(items[1], {"item": 1, "OptionItemLabelName": "REFERRAL", "OptionItemInput": 0,
                                    "OptionItemInputButtonDefault": 1, "OptionItemBarcordeStartDigits": 0,
                                    "OptionItemBarcordeStopDigits": 0, "OptionItemDefault": "GP"})
        self.assertEqual((worktypes[2]["OptionItem"][0]["OptionItemBarcordeStopDigits"]), 8)
        self.assertNotIn("OptionItemLabelName0", json.dumps(objects))  # group fields only under their index
        text = self.ok("settings", DEV, "WorktypeList").stdout
        self.assertRegex(text, r"(?m)^  \[0\] WorkTypeName=LETTER  BarcodeOption=0$")
        self.assertRegex(text, r"(?m)^  \[0\]\.OptionItem\[1\] OptionItemLabelName=REFERRAL  .*OptionItemDefault=GP$")

        folders = self.objects("FolderPropertyList")["FolderPropertyList"]
        self.assertEqual(folders["properties"]["NumOfEntry"], 5)  # NumOfMaxVoiceFolder of the core record
        self.assertEqual([f["FolderName"] for f in folders["entries"]],
                         ["Folder A", "Folder B", "Folder C", "Folder D", "Folder E"])
        self.assertEqual(folders["entries"][3]["DeleteLockFlg"], 1)
        self.assertEqual(folders["writeOnly"], ["EncryptionPassward[ENTRY]"])
        self.assertFalse(any("EncryptionPassward" in f for f in folders["entries"]))
        self.assertRegex(self.ok("settings", DEV, "FolderPropertyList").stdout,
                         r"(?m)^  EncryptionPassward\[ENTRY\] +not readable \(write-only")
        self.assertIn("EncryptionPassward is write-only", self.ok("settings", "--help").stdout)

        self.assertEqual(self.objects("JobDatabaseInfo")["JobDatabaseInfo"]["properties"]["worktypeId"], "LETTER")
        alarms = self.objects("AlarmPlaybackInfo")["AlarmPlaybackInfo"]["entries"]
        # the DR-750 keeps no alarm date: today's, with the setup's time
        self.assertRegex(alarms[0]["AlarmSetupDate"], r"^\d{4}-\d\d-\d\d 08:30:00$")
        self.assertEqual(alarms[1]["AlarmPlayFolderPath"], "\\RECORDER\\FOLDER_B")
        timers = self.objects("TimerRecordingInfo")["TimerRecordInfo"]["entries"]
        self.assertRegex(timers[0]["RecordStartTime"], r"^\d{4}-01-15 09:00:00$")
        self.assertRegex(timers[0]["RecordStopTime"], r"^\d{4}-01-15 10:30:00$")

    def test_set_by_one_and_two_numbers(self):
        def worktype_item(entry, item):
            return self.objects("WorktypeList")["WorkListSetting"]["entries"][entry]["OptionItem"][item]

        def folder(entry):
            return self.objects("FolderPropertyList")["FolderPropertyList"]["entries"][entry]

        def alarm(entry):
            return self.objects("AlarmPlaybackInfo")["AlarmPlaybackInfo"]["entries"][entry]

        def timer(entry):
            return self.objects("TimerRecordingInfo")["TimerRecordInfo"]["entries"][entry]

        def job():
            return self.objects("JobDatabaseInfo")["JobDatabaseInfo"]["properties"]

        E_INVALIDARG = "E_INVALIDARG (0x80070057)"
        cases = [
            # (put, exit status, what stderr says, the value read back by a new process afterwards)
            ("WorktypeList[1].OptionItemLabelName[2]=URGENCY", 0, None,
             lambda: worktype_item(1, 2)["OptionItemLabelName"], "URGENCY"),
            ("WorktypeList.OptionItemInput[1][2]=1", 0, None, lambda: worktype_item(1, 2)["OptionItemInput"], 1),
            ("WorktypeList[0].OptionItemInputButtonDefault[9]=3", 1, [E_INVALIDARG],  # beyond 2
             lambda: worktype_item(0, 9)["OptionItemInputButtonDefault"], 0),
            ("WorktypeList[5].OptionItemInput[0]=1", 1,
             [E_INVALIDARG, "entry 5 is out of range: WorkListSetting has entries 0 to 4"], None, None),
            ("WorktypeList[0].OptionItemInput[10]=1", 1,
             [E_INVALIDARG, "OptionItem 10 is out of range: each entry has OptionItem 0 to 9"],
             lambda: worktype_item(0, 0)["OptionItemInput"], 1),
            ("WorktypeList[0].OptionItemInput=0", 2, ["give its number too", "OptionItem 0 to 9"], None, None),
            ("WorktypeList[0].WorkTypeName[1]=X", 2, ["not of each OptionItem"], None, None),
            ("WorktypeList[0][1].WorkTypeName=X", 2, ["not of each OptionItem"], None, None),
            ("WorktypeList[0].OptionItemLabelName[1][2]=X", 2, ["in brackets"], None, None),
            ("FolderPropertyList[1].FolderName=CLINIC", 0, None, lambda: folder(1)["FolderName"], "CLINIC"),
            ("FolderPropertyList[5].FolderName=X", 1,
             [E_INVALIDARG, "entry 5 is out of range: FolderPropertyList has entries 0 to 4"], None, None),
            ("FolderPropertyList.FolderName=X", 2, ["FolderPropertyList[ENTRY].FolderName"], None, None),
            ("JobDatabaseInfo.worktypeId=MEMO", 0, None, lambda: job()["worktypeId"], "MEMO"),
            ("JobDatabaseInfo.worktypeId=" + "X" * 17, 1, [E_INVALIDARG], lambda: job()["worktypeId"], "MEMO"),
            # the DR-750 keeps an alarm's time, not its date
            ("AlarmPlaybackInfo[1].AlarmSetupDate=2027-03-01 07:15", 0, None,
             lambda: alarm(1)["AlarmSetupDate"][11:], "07:15:00"),
            ("TimerRecordingInfo[1].RecordStartTime=2027-03-04T06:45:00", 0, None,
             lambda: timer(1)["RecordStartTime"][5:], "03-04 06:45:00"),
            ("TimerRecordingInfo[0].RecordStartTime=2027-02-29 06:45", 1, [E_INVALIDARG, "no date and time of the calendar"],
             lambda: timer(0)["RecordStartTime"][5:], "01-15 09:00:00"),
            ("TimerRecordingInfo[0].RecordStopTime=tomorrow", 1, [E_INVALIDARG, "YYYY-MM-DD HH:MM"], None, None),
            ("TimerRecordingInfo[2].RecordStopTime=2027-01-01 10:00", 1,
             [E_INVALIDARG, "entry 2 is out of range: TimerRecordInfo has entries 0 to 1"], None, None),
            ("AlarmPlaybackInfo[0].AlarmPlayFolderPath=\\X", 2, ["no property 'AlarmPlayFolderPath' that can be set"],
             None, None),
        ]
        for put, rc, said, read, expected in cases:
            with self.subTest(put=put):
                r = self.vtsp("settings", DEV, "set", put)
                self.assertEqual(r.returncode, rc, r.text)
                for text in said or []:
                    self.assertIn(text, r.stderr, r.text)
                if rc == 1:
                    self.assertIn("nothing written", r.stderr)
                if read is not None:
                    self.assertEqual(read(), expected)

    def test_the_password_is_set_but_never_shown(self):
        self.ok("sim", "calls", "on")
        r = subprocess.run([VTSP, "settings", DEV, "set", "FolderPropertyList[0].EncryptionPassward=-",
                            "FolderPropertyList[0].EncryptionFlg=1", "--json"], env=self.env, input=self.SECRET + "\n",
                           capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("(hidden)", r.stdout)
        outputs = [r.stdout + r.stderr]
        # too long (17 bytes): refused, and the message does not repeat it
        r = self.vtsp("settings", DEV, "set", "FolderPropertyList[1].EncryptionPassward=" + "Q" * 17)
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("FolderPropertyList[1].EncryptionPassward=(hidden): E_INVALIDARG (0x80070057)", r.stderr)
        outputs.append(r.stdout + r.stderr)
        folders = self.objects("FolderPropertyList")["FolderPropertyList"]
        self.assertEqual(folders["entries"][0]["EncryptionFlg"], 1)  # the password was written with it
        # asked for, it is not readable
        r = self.vtsp("settings", DEV, "FolderPropertyList[0].EncryptionPassward")
        self.assertEqual(r.returncode, 2, r.text)
        self.assertIn("EncryptionPassward of FolderPropertyList is write-only: it is not readable", r.stderr)
        outputs.append(r.stdout + r.stderr)
        outputs += [self.ok("settings", DEV).stdout, self.ok("settings", DEV, "export").stdout]
        with open(os.path.join(self.env["XDG_STATE_HOME"], "veltra", "vtadcomsim", "calls.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertIn("VDI_FolderProperty set 0", log)
        hex_secret = self.SECRET.encode().hex().upper()
        for text in outputs + [log]:
            self.assertNotIn(self.SECRET, text)
            self.assertNotIn(hex_secret, text.upper())
            self.assertNotIn("Q" * 17, text)

    def test_a_stored_date_that_is_none_gives_the_objects_error(self):
        with open(PROFILE, encoding="utf-8") as f:
            profile = json.load(f)
        profile["identity"]["serialNumber"] = profile["state"]["serialId"] = "DR7509999"
        alarm = profile["state"]["vdi"]["records"]["AlarmPlaybackInfoRecord"]["entries"][2]["fields"]
        alarm.update(AlarmDay=31, AlarmMonth=4)  # 31 April: in no year
        path = os.path.join(self.env["HOME"], "odd-date.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(profile, f)
        self.ok("sim", "attach", path)
        entries = self.objects("AlarmPlaybackInfo", device="DR7509999", rc=1)["AlarmPlaybackInfo"]["entries"]
        self.assertIsNone(entries[2]["AlarmSetupDate"])
        self.assertRegex(entries[2]["errors"]["AlarmSetupDate"], r"^E_FAIL \(0x80004005\)")
        self.assertEqual(entries[2]["AlarmVolume"], 10)  # the rest of the setup reads
        text = self.vtsp("settings", "DR7509999", "AlarmPlaybackInfo")
        self.assertRegex(text.stdout, r"(?m)^  \[2\] .*AlarmSetupDate=E_FAIL \(0x80004005\)")
        exported = json.loads(self.ok("settings", "DR7509999", "export").stdout)["settings"]["AlarmPlaybackInfo"]
        self.assertIn("AlarmSetupDate[1]", exported)
        self.assertNotIn("AlarmSetupDate[2]", exported)
        # a put of a date of the calendar mends it
        self.ok("settings", "DR7509999", "set", "AlarmPlaybackInfo[2].AlarmSetupDate=2027-05-01 09:00")
        entries = self.objects("AlarmPlaybackInfo", device="DR7509999")["AlarmPlaybackInfo"]["entries"]
        self.assertRegex(entries[2]["AlarmSetupDate"], r"^\d{4}-05-01 09:00:00$")


if __name__ == "__main__":
    for name, value in (("VTSP", VTSP), ("VTSP_SOURCE_DIR", SOURCE_DIR)):
        if not value:
            sys.exit("settings_test.py: %s is not set (ctest sets it)" % name)
    unittest.main()
